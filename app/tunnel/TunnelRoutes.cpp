/*
 * Passes a profile through the installed rule-group router, or through the default one while the
 * slot is empty.
 */
#include "app/tunnel/TunnelRoutes.h"

#include "app/model/RuleGroupRoutes.h"

namespace kestrine {

namespace {

RuleGroupRouter& routerSlot()
{
    static RuleGroupRouter router;
    return router;
}

} // namespace

cv::Task<Profile> defaultRuleGroupRouter(Profile profile)
{
    auto routed = profileWithRuleGroupRoutes(std::move(profile));
    co_return co_await routed;
}

cv::Task<Profile> routedProfileForStart(Profile profile)
{
    // The copy lives in the coroutine frame, so replacing the router during the await does not
    // destroy the one in use.
    RuleGroupRouter router = routerSlot();
    if (!router) {
        auto routed = defaultRuleGroupRouter(std::move(profile));
        co_return co_await routed;
    }
    auto routed = router(std::move(profile));
    co_return co_await routed;
}

RuleGroupRouter setRuleGroupRouter(RuleGroupRouter router)
{
    return std::exchange(routerSlot(), std::move(router));
}

} // namespace kestrine
