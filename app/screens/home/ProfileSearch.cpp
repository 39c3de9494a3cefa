/*
 * Matches profiles against the typed search text and puts the hits in name order. Both sides of a
 * match pass through folded(), so a plain substring search is enough to ignore case.
 * filterProfilesByQuery reads the query from the state it is given, builds the search terms of the
 * profiles and sorts by a collation key, caching nothing between calls. setProfileSearchQuery is
 * the writing end: it publishes the text that a later filter call reads.
 */
#include "app/screens/home/ProfileSearch.h"

#include "app/model/Module.h"


#include <glib.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace kestrine {

namespace {

// Unicode case folding ("ÖSTERREICH" and "österreich" fold alike, "ß" to "ss"); invalid UTF-8 is
// replaced first. The dotted capital "İ" folds to "i" and a combining dot above (U+0307); the dot
// after an "i" is dropped, so "istanbul" finds "İstanbul".
std::string folded(std::string_view text)
{
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    gchar* fold = g_utf8_casefold(valid, -1);
    std::string out(fold);
    g_free(fold);
    g_free(valid);
    static constexpr std::string_view kDottedI = "i\xCC\x87";
    // Erases the two bytes of the combining dot and keeps the "i", so a folded "İstanbul" shrinks
    // from 10 bytes to 8. The search resumes behind that "i".
    for (auto at = out.find(kDottedI); at != std::string::npos; at = out.find(kDottedI, at + 1))
        out.erase(at + 1, 2);
    return out;
}

// The order of names: the locale's collation of the folded text.
std::string collationKey(std::string_view name)
{
    // The key is made for byte-wise comparison with other keys, not for display.
    std::string fold = folded(name);
    gchar* key = g_utf8_collate_key(fold.c_str(), gssize(fold.size()));
    std::string out(key);
    g_free(key);
    return out;
}

// Splits at runs of white space without making empty tokens: "  my  vpn " gives "my" and "vpn".
// The cast matters because isspace is undefined for negative char values, which non-ASCII bytes
// have where char is signed.
std::vector<std::string> searchTokens(std::string_view query)
{
    std::vector<std::string> tokens;
    std::string current;
    for (char c : folded(query)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty())
                tokens.push_back(std::exchange(current, {}));
        } else {
            current += c;
        }
    }
    if (!current.empty())
        tokens.push_back(current);
    return tokens;
}

// Checks the kind of each level before reading it, so a missing or differently shaped part adds no
// terms.
void appendConfigurationTerms(const cv::Value& value, std::vector<std::string>& parts)
{
    if (!value.is_object())
        return;
    auto configuration = value.find("configuration");
    if (configuration == value.end() || !configuration->is_object())
        return;
    auto peers = configuration->find("peers");
    if (peers != configuration->end() && peers->is_array())
        for (const auto& peer : *peers)
            if (peer.is_object())
                if (auto endpoint = peer.find("endpoint"); endpoint != peer.end() && endpoint->is_string())
                    parts.push_back(endpoint->get<std::string>());
    auto remotes = configuration->find("remotes");
    if (remotes != configuration->end() && remotes->is_array())
        for (const auto& remote : *remotes)
            if (remote.is_string())
                parts.push_back(remote.get<std::string>());
}

} // namespace

std::string profileSearchTerms(const Profile& profile)
{
    std::vector<std::string> parts { profile.name() };
    std::vector<Module> modules = profile.modules();
    for (const auto& module : modules)
        parts.push_back(moduleTypeName(module));
    for (const auto& module : modules)
        appendConfigurationTerms(module.value(), parts);
    // Tokens hold no spaces, so the separator keeps a match from spanning two parts: "homework"
    // does not find "home" followed by "work".
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty())
            joined += ' ';
        joined += part;
    }
    return folded(joined);
}

std::vector<Profile> filterProfilesByQuery(const ProfilesState& state)
{
    std::vector<std::string> tokens = searchTokens(state.searchQuery);
    std::vector<Profile> kept;
    for (const auto& profile : state.profiles) {
        if (tokens.empty()) {
            kept.push_back(profile);
            continue;
        }
        std::string terms = profileSearchTerms(profile);
        // Tokens may match anywhere and in any order: "vpn ho" finds "Home VPN".
        if (std::all_of(tokens.begin(), tokens.end(), [&](const std::string& token) { return terms.find(token) != std::string::npos; }))
            kept.push_back(profile);
    }
    // Keys are computed once per profile here, not again in each comparison of the sort.
    std::vector<std::pair<std::string, Profile>> keyed;
    keyed.reserve(kept.size());
    for (auto& profile : kept)
        keyed.emplace_back(collationKey(profile.name()), std::move(profile));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    kept.clear();
    for (auto& [key, profile] : keyed)
        kept.push_back(std::move(profile));
    return kept;
}

void setProfileSearchQuery(const std::string& query)
{
    auto current = globalInstance<ProfilesState>();
    publishProfilesState(ProfilesState { current->profiles, current->loaded, query });
}

} // namespace kestrine
