#pragma once
// The process-wide registry of named platform methods. Every platform call goes through it by name;
// the desktop and device layers register the handlers at start-up.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cv {

using NativeBindingHandler = std::function<Task<Value>(Value)>;
using NativeBindingSyncHandler = std::function<Value(Value)>;

// Answer types that name a JSON kind rather than a C++ type.
struct MapValue : Value {
    MapValue() : Value(Value::object()) { }
    MapValue(Value value) : Value(std::move(value)) { }
};
struct ListValue : Value {
    ListValue() : Value(Value::array()) { }
    ListValue(Value value) : Value(std::move(value)) { }
};

// How an answer is checked against the expected type and converted.
template<typename T>
struct BindingAnswer;

template<>
struct BindingAnswer<bool> {
    static constexpr const char* name = "bool";
    static bool matches(const Value& v) { return v.is_boolean(); }
    static bool convert(const Value& v) { return v.get<bool>(); }
};
template<>
struct BindingAnswer<std::string> {
    static constexpr const char* name = "String";
    static bool matches(const Value& v) { return v.is_string(); }
    static std::string convert(const Value& v) { return v.get<std::string>(); }
};
template<>
struct BindingAnswer<std::int64_t> {
    static constexpr const char* name = "int";
    static bool matches(const Value& v) { return v.is_number_integer(); }
    static std::int64_t convert(const Value& v) { return v.get<std::int64_t>(); }
};
template<>
struct BindingAnswer<double> {
    static constexpr const char* name = "double";
    static bool matches(const Value& v) { return v.is_number_float(); }
    static double convert(const Value& v) { return v.get<double>(); }
};
template<>
struct BindingAnswer<Bytes> {
    static constexpr const char* name = "Bytes";
    static bool matches(const Value& v) { return v.is_binary(); }
    static Bytes convert(const Value& v) { return Bytes(v.get_binary().begin(), v.get_binary().end()); }
};
template<>
struct BindingAnswer<MapValue> {
    static constexpr const char* name = "Map";
    static bool matches(const Value& v) { return v.is_object(); }
    static MapValue convert(const Value& v) { return MapValue(v); }
};
template<>
struct BindingAnswer<ListValue> {
    static constexpr const char* name = "List";
    static bool matches(const Value& v) { return v.is_array(); }
    static ListValue convert(const Value& v) { return ListValue(v); }
};
// Any answer, none included.
template<>
struct BindingAnswer<Value> {
    static constexpr const char* name = "Object?";
    static bool matches(const Value&) { return true; }
    static Value convert(const Value& v) { return v; }
};
// A none-admitting answer: none, or a U.
template<typename U>
struct BindingAnswer<std::optional<U>> {
    static constexpr const char* name = BindingAnswer<U>::name;
    static bool matches(const Value& v) { return v.is_null() || BindingAnswer<U>::matches(v); }
    static std::optional<U> convert(const Value& v)
    {
        if (v.is_null())
            return std::nullopt;
        return BindingAnswer<U>::convert(v);
    }
};

class NativeBindingRegistry {
public:
    static NativeBindingRegistry& instance();

    void registerBinding(const std::string& name, NativeBindingHandler handler);
    bool has(const std::string& name) const;
    const NativeBindingHandler* find(const std::string& name) const;
    // Names in ascending order, each once.
    std::vector<std::string> names() const;
    // Empties the registry (tests only).
    void clearForTesting();

private:
    std::map<std::string, NativeBindingHandler> m_handlers;
};

void registerNativeBinding(const std::string& name, NativeBindingHandler handler);
// A handler that answers at once.
void registerNativeBindingSync(const std::string& name, NativeBindingSyncHandler handler);
bool hasNativeBinding(const std::string& name);
std::vector<std::string> registeredBindingNames();

// The failure of a call to a name nobody registered.
StateError nativeBindingNotRegistered(const std::string& name);
StateError nativeBindingWrongType(const std::string& name, const Value& answer, const char* expected);

namespace detail {
Task<Value> invokeNativeBinding(NativeBindingHandler handler, Value argument);
}

template<typename T>
Task<T> callNativeBinding(std::string name, Value argument = nullptr)
{
    const NativeBindingHandler* handler = NativeBindingRegistry::instance().find(name);
    if (!handler)
        throw nativeBindingNotRegistered(name);
    Value answer = co_await detail::invokeNativeBinding(*handler, std::move(argument));
    if (!BindingAnswer<T>::matches(answer))
        throw nativeBindingWrongType(name, answer, BindingAnswer<T>::name);
    co_return BindingAnswer<T>::convert(answer);
}

// Like callNativeBinding, but none when nobody registered the name or the answer has another type.
template<typename T>
Task<std::optional<T>> lookupNativeBinding(std::string name, Value argument = nullptr)
{
    const NativeBindingHandler* handler = NativeBindingRegistry::instance().find(name);
    if (!handler)
        co_return std::nullopt;
    Value answer = co_await detail::invokeNativeBinding(*handler, std::move(argument));
    if (answer.is_null() || !BindingAnswer<T>::matches(answer))
        co_return std::nullopt;
    co_return BindingAnswer<T>::convert(answer);
}

// "clipboard.copy" with {"text": text}; an answer other than true is a state error.
Task<void> copyToClipboard(std::string text);

} // namespace cv
