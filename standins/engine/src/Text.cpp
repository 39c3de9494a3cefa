/*
 * Turns raw text into checked values and back: it trims and splits lines and lists, parses bounded
 * numbers, recognises addresses, and converts base64 and JSON. The functions share no mutable
 * state and need no order of calls; the parsers report bad input by an empty optional. JSON output
 * goes through appendJson, which walks a value recursively and falls back to the library where
 * direct writing would not do. trim and splitLines return views into the caller's text, so that
 * text must outlive their results.
 */
#include "src/Text.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace lumetra {

// Narrows the view from both ends without copying. Text made up of blanks alone ends as an empty
// view, which the emptiness test must catch before front() or back() is read.
std::string_view trim(std::string_view text)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Changes the bytes A to Z and leaves the rest as they are, so the result does not depend on the
// locale and multi-byte UTF-8 characters stay intact.
std::string toLower(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// Folds case as toLower does, but byte by byte without allocating. The length test comes first
// because the loop indexes both texts by the size of a.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The bound includes text.size(), so an empty text gives one empty line and "a\n" gives "a"
    // and "". Positions therefore still match line numbers.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size())
            break;
        start = end + 1;
    }
    return lines;
}

// Returns owned strings, unlike splitLines, so the entries do not depend on the source text. " a,
// ,b" gives "a" and "b".
std::vector<std::string> splitList(std::string_view text, char separator)
{
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view entry = trim(text.substr(start, end - start));
        if (!entry.empty())
            entries.emplace_back(entry);
        // After the last entry end equals text.size(), so this step moves start past the loop's
        // bound and ends the loop.
        start = end + 1;
    }
    return entries;
}

std::optional<int64_t> parseWholeNumber(std::string_view text, int64_t min, int64_t max)
{
    // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the sum below cannot
    // overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        // A sign is refused here too, so no negative number can be read, whatever min is.
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// Accepts 5 and also 5.0, but not 5.5 or the string "5".
std::optional<int64_t> jsonWholeNumber(const Json& value, int64_t min, int64_t max)
{
    int64_t number = 0;
    if (value.is_number_integer()) {
        // The library counts unsigned values as integers as well. One above INT64_MAX would turn
        // negative in the conversion below and could then pass the range test.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return std::nullopt;
        number = value.get<int64_t>();
    } else if (value.is_number_float()) {
        double real = value.get<double>();
        // The range test is written as a negation so that NaN, for which both comparisons are
        // false, is refused before the cast. The round trip through int64_t then exposes a
        // fraction: 5.5 becomes 5 and no longer matches.
        if (!(real >= static_cast<double>(min) && real <= static_cast<double>(max)) || real != static_cast<double>(static_cast<int64_t>(real)))
            return std::nullopt;
        number = static_cast<int64_t>(real);
    } else {
        return std::nullopt;
    }
    if (number < min || number > max)
        return std::nullopt;
    return number;
}

bool isIPv4Address(std::string_view text)
{
    if (text.empty() || text.size() > 15)
        return false;
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    std::string copy(text);
    in_addr address {};
    return inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

bool isIPv6Address(std::string_view text)
{
    // 45 characters fit the longest textual form, six full groups followed by a dotted IPv4 tail.
    if (text.empty() || text.size() > 45)
        return false;
    std::string copy(text);
    in6_addr address {};
    return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

bool hasControlCharacter(std::string_view text)
{
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast; UTF-8 letters must not be reported.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

bool isPlainName(std::string_view name)
{
    if (name.empty() || name.size() > 24 || !std::isalpha(static_cast<unsigned char>(name.front())))
        return false;
    int digits = 0;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (std::isdigit(byte))
            ++digits;
        else if (!std::isalpha(byte) && c != '-' && c != '_')
            return false;
    }
    // A real name with more digits fails as well: "verify-x509-name" has three, so nameOrLine
    // gives its line number instead.
    return digits <= 2;
}

std::string nameOrLine(std::string_view name, size_t lineNumber)
{
    if (isPlainName(name))
        return "\"" + std::string(name) + "\"";
    return "on line " + std::to_string(lineNumber);
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits. Missing bytes count as zero
// bits and their digits become "=": the single byte 77 gives the digits 19 and 16, so "TQ==".
std::string base64Encode(const unsigned char* bytes, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        uint32_t chunk = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < size)
            chunk |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < size)
            chunk |= bytes[i + 2];
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[chunk & 63] : '=';
    }
    return out;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Reverses base64Encode group by group. Empty text decodes to an empty vector, which differs from
// the empty optional returned for malformed input.
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text)
{
    // Whole groups are required here, which also keeps text[i + j] within the text.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        uint32_t chunk = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last group, at most two characters.
                if (!last || j < 2)
                    return std::nullopt;
                ++padding;
                // Padding still shifts, so the real digits land in the same bit positions as in a
                // full group.
                chunk <<= 6;
                continue;
            }
            // A digit after padding, as in "TQ=A", is refused.
            if (padding > 0)
                return std::nullopt;
            int value = base64Value(c);
            if (value < 0)
                return std::nullopt;
            chunk = (chunk << 6) | static_cast<uint32_t>(value);
        }
        // Each "=" stands for one byte fewer: "TQ==" yields just the top byte, 77, and one "="
        // yields two bytes.
        out.push_back(static_cast<unsigned char>(chunk >> 16));
        if (padding < 2)
            out.push_back(static_cast<unsigned char>(chunk >> 8));
        if (padding < 1)
            out.push_back(static_cast<unsigned char>(chunk));
    }
    return out;
}

namespace {

// Compact output with non-ASCII characters left unescaped. The replace handler matters because the
// library's default throws on malformed UTF-8.
std::string fullDump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}

// Printable ASCII without a quote or a backslash stands in JSON as it is.
void appendJsonText(std::string& out, std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') {
            // Nothing has been appended yet when this is reached, so the library can write the
            // whole text, quotes included, without leaving a half-written copy in out.
            out += fullDump(Json(std::string(text)));
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

namespace {

// The library's compact dump, written directly for objects, arrays, plain texts, integers, booleans
// and null; the rest goes through it.
void appendJson(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        // The ordered JSON type keeps members in insertion order, so the output does too. get_ref
        // reads the container in place instead of copying it at each level.
        for (const auto& member : value.get_ref<const Json::object_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendJsonText(out, member.first);
            out += ':';
            appendJson(out, member.second);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_ref<const Json::array_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendJson(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendJsonText(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        return;
    default:
        // Floating-point numbers end up here, leaving their formatting to the library.
        out += fullDump(value);
        return;
    }
}

}

std::string withMalformedUtf8Replaced(std::string_view text)
{
    // Pure ASCII cannot be malformed UTF-8, so it skips the costly round trip below.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    // Dumping puts in the replacement characters, and parsing the result undoes the quoting and
    // escaping that came with it.
    return Json::parse(fullDump(Json(std::string(text)))).get<std::string>();
}

std::string dumpJson(const Json& value)
{
    std::string out;
    appendJson(out, value);
    return out;
}

char* mallocCopy(const std::string& text)
{
    char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buffer)
        return nullptr;
    // Copies by size, so a NUL inside the text does not cut the copy short; the extra byte
    // allocated above holds the terminator.
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

}
