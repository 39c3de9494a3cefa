#pragma once
// The end-to-end driver of the app screens: starts the real kestrine (or kestrine-gallery) as a new
// user would, with a fresh set of XDG directories, the stand-in engine and helper and a fake pkexec,
// and reads and drives its window from outside: AT-SPI for the accessibility tree and actions,
// xdotool for keys and the pointer, the root window through GDK for pixels.
//
// Use it from a fixture derived from AppDriverTest (one accessibility bus per executable); the
// entries run under dbus-run-session and xvfb-run (see app/screens/CMakeLists.txt), or, with
// KESTRINE_E2E_PRIVATE_SESSION set, on a display and session bus the driver starts for the
// executable alone (PrivateSession), so such executables run side by side.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>

#include <array>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::e2e {

// The factor every deadline of the driver is multiplied by: $KESTRINE_E2E_TIME_SCALE when it holds a
// positive number, else 3, which leaves room for a loaded two-core machine running the sanitized
// client. A wait ends as soon as its condition holds, so a larger factor only lengthens a failure.
double timeScale();
// The limit multiplied by timeScale().
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// Waits (on real time: another process is being waited for), iterating the main context, until
// done() or the limit (scaled).
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// An owned reference to an accessible.
class Node {
public:
    Node() = default;
    explicit Node(AtspiAccessible* adopted) : m_accessible(adopted) { }
    Node(const Node& other);
    Node& operator=(const Node& other);
    Node(Node&& other) noexcept;
    Node& operator=(Node&& other) noexcept;
    ~Node();

    explicit operator bool() const { return m_accessible != nullptr; }
    AtspiAccessible* get() const { return m_accessible; }

    std::string name() const;
    std::string id() const;
    AtspiRole role() const;
    bool hasState(AtspiStateType state) const;
    // Runs the first action (a press, a click).
    bool invoke() const;
    // Screen extents (x, y, width, height).
    std::optional<std::array<int, 4>> extents() const;

private:
    AtspiAccessible* m_accessible = nullptr;
};

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};
std::string rgbText(const Rgb& color);
// "#F2F2F7" → its colour.
Rgb rgbOf(const std::string& hex);

// One started program with its own directories, environment and logs.
class AppProcess {
public:
    AppProcess();
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // The fresh directories of this run.
    const std::string& root() const { return m_root; }
    std::string dataDir() const { return m_root + "/data"; }
    std::string appDataDir() const { return dataDir() + "/kestrine"; }
    std::string configDir() const { return m_root + "/config"; }
    std::string cacheDir() const { return m_root + "/cache"; }
    std::string runtimeDir() const { return m_root + "/runtime"; }
    // What the fake pkexec was called with, one line per call.
    std::string pkexecLog() const;

    // Makes the fake pkexec copy every line the client writes to the helper after the first one (the
    // profile) to helperInput(); call before the start.
    void recordHelperInput();
    std::string helperInput() const;

    // Writes a file under the app's data directory (e.g. "preferences.json") before the start.
    void writeDataFile(const std::string& key, const std::string& text);
    void setEnv(const std::string& name, std::string value) { m_extraEnv[name] = std::move(value); }

    // Starts kestrine with the arguments (by argv).
    void startApp(std::vector<std::string> arguments = {});
    // Runs kestrine once more with the same directories and environment, as a second launch by the
    // desktop would, and answers its exit status once it ended (none when it ran past the limit and
    // was killed).
    std::optional<int> launchAgain(std::vector<std::string> arguments, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Starts kestrine-gallery with the arguments.
    void startGallery(std::vector<std::string> arguments);
    int pid() const { return m_pid; }
    bool running();
    // The exit code once the program ended by itself within the limit (none when it still runs or
    // died by a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Ends the program by its pid (TERM, then KILL after 5 s).
    void stop();
    // The program's standard output and error so far.
    std::string output() const;

    // The program on the accessibility bus, once it registered (a null node after the limit).
    Node application(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Its first window (frame), once it has one.
    Node window(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The first node below the application the predicate accepts, waiting up to the limit.
    Node find(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit = std::chrono::seconds(20));
    Node findById(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The same among the nodes a user can see: showing, with extents on the screen (pages kept
    // below the top one, closed menus and tooltips are skipped), once the navigator shows one page
    // alone: while a page fades in over another or out, nothing is answered, so a step never aims
    // at a page that is leaving or at one still covered.
    Node findShown(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the navigator shows one page alone and no node a user can see is accepted (a
    // closed dialog, a row gone from a list); false at the limit.
    bool waitUntilNoneShown(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit = std::chrono::seconds(10));
    Node findByName(const std::string& name, std::optional<AtspiRole> role = std::nullopt,
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every name below the application (for failure messages).
    std::vector<std::string> names();
    // What is on the screen, for failure messages: the pages the navigator shows, then every name
    // below the application, those of nodes that are not showing in parentheses.
    std::string screen();

    // The keys of the pages the navigator shows, bottom first: one when it has settled, two while a
    // page fades in over another or out; none before the window has a navigator.
    std::vector<std::string> shownPages();
    // Whether the navigator shows one page alone (or has none): no page transition is under way.
    bool pagesSettled() { return shownPages().size() <= 1; }
    // Waits until the navigator shows one page alone and it is not `leaving` (the page a step left);
    // false at the limit.
    bool waitForPageOtherThan(const std::string& leaving, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // xdotool by argv: focuses the app's window first (there is no window manager).
    void sendKeys(const std::vector<std::string>& keys);
    // Types the text into the focused control of the app's window, after focusing the window. A line
    // break is not typed: send "Return" with sendKeys.
    void typeText(const std::string& text);
    // The ids of the program's windows a user can see (its main window, a file chooser over it).
    std::vector<std::string> shownWindows();
    // Waits for a shown window that is not among `known` (a dialog the program opened); its id.
    std::optional<std::string> waitForNewWindow(const std::vector<std::string>& known, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // sendKeys and typeText into the window with the id instead of the first one.
    void sendKeysTo(const std::string& window, const std::vector<std::string>& keys);
    void typeTextTo(const std::string& window, const std::string& text);
    void movePointer(int x, int y);
    // Focuses the app's window, moves the pointer to the centre of the node's on-screen extents once
    // they have stayed put for 60 ms (at most 1 s, scaled) and clicks the primary button there; false when
    // the node has no extents. clickWith, scrollWheel and drag aim the same way. `button` 3 is the
    // secondary one (a context menu).
    bool click(const Node& node, int button = 1);
    // The same click at a point of the screen (a pixel of a node rather than its centre).
    bool clickAt(int x, int y, int button = 1);
    // The same click with a modifier key held ("ctrl", "shift"), as a user extends a selection.
    bool clickWith(const std::string& modifier, const Node& node);
    // Waits for the shown node by accessible id and clicks it; false when it never shows.
    bool clickId(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Clicks a control that leaves its page (a back button, a row that opens a page) and waits until
    // another page is shown alone; false when the click could not be made or the page stayed.
    bool clickAway(const Node& node, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Asks the shown window to close as a window manager would: a WM_DELETE_WINDOW client message
    // through Xlib (xdotool's windowclose destroys the window instead); false without a shown window.
    bool closeWindow();
    // Turns the mouse wheel over the centre of the node's extents, down for positive notches; false
    // when the node has no extents.
    bool scrollWheel(const Node& over, int notches);
    // Presses the primary button at the centre of the node's extents, moves the pointer to (x, y) in
    // `steps` even steps 40 ms apart and releases it there, as a hand dragging would; false without
    // extents.
    bool drag(const Node& from, int x, int y, int steps = 8);
    // Whether the program has a window a user can see (mapped and viewable).
    bool windowShown() { return windowIdOf().has_value(); }
    // The controls (push and toggle buttons, check boxes, switches, text fields, menu items) below the
    // application without an accessible name, each as "role at path" (the names of its ancestors).
    std::vector<std::string> unnamedControls();
    // A pixel of the root window, read through GDK.
    Rgb pixelAt(int x, int y);
    // The colour drawn inside the node's extents that lies farthest from the colour of its top-left
    // pixel (the background): the ink of a text or an icon; none without extents.
    std::optional<Rgb> inkOf(const Node& node);
    // A pixel of the app's window at window coordinates.
    Rgb windowPixel(int x, int y);
    // Waits until the window pixel has the colour.
    bool waitForWindowPixel(int x, int y, const Rgb& color, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void start(const std::string& program, std::vector<std::string> arguments);
    // Spawns argv with the environment, in the run's root, its output appended to output.log.
    std::optional<int> spawnLogged(const std::vector<std::string>& argv, bool stdinFromNull);
    std::vector<std::string> environment() const;
    std::optional<std::string> windowIdOf();
    Node findBelowApp(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit, bool showingOnly);
    // The navigator's page stack, found once and again when it went away.
    Node pageStack();

    std::string m_root;
    std::map<std::string, std::string> m_extraEnv;
    int m_pid = 0;
    bool m_reaped = false;
    int m_status = 0;
    Node m_app;
    Node m_pageStack;
    std::chrono::steady_clock::time_point m_pageStackLookedFor {};
};

// The accessibility bus (at-spi-bus-launcher) and libatspi for the whole executable; every test
// starts its own program. A failing test prints the program's output.
// The lines of a program's output that GTK, GDK or GLib printed as warnings or criticals; a journey
// whose program printed one fails (AppDriverTest does so when it tears down).
std::vector<std::string> toolkitWarningsIn(const std::string& output);
void failOnToolkitWarnings(const std::string& output);

class AppDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    AppProcess& app() { return *m_app; }

private:
    std::unique_ptr<AppProcess> m_app;
    static inline int s_launcher = 0;
    static inline bool s_ready = false;
};

// A root-window PNG named `name` in $KESTRINE_E2E_SHOTS, else in $KESTRINE_E2E_DEFAULT_SHOTS (the
// build folder's e2e-shots/); answers the path, or "" when there is no display or folder.
std::string saveScreenshot(const std::string& name);

// The display and session bus of one test executable: an Xvfb started with -displayfd (it picks a
// free display itself, with no lock-file probing) and a dbus-daemon of its own. start() points
// DISPLAY and DBUS_SESSION_BUS_ADDRESS at them; stop() ends both by pid and reports one that did
// not end.
class PrivateSession {
public:
    static bool start(const std::string& screen = "1280x800x24");
    static void stop();
    static bool active() { return s_display != 0; }

private:
    static inline int s_display = 0;
    static inline int s_bus = 0;
};

// One object served on the session bus under a well-known name, from a thread, main context and
// connection of its own, so a test busy with blocking AT-SPI calls never delays its answers. The
// vtable's callbacks get `owner`.
class BusPeerThread {
public:
    BusPeerThread(const char* xml, const char* path, const GDBusInterfaceVTable& vtable, gpointer owner, const char* name);
    ~BusPeerThread();
    BusPeerThread(const BusPeerThread&) = delete;
    BusPeerThread& operator=(const BusPeerThread&) = delete;

    // Whether the name is owned on the bus.
    bool owned() const { return m_owned; }
    // The peer's connection; null when the bus could not be reached.
    GDBusConnection* bus() const { return m_bus; }

private:
    void serve(const char* xml, const char* path, const GDBusInterfaceVTable& vtable, gpointer owner, const char* name);

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    GDBusConnection* m_bus = nullptr;
    guint m_object = 0;
    std::atomic<bool> m_owned { false };
    std::atomic<bool> m_ready { false };
};

// A peer owning org.freedesktop.portal.Desktop on the session bus with the settings interface:
// ReadOne (and Read) of "org.freedesktop.appearance" "color-scheme", and SettingChanged. It answers
// on a thread and connection of its own.
class FakePortal {
public:
    // 0 no preference, 1 dark, 2 light.
    explicit FakePortal(unsigned colorScheme);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Whether the name is owned on the bus.
    bool owned() const { return m_peer && m_peer->owned(); }
    // Sets the scheme and emits SettingChanged.
    void setColorScheme(unsigned colorScheme);
    int reads() const { return m_reads; }

private:
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer self);

    std::atomic<unsigned> m_colorScheme;
    std::atomic<int> m_reads { 0 };
    // Last, so it stops serving before the state its callbacks read goes.
    std::unique_ptr<BusPeerThread> m_peer;
};

// One entry of a dbusmenu layout as a panel reads it.
struct TrayMenuEntry {
    int id = 0;
    std::string type;
    std::string label;
    bool enabled = true;
    // -1 without a check mark, else 0 or 1.
    int toggleState = -1;
};

// A desktop's StatusNotifierWatcher on the session bus: owns org.kde.StatusNotifierWatcher, records
// every RegisterStatusNotifierItem and answers IsStatusNotifierHostRegistered true. Like the portal
// it serves on a thread and connection of its own; the item helpers call the registered item.
class FakeTrayWatcher {
public:
    FakeTrayWatcher();
    ~FakeTrayWatcher();
    FakeTrayWatcher(const FakeTrayWatcher&) = delete;
    FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

    bool owned() const { return m_peer && m_peer->owned(); }
    // The service names registered so far, in order.
    std::vector<std::string> registered() const;
    // Waits until an item registered; its service name.
    std::optional<std::string> waitForItem(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // A property of the item's org.kde.StatusNotifierItem interface in GVariant text form.
    std::optional<std::string> itemProperty(const std::string& service, const std::string& name);
    // The title of the item's ToolTip.
    std::optional<std::string> tooltip(const std::string& service);
    // GetLayout(0, -1, []) of the item's menu, depth first.
    std::vector<TrayMenuEntry> menuLayout(const std::string& service);
    // Event(id, eventId, 0, 0) on the item's menu; false when the call failed.
    bool sendMenuEvent(const std::string& service, int id, const std::string& eventId = "clicked");
    // The entry with the label, from a fresh layout.
    std::optional<TrayMenuEntry> menuEntry(const std::string& service, const std::string& label);

private:
    static void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer self);
    std::optional<std::string> menuPathOf(const std::string& service);
    GDBusConnection* bus() const { return m_peer ? m_peer->bus() : nullptr; }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_registered;
    // Last, so it stops serving before the state its callbacks read goes.
    std::unique_ptr<BusPeerThread> m_peer;
};

} // namespace kestrine::e2e
