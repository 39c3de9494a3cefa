// The profile editor in a real window on a navigator: which profile it shows, the save checks and
// the held save, the behaviour and rule group switches, cancel and delete, and the module list
// (drag by the handle, swipe, duplicate ids, the add menu and adding modules).

#include "app/screens/controls/Dialogs.h"
#include "app/screens/profile/ModuleList.h"
#include "app/screens/profile/ProfileEditor.h"
#include "app/screens/tests/support/WidgetTestSupport.h"

#include "app/model/AppGlobals.h"
#include "app/model/DocumentStore.h"
#include "app/model/EngineKeys.h"
#include "app/model/Localization.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/model/RuleGroups.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_core/tests/support/MissingLibrary.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace kestrine;
using namespace cv::ui;
using kestrine::testing::inputWindowOf;

namespace {

// Mounts a router whose profile route builds the editor and whose other pages are simple probes,
// then drives it with taps, keys and synthetic pointer events. The store, the key generator, the
// published profiles and rule groups and the current draft are process-wide, so SetUp fills them
// before the first mount and TearDown clears them once the editor is gone. A test publishes a
// profile or opens a draft, pushes the editor's location and settles after its actions, so that
// spawned tasks and rebuilds are done before it looks. Edits are read back from the draft, and the
// store's write counter tells whether a save got that far.
constexpr const char* kId = "6F1C7E4A-2B3D-4C5E-8F90-A1B2C3D4E5F6";
// A base64 text of 32 bytes, as WireGuard keys are.
constexpr const char* kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPeerKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// Writes wait for release() while `held`.
class HoldingStore final : public MemoryDocumentStore {
public:
    bool held = false;
    int writes = 0;
    cv::Task<void> write(std::string key, cv::Bytes bytes) override
    {
        // Counted before the wait, so a held write already shows in the counter while nothing has
        // reached the memory store.
        ++writes;
        if (held) {
            cv::Completer<void> gate;
            // release() completes the stored copy while this coroutine awaits the local one, so
            // both copies must share one completion.
            m_gates.push_back(gate);
            co_await gate.task();
        }
        cv::Task<void> writing = MemoryDocumentStore::write(std::move(key), std::move(bytes));
        co_await writing;
    }
    void release()
    {
        // Cleared before the gates open, so a write started by a resumed task does not wait at a
        // new gate.
        held = false;
        // The list is moved out first. A resumed write may call write() again, and that must not
        // change the vector being walked.
        for (auto& gate : std::exchange(m_gates, {}))
            gate.complete();
    }

private:
    std::vector<cv::Completer<void>> m_gates;
};

class FakeKeys final : public WireGuardKeys {
public:
    bool fail = false;
    cv::Task<std::string> generatePrivateKey() override
    {
        // The co_return below makes this a coroutine, so the error travels through the returned
        // task and reaches whoever awaits it.
        if (fail)
            throw cv::FormatError("Lumetra could not parse this configuration");
        co_return std::string(kKey);
    }
    // The argument is ignored: the answer is the same for every private key, so a test must not
    // expect the two keys to match.
    cv::Task<std::string> derivePublicKey(std::string) override { co_return std::string(kPeerKey); }
};

// A page that shows its location.
class RecordingLocationProbe final : public StatelessView {
public:
    // The vector is borrowed, not owned, and must outlive the pages built with it; the fixture
    // holds it for that reason.
    RecordingLocationProbe(std::string location, std::vector<std::string>* shown) : m_location(std::move(location)), m_shown(shown) { }
    ViewRef build(ViewContext&) const override
    {
        // Recorded on each build, so a page that is rebuilt adds its location again.
        m_shown->push_back(m_location);
        return makeView<LabelView>("page " + m_location, LabelStyle {}, ViewKey("probe:" + m_location));
    }

private:
    std::string m_location;
    std::vector<std::string>* m_shown;
};

// Builds one module as it stands in a profile document. The id goes into a copy of `extra` and
// replaces an id already there. entry("DNS", "D") gives {"type": "DNS", "value": {"id": "D"}}.
cv::Value entry(const std::string& type, const std::string& id, cv::Value extra = cv::Value::object())
{
    cv::Value value = extra;
    value["id"] = id;
    return cv::Value { { "type", type }, { "value", value } };
}

// Builds a whole profile document, with the named keys written over those in `extra`. The id is
// kId for all of them, so two profiles made here stand for the same stored one. `active` is taken
// as given and not matched against the modules.
Profile profileOf(std::string name, std::vector<cv::Value> modules, std::vector<std::string> active, cv::Value extra = cv::Value::object())
{
    cv::Value document = extra;
    document["version"] = 1;
    document["id"] = kId;
    document["name"] = name;
    document["modules"] = modules;
    document["activeModulesIds"] = active;
    return Profile(document);
}

// Given to entry() as `extra`. With a key, an address and a peer filled in, the module is past the
// "Please finish the configuration" check, so a save can fail for another reason, such as a second
// active tunnel.
const cv::Value kWireGuardConfigured = cv::Value { { "configuration",
    cv::Value { { "interface", cv::Value { { "privateKey", kKey }, { "addresses", cv::Value::array({ "10.8.0.2/32" }) } } },
        { "peers", cv::Value::array({ cv::Value { { "publicKey", kPeerKey }, { "endpoint", "198.51.100.1:51820" }, { "allowedIPs", cv::Value::array({ "0.0.0.0/0" }) } } }) } } } };
const cv::Value kOpenVpnConfigured = cv::Value { { "configuration", cv::Value { { "remotes", cv::Value::array({ "vpn.example:1194" }) } } } };
// The one server is plain words and no IP address, which is what makes the module fail its own
// check on Save.
const cv::Value kDnsFailing = cv::Value { { "protocolType", cv::Value { { "type", "cleartext" } } }, { "servers", cv::Value::array({ "not an address" }) } };

std::vector<std::string> moduleIds(const Profile& profile)
{
    std::vector<std::string> ids;
    for (const auto& module : profile.modules())
        ids.push_back(module.id());
    return ids;
}

// Gives each gesture a start time one second after the one before, the first at 901000. The
// longest gesture here lasts 330 ms, so times never run backwards between gestures and two presses
// are too far apart to count as a double click.
guint32 nextEventTime()
{
    static guint32 time = 900000;
    return time += 1000;
}

// A vertical drag on a widget with an input window of its own, from its middle by dy.
void dragVertically(ViewTester& tester, GtkWidget* widget, double dy, int steps = 8)
{
    GdkWindow* window = inputWindowOf(widget);
    ASSERT_TRUE(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    // Event positions are relative to the input window, so half the widget's size is its middle
    // wherever the row stands in the list.
    double x = gtk_widget_get_allocated_width(widget) / 2.0;
    double y = gtk_widget_get_allocated_height(widget) / 2.0;
    guint32 time = nextEventTime();
    auto send = [&](GdkEventType type, double at, guint32 when) {
        GdkEvent* event = gdk_event_new(type);
        if (type == GDK_MOTION_NOTIFY) {
            // gdk_event_free drops the event's window reference, so each event must take one of
            // its own; without it the widget would lose its window early.
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.send_event = TRUE;
            event->motion.time = when;
            event->motion.x = x;
            event->motion.y = at;
            event->motion.state = GDK_BUTTON1_MASK;
        } else {
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = when;
            event->button.x = x;
            event->button.y = at;
            event->button.button = 1;
            // GDK reports the state as it was just before the event: no button is down at the
            // press, while button 1 is still down at the release.
            event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        }
        // A synthetic event has no device until one is set, and GTK needs it to follow the pointer
        // through grabs and gestures.
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
        // Handlers and layout run between two events, so each motion meets the list as the
        // previous one left it.
        tester.pump();
    };
    send(GDK_BUTTON_PRESS, y, time);
    // The way is split evenly. With dy = -80 and 8 steps the motions lie at y - 10, y - 20 and so
    // on to y - 80, 20 ms apart, and the release follows at the last place after 180 ms. Small
    // steps let the drag begin and pass its neighbours one at a time, where a single jump might
    // not.
    for (int i = 1; i <= steps; ++i)
        send(GDK_MOTION_NOTIFY, y + dy * i / steps, time + guint32(20 * i));
    send(GDK_BUTTON_RELEASE, y + dy, time + guint32(20 * steps + 20));
}

// Gives each test a fresh store, key generator, router and window, with "/" as the bottom page.
// The helpers act on the window or read the draft, and those that act settle before they return.
class ProfileEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected titles and messages are in English, so the locale is settled before a
        // widget is built.
        resolveAppLocale();
        setDocumentStore(store);
        editorBindings().keys = keys;
        setProfileRemoverForTesting({});
        resetProfileDraft();
        // Loaded but empty: an id that is not in the list is then unknown. With `loaded` false the
        // editor would show its ring and wait.
        publishProfilesState(ProfilesState { .loaded = true });
        publishRuleGroups(RuleGroupsState { .loaded = true });
        // One builder serves the pages whose content does not matter. It captures the fixture, so
        // the router must not build pages after the fixture has gone.
        RoutePageBuilder probe = [this](const RouteState& state) {
            return RoutePage { state.pageKey, makeView<RecordingLocationProbe>(state.location.text(), &shown), PageTransition::none() };
        };
        // The editor's own route is the only one with real content. The dialog route lets alerts
        // and confirmations lie on the same navigator as pages, which is why topLocation() has to
        // pass over them.
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = {
                Route { .path = "/", .builder = probe },
                Route { .path = "/profiles/:id", .builder = [](const RouteState& state) {
                           return RoutePage { state.pageKey, profileEditor(state.pathParameters->at("id")), PageTransition::none() };
                       } },
                Route { .path = "/profiles/:id/modules/:moduleId", .builder = probe },
                Route { .path = "/settings/rule-groups", .builder = probe },
                dialogRoute(),
            },
            .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("error"), PageTransition::none() }; },
        });
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
    }
    void TearDown() override
    {
        // Opens the gates first, so a save still waiting in a failed test can end while its page
        // and store exist.
        store->release();
        // Replacing the navigator takes the editor down before the keys and the store it uses are
        // removed below.
        tester.mount(makeView<LabelView>("done"));
        tester.settle();
        setProfileRemoverForTesting({});
        editorBindings().keys.reset();
        setDocumentStore(nullptr);
        clearModuleEditorCaches();
        appGlobals().resetForTesting();
    }

    // Replaces the whole published list, so afterwards this profile is the only stored one.
    void storeProfile(const Profile& profile) { publishProfilesState(ProfilesState { .profiles = { profile }, .loaded = true }); }

    // The stored profile's editor, opened on top of "/".
    void openEditor(const Profile& profile, bool stored = true)
    {
        // A stored profile is left for the editor to turn into a draft when it opens. With
        // `stored` false the draft is made here and the published list stays as it was.
        if (stored)
            storeProfile(profile);
        else
            openProfileDraft(profile);
        // Spawned and not awaited, because the test has to go on while the page is open.
        cv::spawn(router->pushAny(std::string("/profiles/") + profile.id()));
        tester.settle();
        // A failed ASSERT returns from this helper alone; the test that called it still runs on.
        ASSERT_TRUE(tester.find("profile/save")) << "the editor is shown";
    }

    Profile draftProfile() const
    {
        // Asks for the current instance on each call, so a caller sees the latest edit. With no
        // draft the expectation fails and an empty profile is returned, which lets the remaining
        // checks run without reading an absent value.
        auto draft = globalInstance<ProfileDraft>();
        EXPECT_TRUE(draft->profile);
        return draft->profile ? *draft->profile : Profile::empty("");
    }

    bool dialogShown() const { return tester.find("dialog") != nullptr; }
    // Read from the accessible name, so the tests check the title that a screen reader gets.
    // Without a dialog it is empty, and a comparison fails with a readable message instead of
    // stopping in the lookup.
    std::string dialogTitle() const { return dialogShown() ? atk_object_get_name(tester.atk("dialog")) : ""; }
    std::string dialogMessage() const { return tester.find("dialog/message") ? atk_object_get_name(tester.atk("dialog/message")) : ""; }
    // The location of the top page (pushes are not reported as the router's location).
    std::string topLocation() const
    {
        // Goes from the top page down and passes over dialogs, so with an alert open the page
        // beneath it is reported. The answer is empty when there is no page but dialogs.
        for (auto it = router->pages().rbegin(); it != router->pages().rend(); ++it)
            if (!it->page.dialog)
                return it->state.location.text();
        return "";
    }
    // Flips a GtkSwitch as a click would.
    void flip(const std::string& key)
    {
        GtkWidget* widget = tester.require(key);
        ASSERT_TRUE(GTK_IS_SWITCH(widget));
        gtk_switch_set_active(GTK_SWITCH(widget), !gtk_switch_get_active(GTK_SWITCH(widget)));
        tester.settle();
    }
    void typeIntoName(const std::string& text)
    {
        // The keyed widget may be a wrapper, so its children are searched until an entry turns up.
        // If there is none, the focus stays where it was and the text goes there.
        std::vector<GtkWidget*> stack { tester.require("profile/name") };
        while (!stack.empty()) {
            GtkWidget* w = stack.back();
            stack.pop_back();
            if (GTK_IS_ENTRY(w)) {
                gtk_widget_grab_focus(w);
                // Focusing an entry selects its text, and typing would then replace it. Moving the
                // caret to the end clears the selection, so typing "X" into "Work" gives "WorkX".
                gtk_editable_set_position(GTK_EDITABLE(w), -1);
                break;
            }
            if (GTK_IS_CONTAINER(w)) {
                GList* children = gtk_container_get_children(GTK_CONTAINER(w));
                for (GList* it = children; it; it = it->next)
                    stack.push_back(GTK_WIDGET(it->data));
                // Frees the list alone; the widgets in it still belong to their container.
                g_list_free(children);
            }
        }
        // With an empty text just the focus moves, which is what a test needs before it sends
        // Return to the name field.
        tester.typeText(text);
        tester.settle();
    }
    // The open add menu's item of the type, or nullptr.
    GtkWidget* menuItem(const std::string& name)
    {
        // The open menu is found through data kept on the anchor, not through the window's widget
        // tree. No data means that no menu is open.
        auto* menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(tester.require("profile/add-module/anchor")), "cv-add-module-menu"));
        if (!menu)
            return nullptr;
        std::vector<GtkWidget*> stack { menu };
        while (!stack.empty()) {
            GtkWidget* w = stack.back();
            stack.pop_back();
            // An unnamed widget answers with its type name, never null, so the comparison is valid
            // for every widget on the way.
            if (name == gtk_widget_get_name(w))
                return w;
            if (GTK_IS_CONTAINER(w)) {
                GList* children = gtk_container_get_children(GTK_CONTAINER(w));
                for (GList* it = children; it; it = it->next)
                    stack.push_back(GTK_WIDGET(it->data));
                g_list_free(children);
            }
        }
        return nullptr;
    }
    void chooseToAdd(const std::string& type)
    {
        // The menu exists only after this tap has settled, so its items cannot be looked up
        // earlier.
        tester.tap("views.profile.rows.add_module");
        tester.settle();
        GtkWidget* item = menuItem("profile/add-module/" + type);
        ASSERT_TRUE(item) << type;
        // Emits the button's signal directly, so the choice does not depend on a pointer event
        // reaching the popup.
        gtk_button_clicked(GTK_BUTTON(item));
        tester.settle();
    }
    void save()
    {
        tester.tap("profile/save");
        tester.settle();
    }

    std::shared_ptr<HoldingStore> store = std::make_shared<HoldingStore>();
    std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
    std::vector<std::string> shown;
    std::shared_ptr<CVRouter> router;
    // Declared last and so destroyed first, while the router and the vector that its pages refer
    // to still exist.
    ViewTester tester { { 700, 900 } };
};

} // namespace

// Which profile is shown -------------------------------------------------------------------------

TEST_F(ProfileEditorTest, ADirectEntryWhileLoadingShowsTheRingThenTheStoredProfileAsADraft)
{
    Profile stored = profileOf("Work", { entry("DNS", "D") }, { "D" });
    // The push comes before the profiles are loaded, as when the app is started straight at a
    // profile's location.
    publishProfilesState(ProfilesState { .loaded = false });
    cv::spawn(router->pushAny(std::string("/profiles/") + kId));
    tester.settle();
    EXPECT_TRUE(tester.find("profile/loading"));
    EXPECT_FALSE(tester.find("profile/save"));
    EXPECT_FALSE(globalInstance<ProfileDraft>()->profile);

    storeProfile(stored);
    tester.settle();
    EXPECT_FALSE(tester.find("profile/loading"));
    ASSERT_TRUE(tester.find("profile/save"));
    auto draft = globalInstance<ProfileDraft>();
    ASSERT_TRUE(draft->profile);
    // The draft may share the stored document or hold an equal copy; both mean that opening
    // changed nothing.
    EXPECT_TRUE(draft->profile->isSameDocument(stored) || valuesDeepEqual(draft->profile->json(), stored.json()));
    EXPECT_FALSE(draft->isNew);
    // Rebuilds register nothing new.
    tester.settle();
    // Compares the instance and not its content, so registering an equal draft a second time would
    // fail here.
    EXPECT_EQ(globalInstance<ProfileDraft>(), draft);
    EXPECT_TRUE(tester.find("views.profile.rows.delete_profile"));
}

TEST_F(ProfileEditorTest, AnUnknownIdShowsNoContentAndRegistersNoDraft)
{
    // Taken before the push, so the check at the end can tell a newly registered draft from the
    // one that was there.
    auto before = globalInstance<ProfileDraft>();
    cv::spawn(router->pushAny("/profiles/0A0A0A0A-0000-4000-8000-000000000000"));
    tester.settle();
    EXPECT_FALSE(tester.find("profile/save"));
    auto texts = [&] {
        std::vector<std::string> found;
        std::vector<GtkWidget*> stack { GTK_WIDGET(tester.window()) };
        while (!stack.empty()) {
            GtkWidget* w = stack.back();
            stack.pop_back();
            // Mapped labels only: a text that exists in the tree but is not on screen does not
            // count as shown.
            if (GTK_IS_LABEL(w) && gtk_widget_get_mapped(w))
                found.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
            if (GTK_IS_CONTAINER(w)) {
                GList* children = gtk_container_get_children(GTK_CONTAINER(w));
                for (GList* it = children; it; it = it->next)
                    stack.push_back(GTK_WIDGET(it->data));
                g_list_free(children);
            }
        }
        return found;
    }();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "No content"), texts.end());
    tester.settle();
    EXPECT_EQ(globalInstance<ProfileDraft>(), before) << "no draft was registered";
}

TEST_F(ProfileEditorTest, ANewProfileHasNoDeleteRow)
{
    // The list stays empty, so the new profile is known from its draft alone and there is nothing
    // stored to delete.
    publishProfilesState(ProfilesState { .loaded = true });
    Profile fresh = startNewProfileDraft("New");
    cv::spawn(router->pushAny("/profiles/" + fresh.id()));
    tester.settle();
    ASSERT_TRUE(tester.find("profile/save"));
    EXPECT_FALSE(tester.find("views.profile.rows.delete_profile"));
    EXPECT_TRUE(tester.find("profile/id"));
}

// The leading Cancel shows its whole label in every language, "Abbrechen" and "Отменить" included.
TEST_F(ProfileEditorTest, TheLeadingCancelFitsItsAreaInEveryLanguage)
{
    // Puts English back when the test is left, also by an exception or an early return, so the
    // tests after it do not meet another language.
    struct Restore {
        ~Restore() { resolveAppLocale(std::vector<std::string> { "en_US.UTF-8" }); }
    } restore;
    for (const char* locale : { "de_DE.UTF-8", "ru_RU.UTF-8", "el_GR.UTF-8", "en_US.UTF-8" }) {
        SCOPED_TRACE(locale);
        // Set before the page is pushed, so the editor is built with this language's label and
        // measured with its width.
        resolveAppLocale(std::vector<std::string> { locale });
        publishProfilesState(ProfilesState { .loaded = true });
        Profile fresh = startNewProfileDraft("New");
        cv::spawn(router->pushAny("/profiles/" + fresh.id()));
        tester.settle();
        GtkWidget* cancel = tester.require("profile/cancel");
        EXPECT_TRUE(showsWholeText(cancel)) << localize("global.actions.cancel") << " is cut";
        // Returns to "/" so that the next language gets a newly built editor and not a second one
        // on top.
        router->pop();
        tester.settle();
    }
}

// Save -------------------------------------------------------------------------------------------

TEST_F(ProfileEditorTest, SaveShowsTheFirstProblemMarksItsModulesAndStoresNothing)
{
    struct Case {
        const char* what;
        Profile profile;
        std::string title;
        std::string message;
        std::set<std::string> marked;
    };
    // A problem inside a module is titled with the module's type, and one of the whole profile
    // with the profile's name. The first case has both an empty name and a bad server, and expects
    // just the server's message. In the third both tunnels are complete, so nothing but their
    // clash is left to report.
    const Case cases[] = {
        { "an empty name and a failing DNS module: the module first", profileOf("", { entry("DNS", "D", kDnsFailing) }, { "D" }), "DNS",
            "Servers must be IP addresses.", { "D" } },
        { "an inactive failing module still blocks", profileOf("Work", { entry("IP", "I"), entry("DNS", "D", kDnsFailing) }, { "I" }), "DNS",
            "Servers must be IP addresses.", { "D" } },
        { "two active tunnel modules",
            profileOf("Work", { entry("OpenVPN", "O", kOpenVpnConfigured), entry("WireGuard", "W", kWireGuardConfigured) }, { "O", "W" }), "Work",
            "Some active modules are incompatible, try to only activate one of them.", { "O", "W" } },
        { "an incomplete WireGuard module", profileOf("Work", { entry("WireGuard", "W") }, { "W" }), "Work",
            "Please finish the configuration of the WireGuard module.", { "W" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openEditor(c.profile);
        save();
        ASSERT_TRUE(dialogShown());
        EXPECT_EQ(dialogTitle(), c.title);
        EXPECT_EQ(dialogMessage(), c.message);
        tester.tap("cv-control:OK");
        tester.settle();
        for (const auto& module : c.profile.modules())
            EXPECT_EQ(tester.find("module/" + module.id() + "/warning") != nullptr, c.marked.count(module.id()) > 0) << module.id();
        EXPECT_EQ(store->writes, 0);
        EXPECT_TRUE(tester.find("profile/save")) << "the editor stays";
        // Leaves the editor, so the next case opens on "/" with a draft of its own.
        tester.sendKey(GDK_KEY_Escape);
        tester.settle();
        // Ids such as D and W come back in later cases, and the caches must not carry one case's
        // state into the next.
        clearModuleEditorCaches();
    }
}

// Without liburiparser a DoH URL cannot be checked: Save shows the field and the library's sentence
// in the module's alert, marks the module and stores nothing; nothing is left uncaught.
TEST_F(ProfileEditorTest, WithoutTheUriLibrarySaveShowsTheFieldAndTheLibrarysSentence)
{
    // Holds the missing library's name in the child process and nothing in a normal run, where the
    // library can be loaded and this failure cannot occur.
    auto missing = cv::testing::missingLibraryInChild();
    if (!missing)
        GTEST_SKIP() << "runs in the child of ProfileEditorTest.SaveWithoutTheUriLibraryIsRunInAChild";
    // The URL is well formed, so the alert can come only from the checker being unavailable.
    const cv::Value doh = cv::Value::parse(R"({"protocolType": {"type": "https", "url": "https://1.1.1.1/dns-query"}, "servers": []})");
    openEditor(profileOf("Work", { entry("DNS", "D", doh) }, { "D" }));
    save();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialogTitle(), "DNS");
    // Only the start is compared. What follows is the dynamic loader's own text, which differs
    // between systems.
    EXPECT_EQ(dialogMessage().rfind("DoH URL: " + *missing + " cannot be loaded: ", 0), 0u) << dialogMessage();
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_TRUE(tester.find("module/D/warning"));
    EXPECT_EQ(store->writes, 0);
    EXPECT_TRUE(tester.find("profile/save")) << "the editor stays";
}

TEST_F(ProfileEditorTest, SaveWithoutTheUriLibraryIsRunInAChild)
{
    if (cv::testing::missingLibraryInChild())
        GTEST_SKIP();
    // The filter matches the test above and not this one, whose name begins with "Save", so the
    // child does not start a child of its own.
    auto child = cv::testing::runWithoutLibrary("liburiparser.so.1", "ProfileEditorTest.WithoutTheUriLibrary*");
    EXPECT_EQ(child.status, 0) << child.output;
    // A skipped test also ends with status 0, so the count of passed tests is what proves that the
    // check really ran.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("Uncaught"), std::string::npos) << child.output;
}

TEST_F(ProfileEditorTest, TheProfileCheckedIsTheDraftAtSaveTimeNotTheOneBuilt)
{
    for (bool enter : { false, true }) {
        SCOPED_TRACE(enter ? "Enter in the name" : "Ctrl+S");
        // Overwrites what the first pass stored; otherwise the second could read "Named late"
        // without having saved. put() does not go through write(), so the count of 2 at the end is
        // one save for each pass.
        store->put(std::string("profiles/") + kId + ".json", "{}");
        // The name starts empty, which Save would refuse, so a check of the profile that was last
        // built would raise an alert.
        openEditor(profileOf("", { entry("IP", "I") }, { "I" }));
        if (enter)
            typeIntoName("");
        // Named after the last build: the named profile is what is checked and stored.
        updateProfileDraft([](const Profile& p) { return p.copyWith(cv::Value { { "name", "Named late" } }); });
        if (enter)
            tester.sendKey(GDK_KEY_Return);
        else
            tester.sendKey(GDK_KEY_s, GDK_CONTROL_MASK);
        tester.settle();
        EXPECT_FALSE(dialogShown()) << dialogMessage();
        EXPECT_EQ(Profile(cv::Value::parse(store->text(std::string("profiles/") + kId + ".json"))).name(), "Named late");
        EXPECT_EQ(topLocation(), "/");
        EXPECT_FALSE(globalInstance<ProfileDraft>()->profile) << "the draft is reset";
    }
    EXPECT_EQ(store->writes, 2);
}

TEST_F(ProfileEditorTest, SaveIsIgnoredWhileBusyAndOneSavePopsOnePage)
{
    // Gives the editor a page other than "/" to return to. If two saves each popped a page, the
    // top would be "/" in place of this one.
    cv::spawn(router->pushAny("/settings/rule-groups"));
    tester.settle();
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    // Keeps the first save unfinished at its gate, so the keys below all arrive while the editor
    // is busy.
    store->held = true;
    tester.sendKey(GDK_KEY_s, GDK_CONTROL_MASK);
    tester.settle();
    EXPECT_TRUE(tester.find("profile/saving")) << "the ring replaces Save";
    EXPECT_FALSE(tester.find("profile/save"));
    // Three ways to save are tried during the wait: both shortcuts again and Return in the name
    // field. If one got through, the write counter would be 2 at once, since it counts held writes
    // too.
    tester.sendKey(GDK_KEY_s, GDK_CONTROL_MASK);
    tester.sendKey(GDK_KEY_s, GDK_SUPER_MASK);
    typeIntoName("");
    tester.sendKey(GDK_KEY_Return);
    tester.settle();
    store->release();
    tester.settle();
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(topLocation(), "/settings/rule-groups") << "exactly one page was popped";
    // What remains is "/" and the rule group page; the editor is gone and nothing else with it.
    EXPECT_EQ(router->pages().size(), 2u);
}

TEST_F(ProfileEditorTest, AFailedWriteShowsItsAlertAndKeepsTheDraft)
{
    class FailingStore final : public MemoryDocumentStore {
    public:
        cv::Task<void> write(std::string, cv::Bytes) override
        {
            throw cv::FormatError("Disk full");
            // Makes the function a coroutine, so the error arrives through the awaited task as a
            // failing write's would, and not from the call itself.
            co_return;
        }
    };
    // Takes the place of the fixture's store for this test; TearDown clears the global whichever
    // store is set.
    setDocumentStore(std::make_shared<FailingStore>());
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    // An edit that exists in the draft and nowhere else, so the last check can tell a kept draft
    // from one built again from the stored profile.
    updateProfileDraft([](const Profile& p) { return p.copyWith(cv::Value { { "name", "Edited" } }); });
    tester.settle();
    save();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialogMessage(), "Disk full");
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_TRUE(tester.find("profile/save")) << "busy ends and the page stays";
    EXPECT_EQ(draftProfile().name(), "Edited");
}

// Sections ----------------------------------------------------------------------------------------

TEST_F(ProfileEditorTest, BehaviourSwitchesWriteBothKeysOnAProfileWithoutBehaviour)
{
    // The document has no "behavior" key, so the first switch has to create the object, and the
    // setting that was not touched must be written out as well.
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    tester.tap("profile/enforce-tunnel");
    tester.settle();
    const cv::Value& behavior = draftProfile().json().at("behavior");
    EXPECT_EQ(behavior.at("disconnectsOnSleep"), false);
    EXPECT_EQ(behavior.at("includesAllNetworks"), true);

    // The switch says the opposite of the key it writes: it starts on, since nothing disconnects
    // on sleep, and turning it off stores true. The key set by the first tap must outlast this
    // write.
    tester.tap("profile/keep-alive-on-sleep");
    tester.settle();
    EXPECT_TRUE(draftProfile().disconnectsOnSleep()) << "keep alive off = disconnects on sleep";
    EXPECT_TRUE(draftProfile().includesAllNetworks());
}

TEST_F(ProfileEditorTest, RuleGroupsAreSortedToggleAndTheLastOneOffLeavesNoUserInfo)
{
    // Given out of order and in mixed case. Plain byte order would put "banking" last, after
    // "Streaming", because capitals come first; the expected order ignores case.
    publishRuleGroups(RuleGroupsState { .groups = { RuleGroup { "B0000000-0000-4000-8000-000000000002", "banking", { "a", "b" }, { "c" } },
                                            RuleGroup { "B0000000-0000-4000-8000-000000000001", "Streaming", {}, {} },
                                            RuleGroup { "B0000000-0000-4000-8000-000000000003", "Apps", {}, {} } },
        .loaded = true });
    std::vector<std::string> names;
    for (const auto& group : sortedRuleGroups(ruleGroupsState()))
        names.push_back(group.name);
    EXPECT_EQ(names, (std::vector<std::string> { "Apps", "banking", "Streaming" }));

    Profile profile = profileOf("Work", { entry("IP", "I") }, { "I" }).withRuleGroupIds({ "B0000000-0000-4000-8000-000000000001" });
    openEditor(profile);
    EXPECT_TRUE(tester.find("profile/rule-group/B0000000-0000-4000-8000-000000000002"));
    tester.tap("profile/rule-group/B0000000-0000-4000-8000-000000000002");
    tester.settle();
    EXPECT_EQ(draftProfile().ruleGroupIds(), (std::vector<std::string> { "B0000000-0000-4000-8000-000000000001", "B0000000-0000-4000-8000-000000000002" }));
    // Both groups are now on, so these two taps empty the list. The whole "userInfo" key must then
    // go, since an empty list left behind would make the profile differ from one that never had
    // groups.
    tester.tap("profile/rule-group/B0000000-0000-4000-8000-000000000001");
    tester.tap("profile/rule-group/B0000000-0000-4000-8000-000000000002");
    tester.settle();
    EXPECT_FALSE(draftProfile().json().contains("userInfo"));

    tester.tap("profile/manage-rule-groups");
    tester.settle();
    EXPECT_EQ(topLocation(), "/settings/rule-groups");
}

// Leaving ----------------------------------------------------------------------------------------

TEST_F(ProfileEditorTest, ChangesSurviveAModulePageAndEscapeThrowsThemAway)
{
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    typeIntoName("X");
    EXPECT_EQ(draftProfile().name(), "WorkX");
    tester.tap("module/I/open");
    tester.settle();
    EXPECT_EQ(topLocation(), std::string("/profiles/") + kId + "/modules/I");
    // Takes away the module page alone. The editor stays on the navigator beneath it, and the
    // draft belongs to the editor's stay and not to the page on top.
    router->pop();
    tester.settle();
    EXPECT_EQ(draftProfile().name(), "WorkX") << "a module page's pop keeps the draft";

    // Escape on the editor itself is a cancel: the draft goes with the page, and the counter shows
    // that "WorkX" was not written.
    tester.sendKey(GDK_KEY_Escape);
    tester.settle();
    EXPECT_EQ(topLocation(), "/");
    EXPECT_FALSE(globalInstance<ProfileDraft>()->profile);
    EXPECT_EQ(store->writes, 0);
}

TEST_F(ProfileEditorTest, APopOfTheEditorResetsTheDraftOnce)
{
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    // Popped through the router and not by Cancel or Save, so the reset has to be tied to the page
    // leaving and not to a button.
    router->pop();
    tester.settle();
    EXPECT_FALSE(globalInstance<ProfileDraft>()->profile);
}

TEST_F(ProfileEditorTest, DeleteOnlyAfterConfirmationAndAFailingDeleteKeepsTheEditor)
{
    std::vector<std::string> removed;
    bool failing = false;
    setProfileRemoverForTesting([&](std::string id) -> cv::Task<void> {
        // Recorded before the failure below, so a refused delete still counts as an attempt and
        // the total reaches 2 in the end.
        removed.push_back(id);
        // This lambda is no coroutine, as its own body has no co_return, so the error leaves the
        // call directly before there is a task. The editor has to catch it there too.
        if (failing)
            throw cv::StateError("The file is busy");
        // Publishes a list without the profile while the editor is still open, so the page must
        // cope with its profile vanishing before it is popped.
        publishProfilesState(ProfilesState { .loaded = true });
        return []() -> cv::Task<void> { co_return; }();
    });
    Profile profile = profileOf("Work", { entry("IP", "I") }, { "I" });
    openEditor(profile);

    tester.tap("views.profile.rows.delete_profile");
    tester.settle();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialogMessage(), "Work");
    // Refusing the confirmation must not reach the remover at all, which the empty list shows.
    tester.tap("cv-control:Cancel");
    tester.settle();
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(tester.find("profile/save"));

    failing = true;
    tester.tap("views.profile.rows.delete_profile");
    tester.settle();
    tester.tap("cv-control:Delete");
    tester.settle();
    ASSERT_EQ(removed.size(), 1u);
    ASSERT_TRUE(dialogShown());
    // A StateError's text carries the prefix "Bad state: ", unlike the FormatError in the failed
    // write test, whose message appears as it was given.
    EXPECT_EQ(dialogMessage(), "Bad state: The file is busy");
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_TRUE(tester.find("profile/save")) << "the editor stays after a failed delete";

    failing = false;
    tester.tap("views.profile.rows.delete_profile");
    tester.settle();
    tester.tap("cv-control:Delete");
    tester.settle();
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(topLocation(), "/");
    EXPECT_FALSE(globalInstance<ProfileDraft>()->profile);
}

// The module list ---------------------------------------------------------------------------------

TEST_F(ProfileEditorTest, DraggingTheLastHandleToTheTopReordersModulesAndActiveIds)
{
    openEditor(profileOf("Work", { entry("DNS", "M1"), entry("IP", "M2"), entry("OnDemand", "M3") }, { "M1", "M2", "M3" }));
    GtkWidget* handle = tester.require("module/M3/handle");
    GdkRectangle first = tester.allocation("module/M1");
    GdkRectangle last = tester.allocation("module/M3");
    // The distance runs from the last row's top to the first row's, plus 4 pixels so that the
    // dragged row ends above it. With tops at 100 and 220 that is 100 - 220 - 4 = -124.
    dragVertically(tester, handle, double(first.y - last.y) - 4);
    tester.settle();
    Profile profile = draftProfile();
    EXPECT_EQ(moduleIds(profile), (std::vector<std::string> { "M3", "M1", "M2" }));
    // The active ids follow the new module order; they are not left in the order in which they
    // were stored.
    EXPECT_EQ(profile.activeModulesIds().ids(), (std::vector<std::string> { "M3", "M1", "M2" }));
    EXPECT_EQ(topLocation(), std::string("/profiles/") + kId) << "a drag is no tap";
}

TEST_F(ProfileEditorTest, ASwipeRemovesTheModuleAndItsActiveId)
{
    openEditor(profileOf("Work", { entry("DNS", "M1"), entry("IP", "M2") }, { "M1", "M2" }));
    GtkWidget* row = tester.require("module/M1/swipe");
    GdkWindow* window = inputWindowOf(row);
    ASSERT_TRUE(window);
    int width = gtk_widget_get_allocated_width(row);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    guint32 time = nextEventTime();
    // Like the vertical drag, but with the height fixed at the row's middle and x given by the
    // caller.
    auto send = [&](GdkEventType type, double x, guint32 when) {
        GdkEvent* event = gdk_event_new(type);
        double y = gtk_widget_get_allocated_height(row) / 2.0;
        if (type == GDK_MOTION_NOTIFY) {
            event->motion = GdkEventMotion {};
            // Assigning an empty struct clears the type that gdk_event_new had set, so it has to
            // be written again before the event is sent.
            event->motion.type = type;
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.send_event = TRUE;
            event->motion.time = when;
            event->motion.x = x;
            event->motion.y = y;
            event->motion.state = GDK_BUTTON1_MASK;
        } else {
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = when;
            event->button.x = x;
            event->button.y = y;
            event->button.button = 1;
        }
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
        tester.pump();
    };
    // Begins 20 pixels inside the right edge and goes left by 70 percent of the width in ten
    // steps, 30 ms apart. At a width of 600 each step is 42 pixels, from 580 to 160, and the
    // release follows there at 330 ms.
    send(GDK_BUTTON_PRESS, width - 20, time);
    for (int i = 1; i <= 10; ++i)
        send(GDK_MOTION_NOTIFY, width - 20 - 0.07 * width * i, time + 30 * i);
    send(GDK_BUTTON_RELEASE, width - 20 - 0.7 * width, time + 330);
    // Another 600 ms of the tester's time pass before the draft is read, so what is checked is the
    // settled result and not the row halfway through its swipe.
    tester.advance(std::chrono::milliseconds(250));
    tester.advance(std::chrono::milliseconds(350));
    tester.settle();
    EXPECT_FALSE(dialogShown()) << "no confirmation";
    Profile profile = draftProfile();
    EXPECT_EQ(moduleIds(profile), (std::vector<std::string> { "M2" }));
    EXPECT_EQ(profile.activeModulesIds().ids(), (std::vector<std::string> { "M2" }));
}

TEST_F(ProfileEditorTest, TwoModulesWithOneIdRenderAndTheirSwitchesWork)
{
    // Widget keys must be unique among siblings, so the second module with the same id gets "#1"
    // added while the first keeps the plain key.
    openEditor(profileOf("Work", { entry("DNS", "SAME"), entry("IP", "SAME") }, { "SAME" }));
    EXPECT_TRUE(tester.find("module/SAME"));
    EXPECT_TRUE(tester.find("module/SAME#1"));
    // Activation is stored by id, so the two modules share one entry. Switching the first off
    // removes "SAME" from the active ids, and the second is inactive with it.
    flip("module/SAME/switch");
    EXPECT_FALSE(draftProfile().isModuleActive("SAME"));
}

TEST_F(ProfileEditorTest, TheModuleSwitchTogglesActivation)
{
    // The function on its own, without a window: it returns a changed profile, and a module
    // switched on goes to the end of the active ids.
    EXPECT_EQ(toggleModuleActive(profileOf("W", { entry("DNS", "A"), entry("IP", "B") }, { "A" }), "B").activeModulesIds().ids(),
        (std::vector<std::string> { "A", "B" }));
    openEditor(profileOf("Work", { entry("DNS", "A"), entry("IP", "B") }, { "A" }));
    flip("module/A/switch");
    EXPECT_TRUE(draftProfile().activeModulesIds().empty());
}

TEST_F(ProfileEditorTest, TheAddMenuGroupsTheMissingTypesAndHasNoTapWhenAllSixExist)
{
    // Types already in the profile are left out. With IP and OpenVPN present, WireGuard is the one
    // connection type left, and three settings types remain.
    AddModuleTypes types = addModuleTypes(profileOf("W", { entry("IP", "I"), entry("OpenVPN", "O") }, {}));
    EXPECT_EQ(types.connection, (std::vector<std::string> { "WireGuard" }));
    EXPECT_EQ(types.settings, (std::vector<std::string> { "DNS", "HTTPProxy", "OnDemand" }));

    openEditor(profileOf("Work", { entry("IP", "I"), entry("OpenVPN", "O") }, { "I" }));
    tester.tap("views.profile.rows.add_module");
    tester.settle();
    GtkWidget* anchor = tester.require("profile/add-module/anchor");
    auto* menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(anchor), "cv-add-module-menu"));
    ASSERT_TRUE(menu);
    std::vector<std::string> order;
    std::vector<GtkWidget*> stack { menu };
    // Recursive and not stack-based like menuItem(), because the order is checked here: it visits
    // children first to last, where a stack would give siblings backwards.
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
        std::string name = gtk_widget_get_name(w);
        // 19 is the length of the prefix "profile/add-module/", so
        // "profile/add-module/header/settings" is listed as "header/settings". The menu's own name
        // has the same prefix and is left out.
        if (name.rfind("profile/add-module/", 0) == 0 && name != "profile/add-module/menu")
            order.push_back(name.substr(19));
        if (GTK_IS_CONTAINER(w)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* it = children; it; it = it->next)
                walk(GTK_WIDGET(it->data));
            g_list_free(children);
        }
    };
    walk(menu);
    EXPECT_EQ(order, (std::vector<std::string> { "header/connection", "WireGuard", "divider", "header/settings", "DNS", "HTTPProxy", "OnDemand" }));
    // Closes the menu before the draft changes, so the last check cannot find this one still
    // attached to the anchor.
    tester.sendKey(GDK_KEY_Escape);
    tester.settle();

    Profile full = profileOf("Full", { entry("DNS", "1"), entry("HTTPProxy", "2"), entry("IP", "3"), entry("OnDemand", "4"), entry("OpenVPN", "5"),
                                          entry("WireGuard", "6") },
        {});
    EXPECT_TRUE(addModuleTypes(full).empty());
    // Puts another draft under the open editor, which rebuilds from it without a new push.
    openProfileDraft(full);
    tester.settle();
    tester.tap("views.profile.rows.add_module");
    tester.settle();
    EXPECT_FALSE(g_object_get_data(G_OBJECT(tester.require("profile/add-module/anchor")), "cv-add-module-menu")) << "the row has no tap";
}

TEST_F(ProfileEditorTest, AddingWireGuardGeneratesAKeyActivatesItAndOpensItsPage)
{
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    chooseToAdd("WireGuard");
    Profile profile = draftProfile();
    ASSERT_EQ(profile.modules().size(), 2u);
    // A new module goes to the end of the list, so the last one is the one just added.
    Module added = profile.modules().back();
    EXPECT_EQ(added.type(), "WireGuard");
    const cv::Value& configuration = added.valueRef().at("configuration");
    // 32 bytes take 44 characters in base64, padding included: 11 groups of four.
    EXPECT_EQ(configuration.at("interface").at("privateKey").get<std::string>().size(), 44u);
    // Both lists must be there and empty; a missing key would make at() throw.
    EXPECT_EQ(configuration.at("interface").at("addresses"), cv::Value::array());
    EXPECT_EQ(configuration.at("peers"), cv::Value::array());
    EXPECT_TRUE(profile.isModuleActive(added.id()));
    EXPECT_EQ(topLocation(), moduleLocation(kId, added.id()));
}

TEST_F(ProfileEditorTest, AFailingKeyLeavesTheDraftAsItWasAndAlerts)
{
    // Set before the type is chosen, since the key is asked for as part of adding the module.
    keys->fail = true;
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    auto before = globalInstance<ProfileDraft>();
    chooseToAdd("WireGuard");
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialogMessage(), "Lumetra could not parse this configuration");
    // The same instance as before means that no update was made, so neither a module without a key
    // nor an active id for it is left behind.
    EXPECT_EQ(globalInstance<ProfileDraft>(), before);
}

TEST_F(ProfileEditorTest, AddingDnsThroughItsMenuItemLandsOnItsActiveModulePage)
{
    openEditor(profileOf("Work", { entry("IP", "I") }, { "I" }));
    tester.tap("views.profile.rows.add_module");
    tester.settle();
    GtkWidget* button = menuItem("profile/add-module/DNS");
    ASSERT_TRUE(button);
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(button)), "DNS") << "labelled with the display name";
    gtk_button_clicked(GTK_BUTTON(button));
    tester.settle();
    Profile profile = draftProfile();
    Module dns = profile.modules().back();
    EXPECT_EQ(dns.type(), "DNS");
    EXPECT_TRUE(profile.isModuleActive(dns.id()));
    // The location holds the generated id, so the page that opened is that of the new module and
    // not one of an existing module.
    EXPECT_EQ(topLocation(), moduleLocation(kId, dns.id()));
    EXPECT_EQ(store->writes, 0) << "nothing is stored before Save";
}
