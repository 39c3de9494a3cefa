/*
 * Takes the query out of a location's text, turns it into decoded pairs and builds new locations
 * with further pairs. Nothing parsed is stored: each call works on the text again. Splitting
 * happens on the encoded form and decoding afterwards, and withQuery encodes keys and values
 * before joining them, so separators inside a value survive the round trip.
 */
#include "corvane_ui/navigation/core/CVLocation.h"

#include "corvane_ui/navigation/core/RoutePatterns.h"

namespace cv::ui {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // A negative result lets formDecode tell a bad digit from the digit 0.
    return -1;
}

} // namespace

std::string CVLocation::path() const { return std::string(locationPath(m_text)); }

std::string CVLocation::query() const
{
    // The fragment is cut first because a "?" after "#" belongs to it: "/a#b?c" has no query.
    // Without a "#", find gives npos and substr keeps the whole text.
    auto withoutFragment = std::string_view(m_text).substr(0, m_text.find('#'));
    auto mark = withoutFragment.find('?');
    if (mark == std::string_view::npos)
        return {};
    return std::string(withoutFragment.substr(mark + 1));
}

std::map<std::string, std::string> CVLocation::queryParameters() const
{
    std::map<std::string, std::string> parameters;
    std::string text = query();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view pair = std::string_view(text).substr(start, end - start);
        if (!pair.empty()) {
            // Only the first "=" separates, so "a=b=c" stores "b=c" under "a".
            auto equals = pair.find('=');
            if (equals == std::string_view::npos)
                parameters[formDecode(pair)] = "";
            else
                parameters[formDecode(pair.substr(0, equals))] = formDecode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return parameters;
}

CVLocation CVLocation::withQuery(const std::vector<std::pair<std::string, std::string>>& pairs) const
{
    if (pairs.empty())
        return *this;
    std::string joined;
    for (auto& [key, value] : pairs) {
        if (!joined.empty())
            joined += '&';
        joined += formEncode(key) + "=" + formEncode(value);
    }
    // For example "/a?x=1" with the pair y, "2 3" becomes "/a?x=1&y=2+3".
    return CVLocation(m_text + (m_text.find('?') != std::string::npos ? "&" : "?") + joined);
}

std::string formEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The byte must be unsigned for the shift below to give an index from 0 to 15; the bytes C3 A9
    // become "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += char(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

std::string formDecode(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the character "/". An escape cut short by the end of
            // the text, such as "%4", fails the bounds test above and is copied as it stands.
            decoded += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

} // namespace cv::ui
