#pragma once
// Peers of the tray tests on the test's private bus, each on a connection of its own: a panel that
// calls, reads and records signals, a StatusNotifierWatcher, and a connection that takes a name.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace cv::testing {

// A new connection to the bus of DBUS_SESSION_BUS_ADDRESS (a test failure and none when it fails).
GDBusConnection* openPeerConnection();
// RequestName with DO_NOT_QUEUE on that connection; true when it became the primary owner.
bool requestPeerName(GDBusConnection* connection, const std::string& name);

// One answer as the panel saw it.
struct PeerReply {
    // Empty for a method return.
    std::string errorName;
    // The body in GVariant text form without type annotations; empty when there is none.
    std::string body;
    bool hasBody = false;
    // The text of an error that carries one.
    std::string errorText;
};

class PanelPeer {
public:
    PanelPeer();
    ~PanelPeer();
    PanelPeer(const PanelPeer&) = delete;
    PanelPeer& operator=(const PanelPeer&) = delete;

    // Sends the call and pumps the loop until its answer is there; parameters may be floating or none.
    PeerReply call(const std::string& destination, const std::string& path, const std::string& interface, const std::string& member,
        GVariant* parameters = nullptr);
    PeerReply get(const std::string& destination, const std::string& path, const std::string& interface, const std::string& name);
    PeerReply getAll(const std::string& destination, const std::string& path, const std::string& interface);
    bool nameHasOwner(const std::string& name);
    // The introspection XML of the object, or empty.
    std::string introspect(const std::string& destination, const std::string& path);

    // "NewIcon", "LayoutUpdated (3, 0)", … of the tray's two paths, in arrival order.
    std::vector<std::string> signals;

private:
    GDBusConnection* m_connection = nullptr;
    guint m_subscription = 0;
};

class WatcherPeer {
public:
    enum class Mode { answer, refuse, silent };
    explicit WatcherPeer(Mode mode);
    ~WatcherPeer();
    WatcherPeer(const WatcherPeer&) = delete;
    WatcherPeer& operator=(const WatcherPeer&) = delete;
    bool owned() const { return m_owned; }

    // The service names of every RegisterStatusNotifierItem call, in order.
    std::vector<std::string> registered;

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data);
    Mode m_mode;
    GDBusConnection* m_connection = nullptr;
    guint m_object = 0;
    bool m_owned = false;
    std::vector<GDBusMethodInvocation*> m_held;
};

// A connection that holds a name for its lifetime.
class NameHolder {
public:
    explicit NameHolder(const std::string& name);
    ~NameHolder();
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;
    bool owned() const { return m_owned; }

private:
    GDBusConnection* m_connection = nullptr;
    bool m_owned = false;
};

} // namespace cv::testing
