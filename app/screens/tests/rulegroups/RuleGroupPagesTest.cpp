// The rule group pages in a real window on a navigator: the list and its order, creating a group
// into the real file storage, the editor's name field and entry lists, the one writer per group
// (held, out-of-order and failing writes), and deleting.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/profile/ProfileEditor.h"
#include "app/screens/settings/RuleGroupPages.h"
#include "app/screens/settings/RuleGroupWriter.h"
#include "app/screens/tests/controls/ControlsTestSupport.h"
#include "app/screens/tests/support/WidgetTestSupport.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/DocumentStore.h"
#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/model/RuleGroups.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;

namespace {

// The ids are fixed so that tests can spell out the keys built from them: the file
// "rule-groups/<id>.json", the row "rule-groups/<id>" and the editor's location.
constexpr const char* kGroupA = "A1000000-0000-4000-8000-00000000000A";
constexpr const char* kGroupB = "B1000000-0000-4000-8000-00000000000B";
constexpr const char* kRuleGroupsProfileId = "6F1C7E4A-2B3D-4C5E-8F90-A1B2C3D4E5F6";

// Writes and removals wait until the test completes them, in any order, or fail.
class GatedStore final : public MemoryDocumentStore {
public:
    // One held call. The queue and the suspended coroutine share it, so the gate outlives its
    // removal from the queue. The text is what the call was asked to write, and stays empty for a
    // removal.
    struct Pending {
        std::string key;
        std::string text;
        cv::Completer<void> gate;
    };

    // The hold flags are read when a call starts, the fail flags only after its gate opens. A call
    // that is already held can therefore still be made to fail before it is completed.
    bool holdWrites = false;
    bool holdRemovals = false;
    bool failWrites = false;
    bool failRemovals = false;
    // Both counters rise before any hold or failure, so they count the calls made, not the files
    // changed.
    int writesStarted = 0;
    int removalsStarted = 0;
    std::deque<std::shared_ptr<Pending>> pendingWrites;
    std::deque<std::shared_ptr<Pending>> pendingRemovals;

    // The base class is reached last, so the file keeps its earlier content while a write is held
    // and after it fails. The key and bytes are taken by value because the coroutine needs them
    // after it resumes.
    cv::Task<void> write(std::string key, cv::Bytes bytes) override
    {
        ++writesStarted;
        if (holdWrites) {
            // The key and text are copied here, since the originals are still needed for the base
            // call once the gate opens.
            auto pending = std::make_shared<Pending>(Pending { key, bytesText(bytes), {} });
            pendingWrites.push_back(pending);
            cv::Task<void> waiting = pending->gate.task();
            co_await waiting;
        }
        // This message travels up to the alert and the log, where the tests look for it word for
        // word.
        if (failWrites)
            throw std::runtime_error("Disk full");
        cv::Task<void> writing = MemoryDocumentStore::write(std::move(key), std::move(bytes));
        co_await writing;
    }
    cv::Task<void> remove(std::string key) override
    {
        // Runs in the same order as write: count, hold, fail, then the base class. A held or
        // failed removal leaves the file in place.
        ++removalsStarted;
        if (holdRemovals) {
            auto pending = std::make_shared<Pending>(Pending { key, "", {} });
            pendingRemovals.push_back(pending);
            cv::Task<void> waiting = pending->gate.task();
            co_await waiting;
        }
        if (failRemovals)
            throw std::runtime_error("Permission denied");
        cv::Task<void> removing = MemoryDocumentStore::remove(std::move(key));
        co_await removing;
    }
    // Completes the held write at the index (0 the oldest still held).
    void completeWrite(std::size_t index)
    {
        // An index past the end throws instead of completing nothing. The entry leaves the queue
        // before its gate opens, so a write started in response finds the queue without it.
        auto pending = pendingWrites.at(index);
        pendingWrites.erase(pendingWrites.begin() + std::ptrdiff_t(index));
        pending->gate.complete();
    }
    void releaseAll()
    {
        // The flags are cleared before any gate opens, so a follow-up write passes straight
        // through instead of joining the queue this loop is emptying. The fail flags stay as they
        // are.
        holdWrites = holdRemovals = false;
        while (!pendingWrites.empty())
            completeWrite(0);
        while (!pendingRemovals.empty()) {
            auto pending = pendingRemovals.front();
            pendingRemovals.pop_front();
            pending->gate.complete();
        }
    }
    std::optional<RuleGroup> storedGroup(const std::string& id) const
    {
        // Reads what was really stored, not the published state, and parses it afresh on each
        // call. No file gives nullopt, which is how the tests see a deletion.
        auto found = files().find("rule-groups/" + id + ".json");
        if (found == files().end())
            return std::nullopt;
        return RuleGroup::fromJson(cv::parseValue(bytesText(found->second)));
    }
};

// A page that shows its location.
class LocationProbe final : public StatelessView {
public:
    explicit LocationProbe(std::string location) : m_location(std::move(location)) { }
    // This stands at "/" as the bottom page, so the pages under test have something beneath them
    // to return to.
    ViewRef build(ViewContext&) const override { return makeView<LabelView>("page " + m_location, LabelStyle {}, ViewKey("probe:" + m_location)); }

private:
    std::string m_location;
};

// The page takes its key from the route state and has no transition, so no animation stands
// between a push or pop and the checks after it.
RoutePage routed(const RouteState& state, ViewRef view) { return RoutePage { state.pageKey, std::move(view), PageTransition::none() }; }

// The GtkEntry at or below the widget.
GtkWidget* entryBelow(GtkWidget* widget)
{
    return firstOfType(widget, GTK_TYPE_ENTRY);
}

// Members are destroyed in reverse order: the window first, then the router, then the store the
// pages were using.
class RuleGroupPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare English texts and find some buttons by their label, so the locale must
        // be set before any page is built.
        resolveAppLocale({ "en_US.UTF-8" });
        clearAppLog();
        setDocumentStore(store);
        resetProfileDraft();
        // Both states start as loaded and empty. With loaded left false, the pages would show
        // "Loading" instead of "No rule groups".
        publishProfilesState(ProfilesState { .loaded = true });
        publishRuleGroups(RuleGroupsState { .loaded = true });
        // The rule group and profile routes build the real screens. Dialogs are a route too, so an
        // alert becomes a page on this router, above the one that raised it.
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = {
                Route { .path = "/", .builder = [](const RouteState& s) { return routed(s, makeView<LocationProbe>("/")); } },
                Route { .path = "/settings/rule-groups", .builder = [](const RouteState& s) { return routed(s, ruleGroupsScreen()); } },
                Route { .path = "/settings/rule-group/:id", .builder = [](const RouteState& s) { return routed(s, ruleGroupEditor(s.pathParameters->at("id"))); } },
                Route { .path = "/profiles/:id", .builder = [](const RouteState& s) { return routed(s, profileEditor(s.pathParameters->at("id"))); } },
                dialogRoute(),
            },
            .errorPageBuilder = [](const RouteState& s) { return routed(s, makeView<LabelView>("error")); },
        });
        CVNavigation::attach(router);
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
    }
    void TearDown() override
    {
        // Held calls are let go first, while the pages and the store still exist, so no coroutine
        // stays suspended on a gate. Only then are the pages popped, the window emptied, and the
        // store and globals reset for the next test.
        store->releaseAll();
        tester.settle();
        while (router->canPop()) {
            router->pop();
            tester.settle();
        }
        tester.mount(makeView<LabelView>("done"));
        tester.settle();
        setDocumentStore(nullptr);
        appGlobals().resetForTesting();
    }

    void open(const std::string& location)
    {
        // The push is spawned and not awaited, so the test goes on while the page is open. The
        // page lands on top of the current one: opening the list and then an editor leaves the
        // list to return to.
        cv::spawn(router->pushAny(location));
        tester.settle();
    }
    void storeGroups(std::vector<RuleGroup> groups)
    {
        // The files are put in place directly, so writesStarted stays at 0. The loop must come
        // before the publish, which moves the groups away. Publishing replaces the whole list,
        // while files from an earlier call remain.
        for (const auto& group : groups)
            store->put("rule-groups/" + group.id + ".json", cv::dumpValue(group.toJson()));
        publishRuleGroups(RuleGroupsState { std::move(groups), true });
    }
    // The location of the top page that is not a dialog.
    std::string topLocation() const
    {
        // Walks down from the top and skips dialogs, so an open alert does not hide which page it
        // belongs to.
        for (auto it = router->pages().rbegin(); it != router->pages().rend(); ++it)
            if (!it->page.dialog)
                return it->state.location.text();
        return "";
    }
    bool dialogShown() const { return tester.find("dialog") != nullptr; }
    // The message is read as the accessible name of its widget; without a dialog the result is
    // empty.
    std::string dialogMessage() const { return tester.find("dialog/message") ? atk_object_get_name(tester.atk("dialog/message")) : ""; }
    // Counts message widgets in the whole window, which tells one alert from two stacked ones;
    // dialogShown cannot.
    int dialogCount() const { return int(widgetsNamed(GTK_WIDGET(tester.window()), "dialog/message").size()); }
    std::vector<std::string> texts() const { return labelTexts(GTK_WIDGET(tester.window())); }
    bool shows(const std::string& text) const
    {
        // A label must equal the text in full; a longer label that contains it does not count.
        auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    GtkEntry* entry(const std::string& key) const
    {
        GtkWidget* found = entryBelow(tester.require(key));
        EXPECT_TRUE(found) << key;
        return GTK_ENTRY(found);
    }
    // Focuses the field with the caret at its end, then types key by key.
    void typeInto(const std::string& key, const std::string& text)
    {
        // Settling after each character makes every keystroke a change of its own, which the write
        // counts rely on. The text goes in byte by byte, so it has to be ASCII.
        GtkEntry* field = entry(key);
        gtk_widget_grab_focus(GTK_WIDGET(field));
        gtk_editable_set_position(GTK_EDITABLE(field), -1);
        for (char c : text) {
            tester.typeText(std::string(1, c));
            tester.settle();
        }
    }
    void backspace(const std::string& key, int times)
    {
        // Each press is a separate change: three presses on "Old" pass through "Ol" and "O" before
        // the field is empty, and those names are stored on the way.
        GtkEntry* field = entry(key);
        gtk_widget_grab_focus(GTK_WIDGET(field));
        gtk_editable_set_position(GTK_EDITABLE(field), -1);
        for (int i = 0; i < times; ++i) {
            tester.sendKey(GDK_KEY_BackSpace);
            tester.settle();
        }
    }
    // Selects the whole text and deletes it: one change to the empty text.
    void clearField(const std::string& key)
    {
        // Unlike backspace, this passes through no shorter names, so a test can empty the field
        // without causing a single write.
        GtkEntry* field = entry(key);
        gtk_widget_grab_focus(GTK_WIDGET(field));
        tester.sendKey(GDK_KEY_a, GDK_CONTROL_MASK);
        tester.sendKey(GDK_KEY_BackSpace);
        tester.settle();
    }
    std::string fieldText(const std::string& key) const { return gtk_entry_get_text(entry(key)); }
    // The keys of the entry rows of one list, in order.
    std::vector<std::string> entryKeys(const std::string& kind) const
    {
        // The same prefix also matches the add row and the notes under rejected entries, so both
        // are left out. A name carried by several widgets is kept once, at its first place.
        std::vector<std::string> keys;
        for (GtkWidget* widget : widgetsNamed(GTK_WIDGET(tester.window()), "rule-group/" + kind + "/")) {
            std::string name = gtk_widget_get_name(widget);
            if (name.find("/error") == std::string::npos && name.find("/add") == std::string::npos
                && std::find(keys.begin(), keys.end(), name) == keys.end())
                keys.push_back(name);
        }
        return keys;
    }
    // The button is found by its localized label, so this needs the confirmation to be open
    // already.
    void confirmDialog() { tester.tap(std::string("cv-control:") + localize("global.actions.delete")); tester.settle(); }

    std::shared_ptr<GatedStore> store = std::make_shared<GatedStore>();
    std::shared_ptr<CVRouter> router;
    ViewTester tester { { 700, 1000 } };
};

} // namespace

// Names, lists and entries without a window -----------------------------------------------------

TEST(RuleGroupRules, UniqueNamesTakeTheFirstFreeNumberExactly)
{
    struct Case {
        std::vector<std::string> taken;
        std::string expected;
    };
    // Names are compared exactly. "new rule group" in lower case, or one with a trailing space,
    // does not take the name. With the plain name and number 3 taken, the gap at 2 is filled
    // before 4 is tried.
    const Case cases[] = {
        { {}, "New rule group" },
        { { "new rule group", "New rule group 2" }, "New rule group" },
        { { "New rule group", "New rule group 2" }, "New rule group 3" },
        { { "New rule group", "New rule group 3" }, "New rule group 2" },
        { { "New rule group ", "New rule group" }, "New rule group 2" },
    };
    for (const auto& c : cases) {
        RuleGroupsState state { .loaded = true };
        for (const auto& name : c.taken)
            state.groups.push_back(newRuleGroup(name));
        EXPECT_EQ(uniqueRuleGroupName(state), c.expected) << ::testing::PrintToString(c.taken);
    }
    RuleGroup fresh = newRuleGroup("X");
    EXPECT_NE(fresh.id, newRuleGroup("X").id);
    // 36 is the length of a UUID as text: 32 hex digits and 4 hyphens. The line above shows that
    // two groups of the same name still get different ids.
    EXPECT_EQ(fresh.id.size(), 36u);
    EXPECT_TRUE(fresh.included.empty() && fresh.excluded.empty());
}

TEST(RuleGroupRules, StoredEntriesAreTrimmedWithoutBlanksAndKeepRejectedOnes)
{
    // The group itself holds a padded and a blank entry, so the cases also show that a list nobody
    // edited is normalised.
    RuleGroup stored { kGroupA, "Office", { " 10.0.0.0/8 ", "", "old.example" }, { "192.0.2.1" } };
    struct Case {
        const char* what;
        // nullopt means the list has no slot and comes from the group. An empty vector is an edit
        // that removed everything, and must clear the stored list.
        std::optional<std::vector<std::string>> included, excluded;
        std::vector<std::string> storedIncluded, storedExcluded;
    };
    const Case cases[] = {
        { "no slot: both lists from the group, normalised", std::nullopt, std::nullopt, { "10.0.0.0/8", "old.example" }, { "192.0.2.1" } },
        { "the included slot only", std::vector<std::string> { "  192.168.0.0/16\t", "   ", "not a domain" }, std::nullopt,
            { "192.168.0.0/16", "not a domain" }, { "192.0.2.1" } },
        { "the excluded slot emptied", std::nullopt, std::vector<std::string> {}, { "10.0.0.0/8", "old.example" }, {} },
        { "both slots", std::vector<std::string> { "" }, std::vector<std::string> { " a.example ", "b" }, {}, { "a.example", "b" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The optionals stay unset when the case has no slot; passing an empty list instead would
        // erase that side of the group.
        std::optional<RuleGroupEntries> included, excluded;
        if (c.included)
            included = keyedItems(*c.included);
        if (c.excluded)
            excluded = keyedItems(*c.excluded);
        RuleGroup result = ruleGroupWithEntries(stored, included, excluded);
        EXPECT_EQ(result.id, stored.id);
        EXPECT_EQ(result.name, stored.name);
        EXPECT_EQ(result.included, c.storedIncluded);
        EXPECT_EQ(result.excluded, c.storedExcluded);
    }
}

TEST(RuleGroupRules, TheNoteNamesTheTrimmedTextOfARejectedEntryOnly)
{
    // A blank entry gets no note, as it is simply not stored. 33 is past the 32 bits of an IPv4
    // prefix, and "localhost" has no dot. " printer room " is quoted without its outer spaces.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        { "10.0.0.0/8", std::nullopt },
        { " 192.0.2.1 ", std::nullopt },
        { "fd00::/8", std::nullopt },
        { "Example.COM", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { " printer room ", "\"printer room\" is not an IP address, a subnet or a domain." },
        { "10.0.0.0/33", "\"10.0.0.0/33\" is not an IP address, a subnet or a domain." },
        { "localhost", "\"localhost\" is not an IP address, a subnet or a domain." },
    };
    for (const auto& [text, note] : cases)
        EXPECT_EQ(ruleGroupEntryError(text), note) << text;
}

TEST(RuleGroupRules, AnotherEntryIsOfferedOnlyAfterANonBlankLastEntry)
{
    // Only the last entry decides: a blank one earlier in the list does not stop another from
    // being offered. Neither does a rejected one, as long as it has text.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        { {}, true },
        { { "10.0.0.0/8" }, true },
        { { "10.0.0.0/8", "" }, false },
        { { "10.0.0.0/8", "  " }, false },
        { { "", "example.com" }, true },
        { { "not valid" }, true },
    };
    for (const auto& [values, offered] : cases) {
        EditableListSection section = ruleGroupEntryList(RuleGroupEntryKind::included, keyedItems(values), [](RuleGroupEntries) { });
        // An empty onAdd is how the section says that no further entry is offered.
        EXPECT_EQ(bool(section.onAdd), offered) << ::testing::PrintToString(values);
        EXPECT_EQ(section.key, "rule-group/included");
        EXPECT_EQ(section.title, "Through the tunnel");
    }
    RuleGroupEntries added;
    EditableListSection section = ruleGroupEntryList(RuleGroupEntryKind::excluded, {}, [&](RuleGroupEntries items) { added = std::move(items); });
    EXPECT_EQ(section.title, "Outside the tunnel");
    // onAdd hands over the whole new list, not just the added entry. Starting from an empty list,
    // that is one entry with blank text.
    section.onAdd();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].value, "");
}

// The list page -----------------------------------------------------------------------------------

TEST_F(RuleGroupPagesTest, TheListShowsNoneOrTheGroupsByNameWithTheirCountsAndOpensTheEditor)
{
    open("/settings/rule-groups");
    EXPECT_TRUE(tester.find("rule-groups/none"));
    EXPECT_TRUE(shows("No rule groups"));
    EXPECT_TRUE(shows(kRuleGroupsFooter));

    // The groups are published in the order b, A while the page is already open. This shows both
    // that the page follows the state and that it sorts by name instead of keeping the given
    // order.
    storeGroups({ RuleGroup { kGroupB, "b", { "10.0.0.0/8" }, { "x.example", "y.example" } }, RuleGroup { kGroupA, "A", {}, {} } });
    tester.settle();
    EXPECT_FALSE(tester.find("rule-groups/none"));
    // One snapshot serves both searches, because texts() returns a new vector each time and
    // iterators of different vectors cannot be compared.
    auto all = texts();
    auto a = std::find(all.begin(), all.end(), "A");
    auto b = std::find(all.begin(), all.end(), "b");
    ASSERT_NE(a, all.end());
    ASSERT_NE(b, all.end());
    EXPECT_LT(a, b) << "A before b";
    EXPECT_TRUE(shows("1 included, 2 excluded"));
    EXPECT_TRUE(shows("0 included, 0 excluded"));
    auto rows = widgetsNamed(GTK_WIDGET(tester.window()), "rule-groups/");
    std::vector<std::string> names;
    for (GtkWidget* row : rows)
        names.emplace_back(gtk_widget_get_name(row));
    EXPECT_NE(std::find(names.begin(), names.end(), std::string("rule-groups/") + kGroupA), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "rule-groups/add"), names.end());

    tester.tap(std::string("rule-groups/") + kGroupB);
    tester.settle();
    EXPECT_EQ(topLocation(), ruleGroupLocation(kGroupB));
    EXPECT_EQ(fieldText("rule-group/name"), "b");
}

TEST_F(RuleGroupPagesTest, AnUnknownIdShowsRuleGroupWithNoneOrLoading)
{
    // The page is opened once and stays open while the state moves from not loaded to loaded
    // without the group, then to having it. Each publish must rebuild it.
    publishRuleGroups(RuleGroupsState { .loaded = false });
    open(ruleGroupLocation(kGroupA));
    EXPECT_TRUE(shows("Rule group"));
    EXPECT_TRUE(shows("Loading"));
    EXPECT_FALSE(tester.find("rule-group/name"));

    publishRuleGroups(RuleGroupsState { .loaded = true });
    tester.settle();
    EXPECT_TRUE(shows("Rule group"));
    EXPECT_TRUE(shows("No rule groups"));
    EXPECT_FALSE(shows("Loading"));

    storeGroups({ RuleGroup { kGroupA, "Office", {}, {} } });
    tester.settle();
    EXPECT_TRUE(tester.find("rule-group/name")) << "the group arriving later shows its editor";
}

TEST_F(RuleGroupPagesTest, AFailedCreateOpensNothingAndShowsItsAlert)
{
    open("/settings/rule-groups");
    // Set after the page is open, so that the first write to fail is the one that creates the
    // group.
    store->failWrites = true;
    // The same creation is reached through the row's key and through its label. The alert is
    // dismissed at the end of each round, or the next round would find the old one and pass on it.
    for (const char* control : { "rule-groups/add", "cv-control:Add rule group" }) {
        SCOPED_TRACE(control);
        tester.tap(control);
        tester.settle();
        EXPECT_EQ(topLocation(), "/settings/rule-groups");
        ASSERT_TRUE(dialogShown());
        EXPECT_EQ(dialogMessage(), "Disk full");
        tester.tap("cv-control:OK");
        tester.settle();
    }
    // The group is published only once its file is written, so a failed write leaves no entry in
    // the list.
    EXPECT_TRUE(ruleGroupsState().groups.empty());
}

// Creating into the real file storage --------------------------------------------------------------

class RealStorage {
public:
    RealStorage()
    {
        // The string from GLib belongs to the caller, so it is copied and then freed.
        gchar* root = g_dir_make_tmp("kestrine-rulegroups-XXXXXX", nullptr);
        m_root = root;
        g_free(root);
        // The old value is copied before the variable is overwritten, since the pointer may not
        // survive that. An unset variable is remembered as nullopt, so the destructor can unset it
        // again instead of leaving it empty.
        const char* previous = g_getenv("XDG_DATA_HOME");
        m_previous = previous ? std::optional<std::string>(previous) : std::nullopt;
        g_setenv("XDG_DATA_HOME", m_root.c_str(), TRUE);
        cv::setFileStorageAppId("kestrine");
        // Takes the gated store away again, so that writes go to real files. SetUp installs that
        // store, so this object has to be created inside the test body.
        setDocumentStore(nullptr);
    }
    ~RealStorage()
    {
        if (m_previous)
            g_setenv("XDG_DATA_HOME", m_previous->c_str(), TRUE);
        else
            g_unsetenv("XDG_DATA_HOME");
        cv::setFileStorageAppId("kestrine");
        // The error code overload keeps a failed clean-up from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    std::string folder() const { return m_root + "/kestrine/rule-groups"; }

private:
    std::string m_root;
    std::optional<std::string> m_previous;
};

std::string readWhole(const std::string& path)
{
    // A file that does not exist reads as an empty text, so a check that polls can simply try
    // again.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// This test uses the real storage because the gated one has neither file permissions nor a text on
// disk.
TEST_F(RuleGroupPagesTest, CreatingWritesTheOwnerOnlyFileBeforeTheEditorOpensAndTypingReachesIt)
{
    RealStorage storage;
    // These two groups exist only in the published state. They take the plain name and number 2,
    // so the new group becomes number 3.
    publishRuleGroups(RuleGroupsState { .groups = { RuleGroup { kGroupA, "New rule group", {}, {} }, RuleGroup { kGroupB, "New rule group 2", {}, {} } },
        .loaded = true });
    open("/settings/rule-groups");
    tester.tap("rule-groups/add");
    // Real file work takes its own time, so the main loop is turned without blocking, with a
    // millisecond of sleep per round. After 2000 rounds, about two seconds or more, it gives up
    // and returns the last answer.
    auto waitUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            g_main_context_iteration(nullptr, FALSE);
            tester.pump();
            g_usleep(1000);
        }
        tester.settle();
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return topLocation().rfind("/settings/rule-group/", 0) == 0; })) << topLocation();
    std::string id = topLocation().substr(std::string("/settings/rule-group/").size());
    std::string path = storage.folder() + "/" + id + ".json";
    struct stat info {};
    // There is no waiting between the editor's location appearing and this check, so the file must
    // have been written first.
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits, which leaves read and write for the owner and nothing for
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    cv::Value document = cv::parseValue(readWhole(path));
    std::vector<std::string> keys;
    for (auto it = document.begin(); it != document.end(); ++it)
        keys.push_back(it.key());
    // The keys are compared as a sequence, so their order in the document matters as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "name", "included", "excluded" }));
    EXPECT_EQ(document["id"], id);
    EXPECT_EQ(document["name"], "New rule group 3");
    EXPECT_EQ(document["included"], cv::Value::array());
    EXPECT_EQ(fieldText("rule-group/name"), "New rule group 3");

    // "New rule group 3" has 16 characters, so this empties the field exactly.
    backspace("rule-group/name", 16);
    typeInto("rule-group/name", "Office net");
    // The closing quote matters: the names stored along the way, such as "Office ne", do not
    // match.
    EXPECT_TRUE(waitUntil([&] { return readWhole(path).find("\"Office net\"") != std::string::npos; })) << readWhole(path);
    // The storage folder is removed at the end of this body, before TearDown, so no write may
    // still be under way.
    EXPECT_FALSE(ruleGroupWritePending(id));
}

// The editor ---------------------------------------------------------------------------------------

TEST_F(RuleGroupPagesTest, TheNameKeepsItsSpacesOnScreenAndAClearedFieldKeepsTheStoredName)
{
    storeGroups({ RuleGroup { kGroupA, "Old", {}, {} } });
    open(ruleGroupLocation(kGroupA));
    clearField("rule-group/name");
    EXPECT_EQ(fieldText("rule-group/name"), "") << "a cleared field stays empty";
    EXPECT_EQ(store->storedGroup(kGroupA)->name, "Old") << "a blank name is not stored";
    int writesBefore = store->writesStarted;
    EXPECT_EQ(writesBefore, 0);

    typeInto("rule-group/name", "Office net");
    EXPECT_EQ(fieldText("rule-group/name"), "Office net");
    EXPECT_EQ(store->storedGroup(kGroupA)->name, "Office net");
    // The seventh key makes "Office ", which trims to the name already stored, yet it still counts
    // as a write: ten keys, ten writes.
    EXPECT_EQ(store->writesStarted, 10) << "one store per keystroke, the space included";

    typeInto("rule-group/name", "  ");
    EXPECT_EQ(fieldText("rule-group/name"), "Office net  ") << "the store never writes back into the field";
    // The two trailing spaces are trimmed in the file and in the published state, while the field
    // goes on showing them.
    EXPECT_EQ(store->storedGroup(kGroupA)->name, "Office net");
    EXPECT_EQ(ruleGroupsState().byId(kGroupA)->name, "Office net");
}

TEST_F(RuleGroupPagesTest, EntriesAreStoredAsTypedWithTheNoteUnderARejectedOne)
{
    storeGroups({ RuleGroup { kGroupA, "Office", { "10.0.0.0/8" }, {} } });
    open(ruleGroupLocation(kGroupA));
    ASSERT_EQ(entryKeys("included").size(), 1u);

    tester.tap("rule-group/included/add");
    tester.settle();
    auto keys = entryKeys("included");
    ASSERT_EQ(keys.size(), 2u);
    // The blank entry lives only in the editor's slot until it has text; storing it would be
    // undone by the normalising anyway.
    EXPECT_EQ(store->storedGroup(kGroupA)->included, (std::vector<std::string> { "10.0.0.0/8" })) << "the blank new entry is not stored";
    tester.tap("rule-group/included/add");
    tester.settle();
    EXPECT_EQ(entryKeys("included").size(), 2u) << "no second blank entry";

    // The key taken before typing still finds the row afterwards, so a row's key does not depend
    // on its text. If it did, the row would be rebuilt and lose the focus at the first character.
    typeInto(keys[1], " printer room");
    GtkWidget* focused = tester.focused();
    EXPECT_EQ(focused, GTK_WIDGET(entry(keys[1]))) << "the field keeps the focus while its note comes";
    ASSERT_TRUE(tester.find(keys[1] + "/error"));
    EXPECT_TRUE(shows("\"printer room\" is not an IP address, a subnet or a domain."));
    EXPECT_EQ(store->storedGroup(kGroupA)->included, (std::vector<std::string> { "10.0.0.0/8", "printer room" }));

    tester.tap("rule-group/excluded/add");
    tester.settle();
    auto excluded = entryKeys("excluded");
    ASSERT_EQ(excluded.size(), 1u);
    typeInto(excluded[0], " 192.168.1.0/24 ");
    EXPECT_FALSE(tester.find(excluded[0] + "/error"));
    RuleGroup stored = *store->storedGroup(kGroupA);
    // The excluded edit is stored as a whole group. If it were built without the included slot's
    // latest text, it would undo the edit made before it.
    EXPECT_EQ(stored.included, (std::vector<std::string> { "10.0.0.0/8", "printer room" })) << "the other list from its slot";
    EXPECT_EQ(stored.excluded, (std::vector<std::string> { "192.168.1.0/24" }));
    EXPECT_EQ(stored.name, "Office");
}

TEST_F(RuleGroupPagesTest, HeldWritesRunOneAtATimeAndTheFileEndsAsTheLastState)
{
    storeGroups({ RuleGroup { kGroupA, "Old", {}, {} } });
    open(ruleGroupLocation(kGroupA));
    backspace("rule-group/name", 3);
    store->holdWrites = true;
    // The backspaces have already caused writes of their own, so the counts below are taken
    // relative to this point.
    int before = store->writesStarted;
    typeInto("rule-group/name", "Home");
    // "H" is running and held. "Ho", "Hom" and "Home" each replace the state that waits behind it.
    EXPECT_EQ(store->writesStarted, before + 1) << "one write of the group at a time";
    ASSERT_EQ(store->pendingWrites.size(), 1u);
    EXPECT_NE(store->pendingWrites[0]->text.find("\"H\""), std::string::npos);

    // The entry edit builds on the name still waiting, not on the stored one.
    tester.tap("rule-group/included/add");
    tester.settle();
    typeInto(entryKeys("included").at(0), "example.com");
    store->completeWrite(0);
    tester.settle();
    // Four keys in the name and eleven in the entry have led to two writes: "H" alone, then "Home"
    // together with "example.com".
    ASSERT_EQ(store->pendingWrites.size(), 1u) << "the newest waiting state is written next, the ones between are dropped";
    EXPECT_EQ(store->writesStarted, before + 2);
    // Typed while the second write is held, so it waits and becomes the third. holdWrites is still
    // on, which is why each write has to be completed by hand.
    typeInto("rule-group/name", "!");
    store->completeWrite(0);
    tester.settle();
    ASSERT_EQ(store->pendingWrites.size(), 1u);
    store->completeWrite(0);
    tester.settle();
    EXPECT_EQ(store->writesStarted, before + 3);
    RuleGroup stored = *store->storedGroup(kGroupA);
    EXPECT_EQ(stored.name, "Home!");
    EXPECT_EQ(stored.included, (std::vector<std::string> { "example.com" }));
    EXPECT_EQ(ruleGroupsState().byId(kGroupA)->name, "Home!");
    EXPECT_EQ(fieldText("rule-group/name"), "Home!");
    // The group counts as pending until the running write is done and nothing waits behind it.
    EXPECT_FALSE(ruleGroupWritePending(kGroupA));
}

TEST_F(RuleGroupPagesTest, AFailingWriteIsOneAlertAndOneWarningPerWrite)
{
    storeGroups({ RuleGroup { kGroupA, "Office", {}, {} } });
    open(ruleGroupLocation(kGroupA));
    store->failWrites = true;
    typeInto("rule-group/name", "X");
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialogMessage(), "Disk full");
    // The warning names the group as it was to be saved, not as it is stored.
    EXPECT_EQ(warningsContaining("Unable to save rule group OfficeX: Disk full"), 1);
    EXPECT_EQ(dialogCount(), 1);

    // Another failure while the alert is open is logged, not shown again.
    gtk_entry_set_text(entry("rule-group/name"), "OfficeY");
    tester.settle();
    EXPECT_EQ(warningsContaining("Unable to save rule group OfficeY: Disk full"), 1);
    EXPECT_EQ(dialogCount(), 1);
    tester.tap("cv-control:OK");
    tester.settle();
    // One tap is enough to leave no dialog, which confirms that the second failure did not queue
    // another alert.
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(store->storedGroup(kGroupA)->name, "Office");
    EXPECT_EQ(fieldText("rule-group/name"), "OfficeY") << "the field keeps what was typed";
}

// Deleting -----------------------------------------------------------------------------------------

TEST_F(RuleGroupPagesTest, DeletingLeavesTheIdInProfilesAndTheEditorNoLongerListsTheGroup)
{
    storeGroups({ RuleGroup { kGroupA, "Streaming", {}, {} }, RuleGroup { kGroupB, "Banking", {}, {} } });
    // The profile gets a fixed id so that its editor can be opened by location, and it refers to
    // both groups.
    Profile profile = Profile::empty("Work").copyWith(cv::Value { { "id", kRuleGroupsProfileId } }).withRuleGroupIds({ kGroupA, kGroupB });
    publishProfilesState(ProfilesState { .profiles = { profile }, .loaded = true });
    // The list is opened beneath the editor, so that leaving the editor after the removal shows
    // it.
    open("/settings/rule-groups");
    open(ruleGroupLocation(kGroupA));
    tester.tap("rule-group/delete");
    tester.settle();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialogMessage(), "Streaming");
    tester.tap("cv-control:Cancel");
    tester.settle();
    EXPECT_EQ(topLocation(), ruleGroupLocation(kGroupA));
    EXPECT_TRUE(store->storedGroup(kGroupA));

    tester.tap("rule-group/delete");
    tester.settle();
    confirmDialog();
    EXPECT_EQ(topLocation(), "/settings/rule-groups") << "the page leaves after the removal";
    EXPECT_FALSE(store->storedGroup(kGroupA));
    EXPECT_FALSE(ruleGroupsState().byId(kGroupA));
    // Deletion does not touch the profiles, so a profile may hold the id of a group that is gone.
    // Code that reads these ids must expect that; the profile editor leaves out the missing group.
    EXPECT_EQ(globalInstance<ProfilesState>()->profiles[0].ruleGroupIds(), (std::vector<std::string> { kGroupA, kGroupB }));

    open(std::string("/profiles/") + kRuleGroupsProfileId);
    EXPECT_FALSE(tester.find(std::string("profile/rule-group/") + kGroupA));
    EXPECT_TRUE(tester.find(std::string("profile/rule-group/") + kGroupB));
}

TEST_F(RuleGroupPagesTest, DeleteWaitsForTheRunningWriteAndDropsTheWaitingOne)
{
    storeGroups({ RuleGroup { kGroupA, "Office", {}, {} } });
    open("/settings/rule-groups");
    open(ruleGroupLocation(kGroupA));
    store->holdWrites = true;
    // "Office1" starts and is held, and "Office12" waits behind it.
    typeInto("rule-group/name", "1");
    typeInto("rule-group/name", "2");
    tester.tap("rule-group/delete");
    tester.settle();
    confirmDialog();
    // If the removal ran first, the held write would finish after it and bring the file back.
    EXPECT_EQ(store->removalsStarted, 0) << "the removal waits for the running write";
    EXPECT_EQ(topLocation(), ruleGroupLocation(kGroupA));
    store->completeWrite(0);
    tester.settle();
    EXPECT_EQ(store->removalsStarted, 1);
    // Writing the waiting "Office12" after the removal would recreate the group, so confirming the
    // deletion discards it.
    EXPECT_EQ(store->writesStarted, 1) << "the waiting state is never written";
    EXPECT_FALSE(store->storedGroup(kGroupA));
    EXPECT_FALSE(ruleGroupsState().byId(kGroupA));
    EXPECT_EQ(topLocation(), "/settings/rule-groups");
}

TEST_F(RuleGroupPagesTest, AFailingDeleteKeepsTheEditorWithItsAlert)
{
    storeGroups({ RuleGroup { kGroupA, "Office", {}, {} } });
    open("/settings/rule-groups");
    open(ruleGroupLocation(kGroupA));
    store->failRemovals = true;
    tester.tap("rule-group/delete");
    tester.settle();
    confirmDialog();
    ASSERT_TRUE(dialogShown());
    // The text tells this alert from the confirmation before it, whose message was the group's
    // name.
    EXPECT_EQ(dialogMessage(), "Permission denied");
    EXPECT_EQ(topLocation(), ruleGroupLocation(kGroupA));
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_TRUE(tester.find("rule-group/name"));
    EXPECT_TRUE(store->storedGroup(kGroupA));
    EXPECT_TRUE(ruleGroupsState().byId(kGroupA));

    // Writes go on after the failed removal.
    typeInto("rule-group/name", "!");
    // Deleting stops the group's waiting writes, so a failed removal has to let new ones through
    // again.
    EXPECT_EQ(store->storedGroup(kGroupA)->name, "Office!");
}
