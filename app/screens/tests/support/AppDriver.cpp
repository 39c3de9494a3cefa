/*
 * Drives a GTK program from outside, as a user and a desktop would, for end-to-end tests.
 * AppProcess gives the program its own temporary folders and environment, spawns it, reads its
 * widgets as Node objects over the AT-SPI accessibility bus, and sends keys, clicks and drags
 * through xdotool. Since the program answers in its own time, lookups are polled by waitFor, whose
 * limits are stretched by timeScale(). FakePortal and FakeTrayWatcher own well-known D-Bus names
 * from a BusPeerThread, so they can answer while the test thread blocks. AppDriverTest sets the
 * order: session, accessibility bus, one AppProcess per test, then teardown in reverse.
 */
#include "app/screens/tests/support/AppDriver.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kestrine::e2e {

namespace {

// Takes over a string allocated by GLib and frees it after copying. AT-SPI getters answer null
// when a call fails, which becomes an empty string here, so callers can't tell a failed call from
// an empty name.
std::string takeString(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Treats an unset and an empty variable alike. The failure is non-fatal: the caller goes on with
// an empty string, so a later step such as the spawn may fail as well.
std::string requiredEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) {
        ADD_FAILURE() << name << " is not set (run through ctest)";
        return {};
    }
    return value;
}

// A file that does not exist reads as an empty string, which is why the logs can be asked for
// before anything has been written to them.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders first, and throws if that fails. The mode is set by chmod after
// the file is closed, so neither the umask nor the mode of a file already there decides the
// result; the fake pkexec needs its execute bits this way.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    chmod(path.c_str(), mode);
}

// Starts the program by argv with posix_spawn, which does not copy this large (sanitized) process
// the way fork does; `actions` may be null. Answers the pid, or none with a test failure.
std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions, char* const* envp = environ)
{
    // The pointers refer to the strings in argv, which outlive the spawn call. argv must hold at
    // least the program's name, because argv[0] is read below.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // A name without a slash is looked up on PATH.
    int failed = argv[0].find('/') == std::string::npos ? posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envp)
                                                       : posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp);
    // posix_spawn hands back the error number itself and does not set errno, hence
    // strerror(failed).
    if (failed != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(failed);
        return std::nullopt;
    }
    return pid;
}

// Answers the raw wait status, to be taken apart with WIFEXITED and its kin; 0 means a normal exit
// with code 0. A signal arriving during the wait only restarts it.
int waitForChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

// Runs a program by argv and waits for it; answers its standard output (none when it failed). Its
// standard input and error are the test's; no other descriptor reaches it.
std::optional<std::string> runProgram(const std::vector<std::string>& argv)
{
    int out[2];
    // Both ends are close-on-exec, so the child keeps only the copy that dup2 makes as its
    // standard output.
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    auto pid = spawnProgram(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the reading starts: while it is open, read would
    // never report the end of the output and the loop would hang.
    close(out[1]);
    std::string text;
    if (pid) {
        char buffer[4096];
        // The output is drained before the child is waited for. The other way round, a child that
        // fills the pipe would block in write while this process blocks in waitpid.
        for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            text.append(buffer, std::size_t(got));
        }
    }
    close(out[0]);
    if (!pid)
        return std::nullopt;
    int status = waitForChild(*pid);
    // Output is only handed on after exit code 0. A program that printed something and then
    // failed, or was killed by a signal, answers none just as one that could not start.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// Depth-first search that tests the node before its children, one bus round trip per child and
// more for whatever accept asks. The depth limit of 60 ends the walk should the reported tree loop
// back on itself.
Node findBelow(AtspiAccessible* node, const std::function<bool(const Node&)>& accept, int depth = 0)
{
    if (!node || depth > 60)
        return {};
    // A Node gives up one reference when it is destroyed, so a borrowed pointer needs a reference
    // of its own first. Children come from AT-SPI with a reference already owned and are wrapped
    // as they are.
    Node self(ATSPI_ACCESSIBLE(g_object_ref(node)));
    if (accept(self))
        return self;
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (!child)
            continue;
        if (Node found = findBelow(child.get(), accept, depth + 1))
            return found;
    }
    return {};
}

// The first node at or below `root`, in depth-first order, that `accept` takes. The candidates come
// from one Collection call, the toolkit walking its own tree, instead of a round trip per child; with
// `showingOnly` it answers the showing ones alone (the others could never be accepted). Without the
// interface, each child is asked for.
Node firstBelow(AtspiAccessible* root, const std::function<bool(const Node&)>& accept, bool showingOnly)
{
    if (!root)
        return {};
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (!collection)
        return findBelow(root, accept);
    // An empty state set under MATCH_ALL asks for nothing and so lets every node through; adding
    // SHOWING narrows the answer on the program's side, before it crosses the bus.
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    if (showingOnly)
        atspi_state_set_add(states, ATSPI_STATE_SHOWING);
    AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, &error);
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
    // A failed Collection call falls back to the slow walk, which does not filter by state. So
    // accept must itself check for showing when showingOnly is set, as onScreen does for the
    // callers here.
    if (!matches) {
        g_clear_error(&error);
        return findBelow(root, accept);
    }
    std::vector<Node> nodes;
    nodes.reserve(matches->len + 1);
    // The root goes to the front so that it is tested first, the same order as in findBelow. It is
    // not filtered by showingOnly either.
    nodes.emplace_back(ATSPI_ACCESSIBLE(g_object_ref(root)));
    for (guint i = 0; i < matches->len; ++i)
        if (AtspiAccessible* node = g_array_index(matches, AtspiAccessible*, i))
            nodes.emplace_back(node);
    // Frees the array alone; the references to its elements now belong to the Nodes in the vector.
    g_array_free(matches, TRUE);
    for (auto& node : nodes)
        if (accept(node))
            return std::move(node);
    return {};
}

// The node's extents once they stay the same over 60 ms, at most 1 s (scaled): a page sliding in or
// a menu opening has come to rest, as it has for a hand that aims before it presses.
std::optional<std::array<int, 4>> settledExtents(const Node& node)
{
    // With samples at x = 300, 120, 40 and 40 the loop ends on the fourth and answers 40. A node
    // that vanishes meanwhile gives no extents, which ends the loop with none; at the deadline the
    // last sample is answered even if the node still moves.
    auto box = node.extents();
    auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(1));
    while (box && std::chrono::steady_clock::now() < deadline) {
        g_usleep(60000);
        auto again = node.extents();
        if (again == box)
            break;
        box = again;
    }
    return box;
}

// The roles a user operates or fills in, and which therefore must carry an accessible name.
// Labels, panels and other roles may go without one.
bool isNamedControlRole(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return true;
    default:
        return false;
    }
}

// Walks the whole tree and reports each control without a name, together with its path, so that
// the widget can be found from the message. A path looks like "/application(Demo)/frame(Main)/push
// button#save": role, then "#id" and "(name)" where they are not empty.
void collectUnnamed(AtspiAccessible* node, const std::string& path, std::vector<std::string>& out, int depth = 0)
{
    if (!node || depth > 60)
        return;
    AtspiRole role = atspi_accessible_get_role(node, nullptr);
    std::string name = takeString(atspi_accessible_get_name(node, nullptr));
    std::string id = takeString(atspi_accessible_get_accessible_id(node, nullptr));
    // Read-only texts (labels the toolkit reports as text) are no fields.
    bool editable = true;
    if (role == ATSPI_ROLE_TEXT) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
        g_object_unref(states);
    }
    std::string here = path + "/" + takeString(atspi_accessible_get_role_name(node, nullptr)) + (id.empty() ? "" : "#" + id)
        + (name.empty() ? "" : "(" + name + ")");
    if (isNamedControlRole(role) && editable && name.empty())
        out.push_back(takeString(atspi_accessible_get_role_name(node, nullptr)) + " at " + here);
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        // The child may be null here; the check at the top of the call takes care of it.
        collectUnnamed(child.get(), here, out, depth + 1);
    }
}

// Starts the program by argv with `fd` (the write end of a pipe) left open for it to announce
// itself on; answers the pid and the first line it wrote there, within 10 s.
std::optional<std::pair<int, std::string>> startAnnouncing(std::vector<std::string> argv, int fds[2])
{
    // The caller has put the number of fds[1] into argv, so that descriptor must reach the child
    // under the same number and without close-on-exec. Both ends of the pipe are closed here on
    // each way out, so the caller must not close them again.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    auto spawned = spawnProgram(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    pid_t pid = *spawned;
    // Once this copy is closed, a child that exits without announcing itself ends the pipe, and
    // the read below returns 0 instead of leaving the loop to run until the deadline.
    close(fds[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
    // The announcement may arrive in pieces, so reading goes on until a newline is there. The poll
    // of 100 ms lets the deadline be checked while the child is silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready { fds[0], POLLIN, 0 };
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, std::size_t(got));
    }
    close(fds[0]);
    // Without a full line the child is of no use. It is killed and reaped here, because the caller
    // gets no pid to do it with.
    if (line.find('\n') == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return std::make_pair(int(pid), line.substr(0, line.find('\n')));
}

// Ends the process by its pid: TERM, then KILL after 5 s (scaled); false when it needed KILL.
bool endProcess(int pid)
{
    // The pid must be a child of this process: the exit is noticed by reaping it with waitpid.
    // With the default time scale of 3 the 5 s become 15 s.
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        g_usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// Collects names parent first and in child order, whether or not the nodes are showing. Nodes
// without a name are skipped, but their children are still visited.
void collectNames(AtspiAccessible* node, std::vector<std::string>& names, int depth = 0)
{
    if (!node || depth > 60)
        return;
    std::string name = takeString(atspi_accessible_get_name(node, nullptr));
    if (!name.empty())
        names.push_back(name);
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        collectNames(child.get(), names, depth + 1);
    }
}

// Every name below the node with whether its node is showing.
void collectShownNames(AtspiAccessible* node, std::vector<std::pair<std::string, bool>>& names, int depth = 0)
{
    if (!node || depth > 60)
        return;
    std::string name = takeString(atspi_accessible_get_name(node, nullptr));
    if (!name.empty()) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        names.emplace_back(name, states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING));
        if (states)
            g_object_unref(states);
    }
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        collectShownNames(child.get(), names, depth + 1);
    }
}

// GDBus checks each incoming call against this description before it invokes the handler.
// FakePortal::onMethod can therefore unpack two strings without looking at the types first.
constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// As with the portal, GDBus turns away methods, argument types and property names not listed here,
// so the handlers only see the ones below.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// The time-out of a call to a peer on the bus: 5 s, scaled.
int callTimeoutMs() { return int(scaled(std::chrono::seconds(5)).count()); }

// A new connection to the session bus of the test.
GDBusConnection* openSessionConnection()
{
    // A connection of its own rather than the shared one of g_bus_get_sync, since BusPeerThread
    // closes it at the end, and closing the shared one would hit other users in this process.
    // MESSAGE_BUS_CONNECTION makes GDBus say Hello to the bus, without which it gets no unique
    // name. Answers null on failure.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = nullptr;
    if (address)
        bus = g_dbus_connection_new_for_address_sync(address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, nullptr,
            nullptr);
    g_free(address);
    return bus;
}

// Flag 4 is DO_NOT_QUEUE of the D-Bus specification: if another peer holds the name, the call
// fails at once instead of waiting in line. Reply 1 means this connection is now the primary
// owner; other replies count as failure.
bool requestBusName(GDBusConnection* bus, const char* name)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs(), nullptr, nullptr);
    if (!reply)
        return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
}

// One (ia{sv}av) layout node and its children, depth first.
void readLayoutNode(GVariant* node, std::vector<TrayMenuEntry>& out)
{
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    // Id 0 is the invisible root of a dbusmenu layout, so it adds no entry while its children are
    // still read. A root with items 1 and 2, where 2 has a submenu with 3, gives the entries 1, 2,
    // 3: the nesting is flattened.
    if (id != 0) {
        TrayMenuEntry entry;
        entry.id = id;
        // The "&s" lookups borrow the text from properties, which is why the entry copies it and
        // properties is released only at the end. A property that is absent or of another type
        // leaves the entry's default in place.
        const gchar* text = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &text))
            entry.label = text;
        if (g_variant_lookup(properties, "type", "&s", &text))
            entry.type = text;
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled))
            entry.enabled = enabled;
        gint32 toggle = -1;
        if (g_variant_lookup(properties, "toggle-state", "i", &toggle))
            entry.toggleState = toggle;
        out.push_back(entry);
    }
    gsize count = g_variant_n_children(children);
    for (gsize i = 0; i < count; ++i) {
        // The children are of type av, so each layout node sits inside a variant that has to be
        // opened first. Both the box and its content come with a reference to give back.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        readLayoutNode(child, out);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

} // namespace

namespace {

// Iterates the main context until done() or the limit. done() is asked after every event, or, with
// `onTicksOnly`, only on the 50 ms tick (for a costly check of something that comes slowly).
bool waitLoop(const std::function<bool()>& done, std::chrono::milliseconds limit, bool onTicksOnly)
{
    // Set by the timer and cleared after each check, so with onTicksOnly the events between two
    // ticks are handled without asking done().
    bool ticked = false;
    guint wake = g_timeout_add(
        50,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_CONTINUE;
        },
        &ticked);
    // The limit is stretched here and nowhere else on this path, so callers pass plain times; a
    // limit already put through scaled() would be stretched twice.
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    // Asked once before any waiting, so a limit of 0 means a single look. application(0) relies on
    // this.
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        // Blocks until some event arrives. The 50 ms timer guarantees that one does, so the
        // deadline is noticed even when the bus is silent.
        g_main_context_iteration(nullptr, TRUE);
        if (onTicksOnly && !ticked)
            continue;
        ticked = false;
        ok = done();
    }
    // The timer writes through a pointer to the local variable, so it must be gone before this
    // function returns.
    g_source_remove(wake);
    return ok;
}

} // namespace

// The factor by which waits are stretched, read from the environment once per process. It must be
// a positive number with nothing after it: "1.5" counts, while "1.5x", "0" and an unset variable
// all give 3.
double timeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("KESTRINE_E2E_TIME_SCALE");
        if (text && *text) {
            char* end = nullptr;
            double value = std::strtod(text, &end);
            if (end && *end == '\0' && value > 0)
                return value;
        }
        return 3.0;
    }();
    return scale;
}

// Fractions of a millisecond are cut off: 5 s at the default scale gives 15000 ms, and 1 ms at a
// scale of 1.5 stays 1 ms.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(std::chrono::milliseconds::rep(double(limit.count()) * timeScale()));
}

// Keeps the main context running while it waits, so accessibility events are handled meanwhile.
// done() may be called many times, after each event as well as on the ticks, and should be cheap
// and bear repetition.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) { return waitLoop(done, limit, false); }

// Node -------------------------------------------------------------------------------------------

Node::Node(const Node& other) : m_accessible(other.m_accessible ? ATSPI_ACCESSIBLE(g_object_ref(other.m_accessible)) : nullptr) { }

// The copy takes its reference before the old one is let go; the swap then leaves the old pointer
// in copy, whose destructor releases it.
Node& Node::operator=(const Node& other)
{
    if (this != &other) {
        Node copy(other);
        std::swap(m_accessible, copy.m_accessible);
    }
    return *this;
}

// Takes over the reference without touching its count and leaves the other Node empty, so that its
// destructor releases nothing.
Node::Node(Node&& other) noexcept : m_accessible(std::exchange(other.m_accessible, nullptr)) { }

// Releases the reference held so far before taking the other's. The self check matters: without it
// the Node would release its own object and then go on holding it.
Node& Node::operator=(Node&& other) noexcept
{
    if (this != &other) {
        if (m_accessible)
            g_object_unref(m_accessible);
        m_accessible = std::exchange(other.m_accessible, nullptr);
    }
    return *this;
}

Node::~Node()
{
    if (m_accessible)
        g_object_unref(m_accessible);
}

// Asks the program on each call unless AT-SPI has the answer cached. An empty Node and a failed
// call both answer "", so a lookup for an empty name would match those too.
std::string Node::name() const { return m_accessible ? takeString(atspi_accessible_get_name(m_accessible, nullptr)) : ""; }

std::string Node::id() const { return m_accessible ? takeString(atspi_accessible_get_accessible_id(m_accessible, nullptr)) : ""; }

// INVALID for an empty Node. pageStack() also reads that role as the sign that a kept node is no
// longer there.
AtspiRole Node::role() const { return m_accessible ? atspi_accessible_get_role(m_accessible, nullptr) : ATSPI_ROLE_INVALID; }

bool Node::hasState(AtspiStateType state) const
{
    if (!m_accessible)
        return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(m_accessible);
    bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

// Runs the node's first action over the bus, without pointer, focus or extents. False when the
// node offers no actions or the call fails; true does not say that the program has finished
// reacting.
bool Node::invoke() const
{
    if (!m_accessible)
        return false;
    AtspiAction* action = atspi_accessible_get_action_iface(m_accessible);
    if (!action)
        return false;
    bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

// Answers x, y, width and height in screen coordinates, the same ones that the pointer moves and
// the screenshots use. None when the node is empty, has no Component interface or does not answer.
std::optional<std::array<int, 4>> Node::extents() const
{
    if (!m_accessible)
        return std::nullopt;
    AtspiComponent* component = atspi_accessible_get_component_iface(m_accessible);
    if (!component)
        return std::nullopt;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!rect)
        return std::nullopt;
    std::array<int, 4> out { rect->x, rect->y, rect->width, rect->height };
    g_free(rect);
    return out;
}

// The buffer takes "#", six digits and the final zero, so each channel must lie within 0 to 255.
// Red 255, green 128, blue 0 gives "#FF8000".
std::string rgbText(const Rgb& color)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
    return text;
}

// The counterpart of rgbText. The first character is skipped unread, so "#FF8000" is parsed as
// FF8000 and split by shifts of 16 and 8 into 255, 128, 0. Text without hex digits after it makes
// stoul throw.
Rgb rgbOf(const std::string& hex)
{
    unsigned value = std::stoul(hex.substr(1), nullptr, 16);
    return Rgb { int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF) };
}

// The GStreamer plugin registry every app of the run reads: scanned once per build folder (again when
// the system's plugins change) and then only read, so an app start does not rescan every plugin into
// its fresh cache folder. Empty when it cannot be built: the app then scans as it would anyway.
std::string sharedPluginRegistry(const std::map<std::string, std::string>& env)
{
    // The work is done on the first call and the answer kept for the process, an empty one
    // included. Only that first call's env is used for the scan.
    static const std::string path = [&env]() -> std::string {
        const char* binary = std::getenv("CV_BINARY_DIR");
        if (!binary || !*binary)
            return {};
        const std::string target = std::string(binary) + "/gst-registry-apps.bin";
        std::error_code error;
        const auto built = std::filesystem::last_write_time(target, error);
        if (!error) {
            // The existing registry is taken when it is at least as new as the plugin folder. If
            // the folder's time cannot be read, there is nothing to compare with and the existing
            // file is used too.
            const auto plugins = std::filesystem::last_write_time("/usr/lib/x86_64-linux-gnu/gstreamer-1.0", error);
            if (error || plugins <= built)
                return target;
        }
        // Scanned into a file of this process's own, then renamed into place whole.
        const std::string scratch = target + "." + std::to_string(getpid());
        // Each GST_REGISTRY setting is left out of the scan's environment, since an inherited path
        // or a ban on updates would keep the tool from writing the scratch file named below.
        std::vector<std::string> scanEnv;
        for (const auto& [name, value] : env)
            if (name.rfind("GST_REGISTRY", 0) != 0)
                scanEnv.push_back(name + "=" + value);
        scanEnv.push_back("GST_REGISTRY_1_0=" + scratch);
        std::vector<char*> envp;
        for (auto& entry : scanEnv)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Spawned directly: a machine without the tool is no test failure.
        char program[] = "gst-inspect-1.0";
        char plugin[] = "coreelements";
        char* argv[] = { program, plugin, nullptr };
        pid_t pid = 0;
        const bool spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The file counts only if the tool ended with code 0 and really wrote it. Renaming within
        // one folder is atomic, so test processes running side by side see either the old registry
        // or a complete new one.
        if (spawned && waitForChild(pid) == 0 && std::filesystem::exists(scratch, error)) {
            std::filesystem::rename(scratch, target, error);
            if (!error)
                return target;
        }
        // Reached when the scan or the rename failed. It removes what may be left of the scratch
        // file.
        std::filesystem::remove(scratch, error);
        return {};
    }();
    return path;
}

// AppProcess -------------------------------------------------------------------------------------

AppProcess::AppProcess()
{
    // mkdtemp replaces the six X in place, so the string must be writable, and it holds the real
    // folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    for (const auto& dir : { dataDir(), configDir(), cacheDir(), m_root + "/home", m_root + "/bin" })
        std::filesystem::create_directories(dir);
    // XDG requires the runtime folder to be open to its owner alone. The mode given to mkdir is
    // narrowed by the umask, so the chmod after it settles it. The script written next is found as
    // pkexec because environment() puts this root's bin folder first on PATH; for "pkexec
    // /x/helper up" it logs "/x/helper up" and runs "/x/helper up --simulate".
    mkdir(runtimeDir().c_str(), 0700);
    chmod(runtimeDir().c_str(), 0700);
    // The fake pkexec: records its argv, then runs the helper (its first argument) simulated.
    writeFile(m_root + "/bin/pkexec",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$*\" >> '" + m_root + "/pkexec.log'\n"
        "helper=\"$1\"\nshift\n"
        "exec \"$helper\" \"$@\" --simulate\n",
        0755);
}

// The program is ended before its folder is removed, or it could write new files there during the
// removal. The error code keeps remove_all from throwing out of a destructor.
AppProcess::~AppProcess()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

// One line for each call of the fake pkexec, with its arguments joined by spaces. Empty if the
// program has not asked for it.
std::string AppProcess::pkexecLog() const { return readFile(m_root + "/pkexec.log"); }

// The key may hold slashes, as writeFile creates the folders in between. A file already there is
// replaced.
void AppProcess::writeDataFile(const std::string& key, const std::string& text) { writeFile(appDataDir() + "/" + key, text); }

// Builds the program's environment in layers, where later ones win: what the test inherited, then
// the folders and settings of this root, then m_extraEnv. The map keeps one entry per name, so the
// program does not get the same variable twice.
std::vector<std::string> AppProcess::environment() const
{
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Split at the first equals sign, since a value may contain more of them: "A=b=c" is A
        // with the value "b=c".
        auto equals = text.find('=');
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The app talks to the accessibility bus like any desktop application.
    env.erase("NO_AT_BRIDGE");
    env.erase("GTK_A11Y");
    // With the home and XDG folders all below the root, the program starts without the user's
    // files and leaves nothing behind once the root is removed.
    env["HOME"] = m_root + "/home";
    env["XDG_DATA_HOME"] = dataDir();
    env["XDG_CONFIG_HOME"] = configDir();
    env["XDG_CACHE_HOME"] = cacheDir();
    env["XDG_RUNTIME_DIR"] = runtimeDir();
    env["LUMETRA_LIBRARY"] = requiredEnv("KESTRINE_ENGINE_LIBRARY");
    env["LUMETRA_TUNNEL_HELPER"] = requiredEnv("KESTRINE_TUNNEL_HELPER");
    env["PATH"] = m_root + "/bin:" + (env.count("PATH") ? env["PATH"] : std::string("/usr/bin:/bin"));
    // A fixed language, so that tests can look widgets up by their English names on a machine set
    // to another one.
    env["LANGUAGE"] = "en";
    env["LANG"] = "C.UTF-8";
    // Comes after the settings above so that a test can replace them. A test that sets PATH also
    // drops the folder with the fake pkexec unless it names it again.
    for (const auto& [name, value] : m_extraEnv)
        env[name] = value;
    // A registry chosen by the test or inherited is left alone. With the shared one, updates are
    // switched off, so the program reads the file without checking the plugins or writing to it.
    if (!env.count("GST_REGISTRY_1_0")) {
        if (auto registry = sharedPluginRegistry(env); !registry.empty()) {
            env["GST_REGISTRY_1_0"] = registry;
            env["GST_REGISTRY_UPDATE"] = "no";
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

// Common way to spawn for the first program and for later launches: same environment, same log. It
// does not touch m_pid, so the caller decides who waits for the child.
std::optional<int> AppProcess::spawnLogged(const std::vector<std::string>& argv, bool stdinFromNull)
{
    std::vector<std::string> env = environment();
    // These point into env, which therefore must not change or go away before the spawn below.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string log = m_root + "/output.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened for appending, so a second launch adds to the log of the first instead of overwriting
    // it. Standard error then becomes a copy of this descriptor, which keeps both streams in the
    // order they were written.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (stdinFromNull)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files written to a relative path end up below the root. A program given by a relative path
    // with a slash would be looked up from there too.
    posix_spawn_file_actions_addchdir_np(&actions, m_root.c_str());
    auto pid = spawnProgram(argv, &actions, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The ASSERTs only leave this function; the test itself goes on, so a caller that depends on the
// start has to check for failure. After stop() has set m_pid back to 0, the same object can start
// a program again with the same folders.
void AppProcess::start(const std::string& program, std::vector<std::string> arguments)
{
    ASSERT_EQ(m_pid, 0) << "already started";
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto pid = spawnLogged(argv, true);
    ASSERT_TRUE(pid) << "cannot start " << program;
    m_pid = *pid;
    m_reaped = false;
}

void AppProcess::startApp(std::vector<std::string> arguments) { start(requiredEnv("KESTRINE_BINARY"), std::move(arguments)); }

// Launches the program a second time beside the one under test, for instance to see it hand over
// to the running instance, and waits for it to end. Answers its exit code, or 128 plus the signal
// as a shell does: ended by TERM (15) gives 143.
std::optional<int> AppProcess::launchAgain(std::vector<std::string> arguments, std::chrono::milliseconds limit)
{
    std::vector<std::string> argv { requiredEnv("KESTRINE_BINARY") };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto spawned = spawnLogged(argv, false);
    if (!spawned)
        return std::nullopt;
    pid_t pid = *spawned;
    int status = 0;
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    // A launch that outlives the limit is killed and reaped, so it can't linger beside the first
    // program, and none is answered.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void AppProcess::startGallery(std::vector<std::string> arguments) { start(requiredEnv("KESTRINE_GALLERY"), std::move(arguments)); }

// Also the place where the exit is noticed: waitpid hands out a child's status just once, so it is
// stored in m_status and m_reaped is set. Later calls answer from that flag, because the system
// may give the pid to another process by then.
bool AppProcess::running()
{
    if (!m_pid || m_reaped)
        return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_reaped = true;
        m_status = status;
        return false;
    }
    return true;
}

// None has three meanings: nothing was started, the program still runs at the limit, or a signal
// ended it. A program that has already been reaped answers its stored code at once.
std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (!m_pid)
        return std::nullopt;
    waitFor([&] { return !running(); }, limit);
    if (!m_reaped || !WIFEXITED(m_status))
        return std::nullopt;
    return WEXITSTATUS(m_status);
}

// Replaces the fake pkexec, so it applies from the next time the program runs it. With --stdin as
// the helper's first argument, input is passed on line by line and logged from the second line on;
// the exit code stays the helper's, as it is last in the pipeline. Other calls run as with the
// first script.
void AppProcess::recordHelperInput()
{
    // The first line (the profile) goes through as it is; the later ones are copied to the log.
    writeFile(m_root + "/bin/pkexec",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$*\" >> '" + m_root + "/pkexec.log'\n"
        "helper=\"$1\"\nshift\n"
        "if [ \"$1\" = --stdin ]; then\n"
        "  { IFS= read -r first; printf '%s\\n' \"$first\";\n"
        "    while IFS= read -r line; do printf '%s\\n' \"$line\" >> '" + m_root + "/helper-input.log'; printf '%s\\n' \"$line\"; done; } \\\n"
        "    | \"$helper\" \"$@\" --simulate\n"
        "  exit $?\n"
        "fi\n"
        "exec \"$helper\" \"$@\" --simulate\n",
        0755);
}

std::string AppProcess::helperInput() const { return readFile(m_root + "/helper-input.log"); }

// May be called again, as both TearDown and the destructor do; without a process only the kept
// nodes are cleared. The log stays readable until the object is destroyed.
void AppProcess::stop()
{
    // The kept nodes belong to the program that ends here. Dropping them, and the time of the last
    // search, makes the next program be looked for afresh and at once.
    m_app = Node();
    m_pageStack = Node();
    m_pageStackLookedFor = {};
    if (!m_pid)
        return;
    if (!m_reaped && running()) {
        kill(m_pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
        // running() reaps the program as soon as it has ended, so the loop stops early and no
        // zombie is left. Only a program that ignores TERM for the whole time is killed.
        while (running() && std::chrono::steady_clock::now() < deadline)
            g_usleep(20000);
        if (running()) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_reaped = true;
        }
    }
    m_pid = 0;
}

std::string AppProcess::output() const { return readFile(m_root + "/output.log"); }

// The program's root on the accessibility bus, matched by pid among the children of the desktop,
// so other programs on the same bus can't be mistaken for it. Once found it is kept until stop().
// With a limit of 0 it takes one look, which is how the other methods call it inside their own
// waits.
Node AppProcess::application(std::chrono::milliseconds limit)
{
    if (m_app)
        return m_app;
    // A starting program fills the bus with events; looking for it on each of them costs more than
    // the start itself.
    waitLoop(
        [&] {
            AtspiAccessible* desktop = atspi_get_desktop(0);
            gint count = atspi_accessible_get_child_count(desktop, nullptr);
            for (gint i = 0; i < count && !m_app; ++i) {
                Node child(atspi_accessible_get_child_at_index(desktop, i, nullptr));
                if (child && atspi_accessible_get_process_id(child.get(), nullptr) == guint(m_pid))
                    m_app = child;
            }
            g_object_unref(desktop);
            return bool(m_app);
        },
        limit, true);
    return m_app;
}

// The limit applies first to finding the application and then again to finding its frame, so the
// call can take twice as long. Answers the first frame in child order, or an empty Node.
Node AppProcess::window(std::chrono::milliseconds limit)
{
    Node app = application(limit);
    if (!app)
        return {};
    Node frame;
    waitFor(
        [&] {
            gint count = atspi_accessible_get_child_count(app.get(), nullptr);
            for (gint i = 0; i < count && !frame; ++i) {
                Node child(atspi_accessible_get_child_at_index(app.get(), i, nullptr));
                if (child && child.role() == ATSPI_ROLE_FRAME)
                    frame = child;
            }
            return bool(frame);
        },
        limit);
    return frame;
}

// Considers nodes that are not showing as well, such as those on hidden pages. For something a
// user could press, findShown is the one to use.
Node AppProcess::find(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit)
{
    return findBelowApp(accept, limit, false);
}

Node AppProcess::findBelowApp(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit, bool showingOnly)
{
    Node found;
    waitFor(
        [&] {
            // Asked anew on each round, since the program may register on the bus only after the
            // wait has begun.
            Node app = application(std::chrono::milliseconds(0));
            if (!app)
                return false;
            // What a user sees is only looked at once no page is coming or going.
            if (showingOnly && !pagesSettled())
                return false;
            found = firstBelow(app.get(), accept, showingOnly);
            return bool(found);
        },
        limit);
    return found;
}

Node AppProcess::findById(const std::string& id, std::chrono::milliseconds limit)
{
    return find([&](const Node& node) { return node.id() == id; }, limit);
}

namespace {

// Whether a user sees the node: showing, with extents on the screen.
bool onScreen(const Node& node)
{
    if (!node.hasState(ATSPI_STATE_SHOWING))
        return false;
    // A node can claim to be showing while it has no size or lies off the screen's left or upper
    // edge, so its box is checked too. The right and lower edges are not compared with the screen.
    auto box = node.extents();
    return box && (*box)[0] >= 0 && (*box)[1] >= 0 && (*box)[2] > 0 && (*box)[3] > 0;
}

} // namespace

// accept runs before onScreen, so the questions about state and extents are only asked for nodes
// that match otherwise.
Node AppProcess::findShown(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit)
{
    return findBelowApp([&](const Node& node) { return accept(node) && onScreen(node); }, limit, true);
}

// A missing application or moving pages don't count as nothing shown: the wait goes on, and it
// ends false if that lasts until the limit.
bool AppProcess::waitUntilNoneShown(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit)
{
    return waitFor([&] {
        Node app = application(std::chrono::milliseconds(0));
        return app && pagesSettled() && !firstBelow(app.get(), [&](const Node& node) { return accept(node) && onScreen(node); }, true);
    }, limit);
}

// Finding the stack means searching the tree, so it is kept between calls and checked with two
// cheap questions. A node that is defunct or no longer answers with a role is dropped and searched
// for again.
Node AppProcess::pageStack()
{
    if (m_pageStack && !m_pageStack.hasState(ATSPI_STATE_DEFUNCT) && m_pageStack.role() != ATSPI_ROLE_INVALID)
        return m_pageStack;
    m_pageStack = Node();
    // A window without a navigator (a gallery view) is looked through again only now and then.
    auto now = std::chrono::steady_clock::now();
    // Within a second of the last search the answer is empty without looking, so a stack that has
    // just appeared may be reported up to a second late. This second is not scaled.
    if (now - m_pageStackLookedFor < std::chrono::seconds(1))
        return {};
    m_pageStackLookedFor = now;
    Node app = application(std::chrono::milliseconds(0));
    if (!app)
        return {};
    // The navigator's GtkOverlay carries the view key kPageStackKey (corvane_ui/navigation/gtk/Navigator.h)
    // as its accessible id; its children are the base and one slot per page, keyed by the page.
    m_pageStack = firstBelow(app.get(), [](const Node& node) { return node.id() == "cv-page-stack"; }, true);
    return m_pageStack;
}

// The ids of the showing pages in the stack's child order. During a change both the leaving and
// the coming page can be listed; a child without an id is left out. Empty also means that there is
// no stack.
std::vector<std::string> AppProcess::shownPages()
{
    std::vector<std::string> shown;
    Node stack = pageStack();
    if (!stack)
        return shown;
    gint count = atspi_accessible_get_child_count(stack.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        Node child(atspi_accessible_get_child_at_index(stack.get(), i, nullptr));
        if (!child || !child.hasState(ATSPI_STATE_SHOWING))
            continue;
        if (std::string key = child.id(); !key.empty())
            shown.push_back(key);
    }
    return shown;
}

// Waits for the change to finish, not just to begin: when leaving "a", the list {a, b} is still a
// page on its way, and only {b} is accepted.
bool AppProcess::waitForPageOtherThan(const std::string& leaving, std::chrono::milliseconds limit)
{
    return waitFor([&] {
        auto shown = shownPages();
        return shown.size() == 1 && shown.front() != leaving;
    }, limit);
}

bool AppProcess::clickAway(const Node& node, std::chrono::milliseconds limit)
{
    // Read before the click, as afterwards the new page might already be the one showing and there
    // would be nothing to compare with.
    auto before = shownPages();
    if (!click(node))
        return false;
    // Without a navigator there is no page to leave.
    if (before.empty())
        return true;
    return waitForPageOtherThan(before.back(), limit);
}

// The name must match exactly. Without a role any kind of node is taken, so a label with the same
// text as a button may come first.
Node AppProcess::findByName(const std::string& name, std::optional<AtspiRole> role, std::chrono::milliseconds limit)
{
    return find([&](const Node& node) { return node.name() == name && (!role || node.role() == *role); }, limit);
}

std::vector<std::string> AppProcess::names()
{
    std::vector<std::string> out;
    if (Node app = application(std::chrono::milliseconds(0)))
        collectNames(app.get(), out);
    return out;
}

// A text picture of the program for failure messages. A name that is showing appears as [Save],
// one that is not as ([Save]).
std::string AppProcess::screen()
{
    std::string text = "pages shown:";
    for (const auto& page : shownPages())
        text += " " + page;
    text += "\nnames (not showing in parentheses):";
    std::vector<std::pair<std::string, bool>> names;
    if (Node app = application(std::chrono::milliseconds(0)))
        collectShownNames(app.get(), names);
    for (const auto& [name, showing] : names)
        text += showing ? " [" + name + "]" : " ([" + name + "])";
    return text + "\n";
}

// The first visible window that xdotool lists for the pid: "123" from "123\n456\n". With several
// windows open, the methods taking a window id are the way to pick one.
std::optional<std::string> AppProcess::windowIdOf()
{
    auto found = runProgram({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(m_pid) });
    if (!found || found->empty())
        return std::nullopt;
    return found->substr(0, found->find('\n'));
}

void AppProcess::sendKeys(const std::vector<std::string>& keys)
{
    auto id = windowIdOf();
    ASSERT_TRUE(id) << "no window of pid " << m_pid;
    sendKeysTo(*id, keys);
}

void AppProcess::typeText(const std::string& text)
{
    auto id = windowIdOf();
    ASSERT_TRUE(id) << "no window of pid " << m_pid;
    typeTextTo(*id, text);
}

// The ids of all visible windows of the program, empty if there are none. A test takes this list
// before it opens a window and passes it to waitForNewWindow.
std::vector<std::string> AppProcess::shownWindows()
{
    std::vector<std::string> ids;
    auto found = runProgram({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(m_pid) });
    std::istringstream lines(found.value_or(""));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

// known must have been read before the action that opens the window. If several new ones turn up
// in the same round, the last one listed is answered.
std::optional<std::string> AppProcess::waitForNewWindow(const std::vector<std::string>& known, std::chrono::milliseconds limit)
{
    std::optional<std::string> opened;
    waitFor([&] {
        for (const auto& id : shownWindows())
            if (std::find(known.begin(), known.end(), id) == known.end())
                opened = id;
        return opened.has_value();
    }, limit);
    return opened;
}

// The focus is moved first, and --sync waits until it has arrived, so that the keys don't go to
// the window focused before. The keys are xdotool names such as "ctrl+s", pressed in the given
// order.
void AppProcess::sendKeysTo(const std::string& window, const std::vector<std::string>& keys)
{
    runProgram({ "xdotool", "windowfocus", "--sync", window });
    std::vector<std::string> argv { "xdotool", "key", "--window", window };
    argv.insert(argv.end(), keys.begin(), keys.end());
    runProgram(argv);
}

void AppProcess::typeTextTo(const std::string& window, const std::string& text)
{
    runProgram({ "xdotool", "windowfocus", "--sync", window });
    // The "--" ends the options, so text starting with a dash is typed and not read as one.
    runProgram({ "xdotool", "type", "--window", window, "--delay", "30", "--", text });
}

void AppProcess::movePointer(int x, int y)
{
    // A move to where the pointer already is makes no motion, and --sync would wait out xdotool's
    // own time-out (15 s) for one.
    if (auto at = runProgram({ "xdotool", "getmouselocation", "--shell" })) {
        // The output has lines such as "X=412" and "Y=300". If either is missing, its optional
        // stays empty, compares unequal and the pointer is moved after all.
        std::istringstream lines(*at);
        std::optional<int> atX, atY;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("X=", 0) == 0)
                atX = std::atoi(line.c_str() + 2);
            else if (line.rfind("Y=", 0) == 0)
                atY = std::atoi(line.c_str() + 2);
        }
        if (atX == x && atY == y)
            return;
    }
    runProgram({ "xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y) });
}

// Presses at the middle of the node once it has come to rest: a box at 100,50 of 80 by 20 is
// clicked at 140,60. False for a node that is off the screen or has no size; true means that the
// click was sent, not that the program reacted to it.
bool AppProcess::click(const Node& node, int button)
{
    auto box = settledExtents(node);
    if (!box || (*box)[0] < 0 || (*box)[1] < 0 || (*box)[2] <= 0 || (*box)[3] <= 0)
        return false;
    if (auto id = windowIdOf())
        runProgram({ "xdotool", "windowfocus", "--sync", *id });
    movePointer((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2);
    return runProgram({ "xdotool", "click", std::to_string(button) }).has_value();
}

// Takes screen coordinates as they are, without checking what lies there.
bool AppProcess::clickAt(int x, int y, int button)
{
    if (auto id = windowIdOf())
        runProgram({ "xdotool", "windowfocus", "--sync", *id });
    movePointer(x, y);
    return runProgram({ "xdotool", "click", std::to_string(button) }).has_value();
}

bool AppProcess::clickWith(const std::string& modifier, const Node& node)
{
    auto box = settledExtents(node);
    if (!box || (*box)[0] < 0 || (*box)[1] < 0 || (*box)[2] <= 0 || (*box)[3] <= 0)
        return false;
    movePointer((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2);
    runProgram({ "xdotool", "keydown", modifier });
    bool clicked = runProgram({ "xdotool", "click", "1" }).has_value();
    // Runs whether or not the click worked. A modifier left down would stay held on the X server
    // and change the keys and clicks that follow.
    runProgram({ "xdotool", "keyup", modifier });
    return clicked;
}

// X reports the wheel as buttons, 4 for up and 5 for down. So -3 turns into three clicks of button
// 4 and 3 into three of button 5.
bool AppProcess::scrollWheel(const Node& over, int notches)
{
    auto box = settledExtents(over);
    if (!box || (*box)[2] <= 0 || (*box)[3] <= 0)
        return false;
    if (auto id = windowIdOf())
        runProgram({ "xdotool", "windowfocus", "--sync", *id });
    movePointer((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2);
    return runProgram({ "xdotool", "click", "--repeat", std::to_string(notches < 0 ? -notches : notches), notches < 0 ? "4" : "5" }).has_value();
}

bool AppProcess::drag(const Node& from, int x, int y, int steps)
{
    auto box = settledExtents(from);
    if (!box || (*box)[2] <= 0 || (*box)[3] <= 0)
        return false;
    if (auto id = windowIdOf())
        runProgram({ "xdotool", "windowfocus", "--sync", *id });
    int startX = (*box)[0] + (*box)[2] / 2, startY = (*box)[1] + (*box)[3] / 2;
    movePointer(startX, startY);
    runProgram({ "xdotool", "mousedown", "1" });
    // At least one step, since the number of steps is divided by below.
    steps = std::max(steps, 1);
    for (int step = 1; step <= steps; ++step) {
        // A hand's pace: 40 ms a step, so the gesture's speed does not hang on how fast a program
        // starts here (a swipe reads its speed from the pointer's times).
        g_usleep(40000);
        // Each position is worked out from the start, multiplying before dividing, so rounding
        // does not add up and the last step lands on the target: from 100 to 200 in 4 steps gives
        // 125, 150, 175, 200.
        movePointer(startX + (x - startX) * step / steps, startY + (y - startY) * step / steps);
    }
    return runProgram({ "xdotool", "mouseup", "1" }).has_value();
}

bool AppProcess::closeWindow()
{
    auto id = windowIdOf();
    if (!id)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The message by which a window manager asks a window to close (WM_DELETE_WINDOW of the
    // ICCCM). Sent from here it needs no window manager, and the program runs its own closing
    // code, unlike after a signal. True says only that the message was sent.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(std::stoul(*id));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

// Waits until the node is shown and then clicks it; false if either fails. The limit covers the
// search alone, not the time the node needs to come to rest.
bool AppProcess::clickId(const std::string& id, std::chrono::milliseconds limit)
{
    Node node = findShown([&](const Node& candidate) { return candidate.id() == id; }, limit);
    return node && click(node);
}

// An empty list is the wanted result, but it also comes back when the application is not on the
// bus, so make sure that a window is up first.
std::vector<std::string> AppProcess::unnamedControls()
{
    std::vector<std::string> out;
    if (Node app = application(std::chrono::milliseconds(0)))
        collectUnnamed(app.get(), "", out);
    return out;
}

Rgb AppProcess::pixelAt(int x, int y)
{
    // GDK connects this process to the display on the first call and the outcome is kept, so
    // DISPLAY has to be right by then.
    static bool initialised = gdk_init_check(nullptr, nullptr);
    if (!initialised) {
        ADD_FAILURE() << "no display for screenshots";
        return {};
    }
    GdkWindow* rootWindow = gdk_get_default_root_window();
    // Reads from the root window, so it gets what is on the screen at that point, including
    // another window lying on top.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(rootWindow, x, y, 1, 1);
    if (!shot) {
        ADD_FAILURE() << "cannot read the root window at " << x << "," << y;
        return {};
    }
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    Rgb color { pixels[0], pixels[1], pixels[2] };
    g_object_unref(shot);
    return color;
}

// The colour of text or an icon on a plain ground: the pixel that differs most from the one in the
// upper left corner, which is taken as the background. None if the node is not on the screen or
// can't be read.
std::optional<Rgb> AppProcess::inkOf(const Node& node)
{
    auto box = node.extents();
    if (!box || (*box)[0] < 0 || (*box)[1] < 0 || (*box)[2] <= 0 || (*box)[3] <= 0 || !gdk_init_check(nullptr, nullptr))
        return std::nullopt;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), (*box)[0], (*box)[1], (*box)[2], (*box)[3]);
    if (!shot)
        return std::nullopt;
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    auto at = [&](int x, int y) {
        // Rows may be padded at their end, so the step from one row to the next is the stride and
        // not width times channels.
        const guchar* p = pixels + y * stride + x * channels;
        return Rgb { p[0], p[1], p[2] };
    };
    Rgb background = at(0, 0), ink = background;
    int farthest = -1;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
            Rgb c = at(x, y);
            // The sum of the differences per channel. On white, a grey edge pixel of 128 scores
            // 381 and a black one 765, so the full stroke wins over its smoothed edges. Of equal
            // ones the first stays, and an area of one colour answers that colour.
            int distance = std::abs(c.red - background.red) + std::abs(c.green - background.green) + std::abs(c.blue - background.blue);
            if (distance > farthest) {
                farthest = distance;
                ink = c;
            }
        }
    g_object_unref(shot);
    return ink;
}

// x and y count from the upper left corner of the frame's extents, so the result does not hang on
// where the window stands.
Rgb AppProcess::windowPixel(int x, int y)
{
    Node frame = window();
    auto box = frame.extents();
    if (!box) {
        ADD_FAILURE() << "the window has no extents";
        return {};
    }
    return pixelAt((*box)[0] + x, (*box)[1] + y);
}

// The colour must match exactly, without tolerance. While it waits, windowPixel adds a test
// failure whenever the window has no extents, so the window should be up before this is called.
bool AppProcess::waitForWindowPixel(int x, int y, const Rgb& color, std::chrono::milliseconds limit)
{
    return waitFor([&] { return windowPixel(x, y) == color; }, limit);
}

// Writes the whole screen as a PNG and answers its path. An empty answer means that no folder is
// set in either variable, that there is no display, or that the picture could not be taken or
// saved.
std::string saveScreenshot(const std::string& name)
{
    const char* folder = std::getenv("KESTRINE_E2E_SHOTS");
    if (!folder || !*folder)
        folder = std::getenv("KESTRINE_E2E_DEFAULT_SHOTS");
    if (!folder || !*folder || !gdk_init_check(nullptr, nullptr))
        return "";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!shot)
        return "";
    std::string path = std::string(folder) + "/" + name;
    bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved ? path : "";
}

// PrivateSession ---------------------------------------------------------------------------------

bool PrivateSession::start(const std::string& screen)
{
    if (active())
        return true;
    // A plain pipe without close-on-exec, because the server has to inherit the write end, whose
    // number it gets as -displayfd. startAnnouncing closes both ends.
    int display[2];
    if (pipe(display) != 0) {
        ADD_FAILURE() << "pipe failed";
        return false;
    }
    // -noreset: by default the server resets when its last client leaves, and a client connecting
    // during that reset (the app right after a short-lived xdotool) is refused.
    auto x = startAnnouncing({ "Xvfb", "-displayfd", std::to_string(display[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset" }, display);
    if (!x || x->second.empty()) {
        ADD_FAILURE() << "Xvfb did not announce a display";
        return false;
    }
    // This holds the server's pid for stop(), not the display number. The number is the announced
    // line: "99" becomes DISPLAY=":99". DISPLAY is set before the bus starts, so the bus and the
    // services it launches inherit it.
    s_display = x->first;
    setenv("DISPLAY", (":" + x->second).c_str(), 1);
    int bus[2];
    if (pipe(bus) != 0) {
        ADD_FAILURE() << "pipe failed";
        // Ends the X server that is already running; otherwise a half-started session would be
        // left behind.
        stop();
        return false;
    }
    auto daemon = startAnnouncing({ "dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=" + std::to_string(bus[1]) }, bus);
    if (!daemon || daemon->second.empty()) {
        ADD_FAILURE() << "dbus-daemon did not announce its address";
        stop();
        return false;
    }
    s_bus = daemon->first;
    setenv("DBUS_SESSION_BUS_ADDRESS", daemon->second.c_str(), 1);
    return true;
}

void PrivateSession::stop()
{
    // The bus goes first, while the display its clients may use is still there. A pid of 0 means
    // not started, which lets start() call this after a partial failure.
    if (s_bus && !endProcess(s_bus))
        ADD_FAILURE() << "the session bus did not end on TERM";
    if (s_display && !endProcess(s_display))
        ADD_FAILURE() << "Xvfb did not end on TERM";
    s_bus = 0;
    s_display = 0;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Toolkit warnings in the program's output ------------------------------------------------------

std::vector<std::string> toolkitWarningsIn(const std::string& output)
{
    // GLib prints such messages as "(app:123): Gtk-CRITICAL **: ...", so a kind is only looked for
    // together with the " **" after it. Its mere mention in other output does not count.
    static const char* const kinds[] = { "Gtk-CRITICAL", "Gtk-WARNING", "GLib-CRITICAL", "GLib-GObject-WARNING", "GLib-GObject-CRITICAL",
        "GLib-WARNING", "Gdk-CRITICAL" };
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const char* kind : kinds)
            if (line.find(std::string(kind) + " **") != std::string::npos) {
                lines.push_back(line);
                // A line is reported once, even if it names two of the kinds.
                break;
            }
        // The last line may lack its newline and is still looked at. After a final newline the
        // outer condition ends the loop, so no empty line is added.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Puts all the lines into one test failure, so a program that warns repeatedly gives a single
// report.
void failOnToolkitWarnings(const std::string& output)
{
    auto lines = toolkitWarningsIn(output);
    if (lines.empty())
        return;
    std::string text;
    for (const auto& line : lines)
        text += "  " + line + "\n";
    ADD_FAILURE() << "the program printed GTK or GLib warnings:\n" << text;
}

// AppDriverTest ----------------------------------------------------------------------------------

void AppDriverTest::SetUpTestSuite()
{
    // Has to come first, because the launcher and atspi_init below find their bus through the
    // variables it sets. Without any bus nothing is started, and SetUp reports that for each test.
    if (std::getenv("KESTRINE_E2E_PRIVATE_SESSION"))
        PrivateSession::start();
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    gchar* argv[] = { const_cast<gchar*>("/usr/libexec/at-spi-bus-launcher"), const_cast<gchar*>("--launch-immediately"), nullptr };
    GPid pid = 0;
    // The flag keeps the launcher a child that this process can wait for, as the teardown does
    // with waitpid.
    if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
        s_launcher = pid;
    s_ready = s_launcher != 0 && atspi_init() == 0;
}

// Undoes the set-up in reverse: this process leaves the accessibility bus, then its launcher ends,
// then the session below both. Another order would cut connections that are still in use.
void AppDriverTest::TearDownTestSuite()
{
    if (s_ready)
        atspi_exit();
    s_ready = false;
    if (s_launcher) {
        kill(s_launcher, SIGTERM);
        int status = 0;
        waitpid(s_launcher, &status, 0);
        s_launcher = 0;
    }
    PrivateSession::stop();
}

// A failed ASSERT here skips the test body, and m_app stays empty, which TearDown allows for.
void AppDriverTest::SetUp()
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_TRUE(s_ready) << "no accessibility bus";
    m_app = std::make_unique<AppProcess>();
}

void AppDriverTest::TearDown()
{
    if (m_app) {
        // The program is stopped before its output is read, so that messages from its shutdown are
        // included. The check comes before HasFailure, so toolkit warnings alone also get the
        // output printed. The reset is last, as it deletes the folder with the log.
        m_app->stop();
        failOnToolkitWarnings(m_app->output());
    }
    if (HasFailure() && m_app)
        std::fprintf(stderr, "--- output of the program (%s) ---\n%s--- end ---\n", m_app->root().c_str(), m_app->output().c_str());
    m_app.reset();
}

// FakePortal -------------------------------------------------------------------------------------

BusPeerThread::BusPeerThread(const char* xml, const char* path, const GDBusInterfaceVTable& vtable, gpointer owner, const char* name)
{
    // The peer has a context and thread of its own, so the program under test gets its answers
    // even while the test thread blocks in xdotool or in a sleep.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // vtable is captured by reference and the strings as pointers, so they must outlive this
    // object; the callers pass static tables and literals.
    m_thread = std::thread([=, this, &vtable] { serve(xml, path, vtable, owner, name); });
    auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
    // Waits until the thread has tried to take its name, so that owned() and bus() mean something
    // once the constructor returns. Ready does not mean successful, which is why the owners check
    // owned().
    while (!m_ready && std::chrono::steady_clock::now() < deadline)
        g_usleep(10000);
}

void BusPeerThread::serve(const char* xml, const char* path, const GDBusInterfaceVTable& vtable, gpointer owner, const char* name)
{
    // GDBus invokes the handlers in the context that is the thread's default when the object is
    // registered, so this has to come before the registration.
    g_main_context_push_thread_default(m_context);
    m_bus = openSessionConnection();
    if (m_bus) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        // The object is registered before the name is requested: a client that sees the name
        // appear can call at once and finds the object there.
        m_object = g_dbus_connection_register_object(m_bus, path, info->interfaces[0], &vtable, owner, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        m_owned = requestBusName(m_bus, name);
    }
    m_ready = true;
    g_main_loop_run(m_loop);
    if (m_object)
        g_dbus_connection_unregister_object(m_bus, m_object);
    if (m_bus) {
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    g_main_context_pop_thread_default(m_context);
}

// Quitting the loop lets serve() run its clean-up on its own thread. The loop and context are
// released after the join, since serve() uses them until it returns.
BusPeerThread::~BusPeerThread()
{
    g_main_loop_quit(m_loop);
    if (m_thread.joinable())
        m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

// The colour scheme is set before the peer starts, because calls may come in on its thread while
// this constructor still runs.
FakePortal::FakePortal(unsigned colorScheme) : m_colorScheme(colorScheme)
{
    static const GDBusInterfaceVTable vtable { &FakePortal::onMethod, nullptr, nullptr, {} };
    m_peer = std::make_unique<BusPeerThread>(kPortalXml, "/org/freedesktop/portal/desktop", vtable, this, "org.freedesktop.portal.Desktop");
    if (!owned())
        ADD_FAILURE() << "the fake portal could not own its name";
}

FakePortal::~FakePortal() = default;

// The value is stored before the signal goes out, so a client that answers the signal with a read
// gets the new one. The flush sends it before this call returns.
void FakePortal::setColorScheme(unsigned colorScheme)
{
    m_colorScheme = colorScheme;
    GDBusConnection* bus = m_peer ? m_peer->bus() : nullptr;
    if (!bus)
        return;
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(colorScheme)), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Runs on the peer's thread, hence the atomic load of the scheme. It knows a single setting and
// answers NotFound for others; m_reads counts only the reads that were answered with a value.
void FakePortal::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<FakePortal*>(data);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return;
    }
    ++self->m_reads;
    GVariant* value = g_variant_new_uint32(self->m_colorScheme.load());
    // Read answers the value wrapped once more, as the portal's older method does.
    if (g_strcmp0(method, "Read") == 0)
        value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// FakeTrayWatcher --------------------------------------------------------------------------------

FakeTrayWatcher::FakeTrayWatcher()
{
    static const GDBusInterfaceVTable vtable { &FakeTrayWatcher::onMethod, &FakeTrayWatcher::onGetProperty, nullptr, {} };
    m_peer = std::make_unique<BusPeerThread>(kWatcherXml, "/StatusNotifierWatcher", vtable, this, "org.kde.StatusNotifierWatcher");
    if (!owned())
        ADD_FAILURE() << "the fake tray watcher could not own its name";
}

FakeTrayWatcher::~FakeTrayWatcher() = default;

// Runs on the peer's thread. An item registering as "/some/path" from sender ":1.7" is kept as
// ":1.7", one giving a bus name under that name. Registering a host is answered as well but
// changes nothing.
void FakeTrayWatcher::onMethod(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<FakeTrayWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item may register by its object path; it then lives under the sender's name.
        std::string name = service && service[0] != '/' ? service : sender;
        {
            // The lock covers only the change to the list and is released before the signal is
            // emitted.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_registered.push_back(name);
        }
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Reports a host as present, because tray items may otherwise decide not to show themselves. The
// name not handled by the two checks is the list of items, which is answered even when empty.
GVariant* FakeTrayWatcher::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer data)
{
    auto* self = static_cast<FakeTrayWatcher*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : self->registered())
        g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

// Answers a copy made under the lock, as the peer's thread may add to the list at the same time.
std::vector<std::string> FakeTrayWatcher::registered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registered;
}

// Answers the item that registered first, at once if there is one already, or none at the limit.
std::optional<std::string> FakeTrayWatcher::waitForItem(std::chrono::milliseconds limit)
{
    waitFor([&] { return !registered().empty(); }, limit);
    auto items = registered();
    if (items.empty())
        return std::nullopt;
    return items.front();
}

// The answer is in GVariant's text form, so a string comes with its quotes: Active reads as
// 'Active'. None if the peer has no connection or the item doesn't answer in time.
std::optional<std::string> FakeTrayWatcher::itemProperty(const std::string& service, const std::string& name)
{
    if (!bus())
        return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus(), service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs(), nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = takeString(g_variant_print(value, FALSE));
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::optional<std::string> FakeTrayWatcher::tooltip(const std::string& service)
{
    if (!bus())
        return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus(), service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs(), nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> title;
    // A tooltip consists of icon name, icon pictures, title and text, so index 2 is the title. A
    // value of another shape answers none instead of being unpacked wrongly.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        const gchar* text = nullptr;
        g_variant_get_child(value, 2, "&s", &text);
        title = text ? text : "";
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return title;
}

// Uses the connection without checking it, so callers must make sure that bus() is set, as
// menuLayout and sendMenuEvent do. An item whose Menu is not an object path answers none.
std::optional<std::string> FakeTrayWatcher::menuPathOf(const std::string& service)
{
    GVariant* reply = g_dbus_connection_call_sync(bus(), service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs(), nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> path;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return path;
}

// Asks for the layout from the root (0) to any depth (-1) with all properties (an empty list of
// names). The reply holds a revision number and then the root node, hence child 1. An empty result
// stands for a failed call as well as for a menu without entries.
std::vector<TrayMenuEntry> FakeTrayWatcher::menuLayout(const std::string& service)
{
    std::vector<TrayMenuEntry> entries;
    if (!bus())
        return entries;
    auto path = menuPathOf(service);
    if (!path)
        return entries;
    GVariant* reply = g_dbus_connection_call_sync(bus(), service.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs(),
        nullptr, nullptr);
    if (!reply)
        return entries;
    GVariant* root = g_variant_get_child_value(reply, 1);
    readLayoutNode(root, entries);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
}

// Fetches the menu anew on each call, so state and labels are current. The label must match as
// sent, and of equal labels the first in depth-first order is answered.
std::optional<TrayMenuEntry> FakeTrayWatcher::menuEntry(const std::string& service, const std::string& label)
{
    for (const auto& entry : menuLayout(service))
        if (entry.label == label)
            return entry;
    return std::nullopt;
}

// Tells the item what happened to a menu entry, as a tray host does; the id comes from a
// TrayMenuEntry and the event is, for example, "clicked". Only a refused or timed-out call adds a
// test failure; without a connection or a menu the answer is just false.
bool FakeTrayWatcher::sendMenuEvent(const std::string& service, int id, const std::string& eventId)
{
    if (!bus())
        return false;
    auto path = menuPathOf(service);
    if (!path)
        return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus(), service.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, eventId.c_str(), g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs(), nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << "Event failed: " << (error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace kestrine::e2e
