/*
 * Replaces secrets in log text and in structured values with a fixed marker. Text runs through
 * three scanners in turn: tokens, then credentials after a scheme word, then passwords in URLs.
 * Structured values are walked recursively, with their strings sent through those scanners and the
 * values of sensitive keys replaced whole. Each scanner copies the text between matches and
 * returns the input unchanged when nothing matched.
 */
#include "corvane_core/logging/Redaction.h"

#include <algorithm>
#include <cctype>

namespace cv {

// A key is sensitive when it contains a listed word anywhere, in any letter case. This relies on
// the listed words being lower case, since only the key is lowered.
bool isSensitiveLogKey(std::string_view key)
{
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(sensitiveLogKeys.begin(), sensitiveLogKeys.end(),
        [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

namespace {

// The whitespace of \s: space, \t, \n, \v, \f, \r.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// The dot is left out on purpose of the scan: it ends a token segment, and redactTokens tests for
// it separately.
bool isTokenChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }
bool isCredentialChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/'
        || c == '=' || c == '-';
}
bool isUserChar(char c) { return c != '/' && c != ':' && c != '@' && !isSpace(c); }
// Unlike a user name, a password may contain ':', so the first colon splits the two.
bool isPasswordChar(char c) { return c != '/' && c != '@' && !isSpace(c); }

// Returns the index just past the run, or from itself when the run is empty.
template<typename Pred>
std::size_t runEnd(std::string_view text, std::size_t from, Pred pred)
{
    while (from < text.size() && pred(text[from]))
        ++from;
    return from;
}

// The position must not exceed the text's length, or the unsigned subtraction would wrap.
bool startsWithAt(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool startsWithNoCaseAt(std::string_view text, std::size_t at, std::string_view lowerPrefix)
{
    if (text.size() - at < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != lowerPrefix[i])
            return false;
    return true;
}

// Every class run is followed by a character outside the class, so each greedy run is maximal and
// the match at a position is decided without backtracking. A failed candidate lets the scan skip
// the run it read: a later start inside that run shares its end and fails the same way.
std::string redactTokens(std::string_view text)
{
    std::string out;
    std::size_t last = 0;
    std::size_t i = 0;
    while ((i = text.find("eyJ", i)) != std::string_view::npos) {
        std::size_t first = runEnd(text, i + 3, isTokenChar);
        std::size_t end = std::string_view::npos;
        // The first two segments need at least two characters after "eyJ", the third at least one.
        // In "eyJab.eyJcd.xy" the runs end at 5, 11 and 14, so the whole text is replaced.
        if (first - (i + 3) >= 2 && first < text.size() && text[first] == '.' && startsWithAt(text, first + 1, "eyJ")) {
            std::size_t second = runEnd(text, first + 4, isTokenChar);
            if (second - (first + 4) >= 2 && second < text.size() && text[second] == '.') {
                std::size_t third = runEnd(text, second + 1, isTokenChar);
                if (third > second + 1)
                    end = third;
            }
        }
        if (end == std::string_view::npos) {
            // Moves past the run already read, which keeps the scan from reading a long run again
            // from each "eyJ" inside it.
            i = std::max(first, i + 1);
            continue;
        }
        out.append(text.substr(last, i - last));
        out += kRedacted;
        last = i = end;
    }
    // A match ends past position 0, so zero here means that none was found.
    if (last == 0)
        return std::string(text);
    out.append(text.substr(last));
    return out;
}

std::string redactSchemes(std::string_view text)
{
    std::string out;
    std::size_t last = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // The scheme must start a word: the "basic" in "xbasic" is passed over.
        if ((c != 'b' && c != 'B') || (i > 0 && isWordChar(text[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t wordLength = startsWithNoCaseAt(text, i, "bearer") ? 6 : startsWithNoCaseAt(text, i, "basic") ? 5 : 0;
        if (wordLength == 0) {
            ++i;
            continue;
        }
        std::size_t spaces = runEnd(text, i + wordLength, isSpace);
        std::size_t credential = runEnd(text, spaces, isCredentialChar);
        // Needs at least one space and eight credential characters, so "Basic usage" stays as it
        // is.
        if (spaces == i + wordLength || credential - spaces < 8) {
            ++i;
            continue;
        }
        out.append(text.substr(last, i - last));
        // Keeps the scheme word in its original case, while the whitespace after it shrinks to one
        // space.
        out.append(text.substr(i, wordLength));
        out += " ";
        out += kRedacted;
        last = i = credential;
    }
    if (last == 0)
        return std::string(text);
    out.append(text.substr(last));
    return out;
}

std::string redactUrlPasswords(std::string_view text)
{
    std::string out;
    std::size_t last = 0;
    std::size_t i = 0;
    while ((i = text.find("://", i)) != std::string_view::npos) {
        // The user name may be empty: "https://:secret@host" holds a password all the same.
        std::size_t user = runEnd(text, i + 3, isUserChar);
        if (user >= text.size() || text[user] != ':') {
            i += 1;
            continue;
        }
        std::size_t password = runEnd(text, user + 1, isPasswordChar);
        if (password >= text.size() || text[password] != '@') {
            i += 1;
            continue;
        }
        out.append(text.substr(last, user + 1 - last));
        out += kRedacted;
        out += "@";
        last = i = password + 1;
    }
    if (last == 0)
        return std::string(text);
    out.append(text.substr(last));
    return out;
}

// Writes bytes as decimal numbers, so 1 and 255 give "[1, 255]".
std::string bytesText(const Value::binary_t& bytes)
{
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

} // namespace

std::string redactText(std::string_view text)
{
    return redactUrlPasswords(redactSchemes(redactTokens(text)));
}

Value redactValue(const Value& value, int depth)
{
    // These hold no text to scan, so they pass unchanged even below the depth limit.
    if (value.is_null() || value.is_number() || value.is_boolean())
        return value;
    // Bounds the recursion: strings and containers deeper than the limit become an ellipsis,
    // unread.
    if (depth > kMaxRedactionDepth)
        return Value(std::string(kRedactionEllipsis));
    if (value.is_string())
        return Value(redactText(value.get_ref<const std::string&>()));
    if (value.is_array()) {
        Value out = Value::array();
        for (const auto& item : value)
            out.push_back(redactValue(item, depth + 1));
        return out;
    }
    if (value.is_object()) {
        Value out = Value::object();
        // The key is tested before its value is visited, so nothing under a sensitive key is
        // walked.
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = isSensitiveLogKey(it.key()) ? Value(std::string(kRedacted)) : redactValue(it.value(), depth + 1);
        return out;
    }
    if (value.is_binary())
        return Value(redactText(bytesText(value.get_binary())));
    return Value(redactText(dumpValue(value)));
}

} // namespace cv
