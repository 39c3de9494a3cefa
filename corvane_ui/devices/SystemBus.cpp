/*
 * Makes one method call on a message bus over a connection opened just for it: connect, send,
 * check the reply, close. The asynchronous GIO calls report to callbacks that complete a task,
 * which resumes the waiting coroutine, so a GLib main loop must be running for a call to finish.
 * The outcome is an answer converted to a Value, an error reply with its name and texts, or a
 * failure text when no usable reply came. The variant conversion at the end has no state and calls
 * itself for nested values.
 */
#include "corvane_ui/devices/SystemBus.h"

#include "corvane_core/support/Environment.h"

#include <gio/gio.h>

namespace cv {

namespace {

constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

struct ConnectResult {
    GDBusConnection* connection = nullptr;
    std::string failure;
};

struct MessageResult {
    GDBusMessage* reply = nullptr;
    std::string failure;
};

// Takes ownership of the error and frees it, so the caller must not use it afterwards.
std::string takeError(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

void connected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* completer = static_cast<Completer<ConnectResult>*>(data);
    GError* error = nullptr;
    ConnectResult out;
    // The finish call hands over a reference, which closeConnection gives up later.
    out.connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (!out.connection)
        out.failure = takeError(error);
    completer->complete(std::move(out));
    // connectTo allocated this completer for the one callback, which has to free it.
    delete completer;
}

void replied(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* completer = static_cast<Completer<MessageResult>*>(data);
    GError* error = nullptr;
    MessageResult out;
    out.reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!out.reply)
        out.failure = takeError(error);
    completer->complete(std::move(out));
    delete completer;
}

Task<ConnectResult> connectTo(std::string address)
{
    Completer<ConnectResult> completer;
    Task<ConnectResult> done = completer.task();
    // The callback runs after this call has returned, so it gets its own heap copy of the
    // completer, which must complete the same task. The message bus flag makes GIO send the Hello
    // call that a bus expects before other messages.
    g_dbus_connection_new_for_address(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, connected, new Completer<ConnectResult>(completer));
    co_return co_await done;
}

Task<MessageResult> send(GDBusConnection* connection, GDBusMessage* message)
{
    Completer<MessageResult> completer;
    Task<MessageResult> done = completer.task();
    // The timeout of -1 selects GIO's default. An error message from the other side arrives as a
    // normal reply, not as a GError, so judge has to look at the message type.
    g_dbus_connection_send_message_with_reply(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
        nullptr, replied, new Completer<MessageResult>(completer));
    co_return co_await done;
}

// Sorts a reply into an error reply, an answer of the expected type, or a failure when the type
// differs. All it returns is copied, so the caller may release the message afterwards.
CVBusReply judge(GDBusMessage* reply, const std::string& replyType)
{
    CVBusReply out;
    GVariant* body = g_dbus_message_get_body(reply);
    if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
        out.kind = CVBusReply::Kind::errorReply;
        const char* name = g_dbus_message_get_error_name(reply);
        out.errorName = name ? name : "";
        if (body && g_variant_is_container(body)) {
            gsize count = g_variant_n_children(body);
            for (gsize i = 0; i < count; ++i) {
                GVariant* child = g_variant_get_child_value(body, i);
                // Error arguments that are not strings, or are empty, are left out of the texts.
                if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING)) {
                    const char* text = g_variant_get_string(child, nullptr);
                    if (text && *text)
                        out.errorTexts.emplace_back(text);
                }
                g_variant_unref(child);
            }
        }
        return out;
    }
    // A message without a body counts as the empty tuple. The comparison is exact: an expected
    // "(s)" and an actual "(i)" give "the reply has the type (i), not (s)".
    const char* actual = body ? g_variant_get_type_string(body) : "()";
    if (replyType != actual) {
        out.failure = std::string("the reply has the type ") + actual + ", not " + replyType;
        return out;
    }
    out.kind = CVBusReply::Kind::answer;
    out.body = body ? variantToValue(body) : Value::array();
    return out;
}

void closeConnection(GDBusConnection* connection)
{
    // The close is only started, not waited for. GIO keeps its own reference until it is done, so
    // ours can be dropped at once.
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    g_object_unref(connection);
}

} // namespace

std::string systemBusAddress() { return envValue("DBUS_SYSTEM_BUS_ADDRESS").value_or(kDefaultSystemBus); }

Task<CVBusReply> callBusAt(std::string address, CVBusCall call)
{
    // Arguments usually arrive floating. Sinking them gives this coroutine a reference of its own
    // that lasts across the wait for the connection, and both paths below must release it.
    GVariant* arguments = call.arguments ? g_variant_ref_sink(call.arguments) : nullptr;
    ConnectResult connection = co_await connectTo(address);
    if (!connection.connection) {
        if (arguments)
            g_variant_unref(arguments);
        CVBusReply out;
        out.failure = connection.failure;
        co_return out;
    }
    GDBusMessage* message = g_dbus_message_new_method_call(call.destination.c_str(), call.path.c_str(),
        call.interface.c_str(), call.member.c_str());
    if (arguments) {
        g_dbus_message_set_body(message, arguments);
        // The message holds its own reference to the body by now.
        g_variant_unref(arguments);
    }
    MessageResult result = co_await send(connection.connection, message);
    g_object_unref(message);
    CVBusReply out;
    if (result.reply) {
        out = judge(result.reply, call.replyType);
        g_object_unref(result.reply);
    } else {
        out.failure = result.failure;
    }
    closeConnection(connection.connection);
    co_return out;
}

// The address and the call are passed by value, so the coroutine owns them and nothing refers back
// to this function's locals.
Task<CVBusReply> callSystemBus(CVBusCall call) { return callBusAt(systemBusAddress(), std::move(call)); }

Task<CVBusReply> getManagedObjects(std::string destination)
{
    CVBusCall call;
    call.destination = std::move(destination);
    call.path = "/";
    call.interface = "org.freedesktop.DBus.ObjectManager";
    call.member = "GetManagedObjects";
    // The type reads as object path to interface to property to value, so after conversion a
    // property is found at body[0][path][interface][property].
    call.replyType = "(a{oa{sa{sv}}})";
    return callSystemBus(std::move(call));
}

// Signed integers widen to 64-bit signed values and unsigned ones to 64-bit unsigned values, so no
// integer loses range. The variant is only borrowed; the children fetched here are new references
// and are released after conversion.
Value variantToValue(GVariant* variant)
{
    const GVariantType* type = g_variant_get_type(variant);
    switch (g_variant_classify(variant)) {
    case G_VARIANT_CLASS_BOOLEAN:
        return static_cast<bool>(g_variant_get_boolean(variant));
    case G_VARIANT_CLASS_BYTE:
        return static_cast<std::uint64_t>(g_variant_get_byte(variant));
    case G_VARIANT_CLASS_INT16:
        return static_cast<std::int64_t>(g_variant_get_int16(variant));
    case G_VARIANT_CLASS_UINT16:
        return static_cast<std::uint64_t>(g_variant_get_uint16(variant));
    case G_VARIANT_CLASS_INT32:
        return static_cast<std::int64_t>(g_variant_get_int32(variant));
    case G_VARIANT_CLASS_UINT32:
        return static_cast<std::uint64_t>(g_variant_get_uint32(variant));
    case G_VARIANT_CLASS_INT64:
        return static_cast<std::int64_t>(g_variant_get_int64(variant));
    case G_VARIANT_CLASS_UINT64:
        return static_cast<std::uint64_t>(g_variant_get_uint64(variant));
    case G_VARIANT_CLASS_HANDLE:
        return static_cast<std::int64_t>(g_variant_get_handle(variant));
    case G_VARIANT_CLASS_DOUBLE:
        return g_variant_get_double(variant);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
        return std::string(g_variant_get_string(variant, nullptr));
    // The wrapper is dropped, so a property in an a{sv} dictionary appears as its plain value.
    case G_VARIANT_CLASS_VARIANT: {
        GVariant* inner = g_variant_get_variant(variant);
        Value out = variantToValue(inner);
        g_variant_unref(inner);
        return out;
    }
    case G_VARIANT_CLASS_MAYBE: {
        GVariant* inner = g_variant_get_maybe(variant);
        if (!inner)
            return nullptr;
        Value out = variantToValue(inner);
        g_variant_unref(inner);
        return out;
    }
    case G_VARIANT_CLASS_ARRAY:
        // The element type is tested, not the children, so an empty dictionary becomes an empty
        // object and not an empty list. readNeardObjects depends on getting an object.
        if (g_variant_type_is_dict_entry(g_variant_type_element(type))) {
            Value map = Value::object();
            gsize count = g_variant_n_children(variant);
            for (gsize i = 0; i < count; ++i) {
                GVariant* entry = g_variant_get_child_value(variant, i);
                GVariant* key = g_variant_get_child_value(entry, 0);
                GVariant* value = g_variant_get_child_value(entry, 1);
                Value keyValue = variantToValue(key);
                // Object keys must be strings, so other keys use their JSON text: the integer 5
                // becomes "5". If a key occurs twice, the later value wins.
                map[keyValue.is_string() ? keyValue.get<std::string>() : keyValue.dump()] = variantToValue(value);
                g_variant_unref(value);
                g_variant_unref(key);
                g_variant_unref(entry);
            }
            return map;
        }
        // Arrays of anything else become lists like tuples do, so a byte array turns into a list
        // of numbers.
        [[fallthrough]];
    case G_VARIANT_CLASS_TUPLE:
    case G_VARIANT_CLASS_DICT_ENTRY: {
        Value list = Value::array();
        gsize count = g_variant_n_children(variant);
        for (gsize i = 0; i < count; ++i) {
            GVariant* child = g_variant_get_child_value(variant, i);
            list.push_back(variantToValue(child));
            g_variant_unref(child);
        }
        return list;
    }
    }
    return nullptr;
}

} // namespace cv
