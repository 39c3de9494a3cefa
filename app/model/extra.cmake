# The developer CLI kestrine-model (app/model/tools/).
if(TARGET kestrine_model AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tools/CMakeLists.txt")
  add_subdirectory(tools)
  if(TARGET model_tests AND TARGET kestrine-model)
    add_dependencies(model_tests kestrine-model)
    target_compile_definitions(model_tests PRIVATE KESTRINE_MODEL_CLI="$<TARGET_FILE:kestrine-model>")
  endif()
endif()
include("${CMAKE_CURRENT_SOURCE_DIR}/urls.cmake") # URI checks of the module editors: links liburiparser
