#pragma once
// In-app locations handed in from outside (a return location, a launch argument).

#include <string>
#include <string_view>

namespace cv {

// The text unchanged when it is a plain in-app path: not empty, beginning with "/" but not "//", without
// a backslash, and a well-formed URI reference (no blank or control character, every "%" followed by
// two hex digits), which then has neither a scheme nor an authority. Otherwise "/".
inline std::string safeReturnPath(std::string_view text)
{
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (text.empty() || text[0] != '/' || (text.size() > 1 && text[1] == '/'))
        return "/";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c <= 0x20 || c == 0x7F)
            return "/";
        if (c == '%' && (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])))
            return "/";
    }
    return std::string(text);
}

} // namespace cv
