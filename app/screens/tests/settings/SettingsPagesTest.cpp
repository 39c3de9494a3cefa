// The settings hub and the preferences page in a real window: the rows in order, each control
// writing only its field, a record replaced elsewhere showing at once, failed writes and the launch
// at login through the login item and the tray; openLink against a fake default handler.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/settings/SettingsActions.h"
#include "app/screens/settings/SettingsPages.h"
#include "app/screens/tests/controls/ControlsTestSupport.h"
#include "app/screens/tests/settings/FakeOpener.h"
#include "app/screens/tests/support/WidgetTestSupport.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/AppPreferences.h"
#include "app/model/AppStateLoading.h"
#include "app/model/DocumentStore.h"
#include "app/model/Localization.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include "corvane_ui/desktop/TrayHost.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;

namespace {

// Before GIO first reads the desktop's application folders.
const FakeOpener& fakeOpener()
{
    // Built on the first call and shared by the whole program, so its record of opened addresses
    // grows from test to test. No scheme for mail is listed, and the openLink test relies on
    // mailto having no handler.
    static const FakeOpener opener({ "https", "http" });
    return opener;
}
// Initialising this reference calls the function while static objects are set up, before main and
// so before any test runs.
const FakeOpener& installedAtStart = fakeOpener();

// Writes land in memory; each one is kept; a failing store refuses them.
class MemoryStore final : public DocumentStore {
public:
    // The flag makes only write fail; reading, listing and removing work as usual.
    explicit MemoryStore(bool fails = false) : m_fails(fails) { }
    cv::Task<bool> exists(std::string key) override { co_return m_files.count(key) > 0; }
    cv::Task<cv::Bytes> read(std::string key) override
    {
        // Thrown inside a coroutine, so the caller meets the error when it takes the task's
        // result, not at the call.
        if (!m_files.count(key))
            throw cv::StateError("missing " + key);
        co_return m_files.at(key);
    }
    cv::Task<void> write(std::string key, cv::Bytes bytes) override
    {
        // Refused before the map or the counter is touched, so writes counts only what was really
        // stored. The message turns up again in the alert that a test below reads.
        if (m_fails)
            throw cv::StateError("The data folder is read-only.");
        m_files[key] = bytes;
        ++writes;
        co_return;
    }
    cv::Task<void> remove(std::string key) override
    {
        m_files.erase(key);
        co_return;
    }
    cv::Task<std::vector<std::string>> list(std::string) override { co_return std::vector<std::string> {}; }
    // Parses the stored document itself, so tests compare what was written and not the record in
    // memory. If nothing was written, at() throws and the test fails.
    cv::Value preferences() const { return cv::parseValue(bytesText(m_files.at("preferences.json"))); }
    int writes = 0;

private:
    bool m_fails;
    std::map<std::string, cv::Bytes> m_files;
};

class FakeTray final : public TrayController {
public:
    // Keeps the force flag of each call in order, so the length of the list also tells how often
    // the tray was refreshed.
    cv::Task<void> refresh(bool force) override
    {
        refreshes.push_back(force);
        co_return;
    }
    std::vector<bool> refreshes;
};

class SettingsPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolveAppLocale({ "en_US.UTF-8" });
        clearAppLog();
        // The record is global, so each test begins by putting the defaults back. The switch tests
        // count on them: keepsInMenu starts on and launchesOnLogin starts off.
        globalInstanceOf(AppPreferences {});
        setDocumentStore(store);
        tester.root().setTheme(std::make_shared<const ThemeData>(appTheme(Brightness::light)));
    }
    void TearDown() override
    {
        // Nothing may stay open on the router the navigation facade keeps.
        while (router && router->canPop()) {
            router->pop();
            tester.settle();
        }
        // The store and the services are global as well. They are released only after the pages
        // are closed, since an open page could still use them.
        setDocumentStore(nullptr);
        setAppStartServices({});
        appGlobals().resetForTesting();
    }

    // Shows the given page at "/" and answers each pushed location with a stub that prints it, so
    // the hub's links can be followed without the real pages. ":page" covers a single path
    // segment, hence the separate route for /settings/about/credits.
    void mount(std::function<ViewRef()> page)
    {
        auto stub = [](const RouteState& s) { return plainPage(s, makeView<LabelView>("pushed " + s.location.text())); };
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = { Route { .path = "/", .builder = [page](const RouteState& s) { return plainPage(s, page()); } },
                Route { .path = "/settings/:page", .builder = stub }, Route { .path = "/settings/about/credits", .builder = stub }, dialogRoute() },
            .errorPageBuilder = stub,
        });
        CVNavigation::attach(router);
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
    }

    std::vector<std::string> texts() { return labelTexts(GTK_WIDGET(tester.window())); }
    bool switchOn(const std::string& key) { return gtk_switch_get_active(GTK_SWITCH(tester.require(key + "/switch"))); }
    // Runs the loop until the recorder wrote a line (a real child process) or GIO answered.
    void waitForOpener(const std::function<bool()>& done)
    {
        // 400 rounds of 5 ms, so about 2 s at most. Reaching the limit is not reported here; the
        // callers check the result themselves.
        for (int i = 0; i < 400 && !done(); ++i) {
            g_main_context_iteration(nullptr, FALSE);
            tester.pump();
            g_usleep(5000);
        }
    }

    ViewTester tester { { 600, 900 } };
    std::shared_ptr<CVRouter> router;
    // Created with the fixture so that SetUp can install it. A test may put another store in its
    // place, but must then call setDocumentStore again.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
};

} // namespace

TEST_F(SettingsPages, TheHubListsItsRowsInOrderWithTheVersionBelow)
{
    mount(settingsScreen);
    // Labels come in the order of the widgets, so the comparison fixes the sequence of rows and
    // headings and lets no extra text through.
    std::vector<std::string> expected { "Settings", "Preferences", "Rule groups", "ABOUT", "Version", "Links", "Credits", "TROUBLESHOOTING", "FAQ",
        "Diagnostics", "0.0.1" };
    EXPECT_EQ(texts(), expected);

    struct Case {
        const char* key;
        const char* location;
    };
    // The Links row leads to /settings/about, so its key and its location differ.
    for (const Case& c : { Case { "settings/preferences", "/settings/preferences" }, Case { "settings/version", "/settings/version" },
             Case { "settings/links", "/settings/about" }, Case { "settings/credits", "/settings/about/credits" } }) {
        SCOPED_TRACE(c.key);
        tester.tap(c.key);
        tester.settle();
        // The hub and the pushed page. With only one page, back() would be the hub itself, so the
        // test stops here.
        ASSERT_EQ(router->pages().size(), 2u);
        EXPECT_EQ(router->pages().back().state.location.text(), c.location);
        router->pop();
        // The page slides away before the hub takes clicks again.
        tester.advance(std::chrono::milliseconds(500));
    }
}

TEST_F(SettingsPages, FaqHasNoChevronOpensNoPageAndReachesTheOpenerAsOneArgument)
{
    mount(settingsScreen);
    // Collects every image inside the row, so a chevron beside the open icon would make the count
    // 2.
    std::vector<GtkWidget*> icons;
    collectWidgets(tester.require("settings/faq"), [](GtkWidget* w) { return GTK_IS_IMAGE(w); }, icons);
    ASSERT_EQ(icons.size(), 1u) << "only the open-in-new icon";
    const gchar* iconName = nullptr;
    // The name still belongs to the image and must not be freed.
    gtk_image_get_icon_name(GTK_IMAGE(icons[0]), &iconName, nullptr);
    EXPECT_STREQ(iconName, "kestrine-open-external-symbolic");
    // Earlier tests may already have opened addresses through the shared recorder, so only the
    // growth counts.
    std::size_t before = fakeOpener().opened().size();
    tester.tap("settings/faq");
    waitForOpener([&] { return fakeOpener().opened().size() > before; });
    EXPECT_EQ(router->pages().size(), 1u) << "no in-app page";
    auto opened = fakeOpener().opened();
    ASSERT_EQ(opened.size(), before + 1);
    EXPECT_EQ(opened.back(), "https://www.kestrine.example/kestrine/faq");
}

TEST_F(SettingsPages, OpenLinkHandsOutOnlyWebAndMailAddressesAndReportsAMissingHandler)
{
    std::size_t before = fakeOpener().opened().size();
    // The space, semicolon, dollar sign, ampersand and quotes would each split or change the
    // address if a shell saw it. The recorder writes one line for each argument, so exactly one
    // new line means that the address stayed whole.
    const std::string tricky = "https://www.kestrine.example/a b?q=1;echo $HOME&x='y'";
    cv::Task<void> web = openLink(tricky);
    // Two separate events: the task ends when the launch is answered, while the line is written by
    // a child process that may run later.
    waitForOpener([&] { return web.isDone() && fakeOpener().opened().size() > before; });
    ASSERT_TRUE(web.isDone());
    // Rethrows an error held by the task, so a failed launch fails the test here.
    web.result();
    auto opened = fakeOpener().opened();
    ASSERT_EQ(opened.size(), before + 1) << "one argument, never split by a shell";
    // Looks for fragments and not for the whole address, so escaped characters do not matter.
    EXPECT_NE(opened.back().find("kestrine.example/a"), std::string::npos);
    EXPECT_NE(opened.back().find("echo"), std::string::npos);

    cv::Task<void> file = openLink("file:///etc/passwd");
    // Done without one turn of the loop: the scheme is refused before anything is waited for.
    ASSERT_TRUE(file.isDone());
    try {
        file.result();
        ADD_FAILURE() << "a file address was handed out";
    } catch (const cv::UnsupportedError& error) {
        EXPECT_EQ(error.message(), kCannotOpenAddress);
    }

    cv::Task<void> mail = openLink("mailto:support@kestrine.example");
    waitForOpener([&] { return mail.isDone(); });
    ASSERT_TRUE(mail.isDone());
    EXPECT_THROW(mail.result(), cv::UnsupportedError) << "no handler for mailto here";
    // Still one line more than at the start, so neither the file address nor the mail address
    // reached the recorder.
    EXPECT_EQ(fakeOpener().opened().size(), before + 1);
}

TEST_F(SettingsPages, ARefusedAddressShowsItsAlertFromTheRow)
{
    mount([] { return makeView<ExternalLinkRow>("Local file", "file:///etc/passwd", ViewKey("row")); });
    tester.tap("row");
    tester.settle();
    // The row itself catches the error of openLink and turns it into a dialog; nothing is thrown
    // out of the tap.
    ASSERT_TRUE(tester.find("dialog"));
    auto message = labelTexts(tester.require("dialog"));
    EXPECT_NE(std::find(message.begin(), message.end(), "Cannot open this address."), message.end());
}

TEST_F(SettingsPages, EachPreferenceControlWritesOnlyItsField)
{
    struct Case {
        const char* name;
        std::function<void(ViewTester&)> act;
        const char* key;
        cv::Value value;
    };
    // Each value is the opposite of the default, or another choice than the default, so a control
    // that did nothing would leave the document different from the expected one.
    const Case cases[] = {
        { "appearance",
            [](ViewTester& t) {
                t.tap("preferences/appearance");
                t.settle();
                GtkWidget* menu = nullptr;
                // The menu is not a child of the row. It is attached as data to the row or to one
                // of its ancestors, so the search climbs until it finds it or runs out of parents.
                for (GtkWidget* w = t.require("preferences/appearance"); w && !menu; w = gtk_widget_get_parent(w))
                    menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "cv-choice-menu"));
                // Inside the lambda this leaves only the lambda; the checks after act still run.
                ASSERT_TRUE(menu);
                // Options are numbered from 0, so option 2 is the third one, and at(0) throws if
                // the menu holds no such button.
                gtk_button_clicked(GTK_BUTTON(widgetsNamed(menu, "preferences/appearance/option/2").at(0)));
            },
            "appearance", "dark" },
        { "launch on login", [](ViewTester& t) { t.tap("preferences/launches_on_login"); }, "launchesOnLogin", true },
        { "keep in menu", [](ViewTester& t) { t.tap("preferences/keeps_in_menu"); }, "keepsInMenu", false },
        { "pin active profile", [](ViewTester& t) { t.tap("preferences/pins_active_profile"); }, "pinsActiveProfile", false },
        { "DNS fallback", [](ViewTester& t) { t.tap("preferences/dns_falls_back"); }, "dnsFallsBack", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without fresh defaults the change of the previous case would still be in the record and
        // in the document written next.
        globalInstanceOf(AppPreferences {});
        mount(preferencesScreen);
        c.act(tester);
        tester.settle();
        // The whole default document with one key replaced. Comparing all of it catches a control
        // that also changes a neighbouring field.
        cv::Value expected = AppPreferences {}.toJson();
        expected[c.key] = c.value;
        EXPECT_EQ(store->preferences(), expected);
    }
    // Still the page of the last case. The footer and its note share one label, so they are joined
    // by a line break before the search.
    auto all = texts();
    EXPECT_NE(std::find(all.begin(), all.end(), localize("views.preferences.dns_falls_back.footer") + "\n" + localize(kDnsFallbackNotInEffect)), all.end());
}

TEST_F(SettingsPages, KeepInMenuBarSaysSoWhenTheDesktopShowsNoTray)
{
    // The test's session has no StatusNotifierWatcher (or no session bus at all).
    cv::watchTrayHost();
    // Gives the watch time to settle before the page is built; the check below makes the missing
    // tray a precondition, since the second footer line depends on it.
    tester.advance(std::chrono::milliseconds(100));
    ASSERT_FALSE(cv::trayHostPresent());
    mount(preferencesScreen);
    auto all = texts();
    std::string footer = localize("views.preferences.keeps_in_menu.footer") + "\n" + localize("views.preferences.keeps_in_menu.no_tray");
    EXPECT_NE(std::find(all.begin(), all.end(), footer), all.end()) << ::testing::PrintToString(all);
}

TEST_F(SettingsPages, APreferenceReplacedElsewhereShowsAtOnceAndAFailedWriteKeepsTheNewValue)
{
    mount(preferencesScreen);
    EXPECT_TRUE(switchOn("preferences/keeps_in_menu"));
    // Changes the record without touching a control, as the tray menu would. The switch can follow
    // only because the page listens to the shared record.
    cv::Task<void> fromTray = updatePreferences([](const AppPreferences& p) { return p.copyWith({ .keepsInMenu = false }); });
    tester.settle();
    EXPECT_FALSE(switchOn("preferences/keeps_in_menu"));

    // Swapped in after the first update, so only the next write fails. The page is not mounted
    // again: the store is looked up when a write happens.
    setDocumentStore(std::make_shared<MemoryStore>(true));
    tester.tap("preferences/pins_active_profile");
    tester.settle();
    ASSERT_TRUE(tester.find("dialog")) << "the failed write in an alert";
    auto message = labelTexts(tester.require("dialog"));
    // The words before the colon come from the text form of StateError, the rest from MemoryStore.
    EXPECT_NE(std::find(message.begin(), message.end(), "Bad state: The data folder is read-only."), message.end());
    EXPECT_FALSE(globalInstance<AppPreferences>()->pinsActiveProfile);
    EXPECT_FALSE(switchOn("preferences/pins_active_profile")) << "the page keeps the new value";
}

TEST_F(SettingsPages, LaunchOnLoginSetsTheLoginItemThenStoresAndRefreshesTheTray)
{
    for (bool accepts : { true, false }) {
        SCOPED_TRACE(accepts);
        std::vector<cv::Value> calls;
        // Plays the desktop's login item: it keeps the argument it was given and answers with
        // accepts, where false means that the desktop refused.
        cv::registerNativeBinding("launchAtLogin.setEnabled", [&calls, accepts](cv::Value argument) -> cv::Task<cv::Value> {
            calls.push_back(argument);
            co_return cv::Value(accepts);
        });
        // The test keeps its own share of the tray, because services is moved away below and the
        // refreshes are read afterwards.
        auto tray = std::make_shared<FakeTray>();
        AppStartServices services;
        services.trayController = tray;
        setAppStartServices(std::move(services));
        // Back to off for the second round. Otherwise the tap would switch the setting off and
        // send {"enabled": false}.
        globalInstanceOf(AppPreferences {});
        store = std::make_shared<MemoryStore>();
        setDocumentStore(store);
        mount(preferencesScreen);
        tester.tap("preferences/launches_on_login");
        tester.settle();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], cv::parseValue(R"({"enabled": true})"));
        if (accepts) {
            EXPECT_TRUE(store->preferences()["launchesOnLogin"].get<bool>());
            // Exactly one refresh, and a forced one.
            EXPECT_EQ(tray->refreshes, std::vector<bool> { true });
            EXPECT_TRUE(tray->launchAtLogin);
            EXPECT_FALSE(tester.find("dialog"));
        } else {
            // The login item is asked before anything is stored, so a refusal leaves both the
            // store and the record as they were. A failed write is different: there the record
            // keeps the new value.
            EXPECT_EQ(store->writes, 0) << "a refusal stores nothing";
            EXPECT_TRUE(tray->refreshes.empty());
            EXPECT_TRUE(tester.find("dialog"));
            EXPECT_FALSE(globalInstance<AppPreferences>()->launchesOnLogin);
        }
    }
}
