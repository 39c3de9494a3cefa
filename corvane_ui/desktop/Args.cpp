/*
 * Reads typed values out of a loosely typed argument map. A missing key or a value of the wrong
 * kind becomes a fallback, an empty list or none, not an error, so a caller that must reject bad
 * input checks the result and throws argumentError itself.
 */
#include "corvane_ui/desktop/Args.h"

namespace cv {

Value argMap(const Value& argument) { return argument.is_object() ? argument : Value::object(); }

std::string textOr(const Value& map, std::string_view key, std::string fallback)
{
    const Value* value = findMember(map, key);
    // An explicit null counts as missing; a number or bool is still turned into text.
    if (!value || value->is_null())
        return fallback;
    return valueTextForm(*value);
}

std::optional<std::string> textIfText(const Value& map, std::string_view key)
{
    const Value* value = findMember(map, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

bool exactlyTrue(const Value& map, std::string_view key)
{
    const Value* value = findMember(map, key);
    return value && value->is_boolean() && value->get<bool>();
}

bool notExactlyFalse(const Value& map, std::string_view key)
{
    const Value* value = findMember(map, key);
    // Only the bool false switches this off; null, 0 and the text "false" all count as true.
    return !(value && value->is_boolean() && !value->get<bool>());
}

std::optional<std::int64_t> integerOnly(const Value& map, std::string_view key)
{
    const Value* value = findMember(map, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // An unsigned value above INT64_MAX does not fit the signed result, so 9223372036854775808
    // reads as none instead of turning negative.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return value->get<std::int64_t>();
}

Value listOr(const Value& map, std::string_view key)
{
    const Value* value = findMember(map, key);
    return value && value->is_array() ? *value : Value::array();
}

std::optional<Bytes> bytesOf(const Value& value)
{
    if (value.is_binary())
        return Bytes(value.get_binary().begin(), value.get_binary().end());
    if (!value.is_array())
        return std::nullopt;
    Bytes out;
    out.reserve(value.size());
    for (auto& item : value) {
        if (!item.is_number_integer())
            return std::nullopt;
        // Two's complement keeps the low 8 bits of negative numbers too.
        auto bits = item.is_number_unsigned() ? item.get<std::uint64_t>() : static_cast<std::uint64_t>(item.get<std::int64_t>());
        out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    }
    return out;
}

ArgumentError argumentError(std::string_view method, std::string_view message)
{
    std::string text(message);
    // The method name is put in front only when the message does not already start with it, so it
    // is not doubled.
    if (text.compare(0, method.size(), method) != 0)
        text = std::string(method) + " " + text;
    return ArgumentError(std::move(text));
}

} // namespace cv
