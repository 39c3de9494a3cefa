/*
 * Follows rule groups from text to routes in a profile: entries are parsed, domains are looked up,
 * the addresses land in lists by family and direction, and those lists are merged into the JSON of
 * an IP module. A fake resolver takes over the shared lookup hook while the fixture lives, and a
 * virtual scheduler supplies the time, so a timeout is tested without waiting. Fixture tests run
 * the loop before they read a task's result. The last two tests do without the fixture: one drives
 * the system resolver through the GLib main context, the other checks cancellation alone.
 */
#include "app/model/HostLookup.h"
#include "app/model/RuleGroupRoutes.h"

#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <map>

using namespace kestrine;
using namespace std::chrono_literals;

namespace {

// Answers look-ups from a table; a host without an entry stays pending until the test answers it.
class FakeResolver {
public:
    // An error, when set, wins over the addresses. With neither set, the look-up succeeds with an
    // empty list.
    struct Answer {
        std::vector<std::string> addresses {};
        std::optional<std::string> error {};
    };

    std::map<std::string, Answer> answers;
    // Keeps call order and repeats, so a test can prove both the sequence and that a later look-up
    // has not started yet.
    std::vector<std::string> asked;
    std::map<std::string, cv::Completer<std::vector<std::string>>> pending;
    // Kept by host so that a test can see whether the code under test cancelled a look-up it gave
    // up on.
    std::map<std::string, std::shared_ptr<LookupCancellation>> cancellations;

    // Records the call first, then settles the task at once from the table or parks its completer
    // in pending. Tests must therefore fill answers before they start resolving; an entry added
    // later does not settle a parked look-up.
    cv::Task<std::vector<std::string>> lookup(std::string host, std::shared_ptr<LookupCancellation> cancellation)
    {
        asked.push_back(host);
        cancellations[host] = cancellation;
        cv::Completer<std::vector<std::string>> completer;
        auto found = answers.find(host);
        if (found == answers.end()) {
            pending[host] = completer;
        } else if (found->second.error) {
            completer.completeError(std::make_exception_ptr(cv::Error("HostLookupError", *found->second.error)));
        } else {
            completer.complete(found->second.addresses);
        }
        return completer.task();
    }
};

class RuleGroupRoutesTest : public ::testing::Test {
protected:
    RuleGroupRoutesTest()
    {
        setHostLookup([this](std::string host, std::shared_ptr<LookupCancellation> cancellation) {
            return resolver.lookup(std::move(host), std::move(cancellation));
        });
    }
    // The hook captures this, so it has to go before the resolver does. A destructor body runs
    // before the members are destroyed, which gives that order.
    ~RuleGroupRoutesTest() override { setHostLookup({}); }

    // Flattens the log to "level: message" strings. Without a registered AppLog the list is empty,
    // just as with a log that has no entries.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        if (auto log = globalInstanceOrNull<AppLog>()) {
            for (const auto& entry : log->entries)
                out.push_back(entry.level + ": " + entry.message);
        }
        return out;
    }

    // For groups whose domains all have table answers: running the loop until idle must then
    // finish the task without any time passing. A host missing from the table would leave it
    // pending and fail the check.
    ResolvedRoutes resolve(std::vector<RuleGroup> groups)
    {
        auto task = resolveRuleGroups(std::move(groups), warnRuleSkipped);
        loop->runUntilIdle();
        EXPECT_TRUE(task.isDone());
        return task.result();
    }

    kestrine::testing::ModelTestState state;
    cv::ScopedVirtualScheduler loop;
    FakeResolver resolver;
};

// Gives each group a fresh id, so tests that attach groups to a profile have to read it back from
// the returned object.
RuleGroup group(std::vector<std::string> included, std::vector<std::string> excluded = {})
{
    return RuleGroup { cv::newUuid(), "Group", std::move(included), std::move(excluded) };
}

Module ipModule(cv::Value value)
{
    return Module("IP", std::move(value));
}

const cv::Value& moduleValue(const Profile& profile, std::size_t index)
{
    return profile.json().at("modules").at(index).at("value");
}

} // namespace

TEST_F(RuleGroupRoutesTest, ResolvesSubnetsAndDomainsInOrder)
{
    resolver.answers["printer.office.lan"] = { { "192.168.1.20", "fe80::20%eth0", "2001:db8::20", "not an address" } };
    resolver.answers["mail.example"] = { { "192.168.1.20", "10.9.9.9" } };
    auto routes = resolve({
        group({ "10.0.0.0/8", " Printer.Office.Lan ", "fd00::/8" }, { "10.1.2.3/8", "mail.example" }),
        group({ "10.0.0.0/8 ", "fd00:0::/8" }),
    });
    EXPECT_EQ(routes.included4, (std::vector<std::string> { "10.0.0.0/8", "192.168.1.20/32" }));
    EXPECT_EQ(routes.included6, (std::vector<std::string> { "2001:db8::20/128", "fd00::/8" }));
    EXPECT_EQ(routes.excluded4, (std::vector<std::string> { "10.1.2.3/8", "192.168.1.20/32", "10.9.9.9/32" }));
    EXPECT_TRUE(routes.excluded6.empty());
    // Domains are looked up in lower case, one after another; zoned answers go without a word.
    EXPECT_EQ(resolver.asked, (std::vector<std::string> { "printer.office.lan", "mail.example" }));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(RuleGroupRoutesTest, SkippedEntriesAreReportedAndTheRestGoesOn)
{
    resolver.answers["gone.example"] = { {}, "Error resolving “gone.example”: Name or service not known" };
    resolver.answers["ok.example"] = { { "10.2.0.1" } };
    std::vector<std::pair<std::string, std::string>> reports;
    auto task = resolveRuleGroups({ group({ "localhost", "gone.example", "ok.example", "" }) },
        [&](const std::string& entry, const std::string& reason) { reports.emplace_back(entry, reason); });
    loop->runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result().included4, (std::vector<std::string> { "10.2.0.1/32" }));
    // Reports come in entry order, and an empty entry is reported like other unusable text. A
    // failed look-up passes on its own message as the reason, and the entry after it is still
    // resolved.
    EXPECT_EQ(reports,
        (std::vector<std::pair<std::string, std::string>> { { "localhost", "not an IP, subnet or domain" },
            { "gone.example", "Error resolving “gone.example”: Name or service not known" },
            { "", "not an IP, subnet or domain" } }));

    warnRuleSkipped("x", "not an IP, subnet or domain");
    EXPECT_EQ(warnings(), (std::vector<std::string> { "warning: Rule \"x\" skipped: not an IP, subnet or domain" }));
}

TEST_F(RuleGroupRoutesTest, ALookupGivesUpAfterFiveSeconds)
{
    resolver.answers["after.example"] = { { "10.3.0.1" } };
    auto task = resolveRuleGroups({ group({ "dead.example", "after.example" }) }, warnRuleSkipped);
    // One millisecond short of the limit the first look-up is still open. Only one host has been
    // asked, because the second waits for the first to end.
    loop->advance(4999ms);
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(resolver.asked.size(), 1u);
    EXPECT_FALSE(resolver.cancellations["dead.example"]->cancelled());

    // Reaching 5000 ms cancels the first look-up and logs it as skipped, then lets the second one
    // run. The limit thus applies to a single look-up, not to the whole task.
    loop->advance(1ms);
    loop->runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result().included4, (std::vector<std::string> { "10.3.0.1/32" }));
    EXPECT_TRUE(resolver.cancellations["dead.example"]->cancelled());
    EXPECT_EQ(warnings(), (std::vector<std::string> { "warning: Rule \"dead.example\" skipped: Timeout error: No answer for dead.example within 5 s" }));

    // A late answer changes nothing.
    resolver.pending["dead.example"].complete({ "10.4.0.1" });
    loop->runUntilIdle();
    EXPECT_EQ(task.result().included4.size(), 1u);
}

TEST_F(RuleGroupRoutesTest, MergeIpSettingsKeepsRoutesAndDedupesByCanonicalText)
{
    // No settings and no routes give no value at all, so the caller can leave the key out. One
    // route is enough to create an object with all three lists.
    EXPECT_FALSE(mergeIpSettings(std::nullopt, {}, {}));
    EXPECT_EQ(cv::dumpValue(*mergeIpSettings(std::nullopt, { "10.0.0.0/8" }, {})),
        R"({"subnets":[],"includedRoutes":[{"destination":"10.0.0.0/8"}],"excludedRoutes":[]})");

    // Holds entries that must survive untouched: a padded destination, a numeric one, a bare
    // string, an address with a leading zero and text that does not parse.
    cv::Value settings = cv::parseValue(R"({
        "excludedRoutes": [{"destination": "192.168.0.0/16"}],
        "mtu": 1400,
        "includedRoutes": [{"destination": " 10.1.2.3/8", "gateway": "10.0.0.1"}, {"destination": 5}, "junk",
                           {"destination": "010.2.0.0/16"}, {"destination": "bad route"}],
        "subnets": [{"address": "10.8.0.2", "prefixLength": 24}]
    })");
    auto merged = *mergeIpSettings(settings, { "10.1.2.3/8", "10.0.0.0/8", "10.2.0.0/16", "bad route", "10.0.0.0/8" },
        { "192.168.0.0/16", "172.16.0.0/12" });
    EXPECT_EQ(cv::dumpValue(merged),
        R"({"excludedRoutes":[{"destination":"192.168.0.0/16"},{"destination":"172.16.0.0/12"}],"mtu":1400,)"
        R"("includedRoutes":[{"destination":" 10.1.2.3/8","gateway":"10.0.0.1"},{"destination":5},"junk",)"
        R"({"destination":"010.2.0.0/16"},{"destination":"bad route"},{"destination":"10.0.0.0/8"}],)"
        R"("subnets":[{"address":"10.8.0.2","prefixLength":24}]})");

    // Settings without route keys get them after their own keys, in order.
    EXPECT_EQ(cv::dumpValue(*mergeIpSettings(cv::parseValue(R"({"mtu":1})"), {}, {})),
        R"({"mtu":1,"subnets":[],"includedRoutes":[],"excludedRoutes":[]})");
}

TEST_F(RuleGroupRoutesTest, WithRoutesUsesTheFirstActiveIpModule)
{
    // One IPv4 route to include and one IPv6 route to exclude, so both family objects have to be
    // written, each with one filled list.
    ResolvedRoutes routes { { "10.0.0.0/8" }, {}, {}, { "fd00::/8" } };

    Profile plain = Profile::empty("P");
    // With no routes the very same document comes back, not a rebuilt copy.
    EXPECT_TRUE(plain.withRoutes(ResolvedRoutes {}).isSameDocument(plain));

    // No IP module: a new, active one.
    Profile added = plain.withRoutes(routes);
    ASSERT_EQ(added.modules().size(), 1u);
    Module created = added.modules()[0];
    EXPECT_EQ(created.type(), "IP");
    EXPECT_TRUE(cv::isUpperUuid(created.id()));
    EXPECT_TRUE(added.isModuleActive(created.id()));
    EXPECT_EQ(cv::dumpValue(created.value()),
        R"({"id":")" + created.id()
            + R"(","ipv4":{"subnets":[],"includedRoutes":[{"destination":"10.0.0.0/8"}],"excludedRoutes":[]},)"
              R"("ipv6":{"subnets":[],"includedRoutes":[],"excludedRoutes":[{"destination":"fd00::/8"}]}})");

    // An inactive IP module is left alone and a second, active one is appended.
    Module off = ipModule(cv::parseValue(R"({"id":"11111111-1111-4111-8111-111111111111","ipv4":{"mtu":1}})"));
    Profile withOff = plain.withModule(off, false);
    Profile second = withOff.withRoutes(routes);
    ASSERT_EQ(second.modules().size(), 2u);
    EXPECT_EQ(second.modules()[0].json(), off.json());
    EXPECT_TRUE(second.isModuleActive(second.modules()[1].id()));
    EXPECT_FALSE(second.isModuleActive(off.id()));

    // The active IP module is replaced in place, its other keys kept.
    Module dns = defaultModuleJson("DNS");
    Module on = ipModule(cv::parseValue(
        R"({"id":"22222222-2222-4222-8222-222222222222","ipv4":{"includedRoutes":[{"destination":"10.0.0.0/8"}]},"note":"x"})"));
    // The inactive IP module stands before the active one, so picking the first IP module without
    // checking its state would change the wrong one. The target is at index 2.
    Profile active = plain.withModule(dns, true).withModule(off, false).withModule(on, true);
    Profile merged = active.withRoutes(routes);
    ASSERT_EQ(merged.modules().size(), 3u);
    EXPECT_EQ(merged.modules()[2].id(), on.id());
    EXPECT_EQ(cv::dumpValue(moduleValue(merged, 2)),
        R"({"id":"22222222-2222-4222-8222-222222222222","ipv4":{"includedRoutes":[{"destination":"10.0.0.0/8"}],)"
        R"("subnets":[],"excludedRoutes":[]},"note":"x",)"
        R"("ipv6":{"subnets":[],"includedRoutes":[],"excludedRoutes":[{"destination":"fd00::/8"}]}})");
    EXPECT_EQ(merged.activeModulesIds().ids(), active.activeModulesIds().ids());
}

TEST_F(RuleGroupRoutesTest, WithRuleGroupRoutesAppliesTheAttachedGroups)
{
    RuleGroup office = group({ "10.0.0.0/8", "printer.lan" }, { "10.9.0.0/16" });
    RuleGroup unused = group({ "172.16.0.0/12" });
    RuleGroup empty = group({ "not a rule" });
    resolver.answers["printer.lan"] = { { "10.0.0.7" } };

    Profile profile = Profile::empty("P");
    // Without a registered state, or without attached groups, the profile is unchanged.
    auto none = profile.withRuleGroupIds({ office.id }).withRuleGroupRoutes();
    loop->runUntilIdle();
    EXPECT_TRUE(none.result().modules().empty());

    publishRuleGroups(RuleGroupsState { { office, unused, empty }, true });
    auto untouched = profile.withRuleGroupRoutes();
    loop->runUntilIdle();
    EXPECT_TRUE(untouched.result().isSameDocument(profile));

    // Groups that resolve to nothing add no module.
    auto nothing = profile.withRuleGroupIds({ empty.id }).withRuleGroupRoutes();
    loop->runUntilIdle();
    EXPECT_TRUE(nothing.result().modules().empty());
    // The one warning is for "not a rule"; the earlier calls logged nothing.
    EXPECT_EQ(warnings().size(), 1u);

    // An attached id without a group is passed over, and the routes of the other group still
    // apply.
    auto applied = profile.withRuleGroupIds({ office.id, "missing" }).withRuleGroupRoutes();
    loop->runUntilIdle();
    Profile routed = applied.result();
    ASSERT_EQ(routed.modules().size(), 1u);
    const auto& ipv4 = moduleValue(routed, 0).at("ipv4");
    EXPECT_EQ(cv::dumpValue(ipv4.at("includedRoutes")), R"([{"destination":"10.0.0.0/8"},{"destination":"10.0.0.7/32"}])");
    EXPECT_EQ(cv::dumpValue(ipv4.at("excludedRoutes")), R"([{"destination":"10.9.0.0/16"}])");
    // Both IPv6 lists are empty here, so that family gets no key rather than an object of empty
    // lists.
    EXPECT_FALSE(moduleValue(routed, 0).contains("ipv6"));
}

// The system resolver answers "localhost" from /etc/hosts, without the network.
TEST(HostLookupTest, TheSystemResolverFindsLocalhost)
{
    setHostLookup({});
    auto task = resolveHostAddresses("localhost");
    // No virtual scheduler is in place here. The TRUE argument makes each iteration block until a
    // source is ready, so the loop waits without spinning.
    while (!task.isDone())
        g_main_context_iteration(nullptr, TRUE);
    ResolvedRoutes routes;
    for (const auto& address : task.result()) {
        if (auto subnet = parseIPSubnet(address))
            addResolvedRoute(*subnet, true, routes);
    }
    // The system may also return ::1, so the check looks for the IPv4 address among the results
    // instead of comparing the whole list.
    EXPECT_NE(std::find(routes.included4.begin(), routes.included4.end(), "127.0.0.1/32"), routes.included4.end());
}

TEST(HostLookupTest, CancellationRunsItsCallbacksOnce)
{
    LookupCancellation cancellation;
    int calls = 0;
    cancellation.onCancel([&] { ++calls; });
    cancellation.cancel();
    cancellation.cancel();
    // A callback added after cancelling runs at once. That makes two calls: one from the first
    // cancel, none from the second, and one from here.
    cancellation.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}
