#pragma once
// What every fuzz target shares: an invariant that fails ends the run as a crash, with the reason on
// standard error, so libFuzzer keeps the input as a reproducer.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace cv::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {})
{
    std::fprintf(stderr, "fuzz invariant failed: %.*s", int(what.size()), what.data());
    if (!detail.empty())
        std::fprintf(stderr, "\n  %.*s", int(detail.size()), detail.data());
    std::fputc('\n', stderr);
    std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {})
{
    if (!holds)
        fail(what, detail);
}

// The text with control characters shown as \xNN, for failure messages.
inline std::string shown(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out.size() > 400 ? out.substr(0, 400) + "..." : out;
}

inline bool hasControl(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// The input's lines (split at "\n"; the last one may be empty), each without a final "\r" when asked.
inline std::vector<std::string> inputLines(std::string_view text, bool dropCarriageReturns = false)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (dropCarriageReturns && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace cv::fuzz
