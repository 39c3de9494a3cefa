// The Remote PCs pages in a real window: against the engine stand-in for the normal paths, and
// against the fake engine in front of a scripted server where a failure, a request count or an odd
// connection must be staged. Each test case runs in a process of its own (one engine start each).

#include "app/screens/controls/Dialogs.h"
#include "app/screens/remote_pcs/AddRemotePcPage.h"
#include "app/screens/remote_pcs/RemotePcsPage.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/tests/controls/ControlsTestSupport.h"

#include "app/tunnel/RemotePcsAutostart.h"
#include "app/tunnel/RemotePcsClient.h"
#include "app/tunnel/RemotePcsEngine.h"
#include "app/tunnel/tests/remotepcs/ScriptedServer.h"

#include "app/model/AppGlobals.h"
#include "app/model/Localization.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

// Runs the Remote PCs pages in a window whose router, theme and environment come from one base
// fixture. A derived fixture runs that setup first and then names the engine library, before any
// page that needs it is opened. With StandIn, connections are created and shown again as real
// state; with Scripted, a local server gives fixed replies and records requests, so tests can
// count what a tap sent. Tests act through labels and keys, read results from label texts, and
// move the periodic refresh on with tester.advance.
const std::string kWireGuardConf = "[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.9.0.2/32\n[Peer]\nPublicKey = d29ybGQ=\n";

// Without a transition, a new page is in place as soon as the window settles, and no outgoing page
// is left on screen to add its labels to the texts.
RoutePage plainRemotePcsPage(const RouteState& state, ViewRef view) { return RoutePage { state.pageKey, std::move(view), PageTransition::none() }; }

// Compares whole label texts. "Office" doesn't match a label "Open Office", so a negative check
// rules out just that exact text.
bool contains(const std::vector<std::string>& all, const std::string& text) { return std::find(all.begin(), all.end(), text) != all.end(); }

class RemotePcsPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine is reset before the environment changes, so nothing started earlier carries
        // over into the new data directories.
        resetRemotePcsEngineForTesting();
        // The locale is fixed because the tests compare English texts and find controls by their
        // English labels.
        resolveAppLocale({ "en_US.UTF-8" });
        env.set("XDG_DATA_HOME", (dir / "data"));
        env.set("XDG_CONFIG_HOME", (dir / "config"));
        // The service is on the loopback address and has to be reached directly. A client that
        // obeyed this proxy setting for it would connect to port 9 instead, and the request would
        // not arrive.
        env.set("http_proxy", "http://127.0.0.1:9");
        tester.root().setTheme(std::make_shared<const ThemeData>(appTheme(Brightness::light)));
        // Turns a function that makes a view into a route builder. The function is captured by
        // value because the router keeps the builder long after SetUp has returned.
        auto pageOf = [](std::function<ViewRef(const RouteState&)> make) {
            return [make](const RouteState& state) { return plainRemotePcsPage(state, make(state)); };
        };
        // "/remote_pcs/add" also fits "/remote_pcs/:id". The fixed path has to win, or the add
        // page would open as the page of a connection with the id "add".
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = orderRoutePaths({
                Route { .path = "/", .builder = pageOf([](const RouteState&) { return makeView<LabelView>("Profiles"); }) },
                Route { .path = "/remote_pcs", .builder = pageOf([](const RouteState&) { return makeView<RemotePcsPage>(); }) },
                Route { .path = "/remote_pcs/add", .builder = pageOf([](const RouteState&) { return makeView<AddRemotePcPage>(); }) },
                Route { .path = "/remote_pcs/:id",
                    .builder = pageOf([](const RouteState& state) { return makeView<RemotePcsPage>(state.pathParameters->at("id")); }) },
                dialogRoute(),
            }),
            .errorPageBuilder = [](const RouteState& state) { return plainRemotePcsPage(state, makeView<LabelView>("no page")); },
        });
        CVNavigation::attach(router);
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
    }
    void TearDown() override
    {
        // The Remote PCs pages are left and the window settled before the engine is reset, so no
        // page is still using the engine when it goes.
        router->go("/");
        tester.settle();
        resetRemotePcsEngineForTesting();
        appGlobals().resetForTesting();
    }

    // Call this before the first page or client call that needs the engine. The base setup shows a
    // plain label at "/", which leaves time for it.
    void useLibrary(const std::string& path) { env.set(std::string(kRemotePcsLibraryVariable), path); }

    // Uses go, which replaces the stack, so tests can count the pages that a later action pushes.
    void open(const std::string& location)
    {
        router->go(location);
        settle();
    }
    // The second round gives work begun during the first one a turn of its own, such as the
    // refresh that follows an action.
    void settle()
    {
        tester.settle();
        tester.settle();
    }
    // Settles after the tap. A test that needs two taps before the page rebuilds calls tester.tap
    // directly instead.
    void tap(const std::string& label)
    {
        tester.tap("cv-control:" + label);
        settle();
    }
    // A missing key gives an empty list, so comparing with an empty list also states that the
    // element isn't shown.
    std::vector<std::string> texts(const std::string& key)
    {
        GtkWidget* top = tester.find(key);
        return top ? labelTexts(top) : std::vector<std::string> {};
    }
    std::vector<std::string> pageTexts() { return labelTexts(GTK_WIDGET(tester.window())); }
    // The top page may be a dialog, since a confirmation is a route on the same stack.
    std::string topLocation() { return router->pages().back().state.location.text(); }
    int cards() { return int(widgetsNamed(GTK_WIDGET(tester.window()), "remote-pc:").size()); }

    GtkWidget* entry(const std::string& key) { return firstOfType(tester.require(key), GTK_TYPE_ENTRY); }
    // Sets the whole text at once, so earlier content is replaced and spaces at either end reach
    // the page unchanged.
    void type(const std::string& key, const std::string& text)
    {
        gtk_entry_set_text(GTK_ENTRY(entry(key)), text.c_str());
        settle();
    }
    std::string entryText(const std::string& key) { return gtk_entry_get_text(GTK_ENTRY(entry(key))); }
    void chooseMethod(int index)
    {
        tester.tap("add-remote-pc/method");
        settle();
        GtkWidget* menu = nullptr;
        // The open menu isn't searched for in the window; it is attached as object data to the
        // method control or to one of its ancestors. The walk climbs from the control and stops at
        // the first one that carries it.
        for (GtkWidget* w = tester.require("add-remote-pc/method"); w && !menu; w = gtk_widget_get_parent(w))
            menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "cv-choice-menu"));
        ASSERT_TRUE(menu);
        // Clicked through its signal, so no pointer position inside the menu is needed. Index 1 is
        // the choice that shows the auth key field and saves the kind "tailscale".
        gtk_button_clicked(GTK_BUTTON(widgetsNamed(menu, "add-remote-pc/method/option/" + std::to_string(index)).at(0)));
        settle();
    }

    // "media.pick" answering the next queued answer (an empty list: cancelled).
    void fakePicker()
    {
        cv::registerNativeBindingSync("media.pick", [this](cv::Value) -> cv::Value {
            if (pickerAnswers.empty())
                return cv::Value::array();
            cv::Value answer = pickerAnswers.front();
            // An answer is removed as it is handed out, so it serves one pick and the next pick
            // gets the one queued after it.
            pickerAnswers.erase(pickerAnswers.begin());
            return answer;
        });
    }
    // Answers with a name and the content but no path; pickPath below answers with a path alone.
    // The import has to cope with both forms.
    void pickBytes(const std::string& name, const cv::Bytes& bytes)
    {
        pickerAnswers.push_back(cv::Value::array({ cv::Value { { "name", name }, { "bytes", cv::bytesValue(bytes) } } }));
    }
    void pickPath(const std::string& path) { pickerAnswers.push_back(cv::Value::array({ cv::Value { { "path", path } } })); }
    void importFile() { tap("Import WireGuard .conf file"); }

    // Members are destroyed in reverse order, so the router and window are gone before the
    // directory, and the environment goes last.
    cv::testing::ScopedEnvironment env;
    cv::testing::TemporaryDirectory dir;
    ViewTester tester { { 800, 1600 } };
    std::shared_ptr<CVRouter> router;
    std::vector<cv::Value> pickerAnswers;
};

// The engine stand-in, its data under the test's own directories.
class StandIn : public RemotePcsPagesTest {
protected:
    void SetUp() override
    {
        // The base goes first: it resets the engine and points the data directories at the test's
        // own, and the library is chosen on top of that.
        RemotePcsPagesTest::SetUp();
        useLibrary(RPCS_STANDIN_LIBRARY);
        env.set("CORVANE_REMOTE_PCS_EPHEMERAL_PORT", "1");
        env.set("CORVANE_REMOTE_PCS_CONNECT_DELAY_MS", "0");
    }
    // Adds a connection through the client, without the add page, for tests about the list. Call
    // it before opening the page that should show the connection.
    void create(RemotePcDraft draft)
    {
        cv::Task<void> creating = createRemotePc(std::move(draft));
        settle();
        ASSERT_TRUE(creating.isDone());
        // Rethrows a failure of the request, which would otherwise pass unnoticed because a failed
        // task is done as well.
        creating.result();
    }
};

// The fake engine whose service is the scripted server.
class Scripted : public RemotePcsPagesTest {
protected:
    void SetUp() override
    {
        RemotePcsPagesTest::SetUp();
        useLibrary(FAKE_RPC_OK);
        // The server is a member and so exists before SetUp runs, which is why its port is already
        // known here.
        env.set("FAKE_RPC_PORT", std::to_string(server.port()));
    }
    // The list answers these connections; every other request answers {}.
    void answerList(cv::Value connections)
    {
        server.answer([connections](const test::SeenRequest& request) {
            // The method is checked too, because saving posts to the same target and has to get
            // the plain {} instead of the list.
            if (request.method == "GET" && request.target == "/v1/connections")
                return test::ScriptedReply(200, "application/json", connections.dump());
            if (request.target == "/v1/pairing")
                return test::ScriptedReply(200, "application/json", R"({"token":"pairing-7f3a"})");
            return test::ScriptedReply(200, "application/json", "{}");
        });
    }
    // One line per request in the order the server recorded them, as in "GET /v1/connections".
    // Comparing the whole list also shows that nothing else was sent.
    std::vector<std::string> requestLines()
    {
        std::vector<std::string> lines;
        for (const auto& request : server.requests())
            lines.push_back(request.method + " " + request.target);
        return lines;
    }
    int count(const std::string& line)
    {
        auto lines = requestLines();
        return int(std::count(lines.begin(), lines.end(), line));
    }

    // Being in the derived class, it is destroyed before the base's window and router but after
    // TearDown, which has by then reset the engine that talks to it.
    test::ScriptedServer server;
};

// Builds a complete connection as the service lists it. The arguments are the parts that tests
// vary; the counters, route and port are fixed.
cv::Value connectionObject(std::string id, std::string name, std::string state, bool enabled)
{
    return cv::Value { { "id", id }, { "name", name }, { "kind", "wireguard" }, { "state", state }, { "rx", 12 }, { "tx", 34 },
        { "routes", cv::Value::array({ "10.0.0.0/8" }) }, { "enabled", enabled }, { "port", 40123 }, { "conflicts", cv::Value::array() },
        { "error", "" }, { "authURL", "" } };
}

} // namespace

// The Remote PCs page --------------------------------------------------------------------------

TEST_F(Scripted, WithTheServiceDownThePageShowsItsElementsInOrderAndTheErrorLine)
{
    // Replaces the scripted server's port before the first request, so the engine library itself
    // loads but finds no service where it looks.
    env.set("FAKE_RPC_PORT", "1");
    open("/remote_pcs");
    // The whole list is compared, so an extra label or a changed order fails as well. The note for
    // an empty list appears together with the error line.
    EXPECT_EQ(texts("remote-pcs/body"), (std::vector<std::string> {
                                            "Every PC, side by side",
                                            kRemotePcsIntro,
                                            "Bad state: Cannot reach the Remote PCs service.",
                                            "Add a remote PC",
                                            "Start Remote PCs at login",
                                            "Stop starting Remote PCs at login",
                                            "Show Chrome pairing token",
                                            kNoRemotePcsText,
                                            kRemotePcsOverlapNote,
                                            "System-wide VPN profiles",
                                        }));
    EXPECT_TRUE(contains(pageTexts(), "Refresh connections"));
    EXPECT_TRUE(contains(pageTexts(), "Remote PCs"));
}

TEST_F(StandIn, ADisabledCardOffersConnectAndAConnectedOneItsProxyAndChromeProfile)
{
    // In order: id, name, kind, destinations, configuration, auth key and automatic connection.
    // With false for the last one, the card starts out disconnected.
    create({ "office-pc", "Office PC", "tailscale", "127.0.0.1, host.lan", "", "tskey-1", false });
    open("/remote_pcs");
    ASSERT_EQ(cards(), 1) << ::testing::PrintToString(pageTexts());
    EXPECT_EQ(texts("remote-pc:0"), (std::vector<std::string> { "Open Office PC", "Office PC",
                                        "tailscale \u00B7 disconnected \u00B7 \u2193 0 B \u00B7 \u2191 0 B", "127.0.0.1, host.lan", "Connect Office PC" }));
    EXPECT_FALSE(tester.find("remote-pcs/empty"));

    tap("Connect Office PC");
    // The proxy port isn't known beforehand, so the client is asked for the listing and the card
    // has to show the port found there.
    cv::Task<std::vector<cv::Value>> listing = listRemotePcs();
    settle();
    cv::Value connected = listing.result().at(0);
    ASSERT_EQ(connected["state"], "connected");
    auto card = texts("remote-pc:0");
    EXPECT_TRUE(contains(card, "Local proxy \u00B7 127.0.0.1:" + connected["port"].dump())) << ::testing::PrintToString(card);
    EXPECT_TRUE(contains(card, "Open Chrome profile for Office PC"));
    EXPECT_EQ(card.back(), "Disconnect Office PC");
    EXPECT_FALSE(tester.find("remote-pcs/busy")) << "busy clears after the action and its refresh";

    tap("Open Office PC");
    EXPECT_EQ(topLocation(), "/remote_pcs/office-pc");
}

TEST_F(StandIn, AConnectionPageShowsOnlyItsOwnCardAndAnUnknownIdNone)
{
    create({ "office-pc", "Office PC", "tailscale", "127.0.0.1", "", "tskey-1", false });
    create({ "lab", "Lab", "tailscale", "10.1.0.0/16", "", "tskey-2", false });

    // No connection has this id. The page shows no card, but it must not claim that the list is
    // empty either.
    open("/remote_pcs/abc");
    EXPECT_EQ(cards(), 0);
    EXPECT_FALSE(tester.find("remote-pcs/empty")) << "other connections exist";
    EXPECT_TRUE(contains(pageTexts(), "Remote PCs")) << "the title stays";

    open("/remote_pcs/lab");
    EXPECT_EQ(cards(), 1);
    // The number in a card's key is the connection's place in the whole list, not among the cards
    // shown. "lab" was created second, so its card is 1 even when it stands alone.
    auto card = texts("remote-pc:1");
    EXPECT_EQ(card.front(), "Lab") << "no Open button on its own page";
    EXPECT_TRUE(contains(card, "Remove Lab"));
    EXPECT_FALSE(contains(pageTexts(), "Office PC"));
}

TEST_F(Scripted, WhileAnActionRunsTapsAreIgnoredTheRefreshWaitsAndACancelledRemovalStillRefreshes)
{
    answerList(cv::Value::array({ connectionObject("office", "Office", "disconnected", false) }));
    open("/remote_pcs/office");
    // The one request made by opening the page. The later counts build on it.
    ASSERT_EQ(count("GET /v1/connections"), 1);

    // The confirmation keeps the removal, and so the page, busy.
    tap("Remove Office");
    ASSERT_TRUE(tester.find("remote-pcs/busy"));
    // The pointer cannot reach the page behind the confirmation's barrier, but a screen reader can
    // press the page's controls: those presses are ignored while the removal is under way.
    for (const char* label : { "Connect Office", "Refresh connections", "Start Remote PCs at login", "Show Chrome pairing token", "Add a remote PC" }) {
        GtkWidget* control = tester.find(std::string("cv-control:") + label);
        ASSERT_TRUE(control) << label;
        AtkObject* accessible = gtk_widget_get_accessible(control);
        ASSERT_TRUE(ATK_IS_ACTION(accessible)) << label;
        // The press itself is accepted and returns true; the checks further down show that it had
        // no effect.
        EXPECT_TRUE(atk_action_do_action(ATK_ACTION(accessible), 0)) << label;
    }
    settle();
    // One step of 5 s is enough for a periodic refresh, as the step after Cancel shows, so two
    // steps without a request mean that the refresh is being held back.
    tester.advance(5s);
    tester.advance(5s);
    EXPECT_EQ(requestLines(), std::vector<std::string> { "GET /v1/connections" }) << "nothing sent while busy";
    // The login button was among those pressed, and this entry would exist if its press had
    // counted.
    EXPECT_FALSE(remotePcsAutostartEntryExists());
    ASSERT_EQ(router->pages().size(), 2u) << "the page and its confirmation only";
    EXPECT_EQ(router->pages()[0].state.location.text(), "/remote_pcs/office");

    tap("Cancel");
    EXPECT_EQ(requestLines(), (std::vector<std::string> { "GET /v1/connections", "GET /v1/connections" })) << "the refresh after every action";
    EXPECT_FALSE(tester.find("remote-pcs/busy"));
    tester.advance(5s);
    // One request from opening, one after the cancelled removal and one from the timer make three.
    // The confirmed removal below adds its own refresh as the fourth.
    EXPECT_EQ(count("GET /v1/connections"), 3) << "the periodic refresh runs again";

    tap("Remove Office");
    tap("Remove connection");
    EXPECT_EQ(count("DELETE /v1/connections/office"), 1);
    EXPECT_EQ(count("GET /v1/connections"), 4);
}

TEST_F(Scripted, AnIdThatBreaksTheRuleGetsNoActionAndNothingIsSentForIt)
{
    // Put unchanged into a request path, this id would give "/v1/connections/../pairing", which
    // can be read as the pairing address. The card therefore explains the problem and offers no
    // action.
    cv::Value sneaky = connectionObject("../pairing", "Sneaky", "disconnected", true);
    answerList(cv::Value::array({ sneaky, connectionObject("office", "Office", "disconnected", false) }));
    open("/remote_pcs");
    auto card = texts("remote-pc:0");
    EXPECT_TRUE(contains(card, std::string(kInvalidRemotePcConnection))) << ::testing::PrintToString(card);
    for (const char* label : { "Open Sneaky", "Connect Sneaky", "Open Chrome profile for Sneaky" })
        EXPECT_FALSE(contains(card, label)) << label;
    EXPECT_TRUE(contains(texts("remote-pc:1"), "Open Office"));

    // The in-app route carries an id as one segment, so it cannot step to another page.
    EXPECT_EQ(remotePcRoute("../pairing"), "/remote_pcs/..%2Fpairing");
    open(remotePcRoute("../pairing"));
    card = texts("remote-pc:0");
    EXPECT_TRUE(contains(card, "Sneaky")) << "its own page shows it";
    EXPECT_TRUE(contains(card, std::string(kInvalidRemotePcConnection)));
    EXPECT_FALSE(contains(card, "Remove Sneaky"));
    // Covers both pages opened above: listing is the one kind of request the server has seen, and
    // the id itself was never sent.
    for (const auto& line : requestLines())
        EXPECT_EQ(line, "GET /v1/connections");
}

TEST_F(Scripted, ThePairingTokenShowsOnlyOnRequest)
{
    answerList(cv::Value::array());
    open("/remote_pcs");
    EXPECT_FALSE(tester.find("remote-pcs/token"));
    // Opening the page must not fetch the token; the request belongs to the tap that follows.
    EXPECT_EQ(count("GET /v1/pairing"), 0);
    tap("Show Chrome pairing token");
    EXPECT_EQ(texts("remote-pcs/token"), std::vector<std::string> { "pairing-7f3a" });
    // The visible label holds just the token, so the accessible name has to tell a screen reader
    // what it is.
    EXPECT_STREQ(atk_object_get_name(tester.atk("remote-pcs/token")), "Chrome pairing token");
}

TEST_F(Scripted, AFailedActionShowsItsTextInTheErrorLineUntilTheNextGoodRefresh)
{
    answerList(cv::Value::array({ connectionObject("office", "Office", "connected", false) }));
    server.answer([](const test::SeenRequest& request) {
        // A POST is refused while the list keeps loading normally, so the error can come from the
        // action alone.
        if (request.method == "POST")
            return test::ScriptedReply(409, "text/plain", "The connection is busy.\n");
        return test::ScriptedReply(200, "application/json", cv::Value::array({ connectionObject("office", "Office", "connected", false) }).dump());
    });
    open("/remote_pcs");
    tap("Disconnect Office");
    EXPECT_EQ(count("POST /v1/connections/office/disconnect"), 1);
    // The server's text is shown after the "Bad state: " prefix, without the newline that ends the
    // reply.
    EXPECT_EQ(texts("remote-pcs/error"), std::vector<std::string> { "Bad state: The connection is busy." });
    EXPECT_EQ(cards(), 1) << "the list that loaded stays";
    // Moves time on to the next periodic refresh, whose success clears the line.
    tester.advance(5s);
    EXPECT_FALSE(tester.find("remote-pcs/error"));
}

// The add page ---------------------------------------------------------------------------------

TEST_F(StandIn, TheImportTakesOneMebibyteAndRefusesMoreMalformedTextAndOtherFiles)
{
    fakePicker();
    std::string big = (dir / "big.conf");
    // The limit is 1024 * 1024 = 1048576 bytes, so this file is one byte too long.
    std::ofstream(big) << std::string(1048577, 'a');
    std::string fifo = (dir / "pipe.conf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A stage queues the picker's answer for its case; "cancelled" queues none, so the picker
    // returns an empty list and no error is expected. In the bytes that aren't UTF-8, 0xC3 opens a
    // two-byte sequence that 0x28 cannot finish. The FIFO has no writer, so it must be refused
    // before it is opened for reading, or the import would hang.
    struct Case {
        const char* what;
        std::function<void()> stage;
        std::optional<std::string> error;
    } cases[] = {
        { "cancelled", [] {}, std::nullopt },
        { "one byte over", [&] { pickBytes("big.conf", cv::Bytes(1048577, 'a')); }, "Format error: Configuration is larger than 1 MB" },
        { "one byte over, by path", [&] { pickPath(big); }, "Format error: Configuration is larger than 1 MB" },
        { "not UTF-8", [&] { pickBytes("bad.conf", cv::Bytes { '[', 0xC3, 0x28, ']' }); }, "Format error: " + std::string(kConfigurationNotUtf8) },
        { "a FIFO", [&] { pickPath(fifo); }, "Format error: Not a regular file: " + fifo },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaving for "/" first has the add page built anew, so an error or text from the case
        // before cannot pass for this one's.
        open("/");
        open("/remote_pcs/add");
        GtkWidget* paste = firstOfType(tester.require("add-remote-pc/config"), GTK_TYPE_TEXT_VIEW);
        ASSERT_TRUE(paste);
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(paste)), "typed", -1);
        settle();
        c.stage();
        importFile();
        EXPECT_EQ(texts("add-remote-pc/error"), c.error ? std::vector<std::string> { *c.error } : std::vector<std::string> {});
        EXPECT_FALSE(tester.find("add-remote-pc/imported"));
        ASSERT_TRUE(tester.find("add-remote-pc/config")) << "the paste field stays";
        // Looked up again, since the import may have rebuilt the page and the earlier pointer
        // could refer to a widget that is gone.
        paste = firstOfType(tester.require("add-remote-pc/config"), GTK_TYPE_TEXT_VIEW);
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(GTK_TEXT_VIEW(paste)), &start, &end);
        char* kept = gtk_text_buffer_get_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(paste)), &start, &end, FALSE);
        EXPECT_STREQ(kept, "typed") << "nothing changed";
        g_free(kept);
    }

    open("/");
    open("/remote_pcs/add");
    // Exactly at the limit, which is still allowed. The content is no valid configuration, so the
    // import evidently checks size and encoding and leaves the meaning for later.
    pickBytes("office.conf", cv::Bytes(1048576, 'a'));
    importFile();
    EXPECT_EQ(texts("add-remote-pc/imported"), std::vector<std::string> { "Imported: office.conf" });
    EXPECT_FALSE(tester.find("add-remote-pc/config")) << "the import takes the paste field's place";
    EXPECT_FALSE(tester.find("add-remote-pc/error"));
}

TEST_F(StandIn, ASavedConnectionOpensTheListWithItsCard)
{
    open("/remote_pcs/add");
    // The card is later matched against "Office PC" as a whole label, so the spaces have to be
    // gone by then.
    type("add-remote-pc/name", " Office PC ");
    type("add-remote-pc/id", "office-pc");
    type("add-remote-pc/destinations", "10.20.0.0/16, intranet.example");
    GtkWidget* paste = firstOfType(tester.require("add-remote-pc/config"), GTK_TYPE_TEXT_VIEW);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(paste)), kWireGuardConf.c_str(), -1);
    settle();
    tap("Save connection");
    ASSERT_EQ(topLocation(), "/remote_pcs") << ::testing::PrintToString(pageTexts());
    ASSERT_EQ(cards(), 1);
    auto card = texts("remote-pc:0");
    EXPECT_TRUE(contains(card, "Office PC")) << ::testing::PrintToString(card);
    EXPECT_TRUE(contains(card, "10.20.0.0/16, intranet.example"));
    EXPECT_TRUE(contains(card, "Connect Office PC"));
    EXPECT_EQ(router->pages().size(), 2u) << "the list is pushed on top of the add page";
}

TEST_F(Scripted, SavingSendsOneRequestWithTheConfigurationWhateverTheMethod)
{
    answerList(cv::Value::array());
    fakePicker();
    open("/remote_pcs/add");
    type("add-remote-pc/name", " Office ");
    type("add-remote-pc/id", " office ");
    pickBytes("office.conf", cv::Bytes(kWireGuardConf.begin(), kWireGuardConf.end()));
    importFile();
    // The method changes after the import. The file's controls disappear, but its text stays in
    // the form and is still sent.
    chooseMethod(1);
    ASSERT_TRUE(tester.find("add-remote-pc/auth-key"));
    EXPECT_FALSE(tester.find("cv-control:Import WireGuard .conf file"));
    // Both taps come before the page rebuilds, so the button still looks ready for the second one
    // and the page's own saving state has to refuse it.
    tester.tap("cv-control:Save connection");
    tester.tap("cv-control:Save connection");
    settle();
    std::vector<test::SeenRequest> posts;
    for (const auto& request : server.requests())
        if (request.method == "POST")
            posts.push_back(request);
    ASSERT_EQ(posts.size(), 1u) << "a second tap while saving sends nothing";
    EXPECT_EQ(posts[0].target, "/v1/connections");
    // Name and id arrive trimmed, untouched destinations become an empty array, and the untouched
    // key becomes an empty string instead of being left out.
    cv::Value expected { { "id", "office" }, { "name", "Office" }, { "kind", "tailscale" }, { "routes", cv::Value::array() },
        { "config", kWireGuardConf }, { "authKey", "" }, { "autoConnect", false } };
    // Both sides are compared as parsed values, so the spacing of the sent text doesn't matter.
    EXPECT_EQ(cv::parseValue(posts[0].body), expected);
    EXPECT_EQ(topLocation(), "/remote_pcs");
}

TEST_F(Scripted, ARefusedSaveShowsTheEnginesTextClearsSavingAndKeepsEveryField)
{
    server.answer([](const test::SeenRequest& request) {
        if (request.method == "POST")
            return test::ScriptedReply(409, "text/plain", "A connection with this ID already exists.");
        return test::ScriptedReply(200, "application/json", "[]");
    });
    open("/remote_pcs/add");
    // Chosen before the fields are filled in, because the auth key field appears with this method.
    chooseMethod(1);
    type("add-remote-pc/name", "Office");
    type("add-remote-pc/id", "office");
    type("add-remote-pc/destinations", "10.0.0.1");
    type("add-remote-pc/auth-key", "tskey-secret");
    tester.tap("add-remote-pc/auto-connect");
    settle();
    tap("Save connection");
    EXPECT_EQ(texts("add-remote-pc/error"), std::vector<std::string> { "Bad state: A connection with this ID already exists." });
    EXPECT_TRUE(contains(pageTexts(), "Save connection")) << "saving cleared";
    EXPECT_FALSE(contains(pageTexts(), "Saving\u2026"));
    EXPECT_EQ(topLocation(), "/remote_pcs/add");
    // The entries are read back from the window after the refusal, so the user can correct the id
    // and save again without retyping the rest.
    for (auto [key, text] : std::vector<std::pair<std::string, std::string>> {
             { "add-remote-pc/name", "Office" }, { "add-remote-pc/id", "office" }, { "add-remote-pc/destinations", "10.0.0.1" }, { "add-remote-pc/auth-key", "tskey-secret" } })
        EXPECT_EQ(entryText(key), text) << key;
    EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(entry("add-remote-pc/auth-key"))), GTK_INPUT_PURPOSE_PASSWORD);
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(entry("add-remote-pc/auth-key")))) << "the key is obscured";
    // Exactly one request: the add page loads nothing by itself, and a refused save is neither
    // repeated nor followed by a listing.
    ASSERT_EQ(server.requests().size(), 1u);
    // The tap on the switch turned this on; left alone, it is sent as false.
    EXPECT_EQ(cv::parseValue(server.requests()[0].body)["autoConnect"], true);
}
