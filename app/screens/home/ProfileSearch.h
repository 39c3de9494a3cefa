#pragma once
// The main window's search: the text a profile is found by, the filtered and sorted list, and the
// search text kept in ProfilesState.

#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// The name, each module's display name, then per module with a "configuration" map: the "endpoint"
// texts of its "peers" maps and the text entries of its "remotes" list; joined by spaces, case-folded
// by Unicode rules.
std::string profileSearchTerms(const Profile& profile);

// The profiles whose search terms hold every white-space separated token of the trimmed,
// case-folded search text (all of them for a blank one), sorted by the locale's collation of the
// case-folded name; names equal that way keep their stored order.
std::vector<Profile> filterProfilesByQuery(const ProfilesState& state);

// Registers a ProfilesState with the same profiles and loaded flag and the new search text.
void setProfileSearchQuery(const std::string& query);

} // namespace kestrine
