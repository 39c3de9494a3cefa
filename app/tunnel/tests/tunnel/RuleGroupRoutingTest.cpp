// The routes a start gets from the profile's rule groups, with fake host look-ups on the virtual
// clock: what is skipped and why, one route per family and side, and a look-up that hangs.

#include "app/tunnel/TunnelRoutes.h"

#include "app/model/AppLog.h"
#include "app/model/HostLookup.h"
#include "app/model/RuleGroups.h"
#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace {

// Feeds rule groups and scripted host look-ups to routedProfileForStart, then inspects the routes
// in the returned profile and the warnings in the log. Each test starts the routing, drives the
// virtual clock and checks that the task is done before reading its result. Time passes only
// through that clock, so the look-up timeout is tested without real waiting.
const std::string kGroupA = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
const std::string kGroupB = "2C5F39CB-3FB2-42E3-994F-1127E4DDB538";

// Never answers while the test runs.
cv::Completer<std::vector<std::string>>& hangingLookup()
{
    // Static, so it outlives the tests and a task waiting on it is not left with a destroyed
    // completer.
    static cv::Completer<std::vector<std::string>> completer;
    return completer;
}

// Takes the list by value so the coroutine owns it; a reference to the caller's temporary could
// dangle once the coroutine suspends.
cv::Task<std::vector<std::string>> answer(std::vector<std::string> addresses) { co_return addresses; }

cv::Task<std::vector<std::string>> refuse(std::string host)
{
    throw cv::StateError("no such host: " + host);
    // Not reached, but it makes this function a coroutine. Without it the throw would leave the
    // call directly instead of failing the returned task.
    co_return std::vector<std::string> {};
}

cv::Task<std::vector<std::string>> fakeLookup(std::string host, std::shared_ptr<LookupCancellation>)
{
    if (host == "dual.example.com")
        return answer({ "10.0.0.1", "fd00::1" });
    // Repeats an address of the dual host and adds a link-local one with a zone, so neither should
    // lead to a new route.
    if (host == "again.example.com")
        return answer({ "10.0.0.1", "fe80::1%eth0" });
    if (host == "hang.example.com")
        return hangingLookup().task();
    return refuse(host);
}

class RuleGroupRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        setHostLookup(fakeLookup);
        setRuleGroupRouter({});
    }
    // The look-up is global to the process, so the fake is removed after each test.
    void TearDown() override { setHostLookup({}); }

    // The log may not exist when nothing was written; that counts as no warnings.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        if (auto log = globalInstanceOrNull<AppLog>())
            for (auto& entry : log->entries)
                if (entry.level == "warning")
                    out.push_back(entry.message);
        return out;
    }

    // The route texts of the first active IP module: "ipv4 included 10.0.0.1/32", …
    static std::vector<std::string> routesOf(const Profile& profile)
    {
        std::vector<std::string> out;
        for (auto& module : profile.modules()) {
            if (module.type() != kIpModuleType || !profile.isModuleActive(module.id()))
                continue;
            // The fixed order of families and sides decides the order of the result: an IPv6 entry
            // comes after the IPv4 ones even if its rule came first.
            for (std::string family : { "ipv4", "ipv6" }) {
                auto settings = module.valueRef().find(family);
                if (settings == module.valueRef().end())
                    continue;
                for (std::string side : { "includedRoutes", "excludedRoutes" }) {
                    auto list = settings->find(side);
                    if (list == settings->end())
                        continue;
                    for (auto& route : *list)
                        out.push_back(family + " " + side + " " + route.value("destination", ""));
                }
            }
            break;
        }
        return out;
    }

    // Members are destroyed in reverse order, so the virtual scheduler goes away while the model
    // state still exists.
    ModelTestState model;
    cv::ScopedVirtualScheduler clock;
};

} // namespace

TEST_F(RuleGroupRouting, EntriesBecomeRoutesOrAreSkippedWithAWarning)
{
    publishRuleGroups(RuleGroupsState {
        { RuleGroup { kGroupA, "Office", { "word", "10.1.2.3", "dual.example.com", "10.1.2.3/32", "missing.example.com" }, { "192.168.0.0/16" } },
            RuleGroup { kGroupB, "Extra", { "again.example.com", "2001:db8::1" }, {} } },
        true });
    Profile profile = Profile::empty("P").withRuleGroupIds({ kGroupA, kGroupB });

    auto routing = routedProfileForStart(profile);
    clock->runUntilIdle();
    ASSERT_TRUE(routing.isDone());
    Profile routed = routing.result();
    EXPECT_EQ(routesOf(routed), (std::vector<std::string> {
                                    "ipv4 includedRoutes 10.1.2.3/32",
                                    "ipv4 includedRoutes 10.0.0.1/32",
                                    "ipv4 excludedRoutes 192.168.0.0/16",
                                    "ipv6 includedRoutes fd00::1/128",
                                    "ipv6 includedRoutes 2001:db8::1/128",
                                }));
    auto seen = warnings();
    // Exactly two: duplicates and the zoned link-local address are dropped silently.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "Rule \"word\" skipped: not an IP, subnet or domain");
    // Only the start and the look-up's own message are checked, leaving the text between them
    // open.
    EXPECT_EQ(seen[1].rfind("Rule \"missing.example.com\" skipped: ", 0), 0u) << seen[1];
    EXPECT_NE(seen[1].find("no such host: missing.example.com"), std::string::npos) << seen[1];
    // The stored profile is not touched.
    EXPECT_TRUE(routesOf(profile).empty());
}

TEST_F(RuleGroupRouting, AHangingLookupIsSkippedAfterFiveSecondsOfVirtualTime)
{
    // The subnet needs no look-up, yet it has to wait for the slow entry and must still become a
    // route afterwards.
    publishRuleGroups(RuleGroupsState { { RuleGroup { kGroupA, "Slow", { "hang.example.com", "10.9.0.0/24" }, {} } }, true });
    Profile profile = Profile::empty("P").withRuleGroupIds({ kGroupA });

    auto routing = routedProfileForStart(profile);
    clock->runUntilIdle();
    // Stops just short of the limit: 4900 ms leaves the routing pending, and the 100 ms below
    // bring it to 5000 ms.
    clock->advance(4900ms);
    EXPECT_FALSE(routing.isDone());
    clock->advance(100ms);
    // Lets the work that follows the timeout finish before the result is read.
    clock->runUntilIdle();
    ASSERT_TRUE(routing.isDone());
    EXPECT_EQ(routesOf(routing.result()), (std::vector<std::string> { "ipv4 includedRoutes 10.9.0.0/24" }));
    auto seen = warnings();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("Rule \"hang.example.com\" skipped: Timeout error: ", 0), 0u) << seen[0];
}

TEST_F(RuleGroupRouting, WithoutGroupsTheProfileGoesAsItIs)
{
    // The profile names a group that this test does not publish; the unknown id causes no failure
    // and leaves the document unchanged.
    Profile profile = Profile::empty("P").withRuleGroupIds({ kGroupA });
    auto routing = routedProfileForStart(profile);
    clock->runUntilIdle();
    ASSERT_TRUE(routing.isDone());
    EXPECT_TRUE(routing.result().isSameDocument(profile));
}
