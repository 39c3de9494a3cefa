/*
 * Hands out one shared session-bus connection. The first caller starts an asynchronous g_bus_get,
 * callers arriving meanwhile wait on the same completer, and onBusReady stores the result and
 * wakes them.
 */
#include "corvane_ui/desktop/SessionBus.h"

#include "corvane_core/support/Firewall.h"

#include <gio/gio.h>

#include <memory>

namespace cv {

namespace {

struct BusState {
    GDBusConnection* connection = nullptr;
    std::shared_ptr<Completer<GDBusConnection*>> pending;
};

BusState& busState()
{
    static BusState state;
    return state;
}

void onBusReady(GObject*, GAsyncResult* result, gpointer)
{
    guardCallback([&] {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        if (error)
            g_error_free(error);
        auto& state = busState();
        state.connection = connection;
        // The slot is emptied before completing, so a resumed caller that asks again after a
        // failure starts a new request.
        auto pending = std::exchange(state.pending, nullptr);
        if (pending)
            pending->complete(connection);
    });
}

} // namespace

Task<GDBusConnection*> sessionBus()
{
    auto& state = busState();
    // A closed connection is not handed out; the call goes on to request one again.
    if (state.connection && !g_dbus_connection_is_closed(state.connection))
        co_return state.connection;
    if (!state.pending) {
        state.pending = std::make_shared<Completer<GDBusConnection*>>();
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBusReady, nullptr);
    }
    // Hold the completer while waiting: the callback drops the state's copy when it completes.
    auto pending = state.pending;
    GDBusConnection* connection = co_await *pending;
    co_return connection;
}

} // namespace cv
