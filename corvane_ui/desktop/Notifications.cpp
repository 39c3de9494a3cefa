/*
 * Sends desktop notifications over the session bus and holds the switch that silences them.
 * sendLocal checks the switch, then awaits sendDesktopNotification, which starts the asynchronous
 * Notify call; onNotifyReply completes the awaited reply with the id. A missing bus, an error and
 * a timeout all end as no id, which the binding answers as null.
 */
#include "corvane_ui/desktop/Notifications.h"

#include "corvane_core/support/Firewall.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/ScreenGeometry.h"
#include "corvane_ui/desktop/SessionBus.h"

#include <gio/gio.h>

#include <memory>

namespace cv {

namespace {

// How long the notification asks to stay on screen; callTimeout is separate and limits the wait
// for the bus reply.
constexpr int kNotifyExpireMs = 5000;

int& callTimeout()
{
    static int timeout = 5000;
    return timeout;
}

bool& suppressedFlag()
{
    static bool suppressed = false;
    return suppressed;
}

using Reply = Completer<std::optional<std::uint32_t>>;

void onNotifyReply(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the ownership released in sendDesktopNotification. The completion stands outside
    // the guarded part, so the waiting coroutine goes on after a failed call too.
    std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
    std::optional<std::uint32_t> id;
    guardCallback([&] {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error)
            g_error_free(error);
        if (!answer)
            return;
        guint32 value = 0;
        g_variant_get(answer, "(u)", &value);
        g_variant_unref(answer);
        id = value;
    });
    reply->complete(id);
}

} // namespace

void setNotificationCallTimeout(int milliseconds) { callTimeout() = milliseconds; }
// sendLocal tests this flag once at its start; sendDesktopNotification does not, so a direct call
// or a notification already under way is not held back.
void setNotificationsSuppressed(bool suppressed) { suppressedFlag() = suppressed; }
bool notificationsSuppressed() { return suppressedFlag(); }

Task<std::optional<std::uint32_t>> sendDesktopNotification(std::string title, std::string body)
{
    Task<GDBusConnection*> bus = sessionBus();
    GDBusConnection* connection = co_await bus;
    if (!connection)
        co_return std::nullopt;
    title = sanitizeUtf8(title);
    body = sanitizeUtf8(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new consumes both empty builders and copies the strings, which must be valid
    // UTF-8. The 0 asks for a new notification instead of replacing one.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Corvane", 0u, "", title.c_str(), body.c_str(), &actions, &hints,
        static_cast<gint32>(kNotifyExpireMs));
    auto reply = std::make_unique<Reply>();
    // Copied before the release, since onNotifyReply deletes the heap object; the wait relies on
    // copies of a Completer sharing one result.
    Reply waiter = *reply;
    g_dbus_connection_call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, callTimeout(), nullptr,
        onNotifyReply, reply.release());
    auto id = co_await waiter;
    co_return id;
}

namespace {

Task<Value> sendLocal(Value argument)
{
    if (notificationsSuppressed())
        co_return nullptr;
    Value map = argMap(argument);
    Task<std::optional<std::uint32_t>> sending = sendDesktopNotification(textOr(map, "title"), textOr(map, "body"));
    auto id = co_await sending;
    co_return id ? Value(*id) : Value(nullptr);
}

} // namespace

// Row 5 of the table.
void registerScreenAndNotificationBindings(DesktopContext& context)
{
    context.registerMethodSync("screen.geometry", [](Value) { return screenGeometry(desktopContext()); });
    context.registerMethod("notifications.sendLocal", sendLocal);
}

} // namespace cv
