#pragma once
// The keys of the app's documents in the document store. An id becomes part of a key only when it
// has the upper-case UUID shape, so no document can name another one's file.

#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

inline constexpr std::string_view kPreferencesKey = "preferences.json";
inline constexpr std::string_view kOnDemandKey = "on-demand.json";
inline constexpr std::string_view kProfilesFolder = "profiles/";
inline constexpr std::string_view kRuleGroupsFolder = "rule-groups/";
// Left by a quit that could not stop its tunnel in time; the diagnostics page offers a restore.
inline constexpr std::string_view kNeedsRestoreMarkerKey = "needs-restore";

// True for an id that may become a file name (the upper-case UUID shape).
bool isStorageId(std::string_view id);

// "profiles/<id>.json"; a cv::ArgumentError for an id that is not UUID-shaped.
std::string profileStorageKey(std::string_view profileId);
// "rule-groups/<id>.json"; a cv::ArgumentError for an id that is not UUID-shaped.
std::string ruleGroupStorageKey(std::string_view groupId);

// The id part of "<folder><id>.json", or none when the key is not of that form.
std::optional<std::string> storageKeyId(std::string_view key, std::string_view folder);

} // namespace kestrine
