#pragma once
// Arming on-demand from the tunnel side: which profile the on-demand rules follow, in the app-wide
// OnDemandState and in the file "on-demand.json" ({"armedProfileId": id or null}), which the app
// model reads back at start.

#include "app/model/OnDemandState.h"
#include "app/model/Profile.h"

#include "corvane_core/support/Task.h"

#include <optional>
#include <string>

namespace kestrine {

// The profile the rules can follow: its active on-demand module, unless its active OpenVPN module
// asks for credentials interactively (nobody could answer when the rules connect it).
bool canArmOnDemand(const Profile& profile);

// setArmedProfile with the profile's id when canArmOnDemand, else with none.
cv::Task<void> armOnDemandFor(Profile profile);
// setArmedProfile with none.
cv::Task<void> disarmOnDemand();

// When the id differs from the armed one, or equals it while a network is recorded: publishes an
// OnDemandState with only the armed id (so the next check evaluates afresh) and writes
// "on-demand.json". A failed write is an app-log warning "Unable to save on-demand state: <error>";
// it never fails.
cv::Task<void> setArmedProfile(std::optional<std::string> profileId);

// The text of "on-demand.json" for an armed id: {"armedProfileId":"…"} or {"armedProfileId":null}.
std::string onDemandFileText(const std::optional<std::string>& profileId);

} // namespace kestrine
