#include "app/tunnel/TunnelRoutes.h"

#include "app/model/RuleGroups.h"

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
    // FIXME: Hand the profile to the model's rule-group resolution (host look-ups limited to 5 s)
    // once it exists; until then a start carries the routes its IP module already has.
    co_return profile;
}

cv::Task<Profile> routedProfileForStart(Profile profile)
{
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
