# Helpers that keep each component's CMakeLists short: sources and tests are picked up by folder.

# cv_component(<target> <dir> [LIBS ...]): a static library of every .cpp under <dir>, except tests/.
function(cv_component target dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/tools/")
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# cv_tests(<label> <dir> [NAME <name>] [LIBS ...] [ENV ...] [WRAP ...] [LABELS ...]): one GoogleTest
# executable of every .cpp in <dir>, registered with CTest as <name> (default: the label) under <label>
# and any extra LABELS. WRAP is a command line put before the executable (xvfb-run, dbus-run-session).
function(cv_tests label dir)
  if(NOT CV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;NAME" "LIBS;ENV;WRAP;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME "${label}")
  endif()
  string(REPLACE "." "_" exe "${ARG_NAME}_tests")
  add_executable(${exe} ${sources})
  # In a unity batch GoogleTest comes first, before any test file's using-directives.
  set_target_properties(${exe} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <gmock/gmock.h>")
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock cv_test_main)
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}")
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_WRAP} $<TARGET_FILE:${exe}>)
  set(env "CORVANE_TEST_MODE=true"
          "CV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "CV_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          ${ARG_ENV})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${label};${ARG_LABELS}" ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
