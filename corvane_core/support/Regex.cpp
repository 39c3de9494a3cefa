// Compiles patterns with PCRE2 once, at construction, and matches them against byte strings. The
// code unit width must be defined before pcre2.h is included, as it selects the 8-bit functions.
// firstMatch() copies PCRE2's offsets into a RegexMatch; search() and allMatches() build on it,
// and replaceAll() builds on allMatches(), while fullMatch() runs its own anchored match.
// Positions are byte offsets into the subject.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "corvane_core/support/Regex.h"

#include "corvane_core/support/Errors.h"

#include <pcre2.h>

namespace cv {

struct Regex::Impl {
    pcre2_code* code = nullptr;
    std::string pattern;
    ~Impl()
    {
        if (code)
            pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern) : Regex(pattern, Options {}) { }

Regex::Regex(std::string_view pattern, Options options) : m_impl(std::make_unique<Impl>())
{
    m_impl->pattern = std::string(pattern);
    // Subjects may hold malformed UTF-8: with the second flag PCRE2 matches around the bad bytes
    // instead of failing the whole call.
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options.caseInsensitive)
        flags |= PCRE2_CASELESS;
    if (options.multiline)
        flags |= PCRE2_MULTILINE;
    if (options.dotAll)
        flags |= PCRE2_DOTALL;
    if (options.unicodeProperties)
        flags |= PCRE2_UCP;
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
    if (!m_impl->code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof buffer);
        throw ArgumentError(reinterpret_cast<char*>(buffer), std::string("pattern"), std::string(pattern));
    }
    // Interpreted, not JIT-compiled: the patterns are short and match short texts (routes, ids, media
    // types), where compiling to machine code costs more than it saves, and the JIT's own code and
    // executable pages would stay resident in a client that compiles a dozen of them at start.
}

// These are defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from
// Regex has no Impl and may only be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// Owns the result block of one match call, sized for the pattern's groups. A fresh block per call
// means that matching shares only the compiled code, which it does not change.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) { }
    ~MatchData() { pcre2_match_data_free(data); }
};

} // namespace

std::optional<RegexMatch> Regex::firstMatch(std::string_view subject, std::size_t from) const
{
    MatchData md(m_impl->code);
    // The start is passed as an offset rather than by cutting the subject, so lookbehinds and ^
    // still see the text before it.
    int rc = pcre2_match(m_impl->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, md.data, nullptr);
    // Negative covers errors as well as no match; both answer none.
    if (rc < 0)
        return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    uint32_t pairs = pcre2_get_ovector_count(md.data);
    RegexMatch match;
    for (uint32_t i = 0; i < pairs; ++i) {
        // rc is one more than the highest group that took part. For (a)|(b), "a" gives rc 2 and
        // group 2 lies beyond it; "b" gives rc 3 with group 1 unset. Both become none, so groups
        // has an entry for each group of the pattern.
        if (ov[2 * i] == PCRE2_UNSET || static_cast<int>(i) >= rc)
            match.groups.emplace_back(std::nullopt);
        else
            match.groups.emplace_back(std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
    }
    match.start = ov[0];
    match.end = ov[1];
    return match;
}

bool Regex::search(std::string_view subject) const { return firstMatch(subject).has_value(); }

bool Regex::fullMatch(std::string_view subject) const
{
    MatchData md(m_impl->code);
    // Anchoring the end inside the matcher makes it try further alternatives: a|ab fully matches
    // "ab", though firstMatch() would stop at "a".
    int rc = pcre2_match(m_impl->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
        PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.data, nullptr);
    return rc >= 0;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view subject) const
{
    std::vector<RegexMatch> out;
    std::size_t from = 0;
    while (from <= subject.size()) {
        auto match = firstMatch(subject, from);
        if (!match)
            break;
        // An empty match must step one byte on or the loop would never end. For x* on "axb" the
        // matches are 0-0, 1-2, 2-2 and 3-3; the last is found because the loop also runs with
        // from at the subject's size.
        from = match->end > match->start ? match->end : match->end + 1;
        out.push_back(std::move(*match));
    }
    return out;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const
{
    std::string out;
    std::size_t last = 0;
    for (auto& match : allMatches(subject)) {
        out.append(subject.substr(last, match.start - last));
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            // Only one digit is read, so "$12" is group 1 followed by "2", and "$0" is the whole
            // match. A "$" before anything else is literal; a group that is absent or took no part
            // adds nothing.
            if (replacement[i] == '$' && i + 1 < replacement.size() && std::isdigit(static_cast<unsigned char>(replacement[i + 1]))) {
                std::size_t group = static_cast<std::size_t>(replacement[i + 1] - '0');
                if (group < match.groups.size() && match.groups[group])
                    out += *match.groups[group];
                ++i;
            } else {
                out += replacement[i];
            }
        }
        last = match.end;
    }
    out.append(subject.substr(last));
    return out;
}

} // namespace cv
