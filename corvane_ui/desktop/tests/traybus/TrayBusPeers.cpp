/*
 * Plays the other programs on the bus for the tray tests: a panel that calls and listens, a
 * watcher that takes registrations, and a holder that occupies a name. Each peer opens a private
 * connection in its constructor and closes it in its destructor, so its traffic crosses the bus
 * even though it runs in the test's own process. Replies, signals and incoming calls are delivered
 * by the main loop, so a test has to pump that loop to see them. Blocking calls are used only
 * towards the bus daemon, which answers without the loop. When no connection can be opened, a test
 * failure is recorded and the peer keeps a null connection.
 */
#include "corvane_ui/desktop/tests/traybus/TrayBusPeers.h"

#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cv::testing {

namespace {

// The interface declares one method without out arguments, so an accepting answer has an empty
// body and no property handlers are needed.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)";

// Borrows the body and leaves its reference alone. Annotations are off, so a revision prints as 2
// and not "uint32 2", but values inside a variant keep theirs, as in <uint32 3> or "@av []".
std::string printedBody(GVariant* body)
{
    if (!body)
        return {};
    gchar* text = g_variant_print(body, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

// Takes the pointer by reference and clears it, so a second call does nothing. Closing the
// connection also makes the bus release the names it owned, which is how a watcher or a name
// holder goes away.
void closePeerConnection(GDBusConnection*& connection)
{
    if (!connection)
        return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
}

} // namespace

GDBusConnection* openPeerConnection()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        ADD_FAILURE() << "run under dbus-run-session";
        return nullptr;
    }
    GError* error = nullptr;
    // Opens a new connection instead of the process-wide shared one, so the peer gets a unique
    // name of its own. The message bus flag makes GLib do the Hello exchange that assigns that
    // name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr,
        nullptr, &error);
    if (!connection) {
        ADD_FAILURE() << (error ? error->message : "no connection");
        g_clear_error(&error);
    }
    return connection;
}

bool requestPeerName(GDBusConnection* connection, const std::string& name)
{
    // openPeerConnection has already recorded the failure, so a null connection only answers false
    // here.
    if (!connection)
        return false;
    GError* error = nullptr;
    // The bus itself answers; nothing of the test's loop is needed.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Reply 1 stands for primary owner. As the request does not queue, a name that is already
    // taken gives another code and so false.
    return answer == 1;
}

PanelPeer::PanelPeer()
{
    m_connection = openPeerConnection();
    if (!m_connection)
        return;
    // With no sender, interface, member or path given, signals from the whole bus match, so the
    // panel can listen before the tray has a name. The callback then keeps only the tray's two
    // paths, which drops the bus's own signals such as NameAcquired.
    m_subscription = g_dbus_connection_signal_subscribe(m_connection, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member, GVariant* parameters, gpointer data) {
            std::string where = path;
            if (where != "/StatusNotifierItem" && where != "/MenuBar")
                return;
            std::string entry = member;
            // A signal without arguments has an empty tuple and is recorded by its member name
            // alone.
            if (parameters && g_variant_n_children(parameters) > 0)
                entry += " " + printedBody(parameters);
            static_cast<PanelPeer*>(data)->signals.push_back(entry);
        },
        this, nullptr);
}

PanelPeer::~PanelPeer()
{
    // The callback holds a bare pointer to this object, so the subscription has to end before the
    // object does. It is 0 when the connection failed.
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
    closePeerConnection(m_connection);
}

// Works on raw messages so that the exact error name, and whether there is a body at all, can be
// compared. A remote error arrives as a reply message of type error and does not set the GError.
PeerReply PanelPeer::call(const std::string& destination, const std::string& path, const std::string& interface, const std::string& member,
    GVariant* parameters)
{
    PeerReply out;
    GDBusMessage* message = g_dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), member.c_str());
    if (parameters)
        g_dbus_message_set_body(message, parameters);
    struct Wait {
        GDBusMessage* reply = nullptr;
        bool done = false;
        std::string failure;
    } wait;
    // The tray answers on the same main loop as the test, so a blocking call would wait for a
    // handler that cannot run. The call is sent asynchronously, and the loop is pumped until the
    // callback sets done.
    g_dbus_connection_send_message_with_reply(m_connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 5000, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* wait = static_cast<Wait*>(data);
            GError* error = nullptr;
            wait->reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                wait->failure = error->message;
                g_error_free(error);
            }
            wait->done = true;
        },
        &wait);
    g_object_unref(message);
    EXPECT_TRUE(runLoopUntil([&] { return wait.done; })) << member << " got no answer";
    if (!wait.reply) {
        // A time-out or a lost connection is put into errorName as well, so a test that expects no
        // error fails with the reason in view.
        out.errorName = "no reply: " + wait.failure;
        return out;
    }
    GVariant* body = g_dbus_message_get_body(wait.reply);
    out.hasBody = body != nullptr;
    out.body = printedBody(body);
    if (g_dbus_message_get_message_type(wait.reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
        out.errorName = g_dbus_message_get_error_name(wait.reply);
        // Only a body of exactly one string gives an errorText. The text is borrowed from the
        // reply and copied before the reply is released.
        if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
            const gchar* text = nullptr;
            g_variant_get(body, "(&s)", &text);
            out.errorText = text;
        }
    }
    g_object_unref(wait.reply);
    return out;
}

PeerReply PanelPeer::get(const std::string& destination, const std::string& path, const std::string& interface, const std::string& name)
{
    return call(destination, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface.c_str(), name.c_str()));
}

PeerReply PanelPeer::getAll(const std::string& destination, const std::string& path, const std::string& interface)
{
    return call(destination, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface.c_str()));
}

bool PanelPeer::nameHasOwner(const std::string& name)
{
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()));
    EXPECT_EQ(reply.errorName, "");
    // A tuple of one element prints with a trailing comma.
    return reply.body == "(true,)";
}

std::string PanelPeer::introspect(const std::string& destination, const std::string& path)
{
    auto reply = call(destination, path, "org.freedesktop.DBus.Introspectable", "Introspect");
    if (!reply.errorName.empty() || !reply.hasBody)
        return {};
    // The body is printed as ('<xml>',); parse it again to get the text itself.
    GVariant* parsed = g_variant_parse(G_VARIANT_TYPE("(s)"), reply.body.c_str(), nullptr, nullptr, nullptr);
    if (!parsed)
        return {};
    const gchar* xml = nullptr;
    g_variant_get(parsed, "(&s)", &xml);
    std::string out = xml;
    g_variant_unref(parsed);
    return out;
}

WatcherPeer::WatcherPeer(Mode mode) : m_mode(mode)
{
    m_connection = openPeerConnection();
    if (!m_connection)
        return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = { onCall, nullptr, nullptr, { nullptr } };
    // The object is exported before the name is requested, so whoever sees the watcher's name
    // appear can already call it. The registration keeps its own reference to the interface
    // description, which is why the node can be released right after.
    m_object = g_dbus_connection_register_object(m_connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    m_owned = requestPeerName(m_connection, "org.kde.StatusNotifierWatcher");
}

WatcherPeer::~WatcherPeer()
{
    // Calls held back in silent mode are answered now, while the connection is still open.
    // Answering also gives up the invocation that onCall kept.
    for (auto* invocation : m_held)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "test over");
    if (m_object)
        g_dbus_connection_unregister_object(m_connection, m_object);
    closePeerConnection(m_connection);
}

// Records the service name before it looks at the mode, so a refused or unanswered call counts as
// registered too.
void WatcherPeer::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<WatcherPeer*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    self->registered.push_back(service);
    switch (self->m_mode) {
    case Mode::answer:
        g_dbus_method_invocation_return_value(invocation, nullptr);
        break;
    case Mode::refuse:
        g_dbus_method_invocation_return_dbus_error(invocation, "org.kde.StatusNotifierWatcher.Error.Refused", "not today");
        break;
    case Mode::silent:
        // Sends no reply and keeps the invocation, so the caller goes on waiting until the
        // destructor runs.
        self->m_held.push_back(invocation);
        break;
    }
}

NameHolder::NameHolder(const std::string& name)
{
    m_connection = openPeerConnection();
    m_owned = requestPeerName(m_connection, name);
}

// Closing the connection is what frees the name again.
NameHolder::~NameHolder() { closePeerConnection(m_connection); }

} // namespace cv::testing
