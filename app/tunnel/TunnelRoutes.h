#pragma once
// The step of a connect that turns the profile's rule groups into IP-module routes for that start
// only. It goes through one replaceable function, so the start does not depend on how the model
// resolves rule groups, and tests can put a resolver of their own in its place.

#include "app/model/Profile.h"

#include "corvane_core/support/Task.h"

#include <functional>

namespace kestrine {

using RuleGroupRouter = std::function<cv::Task<Profile>(Profile)>;

// The profile as the helper gets it: the current router's result.
cv::Task<Profile> routedProfileForStart(Profile profile);

// Replaces the router and answers the previous one; an empty function restores the default.
RuleGroupRouter setRuleGroupRouter(RuleGroupRouter router);

// The default router: the model's rule-group resolution (profileWithRuleGroupRoutes), each host
// look-up limited to 5 s, entries that cannot be read or resolved skipped with an app-log warning.
cv::Task<Profile> defaultRuleGroupRouter(Profile profile);

} // namespace kestrine
