/*
 * Turns the loosely typed argument of a device call into the integers, texts and bytes that
 * handlers work with, and adapts handlers that answer at once to the Task form the registrar
 * takes. A handler narrows its argument with deviceArgumentMap and then looks keys up one by one.
 * The optional readers fall back quietly, while the required integer and the byte list throw on a
 * shape they cannot use.
 */
#include "corvane_ui/devices/DeviceArguments.h"

#include "corvane_core/support/Errors.h"

namespace cv {

namespace {

// Both parameters are taken by value so that they live in the coroutine frame; references could
// dangle once the caller's lambda has returned.
Task<Value> answerNow(NativeBindingSyncHandler handler, Value argument) { co_return handler(std::move(argument)); }

} // namespace

BindingRegistrar defaultBindingRegistrar()
{
    return [](const std::string& name, NativeBindingHandler handler) { registerNativeBinding(name, std::move(handler)); };
}

void addDeviceMethod(const BindingRegistrar& registrar, const std::string& name, NativeBindingSyncHandler handler)
{
    // The captured handler is copied for each call, because the same registration can be called
    // again.
    registrar(name, [handler = std::move(handler)](Value argument) { return answerNow(handler, std::move(argument)); });
}

Value deviceArgumentMap(const Value& argument) { return argument.is_object() ? argument : Value::object(); }

std::int64_t readIntArgument(const Value& arguments, std::string_view key, std::int64_t fallback)
{
    const Value* value = findMember(arguments, key);
    if (!value || !value->is_number_integer())
        return fallback;
    // Reading a larger unsigned value as signed would wrap: 9223372036854775808 would come out as
    // the lowest negative number, so it gets the fallback.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return fallback;
    return value->get<std::int64_t>();
}

std::int64_t readRequiredIntArgument(const Value& arguments, std::string_view key)
{
    const Value* value = findMember(arguments, key);
    if (!value || !value->is_number_integer()
        || (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        throw TypeError("The argument \"" + std::string(key) + "\" must be an integer, not "
            + (value ? valueTypeName(*value) : std::string("absent")) + ".");
    return value->get<std::int64_t>();
}

std::optional<std::string> readOptionalTextArgument(const Value& arguments, std::string_view key)
{
    const Value* value = findMember(arguments, key);
    // A null counts as absent, so readTextArgument answers its fallback for it too.
    if (!value || value->is_null())
        return std::nullopt;
    return valueTextForm(*value);
}

std::string readTextArgument(const Value& arguments, std::string_view key, std::string_view fallback)
{
    return readOptionalTextArgument(arguments, key).value_or(std::string(fallback));
}

Bytes readBytesArgument(const Value& arguments, std::string_view key)
{
    Bytes out;
    const Value* value = findMember(arguments, key);
    if (!value || value->is_null())
        return out;
    // The binary value the reads answer goes back as it is.
    if (value->is_binary())
        return Bytes(value->get_binary().begin(), value->get_binary().end());
    if (!value->is_array())
        throw ArgumentError("Must be bytes or a list of byte values, not " + valueTypeName(*value), std::string(key), valueTextForm(*value));
    for (const Value& item : *value) {
        // Unsigned is tested first because is_number_integer is true for unsigned values as well.
        // By the mask 300 becomes 44 and -1 becomes 255; an item such as 1.5 adds nothing, so the
        // result can be shorter than the list.
        if (item.is_number_unsigned())
            out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>() & 0xFF));
        else if (item.is_number_integer())
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(item.get<std::int64_t>()) & 0xFF));
    }
    return out;
}

} // namespace cv
