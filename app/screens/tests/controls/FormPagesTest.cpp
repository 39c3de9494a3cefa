// Pages of the form renderer on a navigator: the text pages, the back link of BackLocationScope,
// the secret page, the IP editor typed into through the draft, and the route editor dialog with
// the IP editor's "Include route" row.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/RouteEditorDialog.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/tests/controls/ControlsTestSupport.h"
#include "app/screens/tests/support/WidgetTestSupport.h"

#include "app/model/AppGlobals.h"
#include "app/model/IpModule.h"
#include "app/model/Localization.h"
#include "app/model/ModuleEditorContext.h"
#include "app/model/ProfileDraft.h"
#include "app/model/WireGuardEditor.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;

namespace {

// What xclip reads from the clipboard while this process serves it.
std::string xclipReads()
{
    // The callback further down writes into this record on the stack, so the function must not
    // return between starting the read and seeing done set.
    struct Read {
        bool done = false;
        std::string out;
    } read;
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "xclip", "-o", "-selection", "clipboard", nullptr);
    if (!process) {
        ADD_FAILURE() << "xclip: " << (error ? error->message : "");
        g_clear_error(&error);
        return "";
    }
    // The read has to be asynchronous. This process owns the clipboard, so xclip gets its answer
    // from this process's own main loop; a blocking read would stop that loop, and the two would
    // wait for one another.
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* read = static_cast<Read*>(data);
            char* out = nullptr;
            // A failed read leaves the text empty, and done is set either way, so the loop below
            // ends and the caller's comparison reports the failure.
            if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) && out)
                read->out = out;
            g_free(out);
            read->done = true;
        },
        &read);
    // Iterating the default context does two jobs: it answers xclip's request for the selection
    // and then delivers the callback. TRUE lets the loop sleep until there is something to
    // dispatch.
    while (!read.done)
        g_main_context_iteration(nullptr, TRUE);
    g_object_unref(process);
    return read.out;
}

class FormPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare English texts such as "Copied", so the locale is set here and not
        // taken from the machine.
        resolveAppLocale({ "en_US.UTF-8" });
        tester.root().setTheme(std::make_shared<const ThemeData>(appTheme(Brightness::light)));
        // The platform's clipboard method, as the desktop layer has it.
        cv::registerNativeBinding("clipboard.copy", [](cv::Value argument) -> cv::Task<cv::Value> {
            std::string text = argument["text"].get<std::string>();
            // The length is in bytes, which is what size() gives for UTF-8. GTK copies the text,
            // so the local string may end with this call.
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), int(text.size()));
            co_return cv::Value(true);
        });
    }
    void TearDown() override
    {
        // These three outlive the fixture object. Clearing them keeps installed dialogs, cached
        // editor state and a started draft from reaching the next test.
        setRouteDialogs(nullptr);
        ipEditorCache().clear();
        appGlobals().resetForTesting();
    }

    // A navigator over the routes, the dialog route added; starts at the location.
    void mountRoutes(std::vector<Route> routes, std::string initial = "/")
    {
        // The list is taken by value so that the dialog route can be appended. A test may mount
        // several times; router then refers to the navigator mounted last.
        routes.push_back(dialogRoute());
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = std::move(routes),
            .errorPageBuilder = [](const RouteState& state) { return plainPage(state, makeView<LabelView>("error")); },
            .initialLocation = std::move(initial),
        });
        tester.mount(makeView<CVPageShell>(makeView<NavigatorView>(router)));
        tester.settle();
    }

    // Reads the whole window and not just the page, so labels of a snack or an open dialog count
    // as well.
    std::vector<std::string> texts() { return labelTexts(GTK_WIDGET(tester.window())); }
    bool shows(const std::string& text)
    {
        auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool showsPart(const std::string& part)
    {
        for (const auto& text : texts())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // The key names a widget around the field, and the GTK entry is looked up below it. The result
    // is null when there is no entry, so callers check it.
    GtkWidget* entryOf(const std::string& key) { return firstOfType(tester.require(key), GTK_TYPE_ENTRY); }
    void typeInto(const std::string& key, const std::string& text)
    {
        GtkWidget* entry = entryOf(key);
        // A failed ASSERT leaves this helper but not the test that called it; the test goes on
        // with the failure recorded.
        ASSERT_TRUE(entry) << key;
        // typeText names no widget, so the keys go to whatever has the focus. The entry must take
        // it first.
        gtk_widget_grab_focus(entry);
        tester.typeText(text);
        tester.settle();
    }

    ViewTester tester { { 640, 720 } };
    std::shared_ptr<CVRouter> router;
};

} // namespace

TEST_F(FormPages, ARowWithACopyTextCopiesItOnATapOrItsIconAndSaysCopied)
{
    const std::string text = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
    // The detail is shortened while copyText holds the full string, so a row that copied what it
    // displays would fail the comparison below.
    ValueRow row { .key = "public-key", .label = "Public key", .detail = shortenMiddle(text), .monospace = true, .copyText = text };
    mountRoutes({ Route { .path = "/", .builder = [row](const RouteState& s) {
                             return plainPage(s, pageView(AppPage { "Keys", SectionList { { FormSection { .key = "keys", .rows = { row } } } } }));
                         } } });
    // The first key taps the row itself, the second its copy icon.
    for (const std::string key : { "public-key", "cv-control:Copy" }) {
        SCOPED_TRACE(key);
        std::vector<std::string> copied;
        // This replaces the clipboard method from SetUp with one that records. It refers to the
        // list of the current pass, so it has to be registered again before the tap of the next
        // pass.
        cv::registerNativeBinding("clipboard.copy", [&](cv::Value argument) -> cv::Task<cv::Value> {
            copied.push_back(argument["text"].get<std::string>());
            co_return cv::Value(true);
        });
        tester.tap(key);
        tester.settle();
        // Comparing with a list of one also catches a tap on the icon that reaches the row too and
        // copies twice.
        EXPECT_EQ(copied, std::vector<std::string> { text });
        std::vector<GtkWidget*> snack = widgetsNamed(GTK_WIDGET(tester.window()), "cv-snack");
        ASSERT_FALSE(snack.empty());
        EXPECT_EQ(labelTexts(snack.front()), std::vector<std::string> { "Copied" });
    }
}

TEST_F(FormPages, AReadOnlyTextPageCopiesTheWholeTextAndSaysCopied)
{
    const std::string text = "[Interface]\nPrivateKey = abc\n\n[Peer]\nEndpoint = vpn.example.com:51820\n";
    mountRoutes({ Route { .path = "/", .builder = [text](const RouteState& s) { return plainPage(s, pageView(TextPage { "Configuration", text })); } } });
    EXPECT_TRUE(shows(text));
    tester.tap("cv-control:Copy");
    tester.settle();
    // Read back by another process, through the clipboard method of SetUp. The comparison covers
    // the line breaks, the blank line and the final newline.
    EXPECT_EQ(xclipReads(), text);
    std::vector<GtkWidget*> snack = widgetsNamed(GTK_WIDGET(tester.window()), "cv-snack");
    ASSERT_FALSE(snack.empty());
    EXPECT_EQ(labelTexts(snack.front()), std::vector<std::string> { "Copied" });
}

TEST_F(FormPages, AnEditableTextPageShowsTheCheckOfTheInitialTextBeforeAnyEdit)
{
    std::vector<std::string> edits;
    // The validator returns the message to display, or nullopt when the text is acceptable. "no
    // equals" has no '=' and so starts out with the message.
    auto validate = [](const std::string& text) -> std::optional<std::string> {
        if (text.find('=') == std::string::npos)
            return std::string("Not a key = value line");
        return std::nullopt;
    };
    mountRoutes({ Route { .path = "/", .builder = [&edits, validate](const RouteState& s) {
                            return plainPage(s, pageView(TextPage { "Script", "no equals", [&edits](const std::string& t) { edits.push_back(t); }, validate }));
                        } } });
    EXPECT_TRUE(shows("Not a key = value line")) << "before any edit";
    GtkWidget* area = firstOfType(tester.require("text-page/field"), GTK_TYPE_TEXT_VIEW);
    ASSERT_TRUE(area);
    gtk_widget_grab_focus(area);
    tester.typeText("=");
    tester.settle();
    // One typed character gives one call. A second entry would mean that filling in the initial
    // text was reported as an edit.
    ASSERT_EQ(edits.size(), 1u);
    // Where the character lands depends on the caret, so the test asks just whether the text now
    // contains it.
    EXPECT_NE(edits.back().find('='), std::string::npos);
    EXPECT_FALSE(shows("Not a key = value line")) << "each edit is checked again";
}

TEST_F(FormPages, ABackLocationScopeLeadsBackWhenNothingCanBePopped)
{
    // A function and not a list, because mountRoutes takes the routes over and this test mounts
    // twice.
    auto routes = [] {
        return std::vector<Route> {
            Route { .path = "/", .builder = [](const RouteState& s) { return plainPage(s, pageView(AppPage { "Home" })); } },
            Route { .path = "/module", .builder = [](const RouteState& s) { return plainPage(s, pageView(AppPage { "Module" })); } },
            Route { .path = "/module/keys",
                .builder = [](const RouteState& s) { return plainPage(s, makeView<BackLocationScope>(pageView(AppPage { "Keys" }), "/module")); } },
        };
    };
    // Reached directly: the back button goes to the scope's location, in place of this page.
    mountRoutes(routes(), "/module/keys");
    // The two back controls have different keys: "app-bar/back" pops a page,
    // "app-bar/back-to-location" goes to a location when there is nothing to pop.
    EXPECT_FALSE(tester.find("app-bar/back"));
    tester.tap("app-bar/back-to-location");
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), "/module");
    // Still one page: the scope's location took the place of the keys page and was not pushed on
    // top of it.
    EXPECT_EQ(router->pages().size(), 1u);
    EXPECT_FALSE(tester.find("app-bar/back")) << "the module page has nothing to pop";

    // Pushed: the toolkit's own back control pops.
    mountRoutes(routes(), "/");
    // The router is passed as a parameter and not captured. Parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, which is gone at the end of
    // this statement even if the coroutine is still suspended.
    cv::spawn([](std::shared_ptr<CVRouter> r) -> cv::Task<void> { co_await r->pushAny("/module/keys"); }(router));
    tester.settle();
    EXPECT_FALSE(tester.find("app-bar/back-to-location"));
    tester.tap("app-bar/back");
    tester.settle();
    EXPECT_EQ(router->pages().size(), 1u);
    EXPECT_EQ(router->pages().front().state.location.text(), "/");
}

TEST_F(FormPages, APageReachedDirectlyLeadsBackToItsNearestParentRoute)
{
    auto page = [](const char* title) { return [title](const RouteState& s) { return plainPage(s, pageView(AppPage { title })); }; };
    auto routes = [&] {
        return std::vector<Route> {
            Route { .path = "/", .builder = page("Home") },
            Route { .path = "/settings", .builder = page("Settings") },
            Route { .path = "/settings/about", .builder = page("About") },
            Route { .path = "/settings/rule-group/:id", .builder = page("Rule group") },
            // Takes "/settings/rule-group" too, which is no page of its own.
            Route { .path = "/:anyPage(.+)", .builder = page("Anything") },
        };
    };
    struct Case {
        const char* start;
        // The locations reached by tapping back repeatedly, in order. The list is empty when there
        // is no way back.
        std::vector<std::string> backs;
    };
    // From "/settings/rule-group/NOPE?from=x" the direct parent "/settings/rule-group" matches
    // just the catch-all route, so it is skipped and the first step lands on "/settings", without
    // the query. "/nothing" is passed over in the same way, which leaves "/" as the one step from
    // "/nothing/deeper".
    for (const Case& c : { Case { "/settings/about", { "/settings", "/" } }, Case { "/settings/rule-group/NOPE?from=x", { "/settings", "/" } },
             Case { "/nothing/deeper", { "/" } }, Case { "/", {} } }) {
        SCOPED_TRACE(c.start);
        mountRoutes(routes(), c.start);
        for (const std::string& back : c.backs) {
            ASSERT_TRUE(tester.find("app-bar/back-to-location")) << "on " << router->currentLocation().text();
            tester.tap("app-bar/back-to-location");
            tester.settle();
            EXPECT_EQ(router->currentLocation().text(), back);
            // Going back replaces the page, so the stack does not grow while the loop walks up.
            EXPECT_EQ(router->pages().size(), 1u);
        }
        EXPECT_FALSE(tester.find("app-bar/back-to-location")) << "home has no way further back";
        EXPECT_FALSE(tester.find("app-bar/back"));
    }
}

TEST_F(FormPages, TheWireGuardKeyPageShowsNoKeyUntilShow)
{
    const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    mountRoutes({ Route { .path = "/", .builder = [key](const RouteState& s) {
                            // secretTextPage needs a view context, which the route builder does
                            // not have; BuildWith supplies one.
                            return plainPage(s, makeView<BuildWith>([key](ViewContext& context) {
                                return pageView(secretTextPage(context, "Private key", key));
                            }));
                        } } });
    // Searching for the first eight characters also catches a shortened form that still begins
    // with the key.
    EXPECT_FALSE(showsPart(key.substr(0, 8)));
    tester.tap("secret-toggle");
    tester.settle();
    EXPECT_TRUE(shows(key));
}

namespace {

Module ipModule()
{
    cv::Value value = cv::Value::object();
    // ipPage and draftIpValue find the module by this id, so the three places must agree. Nothing
    // else is set, so the editor starts without addresses or routes.
    value["id"] = "IP-1";
    return Module("IP", std::move(value));
}

// The IP module page as the module page builds it: from the draft, rebuilt on every draft change.
ViewRef ipPage()
{
    return makeView<BuildWith>([](ViewContext& context) -> ViewRef {
        auto draft = watchGlobal<ProfileDraft>(context);
        if (!draft->profile)
            return makeView<LabelView>("no draft");
        // The module is looked up again on each build, so the editor sections get the draft's
        // present value and not the one from when the page was mounted.
        for (const Module& module : draft->profile->modules())
            if (module.id() == "IP-1")
                return pageView(AppPage { "IP", SectionList { ipEditorSections(context, ModuleEditorContext::forDraft(draft->profile->id(), module)) } });
        return makeView<LabelView>("no module");
    });
}

cv::Value draftIpValue()
{
    // Reads the draft without watching it. A profile must have been started before, since it is
    // dereferenced unchecked; without the module the result is an empty value.
    auto draft = globalInstance<ProfileDraft>();
    for (const Module& module : draft->profile->modules())
        if (module.id() == "IP-1")
            return module.value();
    return {};
}

} // namespace

TEST_F(FormPages, TypingAnAddressKeyByKeyKeepsFocusAndCaretWhileThePageRebuilds)
{
    // The order matters: the module goes into the draft just started, and both must be there
    // before the page is built from them.
    startNewProfileDraft("Work");
    putModuleInDraft(ipModule());
    mountRoutes({ Route { .path = "/", .builder = [](const RouteState& s) { return plainPage(s, ipPage()); } } });
    GtkWidget* entry = entryOf("ip/v4/address");
    ASSERT_TRUE(entry);
    gtk_widget_grab_focus(entry);
    // Settling after each key lets the page rebuild between characters, so it also does so for
    // unfinished texts such as "10." that are not addresses yet.
    for (char c : std::string("10.8.0.5")) {
        tester.typeText(std::string(1, c));
        tester.settle();
        // Compares pointers. An entry with equal text but newly created would have lost the focus,
        // and the next key would go elsewhere.
        ASSERT_EQ(entryOf("ip/v4/address"), entry) << "the same entry after the rebuild";
        ASSERT_TRUE(gtk_widget_has_focus(entry));
    }
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "10.8.0.5");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 8);
    // The entry keeps the text as typed, while the draft stores the bare address as a subnet of
    // one host, with "/32" added.
    EXPECT_EQ(draftIpValue()["ipv4"]["subnets"], cv::Value::parse(R"(["10.8.0.5/32"])"));
}

namespace {

class RouteDialogTest : public FormPages {
protected:
    void SetUp() override
    {
        // The base comes first: it sets the theme and locale that the mounted page is built with.
        FormPages::SetUp();
        mountRoutes({ Route { .path = "/", .builder = [](const RouteState& s) { return plainPage(s, pageView(AppPage { "IP" })); } } });
    }
    void open(AddressFamily family)
    {
        // Nothing awaits the task. It is kept so that the test can ask whether the dialog has
        // answered and with what; emplace drops the task of the previous case.
        asked.emplace(askRouteOn(*router, family, "Include route"));
        tester.settle();
        ASSERT_TRUE(tester.find("dialog"));
    }
    // Without an argument, open tells whether a dialog is showing.
    bool open() { return tester.find("dialog") != nullptr; }
    // The outer optional is empty until a dialog was asked for. The inner one is empty after
    // Cancel and holds a value after OK, which is an empty object for the default route.
    std::optional<cv::Task<std::optional<cv::Value>>> asked;
};

} // namespace

TEST_F(RouteDialogTest, OkAnswersTheRouteOrStaysOpenOnInvalidInput)
{
    struct Case {
        const char* name;
        AddressFamily family;
        bool isDefault;
        std::string destination;
        std::string gateway;
        // The answer as JSON, or nullopt when OK must leave the dialog open.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "v4 subnet", AddressFamily::v4, false, "10.0.0.0/8", "", R"({"destination": "10.0.0.0/8"})" },
        { "v4 host with spaces", AddressFamily::v4, false, " 10.1.2.3 ", "", R"({"destination": "10.1.2.3/32"})" },
        { "v4 with gateway", AddressFamily::v4, false, "10.0.0.0/8", "10.8.0.1", R"({"destination": "10.0.0.0/8", "gateway": "10.8.0.1"})" },
        { "v6 destination in a v4 dialog", AddressFamily::v4, false, "fd00::/8", "", std::nullopt },
        { "prefix 33", AddressFamily::v4, false, "10.0.0.0/33", "", std::nullopt },
        { "a gateway that is a name", AddressFamily::v4, false, "10.0.0.0/8", "router", std::nullopt },
        { "default over invalid text", AddressFamily::v4, true, "nonsense", "router", "{}" },
        { "v6 subnet", AddressFamily::v6, false, "fd00::/8", "", R"({"destination": "fd00::/8"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.family);
        EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entryOf("route/destination"))),
            c.family == AddressFamily::v6 ? "fdbd:dcf8:d811:af73::/64" : "192.168.15.0/24");
        typeInto("route/destination", c.destination);
        typeInto("route/gateway", c.gateway);
        // The switch is tapped after typing, so the hidden fields still hold "nonsense" and
        // "router". The answer "{}" shows that they are neither checked nor passed on.
        if (c.isDefault) {
            tester.tap("route/default");
            tester.settle();
            EXPECT_FALSE(tester.find("route/destination")) << "the default route hides both fields";
        }
        tester.tap("cv-control:OK");
        tester.settle();
        if (c.expected) {
            ASSERT_TRUE(asked->isDone());
            ASSERT_TRUE(asked->result());
            EXPECT_EQ(*asked->result(), cv::Value::parse(*c.expected));
            EXPECT_FALSE(open());
        } else {
            EXPECT_FALSE(asked->isDone());
            EXPECT_TRUE(open()) << "invalid input keeps the dialog open";
            // Cancel shows that the refused OK left the task pending and able to answer, and it
            // clears the dialog away for the next case.
            tester.tap("cv-control:Cancel");
            tester.settle();
            ASSERT_TRUE(asked->isDone());
            EXPECT_FALSE(asked->result());
        }
    }
}

TEST_F(RouteDialogTest, EnterInTheGatewayFieldActsAsOkAndTheSwitchKeepsTheHiddenTexts)
{
    open(AddressFamily::v4);
    typeInto("route/destination", "10.0.0.0/8");
    // The first tap hides both fields, the second brings them back.
    tester.tap("route/default");
    tester.settle();
    tester.tap("route/default");
    tester.settle();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entryOf("route/destination"))), "10.0.0.0/8") << "switching back shows the same text";
    typeInto("route/gateway", "10.8.0.1");
    // The key goes to the focused widget, which is the gateway entry because typeInto used it
    // last. Typing the destination last would test the other field.
    tester.sendKey(GDK_KEY_Return);
    tester.settle();
    ASSERT_TRUE(asked->isDone());
    EXPECT_EQ(*asked->result(), cv::Value::parse(R"({"destination": "10.0.0.0/8", "gateway": "10.8.0.1"})"));
}

TEST_F(FormPages, TheIncludeRouteRowOpensTheInstalledRouteDialog)
{
    // The "add" row relies on the installed dialogs; TearDown takes them out again.
    installRouteDialogs();
    startNewProfileDraft("Work");
    putModuleInDraft(ipModule());
    mountRoutes({ Route { .path = "/", .builder = [](const RouteState& s) { return plainPage(s, ipPage()); } } });
    // In contrast to RouteDialogTest, the test hands no router to the dialog here. The attachment
    // has to follow mountRoutes, which creates the router.
    CVNavigation::attach(router);
    tester.tap("ip/v4/included/add");
    tester.settle();
    ASSERT_TRUE(tester.find("dialog"));
    typeInto("route/destination", "10.0.0.0/8");
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_FALSE(tester.find("dialog"));
    // The route is checked twice: here as stored in the draft, and below as text on the rebuilt
    // page.
    EXPECT_EQ(draftIpValue()["ipv4"]["includedRoutes"], cv::Value::parse(R"([{"destination": "10.0.0.0/8"}])"));
    EXPECT_TRUE(shows("10.0.0.0/8")) << "the page shows the new route";
}
