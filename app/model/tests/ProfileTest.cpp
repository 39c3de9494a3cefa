/*
 * Checks profiles and modules as values wrapped around JSON: editing calls return a changed copy,
 * leave the receiver alone and carry along keys they do not handle. Tests parse literal documents,
 * apply an edit and compare ids or dumped text, so key order counts as well. Constructing a
 * Profile accepts malformed module entries and leaves the error to the calls that read them,
 * whereas parseProfile refuses such a document at once.
 */
#include "app/model/Module.h"
#include "app/model/Profile.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Regex.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrine;

namespace {

// Upper-case hex digits only, with the version digit 4 opening the third group and one of 8, 9, A
// or B opening the fourth.
const char* const kUuidPattern = "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$";

// The value holds nothing but the id, so putting this module into a profile replaces the previous
// settings completely.
Module moduleWithId(std::string type, std::string id)
{
    return Module(std::move(type), cv::Value { { "id", std::move(id) } });
}

std::vector<std::string> idsOf(const std::vector<Module>& modules)
{
    std::vector<std::string> ids;
    for (const auto& m : modules)
        ids.push_back(m.id());
    return ids;
}

// Returns the stored list as it stands, including ids that belong to no module.
std::vector<std::string> activeOf(const Profile& profile)
{
    return profile.activeModulesIds().ids();
}

// Modules A (IP) then B (DNS); activeModulesIds lists B, A and X (no such module).
Profile fixtureProfile()
{
    // The active list runs against the document order so that reordering becomes visible. The keys
    // extra, other and engineKey show whether an edit keeps what it does not handle.
    return Profile(cv::parseValue(R"({"version":1,"id":"11111111-1111-4111-8111-111111111111","name":"Home",
        "modules":[{"type":"IP","value":{"id":"A","mtu":1400}},{"type":"DNS","value":{"id":"B"}}],
        "activeModulesIds":["B","A","X"],
        "behavior":{"disconnectsOnSleep":true,"extra":1},
        "userInfo":{"corvane":{"ruleGroupIds":["G"]},"other":2},
        "engineKey":"kept"})"));
}

} // namespace

TEST(Profile, EmptyDocumentHasFiveKeysInOrder)
{
    Profile profile = Profile::empty("n");
    std::string id = profile.id();
    // The id is random, so it is spliced into the expected text. Comparing the dump also fixes the
    // order of the keys.
    EXPECT_EQ(cv::dumpValue(profile.json()),
        R"({"version":1,"id":")" + id + R"(","name":"n","modules":[],"activeModulesIds":[]})");
    EXPECT_TRUE(cv::Regex(kUuidPattern).fullMatch(id)) << id;
    EXPECT_NE(Profile::empty("n").id(), id);
}

TEST(Profile, NewModuleIdsAreUpperCaseVersion4)
{
    cv::Regex pattern(kUuidPattern);
    // Repeated because a random digit in the version place would match by chance one time in
    // sixteen.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(pattern.fullMatch(newModuleId()));
}

TEST(Profile, WithModuleTable)
{
    // Module B (present, inactive) and C (absent), each with activate false or true.
    Profile base(cv::parseValue(R"({"id":"P","name":"p",
        "modules":[{"type":"IP","value":{"id":"A"}},{"type":"DNS","value":{"id":"B"}}],
        "activeModulesIds":["A"]})"));
    struct Case {
        std::string id;
        // False means "leave activation as it is", not "deactivate": A stays active when it is put
        // back with false in ActiveIdsFollowModuleOrderAndDropUnknownIds.
        bool activate;
        std::vector<std::string> modules;
        std::vector<std::string> active;
    } cases[] = {
        { "B", false, { "A", "B" }, { "A" } },
        { "B", true, { "A", "B" }, { "A", "B" } },
        { "C", false, { "A", "B", "C" }, { "A" } },
        { "C", true, { "A", "B", "C" }, { "A", "C" } },
    };
    for (const auto& c : cases) {
        // The servers entry marks the edited module, so the test can tell a replaced B from the
        // original one, which had no servers.
        Module edited = Module("DNS", cv::Value { { "id", c.id }, { "servers", cv::Value::array({ "9.9.9.9" }) } });
        Profile result = base.withModule(edited, c.activate);
        EXPECT_EQ(idsOf(result.modules()), c.modules) << c.id << " " << c.activate;
        EXPECT_EQ(activeOf(result), c.active) << c.id << " " << c.activate;
        auto modules = result.modules();
        // Looked up by id because B sits at index 1 and C is appended at index 2.
        auto placed = std::find_if(modules.begin(), modules.end(), [&](const Module& m) { return m.id() == c.id; });
        ASSERT_NE(placed, modules.end());
        EXPECT_EQ(placed->value()["servers"], cv::Value::array({ "9.9.9.9" }));
    }
    // The receiver is unchanged.
    EXPECT_EQ(idsOf(base.modules()), (std::vector<std::string> { "A", "B" }));
    EXPECT_EQ(activeOf(base), (std::vector<std::string> { "A" }));
}

TEST(Profile, ActiveIdsFollowModuleOrderAndDropUnknownIds)
{
    Profile profile = fixtureProfile();
    // Reading alone does not tidy the list. The order and the unknown X survive until an edit
    // writes the list again.
    EXPECT_EQ(activeOf(profile), (std::vector<std::string> { "B", "A", "X" }));

    // The edit rebuilds the active list by walking the modules: A and B are found in document
    // order, and X is dropped because no module has that id.
    Profile viaModule = profile.withModule(moduleWithId("IP", "A"), false);
    EXPECT_EQ(activeOf(viaModule), (std::vector<std::string> { "A", "B" }));
    // Handing back the profile's own modules and active ids is not a no-op, since the list is put
    // in module order here too.
    Profile viaModules = profile.withModules(profile.modules(), profile.activeModulesIds());
    EXPECT_EQ(activeOf(viaModules), (std::vector<std::string> { "A", "B" }));
}

TEST(Profile, DuplicateGivesFreshIdsAndKeepsTheRest)
{
    Profile source = fixtureProfile();
    Profile copy = source.duplicate("Home 2");

    EXPECT_NE(copy.id(), source.id());
    EXPECT_EQ(copy.name(), "Home 2");
    auto modules = copy.modules();
    ASSERT_EQ(modules.size(), 2u);
    // New ids are read by position, as the old ones are gone from the copy. The mtu of 1400
    // confirms that index 0 is the copy of A.
    std::string newA = modules[0].id();
    std::string newB = modules[1].id();
    EXPECT_TRUE(cv::isUpperUuid(newA));
    EXPECT_TRUE(cv::isUpperUuid(newB));
    EXPECT_NE(newA, "A");
    EXPECT_EQ(modules[0].value()["mtu"], 1400);
    // The source's stored order (B, A) mapped to the new ids; X has no module and is dropped.
    EXPECT_EQ(activeOf(copy), (std::vector<std::string> { newB, newA }));
    // Settings and unknown keys are taken over as they are, so the copy stays in the same rule
    // groups as its source.
    EXPECT_EQ(copy.json()["behavior"], source.json()["behavior"]);
    EXPECT_EQ(copy.json()["userInfo"], source.json()["userInfo"]);
    EXPECT_EQ(copy.json()["engineKey"], "kept");
    EXPECT_EQ(copy.json()["version"], 1);
    EXPECT_EQ(source.name(), "Home");
}

TEST(Profile, CopyWithSetsKeysAndKeepsOthers)
{
    Profile source = fixtureProfile();
    // The given keys are laid over the document: name is replaced, added is new, and everything
    // else stays.
    Profile copy = source.copyWith(cv::Value { { "name", "Away" }, { "added", true } });
    EXPECT_EQ(copy.name(), "Away");
    EXPECT_EQ(copy.json()["added"], true);
    EXPECT_EQ(copy.json()["engineKey"], "kept");
    EXPECT_EQ(source.name(), "Home");
    EXPECT_FALSE(source.json().contains("added"));
    // The changes must be an object. An array is refused as a bad argument.
    EXPECT_THROW(source.copyWith(cv::Value::array()), cv::ArgumentError);
}

TEST(Profile, FirstActiveTunnelModuleSkipsInactiveOnes)
{
    // W is a tunnel but inactive, and D is active but no tunnel. Only O meets both conditions,
    // although it comes last.
    Profile profile(cv::parseValue(R"({"id":"P","name":"p","modules":[
        {"type":"WireGuard","value":{"id":"W"}},{"type":"DNS","value":{"id":"D"}},
        {"type":"OpenVPN","value":{"id":"O"}}],"activeModulesIds":["D","O"]})"));
    auto tunnel = profile.firstActiveTunnelModule();
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->id(), "O");
    // With D alone active there is no tunnel to return, and the result is empty.
    EXPECT_FALSE(profile.withModules(profile.modules(), IdSet { "D" }).firstActiveTunnelModule());
    EXPECT_TRUE(profile.isModuleActive("D"));
    EXPECT_FALSE(profile.isModuleActive("W"));
}

TEST(Profile, ActiveOnDemandModuleIsTheFirstActiveOne)
{
    // The active list names O3 before O2, but the modules are searched in document order. O1 is
    // skipped as inactive and O2 is found first.
    Profile profile(cv::parseValue(R"({"id":"P","name":"p","modules":[
        {"type":"OnDemand","value":{"id":"O1"}},{"type":"OnDemand","value":{"id":"O2"}},
        {"type":"OnDemand","value":{"id":"O3"}}],"activeModulesIds":["O3","O2"]})"));
    auto module = activeOnDemandModule(profile);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->id(), "O2");
    EXPECT_FALSE(activeOnDemandModule(Profile::empty("x")));
}

TEST(Profile, NameMayBeMissing)
{
    Profile profile(cv::parseValue(R"({"id":"P","modules":[],"activeModulesIds":[]})"));
    EXPECT_EQ(profile.name(), "");
    EXPECT_EQ(profileId(profile), "P");
    // A name of the wrong type reads as empty, just like a missing one. This document has no
    // modules key either, which construction accepts.
    EXPECT_EQ(Profile(cv::parseValue(R"({"id":"P","name":7})")).name(), "");
}

TEST(Profile, MalformedModuleEntriesAreTypeErrors)
{
    // In turn: an entry that is no object, a value that is an array, an id that is a number, a
    // type that is a number, and an entry without a value. Building the profile succeeds each
    // time, and the error appears on reading the modules.
    for (const char* modules : { R"([5])", R"([{"type":"IP","value":[1]}])", R"([{"type":"IP","value":{"id":3}}])",
             R"([{"type":1,"value":{"id":"A"}}])", R"([{"type":"IP"}])" }) {
        Profile profile(cv::parseValue(std::string(R"({"id":"P","name":"p","activeModulesIds":["A"],"modules":)") + modules + "}"));
        EXPECT_THROW(profile.modules(), cv::TypeError) << modules;
        EXPECT_THROW(profile.firstActiveTunnelModule(), cv::TypeError) << modules;
        // Adding a good module fails too, because the existing entries are read first.
        EXPECT_THROW(profile.withModule(moduleWithId("IP", "B"), true), cv::TypeError) << modules;
    }
    EXPECT_THROW(Profile(cv::parseValue(R"({"id":"P","name":"p","modules":{}})")).modules(), cv::TypeError);
    // A top-level array is the one case here that the constructor itself refuses.
    EXPECT_THROW((void)Profile(cv::Value::array()), cv::TypeError);
}

TEST(Profile, BehaviorFlagsCountOnlyWhenExactlyTrue)
{
    // The number 1 is not the boolean true, so the sleep flag reads as off.
    Profile profile(cv::parseValue(R"({"id":"P","name":"p","behavior":{"disconnectsOnSleep":1,"includesAllNetworks":true}})"));
    EXPECT_FALSE(profile.disconnectsOnSleep());
    EXPECT_TRUE(profile.includesAllNetworks());
}

TEST(Profile, WithBehaviorWritesSleepFlagAlwaysAndNetworksFlagWhenGiven)
{
    Profile source = fixtureProfile();
    // No value for the sleep flag keeps the stored true. The networks flag was absent and is added
    // as the last key.
    Profile networks = source.withBehavior(std::nullopt, true);
    EXPECT_EQ(cv::dumpValue(networks.json()["behavior"]), R"({"disconnectsOnSleep":true,"extra":1,"includesAllNetworks":true})");

    // Leaving out the second argument adds no networks key, so the document does not gain a false
    // that nobody chose.
    Profile sleep = source.withBehavior(false);
    EXPECT_EQ(cv::dumpValue(sleep.json()["behavior"]), R"({"disconnectsOnSleep":false,"extra":1})");

    // With no behavior to keep, the sleep flag is still written, as false.
    Profile fresh = Profile::empty("x").withBehavior(std::nullopt);
    EXPECT_EQ(cv::dumpValue(fresh.json()["behavior"]), R"({"disconnectsOnSleep":false})");
    EXPECT_EQ(cv::dumpValue(source.json()["behavior"]), R"({"disconnectsOnSleep":true,"extra":1})");
}

TEST(Profile, RuleGroupIdsOfWrongTypedLevelsAreEmpty)
{
    // Each text breaks one level: userInfo itself, the corvane map, the list inside it, and lastly
    // no corvane key at all. A wrong type counts as "no groups" and raises nothing, unlike
    // malformed modules.
    for (const char* userInfo : { R"(5)", R"({"corvane":[]})", R"({"corvane":{"ruleGroupIds":"G"}})", R"({})" }) {
        Profile profile(cv::parseValue(std::string(R"({"id":"P","userInfo":)") + userInfo + "}"));
        EXPECT_TRUE(profile.ruleGroupIds().empty()) << userInfo;
    }
    // Entries that are not strings are turned into text, so 7 becomes "7" and is not dropped.
    Profile mixed(cv::parseValue(R"({"id":"P","userInfo":{"corvane":{"ruleGroupIds":["G",7]}}})"));
    EXPECT_EQ(mixed.ruleGroupIds(), (std::vector<std::string> { "G", "7" }));
}

TEST(Profile, WithRuleGroupIdsDeduplicatesAndRemovesEmptiedMaps)
{
    Profile source = fixtureProfile();
    // The first occurrence of an id decides its place: H, G, H becomes H, G, without sorting.
    Profile set = source.withRuleGroupIds({ "H", "G", "H" });
    EXPECT_EQ(cv::dumpValue(set.json()["userInfo"]), R"({"corvane":{"ruleGroupIds":["H","G"]},"other":2})");

    // The other key of userInfo keeps the map alive; the emptied "corvane" goes.
    Profile cleared = source.withRuleGroupIds({});
    EXPECT_EQ(cv::dumpValue(cleared.json()["userInfo"]), R"({"other":2})");

    Profile only = Profile::empty("x").withRuleGroupIds({ "G" });
    EXPECT_EQ(cv::dumpValue(only.json()["userInfo"]), R"({"corvane":{"ruleGroupIds":["G"]}})");
    // Clearing the only group empties the corvane map and then userInfo, and both are removed, so
    // no empty maps stay behind in the document.
    EXPECT_FALSE(only.withRuleGroupIds({}).json().contains("userInfo"));
    EXPECT_EQ(source.ruleGroupIds(), (std::vector<std::string> { "G" }));
}

TEST(ParseProfile, AcceptsWellFormedDocumentsUnchanged)
{
    // The unknown module type, the extra key and its null must all survive, and the dump must
    // match the input character for character, so the keys may not be reordered.
    std::string text = R"({"version":1,"id":"11111111-1111-4111-8111-111111111111","name":"Home","modules":[{"type":"Future","value":{"id":"A","x":[1]}}],"activeModulesIds":["A"],"extra":{"k":null}})";
    Profile profile = parseProfile(text);
    EXPECT_EQ(cv::dumpValue(profile.json()), text);
}

TEST(ParseProfile, RejectsMalformedDocuments)
{
    // Two valid fragments from which the documents below are put together, so that one field at a
    // time is missing or has the wrong form. The id ending in a lower-case "a" shows that the
    // letter case of the UUID matters.
    const std::string id = R"("id":"11111111-1111-4111-8111-111111111111")";
    const std::string rest = R"("name":"n","modules":[],"activeModulesIds":[])";
    const std::vector<std::string> invalid = {
        "[]",
        "{" + rest + "}",
        R"({"id":"../preferences",)" + rest + "}",
        R"({"id":"11111111-1111-4111-8111-11111111111a",)" + rest + "}",
        R"({"id":5,)" + rest + "}",
        "{" + id + R"(,"modules":[],"activeModulesIds":[]})",
        "{" + id + R"(,"name":"n","modules":{},"activeModulesIds":[]})",
        "{" + id + R"(,"name":"n","modules":[]})",
        "{" + id + R"(,"name":"n","modules":[7],"activeModulesIds":[]})",
        "{" + id + R"(,"name":"n","modules":[{"type":"IP","value":"x"}],"activeModulesIds":[]})",
        "{" + id + R"(,"name":"n","modules":[{"type":"IP","value":{"id":1}}],"activeModulesIds":[]})",
        "{" + id + R"(,"name":"n","modules":[{"value":{"id":"A"}}],"activeModulesIds":[]})",
        "{" + id + R"(,"name":"n","modules":[],"activeModulesIds":[1]})",
    };
    for (const auto& text : invalid) {
        try {
            parseProfile(text);
            // This records the failure without throwing, so the loop goes on and names each text
            // that was wrongly accepted.
            ADD_FAILURE() << "accepted " << text;
        } catch (const cv::FormatError& e) {
            // All these faults share one message, so it does not tell which field was wrong.
            EXPECT_EQ(e.message(), "Invalid Lumetra profile") << text;
        }
    }
    // Text that is no JSON raises the same error type. Its message is not checked.
    EXPECT_THROW(parseProfile("{not json"), cv::FormatError);
}

TEST(Module, WithValueKeyRemovesOrSetsAndLeavesTheSource)
{
    Module source("WireGuard", cv::Value { { "id", "W" }, { "configuration", cv::Value::object() } });
    // An empty optional removes the key altogether, which is not the same as storing a JSON null.
    Module removed = source.withValueKey("configuration", std::nullopt);
    EXPECT_FALSE(removed.value().contains("configuration"));
    EXPECT_TRUE(source.value().contains("configuration"));
    Module set = source.withValueKey("mtu", cv::Value(1280));
    EXPECT_EQ(cv::dumpValue(set.json()), R"({"type":"WireGuard","value":{"id":"W","configuration":{},"mtu":1280}})");
    // A module cannot exist without its id, so removing that key throws and gives no module back.
    EXPECT_THROW(source.withValueKey("id", std::nullopt), cv::TypeError);
}

TEST(Module, TypeNamesAndDefaults)
{
    struct Case {
        std::string type;
        std::string name;
        // The id is random, so the expected text leaves it out and the loop erases it before
        // comparing.
        std::string valueWithoutId;
        bool tunnel;
    } cases[] = {
        { "DNS", "DNS", R"({"protocolType":{"type":"cleartext"},"servers":[]})", false },
        { "HTTPProxy", "HTTP Proxy", R"({"bypassDomains":[]})", false },
        { "IP", "IP", "{}", false },
        { "OnDemand", "On-demand", R"({"policy":"any","withSSIDs":{},"withOtherNetworks":[]})", false },
        { "OpenVPN", "OpenVPN", "{}", true },
        { "WireGuard", "WireGuard", "{}", true },
        { "Teleport", "Teleport", "{}", false },
    };
    for (const auto& c : cases) {
        // Teleport stands for a type the model does not know: it gets an id and no other default,
        // its type serves as its display name, and it is no tunnel.
        Module module = defaultModuleJson(c.type);
        EXPECT_EQ(module.type(), c.type);
        EXPECT_EQ(moduleTypeName(module), c.name);
        EXPECT_EQ(isTunnelModuleType(c.type), c.tunnel) << c.type;
        EXPECT_TRUE(cv::isUpperUuid(module.id()));
        cv::Value value = module.value();
        // The id has to be the first key of the value. This is checked before the erase below
        // removes it.
        EXPECT_EQ(value.begin().key(), "id") << c.type;
        value.erase("id");
        EXPECT_EQ(cv::dumpValue(value), c.valueWithoutId) << c.type;
    }
}
