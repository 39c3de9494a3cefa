/*
 * Puts one tray item and its menu on the session bus and keeps them in step with what "tray.show"
 * last described. A show first updates the process-wide item state, then either exports it
 * (objects, bus name, watcher registration, in that order) or signals the changes of an item
 * already exported; a hide undoes the export but keeps the state. Calls from the desktop pass a
 * filter on GDBus's worker thread, which shares just an atomic flag and constant tables with the
 * rest, before they reach the object callbacks. A completer makes shows and hides wait while an
 * export is in flight.
 */
#include "corvane_ui/desktop/TrayService.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/SessionBus.h"
#include "corvane_ui/desktop/Tray.h"
#include "corvane_ui/desktop/TrayMenu.h"
#include "corvane_ui/kit/core/AssetRoot.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace cv {

namespace {

constexpr const char* kTrayItemPath = "/StatusNotifierItem";
constexpr const char* kTrayMenuPath = "/MenuBar";
constexpr const char* kTrayItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kTrayMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kTrayWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kTrayPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kTrayInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kTrayLogTag = "corvane.tray";

// Mirrors the wire tables, with their argument names; properties in the order GetAll answers them.
constexpr const char* kTrayIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <signal name="NewIcon"/>
    <signal name="NewTitle"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/><arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)xml";

// The names the connection filter knows (read on GDBus's worker thread; never changed).
constexpr const char* kTrayItemMethods[] = { "Activate", "SecondaryActivate", "ContextMenu", "Scroll" };
// These names must match the properties in the XML above: the filter answers UnknownProperty for a
// Get of a name that is not listed here, even if the object could answer it.
constexpr const char* kTrayItemProperties[]
    = { "Category", "Id", "Title", "Status", "IconName", "IconThemePath", "ToolTip", "Menu", "ItemIsMenu" };
constexpr const char* kTrayMenuProperties[] = { "Version", "TextDirection", "Status", "IconThemePath" };
// Interfaces GDBus answers on every object.
constexpr const char* kTrayStandardInterfaces[] = { "org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer" };

// Set while the two objects are registered, so the filter leaves other times to GDBus.
std::atomic<bool> gTrayObjectsExported { false };

// The state shared by the handlers and the bus callbacks, used on the main loop. The filter must
// not touch it, since it runs on another thread.
struct TrayBusService {
    // Set by the first show and kept through a hide, so the revision goes on rising when the item
    // is shown again.
    std::optional<CVTrayItemState> item;
    GDBusConnection* connection = nullptr;
    guint itemObject = 0;
    guint menuObject = 0;
    // Set only after objects and name are both in place, so it doubles as the sign that the item
    // is exported. A show without it starts an export.
    std::optional<std::string> ownedName;
    guint ownerSubscription = 0;
    // The connection that already has the filter. A hide does not remove the filter, so this keeps
    // a second show from adding it twice.
    GDBusConnection* filteredConnection = nullptr;
    // An export in flight: later shows and hides wait for it.
    std::shared_ptr<Completer<void>> exporting;
    CVTrayServiceTimeouts timeouts;
};

TrayBusService& trayService()
{
    static TrayBusService service;
    return service;
}

// Parsed once and kept for the life of the process, because registered objects refer to its
// interfaces. Their order is that of the XML: 0 is the item and 1 the menu.
GDBusNodeInfo* trayNodeInfo()
{
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kTrayIntrospection, nullptr);
    return info;
}

template<std::size_t N>
bool trayNameIn(const char* name, const char* const (&names)[N])
{
    for (auto* candidate : names)
        if (std::strcmp(candidate, name) == 0)
            return true;
    return false;
}

void logTrayDebug(const std::string& message, const GError* error)
{
    logMessage(message, { .level = CVLogLevel::debug, .tag = kTrayLogTag, .error = error ? std::optional<std::string>(error->message) : std::nullopt });
}

// ---- The connection filter (GDBus's worker thread) ----

// An error reply with no body, as the wire table has it.
GDBusMessage* trayBodilessError(GDBusMessage* call, const char* errorName)
{
    // GDBus's own error constructors put a message text in the body. Turning an empty method reply
    // into an error keeps the serial and destination of the call and leaves the body out.
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_message_type(reply, G_DBUS_MESSAGE_TYPE_ERROR);
    g_dbus_message_set_error_name(reply, errorName);
    return reply;
}

// The reply the filter gives itself, or none to let the call reach the registered objects.
GDBusMessage* trayFilterReply(GDBusMessage* message)
{
    const char* path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    // The interface is optional in a D-Bus method call, so it can be null here; strcmp must not
    // see it.
    if (!path || !interface || !member)
        return nullptr;
    // One connection carries other objects too, so a call to a path other than these two is left
    // alone.
    bool isItem = std::strcmp(path, kTrayItemPath) == 0;
    if (!isItem && std::strcmp(path, kTrayMenuPath) != 0)
        return nullptr;
    const char* own = isItem ? kTrayItemInterface : kTrayMenuInterface;

    if (std::strcmp(interface, own) == 0) {
        // Every member of the item's interface succeeds; the table's own go to the object.
        if (isItem && !trayNameIn(member, kTrayItemMethods))
            return g_dbus_message_new_method_reply(message);
        return nullptr;
    }
    if (std::strcmp(interface, kTrayPropertiesInterface) == 0) {
        GVariant* body = g_dbus_message_get_body(message);
        // The body's type is tested before it is unpacked, since g_variant_get needs a matching
        // type. A malformed Get falls through to GDBus, which checks the signature itself.
        if (std::strcmp(member, "Get") == 0 && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
            const char *asked = nullptr, *name = nullptr;
            // Both strings borrow from the message body and stay valid just as long as the message
            // does.
            g_variant_get(body, "(&s&s)", &asked, &name);
            bool known = std::strcmp(asked, own) == 0
                && (isItem ? trayNameIn(name, kTrayItemProperties) : trayNameIn(name, kTrayMenuProperties));
            return known ? nullptr : trayBodilessError(message, "org.freedesktop.DBus.Error.UnknownProperty");
        }
        if (std::strcmp(member, "GetAll") == 0 && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
            const char* asked = nullptr;
            g_variant_get(body, "(&s)", &asked);
            // GetAll for the object's own interface goes to the registered object. For another
            // interface it succeeds with an empty dictionary, where Get answers an error.
            if (std::strcmp(asked, own) == 0)
                return nullptr;
            GDBusMessage* reply = g_dbus_message_new_method_reply(message);
            g_dbus_message_set_body(reply, g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
            return reply;
        }
        return nullptr;
    }
    // Introspection and ping must still reach GDBus, so these two interfaces are let through
    // before the rest is refused.
    if (trayNameIn(interface, kTrayStandardInterfaces))
        return nullptr;
    return trayBodilessError(message, "org.freedesktop.DBus.Error.UnknownInterface");
}

// Owns the message it is given: returning it passes the call on, and returning null means it was
// consumed here and must be released. It runs for all traffic of the connection, so the cheap
// tests on direction, type and flag come first.
GDBusMessage* trayConnectionFilter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL || !gTrayObjectsExported.load())
        return message;
    GDBusMessage* reply = trayFilterReply(message);
    if (!reply)
        return message;
    // Sending does not take over the reply, so it is released below whether or not it was sent. A
    // caller that asked for no reply gets none, but its call is still swallowed.
    if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED))
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
}

// ---- The two objects (main loop) ----

void onTrayItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
    GDBusMethodInvocation* invocation, gpointer)
{
    // The reply goes out first, whatever the facade's callbacks then do.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    guardCallback([&] {
        auto& service = trayService();
        // Just Activate has an effect, and only when the last show asked for it; the other methods
        // of the interface end with the empty reply above.
        if (std::strcmp(method, "Activate") == 0 && service.item && service.item->activate)
            trayActivated();
    });
}

// Answers one property as a floating value, or null for a name it does not know, which
// onTrayProperty turns into an error.
GVariant* trayItemProperty(const CVTrayItemState& item, const char* name)
{
    auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
    if (std::strcmp(name, "Category") == 0)
        return g_variant_new_string("ApplicationStatus");
    if (std::strcmp(name, "Id") == 0)
        return text(item.itemId);
    if (std::strcmp(name, "Title") == 0)
        return text(item.title);
    if (std::strcmp(name, "Status") == 0)
        return g_variant_new_string("Active");
    if (std::strcmp(name, "IconName") == 0)
        return text(item.iconName);
    if (std::strcmp(name, "IconThemePath") == 0)
        return text(item.iconThemePath);
    // The tuple is icon name, pixmaps, title and description. The pixmap array is empty but must
    // still have its exact element type, and the description is the empty text.
    if (std::strcmp(name, "ToolTip") == 0)
        return g_variant_new("(s@a(iiay)ss)", item.iconName.c_str(), g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
            item.title.c_str(), "");
    if (std::strcmp(name, "Menu") == 0)
        return g_variant_new_object_path(kTrayMenuPath);
    // The opposite of activate: an item that does not handle activation tells the desktop that it
    // consists of its menu.
    if (std::strcmp(name, "ItemIsMenu") == 0)
        return g_variant_new_boolean(!item.activate);
    return nullptr;
}

GVariant* trayMenuProperty(const CVTrayItemState& item, const char* name)
{
    if (std::strcmp(name, "Version") == 0)
        return g_variant_new_uint32(3);
    if (std::strcmp(name, "TextDirection") == 0)
        return g_variant_new_string("ltr");
    if (std::strcmp(name, "Status") == 0)
        return g_variant_new_string("normal");
    // The menu's interface wants a list of paths where the item's wants one string, so an empty
    // path becomes an empty list, not a list with one empty text.
    if (std::strcmp(name, "IconThemePath") == 0) {
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("as"));
        if (!item.iconThemePath.empty())
            g_variant_builder_add(&paths, "s", item.iconThemePath.c_str());
        return g_variant_builder_end(&paths);
    }
    return nullptr;
}

// Both objects share this getter, and the path tells which table to ask. The returned value is
// floating, and GDBus takes it over.
GVariant* onTrayProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name, GError** error, gpointer)
{
    GVariant* value = guardCallbackOr<GVariant*>(nullptr, [&]() -> GVariant* {
        auto& service = trayService();
        if (!service.item)
            return nullptr;
        return std::strcmp(path, kTrayItemPath) == 0 ? trayItemProperty(*service.item, name) : trayMenuProperty(*service.item, name);
    });
    // GDBus requires an error whenever the getter returns null, so a missing item and an unknown
    // name both end here.
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

// What one menu call answers: a reply body (owned), or the text of an InvalidArgs error.
struct TrayMenuAnswer {
    GVariant* body = nullptr;
    std::string invalidArgs;
};

TrayMenuAnswer trayMenuAnswerOf(const CVTrayReply& reply)
{
    // The answer takes a reference of its own, because the reply releases its body when it is
    // destroyed.
    if (reply.ok())
        return { g_variant_ref(reply.body()), {} };
    return { nullptr, reply.error() };
}

// Unpacks the parameters of one menu call and hands them to the matching function of TrayMenu. The
// unpacking relies on GDBus having checked them against the XML signature. Chosen node ids are
// collected in selections instead of being reported here, so that the caller can send the reply
// first.
TrayMenuAnswer answerTrayMenuCall(const CVTrayItemState& item, const char* method, GVariant* parameters, std::vector<std::string>& selections)
{
    auto owned = [](GVariant* floating) { return TrayMenuAnswer { g_variant_ref_sink(floating), {} }; };
    if (std::strcmp(method, "GetLayout") == 0) {
        gint32 parent = 0, depth = 0;
        // A null target makes g_variant_get skip that argument, so the requested property names
        // are read past and nothing has to be released for them.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        return trayMenuAnswerOf(trayGetLayout(item, parent, depth));
    }
    if (std::strcmp(method, "GetGroupProperties") == 0) {
        GVariantIter* ids = nullptr;
        // "ai" yields a newly allocated iterator, which must be freed after the loop.
        g_variant_get(parameters, "(ai@as)", &ids, nullptr);
        std::vector<std::int32_t> wanted;
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id))
            wanted.push_back(id);
        g_variant_iter_free(ids);
        return trayMenuAnswerOf(trayGetGroupProperties(item, wanted));
    }
    if (std::strcmp(method, "GetProperty") == 0) {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        return trayMenuAnswerOf(trayGetProperty(item, id, name));
    }
    if (std::strcmp(method, "Event") == 0) {
        gint32 id = 0;
        const gchar* eventId = nullptr;
        g_variant_get(parameters, "(i&s@vu)", &id, &eventId, nullptr, nullptr);
        if (auto selection = trayEventSelection(item, id, eventId))
            selections.push_back(*selection);
        // The reply is empty in every case: an event for an unknown id or a disabled entry is
        // dropped without an error.
        return owned(g_variant_new("()"));
    }
    if (std::strcmp(method, "EventGroup") == 0) {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        std::vector<std::pair<std::int32_t, std::string>> group;
        gint32 id = 0;
        gchar* eventId = nullptr;
        // Unlike "&s", "s" allocates a copy for each event, so the string is freed once it has
        // been stored in the group.
        while (g_variant_iter_next(events, "(isvu)", &id, &eventId, nullptr, nullptr)) {
            group.emplace_back(id, eventId);
            g_free(eventId);
        }
        g_variant_iter_free(events);
        auto outcome = trayEventGroup(item, group);
        selections = outcome.selections;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (auto failed : outcome.idErrors)
            g_variant_builder_add(&errors, "i", failed);
        return owned(g_variant_new("(ai)", &errors));
    }
    // The answer is that no update is needed, whatever the id, since a changed menu is announced
    // by LayoutUpdated when it is read.
    if (std::strcmp(method, "AboutToShow") == 0)
        return owned(g_variant_new("(b)", FALSE));
    // AboutToShowGroup, the last method of the interface.
    return owned(g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
}

void onTrayMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer)
{
    std::vector<std::string> selections;
    std::optional<TrayMenuAnswer> answer;
    guardCallback([&] {
        // A call can arrive while no item is set. It is then answered from an empty state:
        // GetLayout of the root gives revision 1 and a node without children.
        static const CVTrayItemState kNoItem;
        auto& service = trayService();
        answer = answerTrayMenuCall(service.item ? *service.item : kNoItem, method, parameters, selections);
    });
    // One reply always goes out, before any selection reaches the facade.
    if (!answer) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "The tray menu could not answer.");
    } else if (answer->body) {
        // The body is already sunk, so GDBus adds its own reference and the one held here must be
        // dropped afterwards.
        g_dbus_method_invocation_return_value(invocation, answer->body);
        g_variant_unref(answer->body);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, kTrayInvalidArgs, answer->invalidArgs.c_str());
    }
    // The selections are copies of the node ids, so they stay valid if a callback shows a new menu
    // and the entries they came from are destroyed. Each has a guard of its own.
    for (auto& selection : selections)
        guardCallback([&] { trayItemSelected(selection); });
}

// The third slot, the setter, is null in both tables because the XML declares all properties
// read-only.
const GDBusInterfaceVTable kTrayItemVtable = { onTrayItemCall, onTrayProperty, nullptr, { nullptr } };
const GDBusInterfaceVTable kTrayMenuVtable = { onTrayMenuCall, onTrayProperty, nullptr, { nullptr } };

// ---- Export, watcher, hide ----

// One asynchronous call; the reply (owned) or the error's D-Bus name.
struct TrayCallOutcome {
    GVariant* reply = nullptr;
    std::string errorName;
};
using TrayCallReply = Completer<TrayCallOutcome>;

void onTrayCallReply(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the heap copy that callTrayBus released into the call, so it is freed on every
    // way out.
    std::unique_ptr<TrayCallReply> reply(static_cast<TrayCallReply*>(data));
    TrayCallOutcome outcome;
    guardCallback([&] {
        GError* error = nullptr;
        outcome.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
            // There is a remote name only when the other side answered with an error. A local
            // failure, such as a timeout, has none, and its message text stands in.
            gchar* name = g_dbus_error_get_remote_error(error);
            outcome.errorName = name ? name : error->message;
            g_free(name);
            logTrayDebug("A tray bus call failed.", error);
            g_error_free(error);
        }
    });
    // Completed outside the guard, so the waiting coroutine resumes even when the outcome was left
    // empty.
    reply->complete(outcome);
}

// Bridges a GDBus callback to a coroutine for calls to the bus daemon itself. The caller owns the
// reply in the outcome and must release it; a null reply means that the call failed or that its
// type was not replyType.
Task<TrayCallOutcome> callTrayBus(GDBusConnection* connection, const char* method, GVariant* parameters, const char* replyType)
{
    auto reply = std::make_unique<TrayCallReply>();
    // The waiter and the heap copy are two handles on one completion: this coroutine awaits one,
    // and the callback completes and deletes the other.
    TrayCallReply waiter = *reply;
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, trayService().timeouts.busMs, nullptr, onTrayCallReply, reply.release());
    auto outcome = co_await waiter;
    co_return outcome;
}

void onWatcherRegistered(GObject* source, GAsyncResult* result, gpointer)
{
    guardCallback([&] {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply)
            g_variant_unref(reply);
        if (error) {
            logTrayDebug("The tray item is not registered with a StatusNotifierWatcher.", error);
            g_error_free(error);
        }
    });
}

// Started, never awaited: a missing, refusing or silent watcher changes nothing.
void registerWithTrayWatcher()
{
    auto& service = trayService();
    // After a hide the name is gone, so a late change of the watcher registers nothing.
    if (!service.ownedName || !service.connection)
        return;
    g_dbus_connection_call(service.connection, kTrayWatcherName, "/StatusNotifierWatcher", kTrayWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", service.ownedName->c_str()), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, service.timeouts.watcherMs, nullptr,
        onWatcherRegistered, nullptr);
}

void onWatcherOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer)
{
    guardCallback([&] {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
            return;
        const gchar *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
        // An empty new owner means that the watcher left, which needs no action. A new one does
        // not know the item yet, so the item is registered again.
        if (std::strcmp(name, kTrayWatcherName) == 0 && *newOwner)
            registerWithTrayWatcher();
    });
}

void unexportTrayObjects()
{
    auto& service = trayService();
    // Cleared before the objects go, so the filter stops answering for paths that are about to
    // disappear.
    gTrayObjectsExported = false;
    if (service.itemObject)
        g_dbus_connection_unregister_object(service.connection, service.itemObject);
    if (service.menuObject)
        g_dbus_connection_unregister_object(service.connection, service.menuObject);
    // Zeroed ids make a second call do nothing. A zero also covers an export that failed after
    // registering just the first object.
    service.itemObject = 0;
    service.menuObject = 0;
}

// Exports in a fixed order: filter, objects, bus name, watcher. The objects stand before the name
// is requested, so whoever sees the name appear can already call them. A failure after the first
// object was registered is undone through unexportTrayObjects, and ownedName stays unset.
Task<bool> exportTrayItem()
{
    auto& service = trayService();
    Task<GDBusConnection*> bus = sessionBus();
    GDBusConnection* connection = co_await bus;
    if (!connection)
        co_return false;
    service.connection = connection;
    if (service.filteredConnection != connection) {
        g_dbus_connection_add_filter(connection, trayConnectionFilter, nullptr, nullptr);
        service.filteredConnection = connection;
    }

    GError* error = nullptr;
    GDBusNodeInfo* info = trayNodeInfo();
    service.itemObject = g_dbus_connection_register_object(connection, kTrayItemPath, info->interfaces[0], &kTrayItemVtable, nullptr, nullptr, &error);
    // Skipped when the first registration failed, because the error is then already set and GLib
    // does not allow a set error to be passed in again.
    if (service.itemObject)
        service.menuObject = g_dbus_connection_register_object(connection, kTrayMenuPath, info->interfaces[1], &kTrayMenuVtable, nullptr, nullptr, &error);
    if (error) {
        logTrayDebug("The tray objects could not be exported.", error);
        g_error_free(error);
        unexportTrayObjects();
        co_return false;
    }
    // Raised before the name is requested, so the filter is already at work when the first calls
    // by name arrive.
    gTrayObjectsExported = true;

    // Not queued: a name another connection holds answers "exists" (3) at once.
    std::string name = trayBusName();
    Task<TrayCallOutcome> requesting = callTrayBus(connection, "RequestName",
        g_variant_new("(su)", name.c_str(), static_cast<guint32>(G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE)), "(u)");
    TrayCallOutcome outcome = co_await requesting;
    // Stays 0 when the call itself fails. That is none of the accepted answers, so failure and
    // refusal take the same path below.
    guint32 answer = 0;
    if (outcome.reply) {
        g_variant_get(outcome.reply, "(u)", &answer);
        g_variant_unref(outcome.reply);
    }
    // Already owner means that this same connection holds the name, which is as good as acquiring
    // it now. Answer 3, held by another connection, is refused and the objects are withdrawn.
    constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
    if (answer != kPrimaryOwner && answer != kAlreadyOwner) {
        logMessage("The tray's bus name is taken or was refused.", { .level = CVLogLevel::debug, .tag = kTrayLogTag,
            .context = { { "name", name }, { "answer", answer }, { "error", outcome.errorName } } });
        unexportTrayObjects();
        co_return false;
    }
    // Must be set before the registration below, which does nothing without a name.
    service.ownedName = name;
    // Subscribed before the first registration, so a watcher that appears in between is not
    // missed. The kept id prevents a second subscription, which would register the item twice.
    if (!service.ownerSubscription)
        service.ownerSubscription = g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
            "NameOwnerChanged", "/org/freedesktop/DBus", kTrayWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, onWatcherOwnerChanged, nullptr, nullptr);
    registerWithTrayWatcher();
    co_return true;
}

// Broadcasts to everyone on the bus, as no destination is given. It needs the connection of a
// finished export; null parameters stand for a signal without arguments, and a failure is logged
// without reaching the caller.
void emitTraySignal(const char* path, const char* interface, const char* name, GVariant* parameters)
{
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(trayService().connection, nullptr, path, interface, name, parameters, &error)) {
        logTrayDebug(std::string("The tray signal ") + name + " was not sent.", error);
        g_clear_error(&error);
    }
}

Task<void> awaitTrayExport()
{
    auto& service = trayService();
    // A loop and not a single wait: by the time this coroutine resumes, another waiter may have
    // started an export of its own after the first one failed.
    while (service.exporting) {
        // The local copy keeps the completer alive after the exporting side has cleared its
        // pointer.
        auto pending = service.exporting;
        co_await pending->wait();
    }
}

// The state is replaced before the first wait, so an export already in flight answers with the
// newest values. The first show reads revision 2 and exports without signals; a second one reads
// revision 3 and, with the name held, sends LayoutUpdated with 3.
Task<Value> trayShowHandler(Value argument)
{
    Value map = argMap(argument);
    auto& service = trayService();
    if (!service.item)
        service.item.emplace("corvane-" + std::to_string(getpid()));
    CVTrayItemState& item = *service.item;
    // Kept from before the update, because they decide below which signals are sent.
    std::string oldIconKey = item.iconThemePath + "/" + item.iconName;
    std::string oldTitle = item.title;
    auto icon = resolveTrayIcon(textOr(map, "icon"), assetRoot());
    // These texts go into D-Bus strings, which must be valid UTF-8, so each is sanitized when it
    // is stored and the property getter can pass it on unchanged.
    item.iconName = sanitizeUtf8(icon.name);
    item.iconThemePath = sanitizeUtf8(icon.themePath);
    item.title = sanitizeUtf8(textOr(map, "tooltip"));
    item.activate = exactlyTrue(map, "activate");
    item.readMenu(listOr(map, "menu"));

    Task<void> waiting = awaitTrayExport();
    co_await waiting;
    // Tested after the wait: a show that waited for a successful export goes on to the signals,
    // and one that waited for a failed export tries again itself.
    if (!service.ownedName) {
        auto done = std::make_shared<Completer<void>>();
        service.exporting = done;
        bool exported = false;
        // The exception is held back until the waiters are released. Leaving at once would keep
        // exporting set, and later shows and hides would wait forever.
        std::exception_ptr failure;
        try {
            Task<bool> exporting = exportTrayItem();
            exported = co_await exporting;
        } catch (...) {
            failure = std::current_exception();
        }
        // Cleared before completing, so a waiter that resumes finds no export pending and leaves
        // its loop.
        service.exporting = nullptr;
        done->complete();
        if (failure)
            std::rethrow_exception(failure);
        co_return exported;
    }
    if (item.iconThemePath + "/" + item.iconName != oldIconKey)
        emitTraySignal(kTrayItemPath, kTrayItemInterface, "NewIcon", nullptr);
    // The title is also the text of the tooltip, so one change needs both signals.
    if (item.title != oldTitle) {
        emitTraySignal(kTrayItemPath, kTrayItemInterface, "NewToolTip", nullptr);
        emitTraySignal(kTrayItemPath, kTrayItemInterface, "NewTitle", nullptr);
    }
    // Parent 0 marks the whole menu as changed. It is sent on each show of an exported item,
    // changed or not, since the revision has risen either way.
    emitTraySignal(kTrayMenuPath, kTrayMenuInterface, "LayoutUpdated", g_variant_new("(ui)", item.revision, 0));
    co_return true;
}

// Waits for a running export first, so the steps of the two do not mix. The answer is true even
// when nothing was exported or the bus fails to release the name.
Task<Value> trayHideHandler(Value)
{
    Task<void> waiting = awaitTrayExport();
    co_await waiting;
    auto& service = trayService();
    if (!service.connection)
        co_return true;
    // The subscription goes first, so a watcher that restarts meanwhile does not trigger a new
    // registration.
    if (service.ownerSubscription) {
        g_dbus_connection_signal_unsubscribe(service.connection, service.ownerSubscription);
        service.ownerSubscription = 0;
    }
    unexportTrayObjects();
    // The name is taken out of the state before the wait, so a second hide that runs meanwhile
    // finds none and does not release it again.
    if (auto name = std::exchange(service.ownedName, std::nullopt)) {
        Task<TrayCallOutcome> releasing = callTrayBus(service.connection, "ReleaseName", g_variant_new("(s)", name->c_str()), "(u)");
        TrayCallOutcome outcome = co_await releasing;
        if (outcome.reply)
            g_variant_unref(outcome.reply);
    }
    co_return true;
}

} // namespace

// Splits an icon file into a name without extension and the directory to look it up in, as the
// tray properties want it. With the asset root /opt/app/assets and an existing tray.png in it,
// "assets/tray.png" gives the name "tray" and the path /opt/app/assets.
CVTrayIconLookup resolveTrayIcon(const std::string& icon, const std::string& assetRoot)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::optional<fs::path> file;
    if (icon.empty())
        return {};
    if (icon.front() == '/') {
        // The overload with an error code reports a missing or unreadable path as false instead of
        // throwing.
        if (fs::is_regular_file(icon, error))
            file = fs::path(icon);
    } else if (!assetRoot.empty()) {
        std::string relative = icon.rfind("assets/", 0) == 0 ? icon.substr(7) : icon;
        fs::path inside(relative);
        bool escapes = relative.empty();
        for (auto& part : inside)
            escapes = escapes || part == "..";
        fs::path candidate = fs::path(assetRoot) / inside;
        if (!escapes && fs::is_regular_file(candidate, error))
            file = candidate;
    }
    // No file was found, so the text is passed on as the name of a themed icon: "network-idle"
    // keeps its name and has no path.
    if (!file)
        return { icon, "" };
    std::string segment = file->filename().string();
    auto dot = segment.rfind('.');
    // Just the last extension is cut: "tray.dark.png" becomes "tray.dark". A name whose sole dot
    // comes first, such as ".png", is kept whole, or nothing would be left.
    std::string name = dot == std::string::npos || dot == 0 ? segment : segment.substr(0, dot);
    return { name, file->parent_path().string() };
}

// Calls already in flight keep their old limit; the new values are read when the next call starts.
void setTrayServiceTimeouts(CVTrayServiceTimeouts timeouts) { trayService().timeouts = timeouts; }

std::string trayBusName() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

// Null until the first show. After a hide it still points to the last state.
const CVTrayItemState* trayItemState()
{
    auto& service = trayService();
    return service.item ? &*service.item : nullptr;
}

void forgetTrayItemStateForTesting()
{
    auto& service = trayService();
    // While the name is held the exported objects still answer from the item, so it is kept.
    if (!service.ownedName)
        service.item.reset();
}

// Row 13 of the table.
bool registerTrayBindings(DesktopContext& context)
{
    // Without the capability neither method is registered, and the false result tells the caller
    // so.
    if (!context.capabilities().sessionBus)
        return false;
    context.registerMethod("tray.show", trayShowHandler);
    context.registerMethod("tray.hide", trayHideHandler);
    return true;
}

} // namespace cv
