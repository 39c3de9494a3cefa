/*
 * Covers the life of a rule group: reading and writing its JSON, finding it by id, and saving or
 * removing it. Save and remove are tasks that change two places, a file in the store and the
 * published list of groups, so the tests run the virtual loop first and then check both. Ids
 * become part of a file key, which is why malformed ones are refused both on reading and on
 * storing.
 */
#include "app/model/RuleGroups.h"

#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

using namespace kestrine;

namespace {

class RuleGroupsTest : public ::testing::Test {
protected:
    kestrine::testing::ModelTestState state;
    cv::ScopedVirtualScheduler loop;
};

RuleGroup group(std::string name)
{
    return RuleGroup { cv::newUuid(), std::move(name), { "10.0.0.0/8" }, {} };
}

// Reading the result matters even though it is dropped: a task that failed throws here, so the
// error ends the test instead of passing unseen.
template<typename T>
void finish(cv::VirtualScheduler& loop, cv::Task<T>& task)
{
    loop.runUntilIdle();
    task.result();
}

} // namespace

TEST_F(RuleGroupsTest, JsonRoundTripInKeyOrder)
{
    RuleGroup office { "11111111-1111-4111-8111-111111111111", "Office", { "10.0.0.0/8", "printer.lan" }, { "10.1.0.0/16" } };
    EXPECT_EQ(cv::dumpValue(office.toJson()),
        R"({"id":"11111111-1111-4111-8111-111111111111","name":"Office","included":["10.0.0.0/8","printer.lan"],"excluded":["10.1.0.0/16"]})");
    EXPECT_EQ(RuleGroup::fromJson(office.toJson()), office);

    // Lists are read leniently, unlike id and name: a string in place of a list gives an empty
    // list, and the number 5 becomes "5".
    RuleGroup loose = RuleGroup::fromJson(cv::parseValue(R"({"name":"x","id":"11111111-1111-4111-8111-111111111111","included":"10.0.0.1","excluded":[5,"a.b"]})"));
    EXPECT_TRUE(loose.included.empty());
    EXPECT_EQ(loose.excluded, (std::vector<std::string> { "5", "a.b" }));
}

TEST_F(RuleGroupsTest, FromJsonRejectsMissingNamesAndUnsafeIds)
{
    // In turn: no name, a name that is no string, no id, an id with a path in it, an id with a
    // lowercase hex digit, and JSON that is no object.
    for (const char* json : { R"({"id":"11111111-1111-4111-8111-111111111111"})",
             R"({"id":"11111111-1111-4111-8111-111111111111","name":3})", R"({"name":"x"})",
             R"({"id":"../profiles/x","name":"x"})", R"({"id":"11111111-1111-4111-8111-11111111111a","name":"x"})", "[]" }) {
        try {
            RuleGroup::fromJson(cv::parseValue(json));
            ADD_FAILURE() << "accepted " << json;
        } catch (const cv::FormatError& e) {
            EXPECT_EQ(e.message(), "Invalid rule group") << json;
        }
    }
}

TEST_F(RuleGroupsTest, LookupsByIds)
{
    RuleGroup a = group("A"), b = group("B");
    RuleGroupsState groups { { a, b }, true };
    EXPECT_EQ(groups.byId(b.id)->name, "B");
    EXPECT_FALSE(groups.byId("none"));
    // The result follows the order of the ids asked for, not that of the state. Unknown ids are
    // skipped and a repeated id gives its group twice.
    auto picked = groups.groupsByIds({ b.id, "none", a.id, b.id });
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0].name, "B");
    EXPECT_EQ(picked[1].name, "A");
    EXPECT_EQ(picked[2].name, "B");
}

TEST_F(RuleGroupsTest, StateFallsBackToEmpty)
{
    RuleGroupsState empty = ruleGroupsState();
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_FALSE(empty.loaded);
    auto published = publishRuleGroups(RuleGroupsState { { group("A") }, true });
    EXPECT_EQ(globalInstanceOf<RuleGroupsState>(), published);
    EXPECT_EQ(ruleGroupsState().groups.size(), 1u);
}

TEST_F(RuleGroupsTest, SaveMovesTheGroupToTheEndAndRemoveDropsIt)
{
    RuleGroup a = group("A"), b = group("B");
    // Published as not loaded, so the check on loaded below shows that saving sets it.
    publishRuleGroups(RuleGroupsState { { a, b }, false });

    RuleGroup renamed = a;
    renamed.name = "A2";
    auto save = saveRuleGroup(renamed);
    finish(*loop, save);
    EXPECT_EQ(state.store->text("rule-groups/" + a.id + ".json"), cv::dumpValue(renamed.toJson()));
    auto saved = ruleGroupsState();
    ASSERT_EQ(saved.groups.size(), 2u);
    EXPECT_EQ(saved.groups[0].name, "B");
    EXPECT_EQ(saved.groups[1].name, "A2");
    EXPECT_TRUE(saved.loaded);

    auto remove = removeRuleGroup(a.id);
    finish(*loop, remove);
    // Group B was only published, never saved, so the removed group's file was the only one in the
    // store.
    EXPECT_TRUE(state.store->files().empty());
    ASSERT_EQ(ruleGroupsState().groups.size(), 1u);
    EXPECT_EQ(ruleGroupsState().groups[0].name, "B");
}

TEST_F(RuleGroupsTest, UnsafeIdsNeverBecomeKeys)
{
    auto before = publishRuleGroups(RuleGroupsState {});
    // The call itself does not throw; the error is held in the task and surfaces when its result
    // is read. Used in a key, this id would point outside rule-groups/.
    auto save = saveRuleGroup(RuleGroup { "../preferences", "x", {}, {} });
    loop->runUntilIdle();
    EXPECT_THROW(save.result(), cv::ArgumentError);
    auto remove = removeRuleGroup("../preferences");
    loop->runUntilIdle();
    EXPECT_THROW(remove.result(), cv::ArgumentError);
    EXPECT_TRUE(state.store->files().empty());
    // The refused calls must leave the published state alone too, not just the store.
    EXPECT_EQ(globalInstanceOf<RuleGroupsState>(), before);
}
