# The developer CLI kestrine-model (app/model/tools/).
if(TARGET kestrine_model AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tools/CMakeLists.txt")
  add_subdirectory(tools)
  if(TARGET model_tests AND TARGET kestrine-model)
    add_dependencies(model_tests kestrine-model)
    target_compile_definitions(model_tests PRIVATE KESTRINE_MODEL_CLI="$<TARGET_FILE:kestrine-model>")
  endif()
endif()

# Locale tables compiled in: the JSON file of each locale becomes a raw string literal of a
# generated source, rewritten whenever a table changes. The program never reads the source tree.
if(TARGET kestrine_model)
  set(kestrine_locale_codes de el en es fr it nl pl pt ru sv uk zh-Hans)
  set(kestrine_locale_files "")
  foreach(code IN LISTS kestrine_locale_codes)
    list(APPEND kestrine_locale_files "${CMAKE_CURRENT_SOURCE_DIR}/locales/${code}.json")
  endforeach()
  string(REPLACE ";" "," kestrine_locale_code_text "${kestrine_locale_codes}")
  set(kestrine_locale_source "${CMAKE_CURRENT_BINARY_DIR}/generated/EmbeddedLocaleTables.cpp")
  add_custom_command(
    OUTPUT "${kestrine_locale_source}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${kestrine_locale_source}" "-DLOCALES_DIR=${CMAKE_CURRENT_SOURCE_DIR}/locales"
            "-DCODES=${kestrine_locale_code_text}" -P "${CMAKE_CURRENT_SOURCE_DIR}/EmbedLocaleTables.cmake"
    DEPENDS ${kestrine_locale_files} "${CMAKE_CURRENT_SOURCE_DIR}/EmbedLocaleTables.cmake"
    COMMENT "Embedding the locale tables"
    VERBATIM)
  target_sources(kestrine_model PRIVATE "${kestrine_locale_source}")
endif()
include("${CMAKE_CURRENT_SOURCE_DIR}/urls.cmake") # URI checks of the module editors: liburiparser on first use
