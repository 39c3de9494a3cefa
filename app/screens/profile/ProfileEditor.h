#pragma once
// The profile editor, the page of "/profiles/:id": it edits the app-wide profile draft (name,
// modules, rule groups, behaviour) and stores it only on Save; Cancel, Escape and any pop of the
// page throw the draft away.

#include "app/model/Profile.h"
#include "app/model/RuleGroups.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrine {

// The editor page of the profile with the id; the marked modules show their warning until the
// next save attempt sets the marks (a picture of a failed save).
cv::ui::ViewRef profileEditor(std::string profileId, std::set<std::string> markedModuleIds = {});

// The groups by lower-cased name (plain code-unit comparison), ties in list order.
std::vector<RuleGroup> sortedRuleGroups(const RuleGroupsState& state);

// Stores the profile (the draft's when none is given) with saveProfile, then registers a draft of
// it with isNew false; answers the stored profile, or none without a profile.
cv::Task<std::optional<Profile>> saveProfileFromEditor(std::optional<Profile> profile = std::nullopt);

// Pops the top page when the navigator above the context (else the attached one) can pop;
// otherwise goes to "/".
void closeOrGoHome(cv::ui::ViewContext& context);

// What the editor's delete row runs after the confirmation: removeProfile; tests replace it.
using ProfileRemover = std::function<cv::Task<void>(std::string id)>;
void setProfileRemoverForTesting(ProfileRemover remover);

} // namespace kestrine
