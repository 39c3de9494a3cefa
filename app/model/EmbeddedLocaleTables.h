#pragma once
// The locale tables as compiled into the program: each table's JSON text, in table order. The
// source is generated at build time from app/model/locales/*.json (see extra.cmake).

#include <span>
#include <string_view>

namespace kestrine {

struct EmbeddedLocaleTable {
    std::string_view code;
    // A flat JSON object from key to text.
    std::string_view json;
};

std::span<const EmbeddedLocaleTable> embeddedLocaleTables();

} // namespace kestrine
