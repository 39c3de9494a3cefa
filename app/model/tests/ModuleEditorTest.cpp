/*
 * Exercises the pieces that module editors share: a cache of editor states, the profile draft,
 * deep equality of values, keyed items, and the sections for editable lists and choices. The cache
 * tests follow one loop: stateFor turns a module into a state, the test edits that state, commit
 * writes it into a new module, and stateFor with the new module must return the same object. One
 * static cache serves all of these tests, so the fixture has to empty it around each one. The list
 * and choice tests need no cache and call the callbacks as a view would.
 */
#include "app/model/ChoiceRowModel.h"
#include "app/model/EditableListModel.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ModuleEditorContext.h"
#include "app/model/ProfileDraft.h"

#include "app/model/tests/support/FakeViewHost.h"
#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

using namespace kestrine;

namespace {

// A small editor of a module holding a list of texts under "servers" and a text "mode".
struct ListEditorState {
    std::vector<KeyedItem<std::string>> servers;
    std::string mode;

    // Every call makes new keys, so two states built from the same value never share them. That is
    // why the cache must hand back the old state for rows to keep their identity. A missing list
    // gives no rows, and a value that is not a list throws.
    static ListEditorState fromValue(const cv::Value& value)
    {
        ListEditorState state;
        if (value.contains("servers")) {
            if (!value["servers"].is_array())
                throw cv::TypeError("servers is not a list");
            for (const auto& server : value["servers"])
                state.servers.push_back(KeyedItem<std::string>::make(server.get<std::string>()));
        }
        state.mode = value.value("mode", "");
        return state;
    }

    ModuleValueChanges toValue() const
    {
        cv::Value servers = cv::Value::array();
        for (const auto& item : this->servers) {
            if (!item.value.empty())
                servers.push_back(item.value);
        }
        return { { "servers", servers }, { "mode", mode.empty() ? std::nullopt : std::optional<cv::Value>(mode) } };
    }
};

ModuleEditorCache<ListEditorState>& listCache()
{
    static ModuleEditorCache<ListEditorState> cache(ListEditorState::fromValue);
    return cache;
}

class ModuleEditorTest : public ::testing::Test {
protected:
    // Clearing on entry as well as on exit keeps a state left by an earlier user of the cache from
    // being found here.
    ModuleEditorTest() { listCache().clear(); }
    ~ModuleEditorTest() override { listCache().clear(); }

    kestrine::testing::ModelTestState state;
};

Module dnsModule(cv::Value servers)
{
    return defaultModuleJson("DNS").withValueKey("servers", std::move(servers));
}

std::vector<std::int64_t> keysOf(const std::vector<KeyedItem<std::string>>& items)
{
    std::vector<std::int64_t> keys;
    for (const auto& item : items)
        keys.push_back(item.key);
    return keys;
}

// An editable list over a vector the test owns, rebuilt the way an editor rebuilds its section.
struct ListFixture {
    std::vector<KeyedItem<std::string>> items;
    int changes = 0;

    // A section describes the list at the time of the call. After a change the test must ask for a
    // new one, or it would work with the old rows. The callbacks capture this, so the fixture must
    // outlive its sections.
    EditableListSection section()
    {
        return editableListSection(EditableListModel<std::string> {
            .key = "dns/servers",
            .title = "Servers",
            .addLabel = "Add",
            .items = items,
            .itemBuilder = [](cv::ViewHooks&, const KeyedItem<std::string>& item, std::function<void(const std::string&)> setValue) -> FormView {
                // The field is named after the item's key and not its position, so removing a row
                // above does not give it another row's name.
                return EditableListItem { .key = "dns/servers/" + std::to_string(item.key), .text = item.value, .onChanged = setValue };
            },
            .isEmpty = [](const std::string& text) { return text.empty(); },
            .newValue = emptyTextClosure,
            .onChanged = [this](std::vector<KeyedItem<std::string>> next) {
                // A change arrives as a complete new list. The counter lets a test tell a call
                // that did nothing from one that reported an equal list.
                items = std::move(next);
                ++changes;
            },
        });
    }
};

} // namespace

TEST_F(ModuleEditorTest, EditsKeepTheStateAndItsKeys)
{
    Module module = dnsModule(cv::parseValue(R"(["1.1.1.1", "9.9.9.9"])"));
    auto first = listCache().stateFor(module);
    auto keys = keysOf(first->servers);

    // An edit in place, then the commit; the draft's next build asks with the committed module.
    first->servers.push_back(KeyedItem<std::string>::make(""));
    first->mode = "strict";
    // Commit applies the changes to the module and remembers the state under the result, so the
    // lookup with the committed module finds it.
    Module committed = listCache().commit(module, first, first->toValue());
    EXPECT_EQ(committed.id(), module.id());
    EXPECT_EQ(cv::dumpValue(committed.valueRef().at("servers")), R"(["1.1.1.1","9.9.9.9"])");
    auto second = listCache().stateFor(committed);
    EXPECT_EQ(second, first);
    ASSERT_EQ(second->servers.size(), 3u); // the blank row the value does not carry
    // withValue replaces the text and keeps the key, which the comparison of keys below depends
    // on.
    first->servers[0] = first->servers[0].withValue("1.0.0.1");
    Module again = listCache().commit(committed, first, first->toValue());
    auto third = listCache().stateFor(again);
    EXPECT_EQ(third, first);
    auto thirdKeys = keysOf(third->servers);
    // Only the first two keys are compared, because the third row is the blank one added after
    // keys was taken.
    EXPECT_EQ(std::vector<std::int64_t>(thirdKeys.begin(), thirdKeys.begin() + 2), keys);

    // The same value with its keys in another order is still the same.
    cv::Value reordered = cv::Value::object();
    auto value = again.value();
    // Walking backwards inserts the keys in reverse, which gives an equal object with another
    // order.
    for (auto it = value.rbegin(); it != value.rend(); ++it)
        reordered[it.key()] = it.value();
    EXPECT_EQ(listCache().stateFor(again.withValue(reordered)), first);
}

TEST_F(ModuleEditorTest, AValueChangedElsewhereGetsAFreshState)
{
    Module module = dnsModule(cv::parseValue(R"(["1.1.1.1"])"));
    auto state = listCache().stateFor(module);
    auto oldKeys = keysOf(state->servers);

    // The id stays the same but the servers differ from what the cache saw, so the old state no
    // longer describes the module and may not be reused.
    Module imported = module.withValueKey("servers", cv::parseValue(R"(["1.1.1.1", "8.8.8.8"])"));
    auto fresh = listCache().stateFor(imported);
    EXPECT_NE(fresh, state);
    ASSERT_EQ(fresh->servers.size(), 2u);
    EXPECT_GT(fresh->servers[0].key, oldKeys[0]);
    // The newest entry replaced the old one.
    EXPECT_EQ(listCache().size(), 1u);
    // The cache holds one entry for this module, so going back to the earlier value builds again
    // and does not bring back the first state.
    EXPECT_NE(listCache().stateFor(module), fresh);
}

TEST_F(ModuleEditorTest, ABuildFailureKeepsTheOldEntry)
{
    Module module = dnsModule(cv::parseValue(R"(["1.1.1.1"])"));
    auto state = listCache().stateFor(module);
    // The text "oops" makes fromValue throw. The exception reaches the caller, and the entry must
    // not be dropped before a new state exists.
    EXPECT_THROW(listCache().stateFor(module.withValueKey("servers", cv::Value("oops"))), cv::TypeError);
    EXPECT_EQ(listCache().stateFor(module), state);
}

TEST_F(ModuleEditorTest, CommitRemovesKeysMappedToNoneAndKeepsTheRest)
{
    Module module = defaultModuleJson("DNS").withValueKey("mode", cv::Value("strict"));
    auto state = listCache().stateFor(module);
    // The cleared mode reaches commit as nullopt, so the key disappears from the value instead of
    // staying as "strict".
    state->mode.clear();
    Module committed = listCache().commit(module, state, state->toValue());
    EXPECT_FALSE(committed.valueRef().contains("mode"));
    EXPECT_EQ(committed.id(), module.id());
    // toValue does not mention protocolType, and commit leaves keys it is not told about as they
    // were.
    EXPECT_EQ(committed.valueRef().at("protocolType"), module.valueRef().at("protocolType"));
    EXPECT_EQ(listCache().stateFor(committed), state);
}

TEST_F(ModuleEditorTest, StartingOpeningOrResettingADraftClearsTheCaches)
{
    Profile stored = Profile::empty("Stored");
    Module module = dnsModule(cv::parseValue(R"(["1.1.1.1"])"));
    // The module never changes here, so getting a different state back can only mean that the
    // cache was emptied in between.
    auto remember = [&] { return listCache().stateFor(module); };

    auto kept = remember();
    EXPECT_EQ(remember(), kept);
    // An ordinary update of the draft must keep the states, otherwise each edit would lose blank
    // rows and keys.
    updateProfileDraft([](const Profile& p) { return p; });
    EXPECT_EQ(remember(), kept);

    openProfileDraft(stored);
    EXPECT_EQ(globalInstanceOf<ProfileDraft>()->profile->id(), stored.id());
    EXPECT_FALSE(globalInstanceOf<ProfileDraft>()->isNew);
    auto afterOpen = remember();
    EXPECT_NE(afterOpen, kept);

    resetProfileDraft();
    auto afterReset = remember();
    EXPECT_NE(afterReset, afterOpen);

    startNewProfileDraft("New");
    EXPECT_NE(remember(), afterReset);
}

TEST_F(ModuleEditorTest, ContextForTheDraftPutsTheModuleThere)
{
    Profile profile = startNewProfileDraft("P");
    Module module = defaultModuleJson("IP");
    auto context = ModuleEditorContext::forDraft(profile.id(), module);
    // The draft does not hold this module yet, so the update adds it. Adding does not activate it,
    // as the last check shows.
    context.update(module.withValueKey("mtu", cv::Value(1400)));
    auto draft = globalInstanceOf<ProfileDraft>();
    ASSERT_EQ(draft->profile->modules().size(), 1u);
    EXPECT_EQ(draft->profile->modules()[0].valueRef().at("mtu"), 1400);
    EXPECT_FALSE(draft->profile->isModuleActive(module.id()));
}

// Order counts in lists but not in objects, at any depth. Numbers compare by value, so 1 equals
// 1.0, but kinds do not mix: "1" is not 1, null is not false, and an empty object is not an empty
// list.
TEST(ValuesDeepEqualTest, Cases)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const std::vector<Case> cases = {
        { R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true },
        { R"([1,2])", R"([2,1])", false },
        { R"({})", R"([])", false },
        { R"({"a":[]})", R"({"a":{}})", false },
        { R"(1)", R"(1.0)", true },
        { R"(null)", R"(null)", true },
        { R"(null)", R"(false)", false },
        { R"("1")", R"(1)", false },
        { R"({"a":1})", R"({"a":1,"b":2})", false },
        { R"({"a":{"x":[{"k":1,"j":2}]}})", R"({"a":{"x":[{"j":2,"k":1}]}})", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(valuesDeepEqual(cv::parseValue(c.a), cv::parseValue(c.b)), c.equal) << c.a << " vs " << c.b;
}

TEST(KeyedItemTest, KeysAreFreshAndGrow)
{
    auto items = keyedItems(std::vector<std::string> { "a", "b" });
    ASSERT_EQ(items.size(), 2u);
    EXPECT_LT(items[0].key, items[1].key);
    auto edited = items[0].withValue("c");
    EXPECT_EQ(edited.key, items[0].key);
    EXPECT_EQ(itemValues(items), (std::vector<std::string> { "a", "b" }));
    // An item of another type still gets a higher key than the texts, so keys are not numbered
    // separately for each type.
    EXPECT_GT(KeyedItem<int>::make(1).key, items[1].key);
}

TEST(EditableListSectionTest, AddingRemovingAndEditing)
{
    kestrine::testing::FakeFrames frames;
    ListFixture list;

    // Empty: add is offered.
    auto section = list.section();
    EXPECT_TRUE(section.itemKeys.empty());
    ASSERT_TRUE(section.onAdd);
    section.onAdd();
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].value, "");

    // A blank last item: no add.
    section = list.section();
    // onAdd is an empty function while the last row is blank, which stops a user from piling up
    // blank rows.
    EXPECT_FALSE(section.onAdd);
    EXPECT_EQ(section.itemKeys, keysOf(list.items));

    // Typing into the item keeps its key and brings add back.
    auto& view = frames.mount([](kestrine::testing::FakeView&) { });
    FormView built = section.itemBuilder(view, 0);
    const auto* field = built.as<EditableListItem>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->key, "dns/servers/" + std::to_string(list.items[0].key));
    auto firstKey = list.items[0].key;
    // The callback runs through the list's onChanged, so list.items is already replaced when it
    // returns.
    field->onChanged("1.1.1.1");
    EXPECT_EQ(list.items[0].key, firstKey);
    EXPECT_EQ(list.items[0].value, "1.1.1.1");
    section = list.section();
    ASSERT_TRUE(section.onAdd);
    section.onAdd();
    // This edits the list directly, so the section must be rebuilt before it offers add again.
    list.items.back() = list.items.back().withValue("8.8.8.8");
    section = list.section();
    section.onAdd();
    ASSERT_EQ(list.items.size(), 3u);
    auto keys = keysOf(list.items);

    // Removing the middle item keeps the other keys; a later item gets a key never used.
    section = list.section();
    section.onRemove(1);
    // Of the keys at 0, 1 and 2, removing index 1 leaves the first and the third, in that order.
    EXPECT_EQ(keysOf(list.items), (std::vector<std::int64_t> { keys[0], keys[2] }));
    // The remaining last row is still blank, and add would not be offered until it has text.
    list.items.back() = list.items.back().withValue("9.9.9.9");
    section = list.section();
    section.onAdd();
    // The check includes the removed row's key: reusing it could tie a new row to what a view kept
    // for the old one.
    for (auto key : keys)
        EXPECT_GT(list.items.back().key, key);

    // The section never changes the list it was given; a stale index does nothing.
    int changes = list.changes;
    // Removal ignores an index past the end, since a tap can arrive after the list shrank.
    // Building such a row throws, because there is nothing to return.
    section.onRemove(17);
    EXPECT_EQ(list.changes, changes);
    EXPECT_THROW(section.itemBuilder(view, 17), cv::ArgumentError);
}

TEST(ChoiceRowTest, ASelectionOutsideTheOptionsShowsNone)
{
    std::optional<std::string> chosen;
    auto row = choiceRow(ChoiceRowModel<std::string> {
        .label = "Protocol",
        .options = { "cleartext", "https", "tls" },
        .selected = "quic",
        .display = [](const std::string& option) { return "[" + option + "]"; },
        .onChanged = [&](const std::string& option) { chosen = option; },
    });
    EXPECT_EQ(row.options, (std::vector<std::string> { "[cleartext]", "[https]", "[tls]" }));
    // "quic" is not among the options, so no index fits and the row shows an empty text instead of
    // picking the first option.
    EXPECT_EQ(row.selectedIndex, -1);
    EXPECT_EQ(row.selectedText(), "");
    // The callback receives the option itself, "tls", and not its displayed form "[tls]".
    row.onSelected(2);
    EXPECT_EQ(chosen, "tls");
    // Index 3 is one past the last option and is ignored, so chosen keeps its value.
    row.onSelected(3);
    EXPECT_EQ(chosen, "tls");

    // With the options 1, 2, 2 and the selection 2, the first match wins, which is index 1.
    auto selected = choiceRow(ChoiceRowModel<int> { .label = "N", .options = { 1, 2, 2 }, .selected = 2,
        .display = [](const int& n) { return std::to_string(n); } });
    EXPECT_EQ(selected.selectedIndex, 1);
    EXPECT_EQ(selected.selectedText(), "2");
}
