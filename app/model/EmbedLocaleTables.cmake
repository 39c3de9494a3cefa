# Run with cmake -P: writes OUTPUT, a C++ source holding each locale table's JSON text as a raw
# string literal, in the order of CODES (comma-separated), read from LOCALES_DIR/<code>.json.
cmake_minimum_required(VERSION 3.25)

set(delimiter "kestrine_locale")
string(REPLACE "," ";" codes "${CODES}")
set(entries "")
foreach(code IN LISTS codes)
  set(path "${LOCALES_DIR}/${code}.json")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Locale table ${path} is missing")
  endif()
  file(READ "${path}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND entries "    { \"${code}\", R\"${delimiter}(${text})${delimiter}\" },\n")
endforeach()

set(source "// Generated from app/model/locales/*.json by app/model/EmbedLocaleTables.cmake; do not edit.

#include \"app/model/EmbeddedLocaleTables.h\"

namespace kestrine {

namespace {

const EmbeddedLocaleTable kTables[] = {
${entries}};

} // namespace

std::span<const EmbeddedLocaleTable> embeddedLocaleTables()
{
    return kTables;
}

} // namespace kestrine
")
file(WRITE "${OUTPUT}.partial" "${source}")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
