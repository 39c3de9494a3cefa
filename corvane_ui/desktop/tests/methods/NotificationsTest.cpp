// "notifications.sendLocal" against a notification service of the test's own on its private bus.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/Notifications.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace cv {
namespace {

using testing::DesktopTest;
using testing::runLoopUntil;
using testing::runUntilDone;

// Plays the desktop's notification service, so the sending binding is tested with real D-Bus
// calls. A peer connects to the test's bus, exports an object that records each Notify and claims
// the service name; `send` then pumps the loop on which the call arrives. The peer has to exist
// before a test sends and must outlive the exchange. In answer mode it replies with an id derived
// from its call count; in silent mode it keeps the call open until the sender's timeout ends the
// wait.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// org.freedesktop.Notifications on a second connection to the test's bus, recording every call.
class NotificationPeer {
public:
    enum class Mode { answer, silent };

    explicit NotificationPeer(Mode mode) : m_mode(mode)
    {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        GError* error = nullptr;
        // Having its own connection keeps the peer's object and name apart from the binding's
        // side, and lets the destructor close it without harm to others. The bus flag makes GDBus
        // register with the bus daemon, which is needed before a name can be owned.
        m_connection = g_dbus_connection_new_for_address_sync(address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_connection) {
            // Fatal assertions do not work in a constructor, so the failure is recorded and the
            // peer stays empty. The destructor tests each member and copes with that state.
            ADD_FAILURE() << (error ? error->message : "no connection");
            g_clear_error(&error);
            return;
        }
        // GDBus compares incoming arguments with these types before it calls the handler, so a
        // Notify with another signature is refused and never recorded.
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = { onCall, nullptr, nullptr, { nullptr } };
        m_object = g_dbus_connection_register_object(m_connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
            nullptr, nullptr);
        // The registration holds its own reference to the interface description.
        g_dbus_node_info_unref(info);
        // The object is registered before the name is claimed, so a call sent as soon as the name
        // appears finds its handler.
        m_owner = g_bus_own_name_on_connection(m_connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationPeer*>(self)->m_owned = true; }, nullptr, this,
            nullptr);
        // The name is granted through the main loop. Without this wait an early send could find no
        // service.
        EXPECT_TRUE(runLoopUntil([this] { return m_owned; }));
    }

    ~NotificationPeer()
    {
        // Answering an invocation is what releases it, so the held ones get an error while the
        // connection is still open.
        for (auto* invocation : m_held)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "test over");
        // Undone in reverse: first the name that routes calls here, then the object whose handler
        // data is this peer, then the connection both depend on.
        if (m_owner)
            g_bus_unown_name(m_owner);
        if (m_object)
            g_dbus_connection_unregister_object(m_connection, m_object);
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }

    struct Call {
        std::string app, icon, title, body;
        // The numbers start at values the typed-call test does not expect, so a field that was
        // never filled in would fail there.
        guint32 replaces = 1;
        gint32 expire = 0;
        gsize actions = 1, hints = 1;
    };
    std::vector<Call> calls;

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<NotificationPeer*>(data);
        const gchar *app, *icon, *title, *body;
        GVariant *actions, *hints;
        Call call;
        // The `&s` strings point into `parameters` and are copied into the record before the
        // handler returns. The `@` formats hand over new references, which are released below.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &call.replaces, &icon, &title, &body, &actions, &hints, &call.expire);
        call.app = app;
        call.icon = icon;
        call.title = title;
        call.body = body;
        call.actions = g_variant_n_children(actions);
        call.hints = g_variant_n_children(hints);
        g_variant_unref(actions);
        g_variant_unref(hints);
        // Recorded before the reply, because the id is 40 plus the number of calls: a peer's first
        // answer is 41, its second 42.
        self->calls.push_back(call);
        if (self->m_mode == Mode::silent)
            self->m_held.push_back(invocation);
        else
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 40u + static_cast<guint32>(self->calls.size())));
    }

    Mode m_mode;
    GDBusConnection* m_connection = nullptr;
    guint m_object = 0;
    guint m_owner = 0;
    bool m_owned = false;
    std::vector<GDBusMethodInvocation*> m_held;
};

class Notifications : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        requireDisplay();
        // Fatal, so that no peer is built with a null address.
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        ASSERT_TRUE(loadLinuxNativeBindings());
    }
    void TearDown() override
    {
        // Both settings outlive the fixture, so they are put back after every test, even one that
        // stopped halfway.
        setNotificationsSuppressed(false);
        setNotificationCallTimeout(5000);
        DesktopTest::TearDown();
    }

    static Value send(Value argument)
    {
        auto task = callNativeBinding<Value>("notifications.sendLocal", std::move(argument));
        EXPECT_TRUE(runUntilDone(task));
        return task.result();
    }
};

TEST_F(Notifications, TheServiceGetsOneTypedCallAndItsIdComesBack)
{
    NotificationPeer peer(NotificationPeer::Mode::answer);
    EXPECT_EQ(send(parseValue(R"({"title": "Tunnel up", "body": "wg0 is connected"})")), 41);
    ASSERT_EQ(peer.calls.size(), 1u);
    auto& call = peer.calls[0];
    EXPECT_EQ(call.app, "Corvane");
    // In the notification protocol zero means a new notification; another number would replace an
    // existing one.
    EXPECT_EQ(call.replaces, 0u);
    EXPECT_EQ(call.icon, "");
    EXPECT_EQ(call.title, "Tunnel up");
    EXPECT_EQ(call.body, "wg0 is connected");
    EXPECT_EQ(call.actions, 0u);
    EXPECT_EQ(call.hints, 0u);
    // The protocol counts this display time in milliseconds, so five seconds.
    EXPECT_EQ(call.expire, 5000);
}

TEST_F(Notifications, TextsArriveUnchangedOrRepairedAndMissingOnesAreEmpty)
{
    NotificationPeer peer(NotificationPeer::Mode::answer);
    // Quotes and backslashes must pass as they are. The bytes ff and fe are each invalid and give
    // two replacement characters; c3 opens a two-byte sequence that the space does not continue,
    // so only c3 is replaced. The number 5 becomes text, and an argument that is not a map gives
    // two empty texts.
    const std::vector<std::tuple<Value, std::string, std::string>> cases = {
        { Value { { "title", "it's a \\ test" }, { "body", "'quoted' \\n" } }, "it's a \\ test", "'quoted' \\n" },
        { Value { { "title", "bad \xff\xfe title" }, { "body", "bad \xc3 body" } }, "bad \xef\xbf\xbd\xef\xbf\xbd title",
            "bad \xef\xbf\xbd body" },
        { Value { { "title", 5 } }, "5", "" },
        { Value("not a map"), "", "" },
    };
    for (auto& [argument, title, body] : cases) {
        EXPECT_TRUE(send(argument).is_number_integer());
    }
    // Each send was awaited before the next, so call i belongs to case i; equal sizes keep the
    // loop in range.
    ASSERT_EQ(peer.calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(peer.calls[i].title, std::get<1>(cases[i])) << i;
        EXPECT_EQ(peer.calls[i].body, std::get<2>(cases[i])) << i;
    }
}

TEST_F(Notifications, NoServiceOrNoAnswerGivesNone)
{
    // No peer has claimed the name yet. The task still succeeds, with null as its result.
    EXPECT_TRUE(send(Value::object()).is_null());

    setNotificationCallTimeout(200);
    NotificationPeer peer(NotificationPeer::Mode::silent);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(send(Value { { "title", "anyone?" } }).is_null());
    // Shows that the null came from a missing reply and not from a call that never arrived.
    EXPECT_EQ(peer.calls.size(), 1u);
    // The limit leaves a slow machine room above the 200 set here, yet a wait as long as the 5000
    // from TearDown would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(Notifications, WhileSuppressedNothingIsSent)
{
    NotificationPeer peer(NotificationPeer::Mode::answer);
    setNotificationsSuppressed(true);
    EXPECT_TRUE(send(Value { { "title", "hidden" } }).is_null());
    // A null answer alone does not prove that nothing went out, so the loop runs on to let a stray
    // call reach the peer.
    testing::runLoopFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(peer.calls.empty());
    setNotificationsSuppressed(false);
    // The id confirms it again: had the suppressed send arrived, this would be the second call and
    // answer 42.
    EXPECT_EQ(send(Value { { "title", "shown" } }), 41);
}

} // namespace
} // namespace cv
