#pragma once
// Regular expressions through PCRE2 (UTF mode, JIT when available). std::regex is never used: it
// recurses per character and overflows the stack on long input.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct RegexMatch {
    // Group 0 is the whole match; a group that did not take part is none.
    std::vector<std::optional<std::string>> groups;
    std::size_t start = 0;
    std::size_t end = 0;
    const std::optional<std::string>& operator[](std::size_t i) const { return groups.at(i); }
};

class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;
        bool dotAll = false;
        // \d, \s, \w and the POSIX classes by Unicode properties (PCRE2_UCP).
        bool unicodeProperties = false;
    };
    // A malformed pattern is an ArgumentError naming it.
    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // True when the whole subject matches.
    bool fullMatch(std::string_view subject) const;
    // True when the pattern occurs anywhere.
    bool search(std::string_view subject) const;
    std::optional<RegexMatch> firstMatch(std::string_view subject, std::size_t from = 0) const;
    std::vector<RegexMatch> allMatches(std::string_view subject) const;
    // Replaces every match by replacement, where "$1"… stand for groups.
    std::string replaceAll(std::string_view subject, std::string_view replacement) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace cv
