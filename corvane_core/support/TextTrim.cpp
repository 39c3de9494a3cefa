/*
 * Strips white space from both ends of a text and returns a view into the caller's bytes, which
 * must outlive it. trimText recognises Unicode spaces by decoding one UTF-8 sequence at a time
 * from each end, while trimAsciiSpace just searches for the first and last byte outside a fixed
 * set.
 */
#include "corvane_core/support/TextTrim.h"

#include <cstdint>

namespace cv {

namespace {

// The code point of the well-formed UTF-8 sequence of `length` bytes at `at`, or none.
bool decodeAt(std::string_view text, std::size_t at, std::size_t length, char32_t& out)
{
    if (at + length > text.size())
        return false;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    std::uint8_t lead = byte(0);
    char32_t value = 0;
    if (length == 1) {
        if (lead >= 0x80)
            return false;
        value = lead;
    } else if (length == 2) {
        if ((lead & 0xE0) != 0xC0)
            return false;
        value = lead & 0x1F;
    } else if (length == 3) {
        if ((lead & 0xF0) != 0xE0)
            return false;
        value = lead & 0x0F;
    } else {
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    out = value;
    return true;
}

// Every trimmed space is encoded in one to three bytes. The length of the space at the front,
// or 0.
std::size_t spaceAtFront(std::string_view text)
{
    // The lead byte settles the length, so at most one of the three decodes. When none does, as
    // for a four-byte character, the answer is 0 and trimming stops there.
    for (std::size_t length = 1; length <= 3; ++length) {
        char32_t c = 0;
        if (decodeAt(text, 0, length, c))
            return isTrimmedSpace(c) ? length : 0;
    }
    return 0;
}

std::size_t spaceAtBack(std::string_view text)
{
    // The window widens backwards until it reaches a lead byte: for C2 A0, the byte A0 alone fails
    // and both together give U+00A0. Bounding the length by the size keeps the offset from
    // wrapping below zero.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        char32_t c = 0;
        if (decodeAt(text, text.size() - length, length, c))
            return isTrimmedSpace(c) ? length : 0;
    }
    return 0;
}

} // namespace

bool isTrimmedSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000 || c == 0xFEFF;
}

std::string_view trimText(std::string_view text)
{
    while (!text.empty()) {
        std::size_t length = spaceAtFront(text);
        if (length == 0)
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t length = spaceAtBack(text);
        if (length == 0)
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trimAsciiSpace(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    // An empty or all-space text gives a default view, whose data pointer is null and not a place
    // in the argument.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

} // namespace cv
