// Out-of-process accessibility: the demo tool shows its "a11y" view under the session's
// accessibility bus, and this test reads it as a screen reader would, through libatspi.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace {

// Takes ownership of a string libatspi allocated: it is copied and then freed, so callers can
// compare the result inline without leaking. Null becomes an empty string, and g_free accepts
// null.
std::string takeString(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Starts a child process and returns its pid, or 0 after recording a non-fatal test failure. The
// list is taken by value because g_spawn_async wants mutable char pointers, which point into these
// strings until the call returns.
GPid spawn(std::vector<std::string> argv)
{
    std::vector<gchar*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    // GLib finds the end of the argument vector by this null entry.
    args.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the exit status to us, so stop() can waitpid() on the child. No
    // search-path flag is given, so argv[0] has to be a path to the program.
    if (!g_spawn_async(nullptr, args.data(), nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, &error)) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return 0;
    }
    return pid;
}

void stop(GPid& pid)
{
    // Pid 0 means nothing was started. The guard matters because kill(0, ...) would signal the
    // test's own process group.
    if (!pid)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Blocks until the child has exited, so one test's demo is gone before the next test starts
    // its own.
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    // Cleared through the reference, so a second stop() does nothing.
    pid = 0;
}

// Waits, iterating the main context, until done() or the deadline. The waiting is for another
// process, so it runs on real time.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    // The blocking iteration below returns only when a source is dispatched. This 50 ms tick
    // guarantees one, so done() and the deadline are rechecked even when no accessibility traffic
    // arrives.
    guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(wake);
    return ok;
}

struct Found {
    AtspiAccessible* accessible = nullptr;
};

// Depth-first search below an accessible for the first node the predicate accepts.
AtspiAccessible* findBelow(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& accept, int depth = 0)
{
    // A null node ends the branch, which lets the loop below pass on a child that could not be
    // fetched. The depth limit bounds the recursion over a tree another process supplies.
    if (!node || depth > 40)
        return nullptr;
    // The starting node is tested too, before its children. The match is returned with a reference
    // of its own, which the caller must release.
    if (accept(node))
        return ATSPI_ACCESSIBLE(g_object_ref(node));
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiAccessible* found = findBelow(child, accept, depth + 1);
        // Dropping the child is fine even when it is the match, since the result holds a separate
        // reference.
        if (child)
            g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// The accessibility bus and libatspi live for the whole suite (libatspi is initialised once per
// process); every test starts its own demo view.
class AtspiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            return;
        s_launcher = spawn({ "/usr/libexec/at-spi-bus-launcher", "--launch-immediately" });
        // atspi_init() returns 0 on success, and it is not attempted when the launcher failed to
        // start.
        s_ready = s_launcher != 0 && atspi_init() == 0;
    }
    static void TearDownTestSuite()
    {
        // libatspi is shut down while the launcher is still running, then the launcher is stopped.
        if (s_ready)
            atspi_exit();
        stop(s_launcher);
    }
    void SetUp() override
    {
        // A fatal failure here skips the test body but still runs TearDown(), which copes with a
        // null m_app and a zero m_demo.
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        ASSERT_TRUE(s_ready) << "no accessibility bus";
    }
    void start(const std::string& view)
    {
        const char* demo = std::getenv("CV_UI_DEMO");
        ASSERT_NE(demo, nullptr);
        m_demo = spawn({ demo, "--view", view, "--stay" });
        ASSERT_NE(m_demo, 0);
    }
    void TearDown() override
    {
        if (m_app)
            g_object_unref(m_app);
        stop(m_demo);
    }

    // The demo application on the desktop, once it has registered.
    AtspiAccessible* app()
    {
        // Found once, then cached for the rest of the test. The fixture owns this reference and
        // TearDown() releases it, so callers must not unref it.
        if (m_app)
            return m_app;
        waitFor([&] {
            AtspiAccessible* desktop = atspi_get_desktop(0);
            gint count = atspi_accessible_get_child_count(desktop, nullptr);
            for (gint i = 0; i < count && !m_app; ++i) {
                AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                // The name alone could match another running demo, so the process id must also be
                // that of the child this test spawned.
                if (child && takeString(atspi_accessible_get_name(child, nullptr)) == "cv-ui-demo"
                    && atspi_accessible_get_process_id(child, nullptr) == guint(m_demo))
                    m_app = ATSPI_ACCESSIBLE(g_object_ref(child));
                if (child)
                    g_object_unref(child);
            }
            g_object_unref(desktop);
            return m_app != nullptr;
        });
        return m_app;
    }

    // Polls until a node is accepted, searching again from the application's root each time
    // because the view may still be filling its tree. Returns null on timeout; otherwise the
    // caller owns the reference.
    AtspiAccessible* find(const std::function<bool(AtspiAccessible*)>& accept)
    {
        AtspiAccessible* found = nullptr;
        waitFor([&] {
            found = findBelow(app(), accept);
            return found != nullptr;
        });
        return found;
    }

    static inline GPid s_launcher = 0;
    static inline bool s_ready = false;
    GPid m_demo = 0;
    AtspiAccessible* m_app = nullptr;
};

} // namespace

TEST_F(AtspiTest, AClientSeesTheHeadingAndTheNamedButton)
{
    start("a11y");
    ASSERT_NE(app(), nullptr) << "the demo never appeared on the accessibility bus";

    AtspiAccessible* heading = find([](AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_HEADING; });
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(takeString(atspi_accessible_get_name(heading, nullptr)), "Status");
    EXPECT_EQ(takeString(atspi_accessible_get_accessible_id(heading, nullptr)), "status-heading");
    GHashTable* attributes = atspi_accessible_get_attributes(heading, nullptr);
    ASSERT_NE(attributes, nullptr);
    // The looked-up string belongs to the table, so it is compared before the table is released.
    auto* level = static_cast<const char*>(g_hash_table_lookup(attributes, "level"));
    EXPECT_STREQ(level, "2");
    g_hash_table_unref(attributes);
    g_object_unref(heading);

    AtspiAccessible* button = find([](AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PUSH_BUTTON; });
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(takeString(atspi_accessible_get_name(button, nullptr)), "Connect");
    EXPECT_EQ(takeString(atspi_accessible_get_accessible_id(button, nullptr)), "connect");
    AtspiAction* action = atspi_accessible_get_action_iface(button);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(atspi_action_get_n_actions(action, nullptr), 1);
    g_object_unref(action);
    g_object_unref(button);
}

TEST_F(AtspiTest, TheEyeIsAToggleButtonNamedShowPasswordCheckedAfterOnePress)
{
    start("box-gallery");
    ASSERT_NE(app(), nullptr) << "the demo never appeared on the accessibility bus";
    AtspiAccessible* eye = find([](AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_TOGGLE_BUTTON; });
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(takeString(atspi_accessible_get_name(eye, nullptr)), "Show password");
    std::string id = takeString(atspi_accessible_get_accessible_id(eye, nullptr));
    // Searching backwards from position 0 can match only at the start, so 0 means the id has this
    // prefix. The next check requires something after it: the prefix is 15 characters, so the id
    // needs at least 16.
    EXPECT_EQ(id.rfind("corvane:reveal|", 0), 0u) << id;
    EXPECT_GT(id.size(), std::string("corvane:reveal|").size());
    // Reads the state set afresh on each call, so it serves both for the check before the press
    // and as the condition waitFor() polls.
    auto checked = [eye] {
        AtspiStateSet* states = atspi_accessible_get_state_set(eye);
        bool on = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        g_object_unref(states);
        return on;
    };
    EXPECT_FALSE(checked());
    AtspiAction* action = atspi_accessible_get_action_iface(eye);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(atspi_action_do_action(action, 0, nullptr));
    g_object_unref(action);
    // The press is handled in the demo's process, so the new state may show only some time after
    // the action call returns.
    EXPECT_TRUE(waitFor(checked)) << "checked after one press";
    // The name must stay the same after the press; the checked state alone conveys the change.
    EXPECT_EQ(takeString(atspi_accessible_get_name(eye, nullptr)), "Show password");
    g_object_unref(eye);
}

TEST_F(AtspiTest, TheNotFoundPageTitleIsALevelTwoHeading)
{
    start("not-found");
    ASSERT_NE(app(), nullptr) << "the demo never appeared on the accessibility bus";
    AtspiAccessible* heading = find([](AtspiAccessible* a) {
        // The title is part of the search, so a heading with other text makes find() time out and
        // the null assertion fail.
        return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_HEADING && takeString(atspi_accessible_get_name(a, nullptr)) == "Page not found";
    });
    ASSERT_NE(heading, nullptr);
    GHashTable* attributes = atspi_accessible_get_attributes(heading, nullptr);
    ASSERT_NE(attributes, nullptr);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "level")), "2");
    g_hash_table_unref(attributes);
    g_object_unref(heading);
}

TEST_F(AtspiTest, TheLoadingPageShowsAProgressBarNamedLoading)
{
    start("loading");
    ASSERT_NE(app(), nullptr) << "the demo never appeared on the accessibility bus";
    AtspiAccessible* bar = find([](AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PROGRESS_BAR; });
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(takeString(atspi_accessible_get_name(bar, nullptr)), "Loading");
    g_object_unref(bar);
}
