// The IP module editor: address per family, routes through the route dialog, MTU.

#include "app/model/IpModule.h"
#include "app/model/Localization.h"

#include "app/model/tests/support/ModelTestState.h"
#include "app/model/tests/support/ModuleEditorHarness.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <gtest/gtest.h>

#include <deque>

using namespace kestrine;
using kestrine::testing::ModuleEditorHarness;

namespace {

// Shares an English locale, model state and an editor harness among the tests. What lives outside
// the fixture, the editor cache and the route dialogs, is put back by hand in the destructor.
class IpModuleTest : public ::testing::Test {
protected:
    // The harness starts with an empty IP module because it needs one to be built at all; the
    // tests that need content swap it in with open(). The locale is fixed to English since several
    // tests compare labels such as "Include route".
    IpModuleTest() : harness(ipModule(cv::Value::object()), ipEditorSections)
    {
        resolveAppLocale({ "en_US.UTF-8" });
        // Typed text outlives the harness in this cache, so a leftover from an earlier test would
        // show up in the fields of the next one.
        ipEditorCache().clear();
    }
    ~IpModuleTest() override
    {
        // Runs even when an ASSERT ended the test early, so neither typed text nor a fake dialog
        // reaches later tests.
        ipEditorCache().clear();
        setRouteDialogs(nullptr);
    }

    // Static because the constructor calls it while initialising the harness. The value is taken
    // by copy so the id can be added without the caller's JSON having to carry it.
    static Module ipModule(cv::Value value)
    {
        value["id"] = "IP-1";
        return Module("IP", std::move(value));
    }
    // Replaces only the module; the harness and its section list stay. Sections fetched earlier
    // still describe the old module, so call this first.
    void open(cv::Value value) { harness.module = ipModule(std::move(value)); }

    // Declared before the harness so that it is built first and destroyed last.
    kestrine::testing::ModelTestState model;
    ModuleEditorHarness harness;
};

TEST_F(IpModuleTest, TheAddressFieldShowsTheFirstSubnetAndTypingReplacesThemAll)
{
    // mtuHint is there to show that an edit of the address keeps the keys of the family it does
    // not touch.
    open(cv::Value::parse(R"({"ipv4": {"subnets": ["10.8.0.2/24", "10.8.0.3/24"], "mtuHint": 7}})"));
    auto fieldSection = harness.formSection("ip/v4/address");
    auto field = fieldSection.rows.at(0).as<TextFieldRow>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value, "10.8.0.2/24");
    EXPECT_EQ(field->placeholder, "192.168.15.0/24");

    harness.type("ip/v4/address", "10.8.0.5");
    EXPECT_EQ(harness.value().at("ipv4"), cv::Value::parse(R"({"subnets": ["10.8.0.5/32"], "mtuHint": 7,
        "includedRoutes": [], "excludedRoutes": []})"));

    // Text that does not parse empties the subnets but stays in the field.
    harness.type("ip/v4/address", "10.8.0.5/");
    EXPECT_EQ(harness.formSection("ip/v4/address").rows.at(0).as<TextFieldRow>()->value, "10.8.0.5/");
    // The leftover mtuHint does not hold the family: only subnets and routes count.
    EXPECT_FALSE(harness.value().contains("ipv4")) << "no subnets and no routes: the family goes";
}

TEST_F(IpModuleTest, ClearingTheAddressOfAFamilyWithoutRoutesRemovesTheFamily)
{
    // The IPv6 route is an empty object, which is a default route and still counts as one. That is
    // why the same clearing removes ipv4 but leaves ipv6 with empty subnets.
    open(cv::Value::parse(R"({"ipv4": {"subnets": ["10.8.0.2/24"]},
        "ipv6": {"subnets": ["fd00::2/64"], "includedRoutes": [{}]}})"));
    harness.type("ip/v4/address", "");
    harness.type("ip/v6/address", "");
    EXPECT_FALSE(harness.value().contains("ipv4"));
    EXPECT_EQ(harness.value().at("ipv6"), cv::Value::parse(R"({"subnets": [], "includedRoutes": [{}], "excludedRoutes": []})"));
}

TEST_F(IpModuleTest, MtuTextsAreStoredOnlyWhenTheyAreASignedInteger)
{
    struct Case {
        const char* text;
        std::optional<long long> stored;
    };
    // The whole text has to be the number, so a blank on either side refuses it, while a leading
    // plus is accepted. The twenty nines do not fit in a long long. No range is applied here: -1
    // is stored.
    const Case cases[] = {
        { "1400", 1400 },
        { " 1400", std::nullopt },
        { "1400 ", std::nullopt },
        { "+1400", 1400 },
        { "-1", -1 },
        { "", std::nullopt },
        { "14a0", std::nullopt },
        { "99999999999999999999", std::nullopt },
    };
    // All cases run on this one module, so their order matters: " 1400" comes right after 1400 was
    // stored and must remove it, not just fail to store.
    open(cv::Value::parse(R"({"mtu": 1500})"));
    EXPECT_EQ(harness.formSection("ip/interface").rows.at(0).as<TextFieldRow>()->value, "1500");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        harness.type("ip/mtu", c.text);
        if (c.stored)
            EXPECT_EQ(harness.value().at("mtu"), cv::Value(*c.stored));
        else
            EXPECT_FALSE(harness.value().contains("mtu"));
        // The field repeats what was typed, not what was stored: "+1400" stays in the field while
        // the module holds 1400.
        EXPECT_EQ(harness.formSection("ip/interface").rows.at(0).as<TextFieldRow>()->value, c.text);
    }
}

TEST(IpRouteTextTest, RoutesReadAsOneLine)
{
    struct Case {
        const char* route;
        const char* text;
    };
    // A null field reads like a missing one. Without a destination the gateway is always shown, as
    // "*" if there is none; with a destination and no gateway the arrow is left out.
    const Case cases[] = {
        { R"({})", "default \u2192 *" },
        { R"({"gateway": "10.0.0.1"})", "default \u2192 10.0.0.1" },
        { R"({"destination": "10.0.0.0/8"})", "10.0.0.0/8" },
        { R"({"destination": "10.0.0.0/8", "gateway": "10.0.0.1"})", "10.0.0.0/8 \u2192 10.0.0.1" },
        { R"({"destination": null, "gateway": null})", "default \u2192 *" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(routeText(cv::Value::parse(c.route)), c.text) << c.route;
}

TEST_F(IpModuleTest, TheSectionsListRoutesAndRemovingTheMiddleOneKeepsTheOthers)
{
    open(cv::Value::parse(R"({"ipv4": {"subnets": [], "includedRoutes": [
        {"destination": "10.1.0.0/16"}, {"destination": "10.2.0.0/16"}, {"destination": "10.3.0.0/16"}]}})"));
    auto sections = harness.sections();
    // Address, included and excluded routes for each of the two families, plus the interface
    // section. A family missing from the module still has its three.
    ASSERT_EQ(sections.size(), 7u);
    auto included = harness.formSection("ip/v4/included");
    ASSERT_EQ(included.rows.size(), 4u) << "three routes and the action row";
    EXPECT_EQ(included.rows.at(1).as<CopyRow>()->text, "10.2.0.0/16");
    EXPECT_EQ(included.rows.at(3).as<ValueRow>()->label, "Include route");
    EXPECT_EQ(harness.formSection("ip/v4/excluded").rows.size(), 1u);
    EXPECT_EQ(harness.formSection("ip/v6/included").rows.size(), 1u) << "no settings: only the action row";
    EXPECT_EQ(harness.formSection("ip/v6/address").title, "IPv6");
    EXPECT_EQ(harness.formSection("ip/interface").title, "Interface");

    // Row 1 is the second route, so an index slip in either direction would remove a neighbour.
    // The sections are fetched again afterwards, as the ones in hand were built before the
    // removal.
    included.rows.at(1).as<CopyRow>()->onRemove();
    EXPECT_EQ(harness.value().at("ipv4").at("includedRoutes"),
        cv::Value::parse(R"([{"destination": "10.1.0.0/16"}, {"destination": "10.3.0.0/16"}])"));
    auto after = harness.formSection("ip/v4/included");
    ASSERT_EQ(after.rows.size(), 3u);
    EXPECT_EQ(after.rows.at(1).as<CopyRow>()->text, "10.3.0.0/16");
}

// A route dialog whose answers the test gives when it is asked.
class FakeRouteDialogs : public RouteDialogs {
public:
    // Returns a task that stays unfinished until the test completes it. The copy of the completer
    // kept in pending must finish the same task as the local one.
    cv::Task<std::optional<cv::Value>> askRoute(AddressFamily family, std::string title) override
    {
        asked.push_back({ family, title });
        cv::Completer<std::optional<cv::Value>> completer;
        pending.push_back(completer);
        return completer.task();
    }
    std::vector<std::pair<AddressFamily, std::string>> asked;
    // Answered completers are not taken out, so the first question is at the front and the latest
    // at the back.
    std::deque<cv::Completer<std::optional<cv::Value>>> pending;
};

TEST_F(IpModuleTest, TheRouteDialogAddsARouteAndCancelChangesNothing)
{
    // Nothing resumes by itself under the virtual scheduler: it has to run once after the tap, so
    // that the dialog is asked, and again after the answer, so that the route is stored.
    cv::ScopedVirtualScheduler scheduler;
    auto dialogs = std::make_shared<FakeRouteDialogs>();
    setRouteDialogs(dialogs);
    open(cv::Value::parse(R"({"ipv6": {"subnets": ["fd00::2/64"]}})"));

    // Kept in a variable so the section outlives the row pointer used below.
    auto actionSection = harness.formSection("ip/v6/excluded");
    auto action = actionSection.rows.back().as<ValueRow>();
    ASSERT_NE(action, nullptr);
    action->onTap();
    scheduler->runUntilIdle();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].first, AddressFamily::v6);
    EXPECT_EQ(dialogs->asked[0].second, "Exclude route");
    dialogs->pending.front().complete(std::optional<cv::Value>(cv::Value::parse(R"({"destination": "fd01::/64"})")));
    scheduler->runUntilIdle();
    EXPECT_EQ(harness.updates, 1);
    EXPECT_EQ(harness.value().at("ipv6").at("excludedRoutes"), cv::Value::parse(R"([{"destination": "fd01::/64"}])"));

    Module before = harness.module;
    harness.formSection("ip/v4/included").rows.back().as<ValueRow>()->onTap();
    scheduler->runUntilIdle();
    ASSERT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(dialogs->asked[1].second, "Include route");
    // An empty optional is the cancel answer. The update count staying at 1 shows that cancelling
    // does not even write the same module back, and no ipv4 entry appears.
    dialogs->pending.back().complete(std::optional<cv::Value> {});
    scheduler->runUntilIdle();
    EXPECT_EQ(harness.updates, 1);
    EXPECT_EQ(harness.module.json(), before.json());
}

TEST(IpRouteDialogTest, OkGivesARouteOfTheFamilyOrKeepsTheDialogOpen)
{
    struct Case {
        AddressFamily family;
        bool isDefault;
        const char* destination;
        const char* gateway;
        const char* result; // none: invalid
    };
    const Case cases[] = {
        { AddressFamily::v4, true, "garbage", "garbage", "{}" },
        { AddressFamily::v4, false, "192.168.15.0/24", "", R"({"destination": "192.168.15.0/24"})" },
        { AddressFamily::v4, false, "192.168.15.0/24", "  ", R"({"destination": "192.168.15.0/24"})" },
        { AddressFamily::v4, false, "10.0.0.0/8", " 10.0.0.1 ", R"({"destination": "10.0.0.0/8", "gateway": "10.0.0.1"})" },
        { AddressFamily::v4, false, "10.0.0.1", "", R"({"destination": "10.0.0.1/32"})" },
        { AddressFamily::v6, false, "fdbd:dcf8:d811:af73::/64", "fdbd:dcf8:d811:af73::1",
            R"({"destination": "fdbd:dcf8:d811:af73::/64", "gateway": "fdbd:dcf8:d811:af73::1"})" },
        { AddressFamily::v6, false, "10.0.0.0/8", "", nullptr },
        { AddressFamily::v4, false, "10.0.0.0/8", "fd00::1", nullptr },
        { AddressFamily::v4, false, "", "", nullptr },
        { AddressFamily::v4, false, "10.0.0.0/33", "", nullptr },
        { AddressFamily::v4, false, "10.0.0.0/8", "router.lan", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " | " + c.gateway);
        auto result = routeFromInputs(c.family, c.isDefault, c.destination, c.gateway);
        if (c.result)
            EXPECT_EQ(result, std::optional<cv::Value>(cv::Value::parse(c.result)));
        else
            EXPECT_EQ(result, std::nullopt);
    }
}

} // namespace
