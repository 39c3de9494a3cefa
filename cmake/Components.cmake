# Helpers that keep each component's CMakeLists short: sources and tests are picked up by folder.

# Precompiled headers: the heavy C++ headers nearly every source includes (the JSON library through
# Value.h, the task header, GoogleTest in tests, the standard library) are compiled once for all
# libraries and once for all test executables, and each of them reuses that. On in the test build:
# with clang it takes a third off a fresh build's CPU time (with g++ it saved nothing).
option(CV_PCH "Precompile the heavy shared headers once for all libraries and tests" ${CV_TESTS})
set(CV_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <exception> <functional> <map> <memory> <optional> <set> <string>
  <string_view> <utility> <vector>
  "${CMAKE_SOURCE_DIR}/corvane_core/support/Value.h"
  "${CMAKE_SOURCE_DIR}/corvane_core/support/Errors.h"
  "${CMAKE_SOURCE_DIR}/corvane_core/support/Task.h")
if(CV_PCH)
  # With ccache the precompiled header is found through the preprocessed output.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
  # The donors: one of each kind of compile (position-independent code for libraries, executables
  # for programs, executables with GoogleTest for tests), with the same flags as the targets that
  # reuse them.
  set(pch_source "${CMAKE_BINARY_DIR}/cv_pch_source.cpp")
  if(NOT EXISTS "${pch_source}")
    file(WRITE "${pch_source}" "// Compiles the precompiled headers of the targets that reuse them.\n")
  endif()
  add_library(cv_pch_library STATIC "${pch_source}")
  target_include_directories(cv_pch_library PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(cv_pch_library PRIVATE nlohmann_json::nlohmann_json Threads::Threads PkgConfig::GLIB)
  target_precompile_headers(cv_pch_library PRIVATE ${CV_PCH_HEADERS})
  set_target_properties(cv_pch_library PROPERTIES UNITY_BUILD OFF)
  # The programs (tools, stand-ins, the client itself): position-independent executables.
  set(pch_main "${CMAKE_BINARY_DIR}/cv_pch_main.cpp")
  if(NOT EXISTS "${pch_main}")
    file(WRITE "${pch_main}" "// Compiles the precompiled headers of the executables that reuse them.\nint main() { return 0; }\n")
  endif()
  add_executable(cv_pch_program "${pch_main}")
  target_include_directories(cv_pch_program PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(cv_pch_program PRIVATE nlohmann_json::nlohmann_json Threads::Threads PkgConfig::GLIB)
  target_precompile_headers(cv_pch_program PRIVATE ${CV_PCH_HEADERS})
  set_target_properties(cv_pch_program PROPERTIES UNITY_BUILD OFF)
  if(CV_TESTS)
    add_executable(cv_pch_tests "${pch_main}")
    target_include_directories(cv_pch_tests PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(cv_pch_tests PRIVATE nlohmann_json::nlohmann_json Threads::Threads PkgConfig::GLIB GTest::gtest GTest::gmock)
    target_precompile_headers(cv_pch_tests PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${CV_PCH_HEADERS})
    set_target_properties(cv_pch_tests PROPERTIES UNITY_BUILD OFF)
  endif()
endif()

# cv_reuse_pch(<target> library|tests|program): the target's C++ sources start from the donor's headers.
function(cv_reuse_pch target kind)
  if(CV_PCH AND TARGET cv_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM cv_pch_${kind})
  endif()
endfunction()

# cv_reuse_pch_in_programs(<dir>): every executable under <dir> (recursively) that compiles C++ with
# the project's flags and has no precompiled header of its own reuses the programs' donor. Called
# once, after all folders are added.
function(cv_reuse_pch_in_programs dir)
  if(NOT CV_PCH)
    return()
  endif()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(own_options DIRECTORY "${dir}" PROPERTY COMPILE_OPTIONS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR target MATCHES "^cv_pch_")
      continue()
    endif()
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(headers ${target} PRECOMPILE_HEADERS)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(sources ${target} SOURCES)
    # A program with options of its own (fake-openvpn: optimised, unsanitized) cannot share the header.
    if(reuse OR headers OR NOT options STREQUAL own_options OR NOT sources MATCHES "\\.(cpp|cxx|cc)(;|$)")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM cv_pch_program)
    # -pthread is part of the header's language options.
    target_compile_options(${target} PRIVATE -pthread)
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    cv_reuse_pch_in_programs("${subdir}")
  endforeach()
endfunction()

# Shared project libraries in the test build: each of the test executables then links its
# own objects against one copy of each library instead of carrying all of them. The client build
# (CV_TESTS=OFF, as make run and scripts/bench configure it) keeps them static.
option(CV_SHARED_LIBS "Build the project's libraries as shared libraries" ${CV_TESTS})

# cv_component(<target> <dir> [LIBS ...]): a library of every .cpp under <dir>, except tests/;
# shared with CV_SHARED_LIBS, else static.
function(cv_component target dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/tools/")
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(CV_SHARED_LIBS)
    add_library(${target} SHARED ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  cv_reuse_pch(${target} library)
endfunction()

# cv_tests(<label> <dir> [NAME <name>] [GROUP <group>] [LIBS ...] [ENV ...] [WRAP ...] [LABELS ...]): the
# GoogleTest tests of every .cpp in <dir>, registered with CTest as <name> (default: the label) under
# <label> and any extra LABELS. WRAP is a command line put before the executable (xvfb-run,
# dbus-run-session; every xvfb-run server gets -noreset: by default Xvfb resets when its last client
# leaves, such as the accessibility bus launcher setting its root-window property, and refuses a client
# that connects during the reset). The tests compile into an executable of their own, <name>_tests; with GROUP, into
# <group>_tests, which the folders of one group share (one link, and fewer, larger unity batches), and
# the entry runs only the tests of <dir> (CV_TEST_SOURCES, read by the test main). Either way the
# executable's target name is left in CV_TESTS_TARGET for the caller's own settings.
function(cv_tests label dir)
  if(NOT CV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;NAME;GROUP" "LIBS;ENV;WRAP;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    unset(CV_TESTS_TARGET PARENT_SCOPE)
    return()
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME "${label}")
  endif()
  if(ARG_GROUP)
    string(REPLACE "." "_" exe "${ARG_GROUP}_tests")
  else()
    string(REPLACE "." "_" exe "${ARG_NAME}_tests")
  endif()
  if(NOT TARGET ${exe})
    add_executable(${exe})
    # In a unity batch GoogleTest comes first, before any test file's using-directives.
    set_target_properties(${exe} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <gmock/gmock.h>")
    target_link_libraries(${exe} PRIVATE GTest::gtest GTest::gmock cv_test_main)
    target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}")
    cv_reuse_pch(${exe} tests)
  endif()
  target_sources(${exe} PRIVATE ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_WRAP} $<TARGET_FILE:${exe}>)
  set(env "CORVANE_TEST_MODE=true"
          "CV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "CV_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(ARG_GROUP)
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${dir}")
    list(APPEND env "CV_TEST_SOURCES=${folder}")
  endif()
  list(APPEND env ${ARG_ENV})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${label};${ARG_LABELS}" ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
  set(CV_TESTS_TARGET ${exe} PARENT_SCOPE)
endfunction()
