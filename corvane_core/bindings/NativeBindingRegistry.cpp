/*
 * Keeps the process's one map from names to handlers and runs platform calls through it. Handlers
 * are registered first, with plain functions wrapped so that they too answer with a task. A call
 * then finds its handler by name, awaits the answer and checks its type before converting it. An
 * unknown name or a wrong type becomes a StateError that quotes the name.
 */
#include "corvane_core/bindings/NativeBindingRegistry.h"

#include "corvane_core/bindings/FacadeErrors.h"

namespace cv {

NativeBindingRegistry& NativeBindingRegistry::instance()
{
    static NativeBindingRegistry registry;
    return registry;
}

void NativeBindingRegistry::registerBinding(const std::string& name, NativeBindingHandler handler)
{
    // A second registration under the same name replaces the first.
    m_handlers[name] = std::move(handler);
}

bool NativeBindingRegistry::has(const std::string& name) const { return m_handlers.count(name) > 0; }

// The pointer leads into the map and is null for an unknown name. Clearing the registry leaves it
// dangling, and a new registration changes the handler behind it.
const NativeBindingHandler* NativeBindingRegistry::find(const std::string& name) const
{
    auto it = m_handlers.find(name);
    return it == m_handlers.end() ? nullptr : &it->second;
}

std::vector<std::string> NativeBindingRegistry::names() const
{
    std::vector<std::string> out;
    for (auto& [name, _] : m_handlers)
        out.push_back(name);
    return out;
}

void NativeBindingRegistry::clearForTesting() { m_handlers.clear(); }

void registerNativeBinding(const std::string& name, NativeBindingHandler handler)
{
    NativeBindingRegistry::instance().registerBinding(name, std::move(handler));
}

namespace {
// A coroutine with by-value parameters, so its frame owns the handler and the argument for as long
// as the task lives.
Task<Value> answerNow(NativeBindingSyncHandler handler, Value argument) { co_return handler(std::move(argument)); }
} // namespace

void registerNativeBindingSync(const std::string& name, NativeBindingSyncHandler handler)
{
    registerNativeBinding(name, [handler = std::move(handler)](Value argument) { return answerNow(handler, std::move(argument)); });
}

bool hasNativeBinding(const std::string& name) { return NativeBindingRegistry::instance().has(name); }

std::vector<std::string> registeredBindingNames() { return NativeBindingRegistry::instance().names(); }

StateError nativeBindingNotRegistered(const std::string& name)
{
    return StateError("Native binding \"" + name
        + "\" is not registered. Generate the FFI or JNI binding for this platform and register it before calling this API.");
}

StateError nativeBindingWrongType(const std::string& name, const Value& answer, const char* expected)
{
    return StateError("Native binding \"" + name + "\" returned " + valueTypeName(answer) + ", expected " + expected + ".");
}

namespace detail {

Task<Value> invokeNativeBinding(NativeBindingHandler handler, Value argument)
{
    // Keep a copy of the handler: a registration during the call may replace the stored one.
    Task<Value> pending = handler(std::move(argument));
    co_return co_await pending;
}

} // namespace detail

Task<void> copyToClipboard(std::string text)
{
    Value argument = Value::object();
    argument["text"] = std::move(text);
    Task<bool> pending = callNativeBinding<bool>("clipboard.copy", std::move(argument));
    // False comes back as a value and is rejected below, while a missing binding or an answer that
    // is not a boolean throws from here.
    bool copied = co_await pending;
    if (!copied)
        throw facadeRejected(CVFacadeRejection::clipboardCopy);
}

} // namespace cv
