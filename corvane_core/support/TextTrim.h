#pragma once
// Trimming of user input: white space at both ends goes, as the text fields' values are read.

#include <string>
#include <string_view>

namespace cv {

// True for the white-space code points that trimming removes: U+0009–U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isTrimmedSpace(char32_t codePoint);

// The text without leading and trailing white space (a view into the argument). Malformed UTF-8
// is never white space, so it stays.
std::string_view trimText(std::string_view text);
inline std::string trimmedText(std::string_view text) { return std::string(trimText(text)); }

// The text without the ASCII white space " \t\r\n\f\v" at its ends (a view into the argument): for
// configuration values, environment variables and protocol fields, where only ASCII space counts.
std::string_view trimAsciiSpace(std::string_view text);
inline std::string trimmedAscii(std::string_view text) { return std::string(trimAsciiSpace(text)); }

} // namespace cv
