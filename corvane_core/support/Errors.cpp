/*
 * Defines the error kinds and turns exceptions into text. The base constructor stores the type
 * name, the message and a stack captured at that moment, and each derived kind adds its own prefix
 * by overriding text(). The free functions use dynamic_cast to tell these errors from foreign
 * exceptions, for which they fall back to what() or an empty stack.
 */
#include "corvane_core/support/Errors.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace cv {

namespace {

// __cxa_demangle allocates its result with malloc, hence free as the deleter. A name that is not a
// mangled C++ one, such as "main", fails to demangle and is returned unchanged.
std::string demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

} // namespace

// The limit of 64 frames includes the skipped ones, and the printed numbers start at 0 after the
// skip.
std::string captureStackText(int skipFrames)
{
    void* frames[64];
    int count = backtrace(frames, 64);
    std::string out;
    int index = 0;
    for (int i = skipFrames; i < count; ++i) {
        Dl_info info {};
        std::string symbol = "<unknown>";
        std::string module = "<unknown>";
        // dladdr can find the module without finding a symbol, so the two names are tested
        // separately.
        if (dladdr(frames[i], &info)) {
            if (info.dli_sname)
                symbol = demangle(info.dli_sname);
            if (info.dli_fname)
                module = info.dli_fname;
        }
        char address[32];
        std::snprintf(address, sizeof address, "%p", frames[i]);
        out += "#" + std::to_string(index++) + " " + address + " in " + symbol + " (" + module + ")\n";
    }
    return out;
}

// The 2 leaves out captureStackText and this constructor, so unless calls are inlined a
// StateError's stack starts in the StateError constructor.
Error::Error(std::string typeName, std::string message)
    : m_typeName(std::move(typeName))
    , m_message(std::move(message))
    , m_stack(captureStackText(2))
{
}

std::string Error::text() const { return m_message; }

// The returned pointer needs storage that outlives the call, so the text is kept in m_what; the
// next what() call rewrites it. Building the text may throw, which would end the program in a
// noexcept function, so the bare message is the fallback.
const char* Error::what() const noexcept
{
    try {
        m_what = text();
    } catch (...) {
        return m_message.c_str();
    }
    return m_what.c_str();
}

StateError::StateError(std::string message) : Error("StateError", std::move(message)) { }
std::string StateError::text() const { return "Bad state: " + message(); }

UnsupportedError::UnsupportedError(std::string message) : Error("UnsupportedError", std::move(message)) { }
std::string UnsupportedError::text() const { return "Unsupported operation: " + message(); }

ArgumentError::ArgumentError(std::string message, std::optional<std::string> name, std::optional<std::string> value)
    : Error("ArgumentError", std::move(message))
    , m_name(std::move(name))
    , m_value(std::move(value))
{
}

// The "(s)" depends on the value alone: message "bad" with name "port" gives "Invalid argument(s)
// (port): bad", and with value "x" as well "Invalid argument (port): bad: x".
std::string ArgumentError::text() const
{
    std::string out = m_value ? "Invalid argument" : "Invalid argument(s)";
    if (m_name)
        out += " (" + *m_name + ")";
    out += ": " + message();
    if (m_value)
        out += ": " + *m_value;
    return out;
}

FormatError::FormatError(std::string message) : Error("FormatError", std::move(message)) { }
std::string FormatError::text() const { return "Format error: " + message(); }

TypeError::TypeError(std::string message) : Error("TypeError", std::move(message)) { }
std::string TypeError::text() const { return "Type error: " + message(); }

TimeoutError::TimeoutError(std::string message) : Error("TimeoutError", std::move(message)) { }
std::string TimeoutError::text() const { return "Timeout error: " + message(); }

std::string errorText(const std::exception& error)
{
    if (auto* ours = dynamic_cast<const Error*>(&error))
        return ours->text();
    return error.what();
}

// The type behind an exception_ptr can be reached only by rethrowing it. A null pointer gives an
// empty text, and a thrown object that is no std::exception gives "Unknown error".
std::string errorText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return "Unknown error";
    }
}

std::string errorMessage(const std::exception& error)
{
    if (auto* ours = dynamic_cast<const Error*>(&error))
        return ours->message();
    return error.what();
}

std::string errorStack(const std::exception& error)
{
    if (auto* ours = dynamic_cast<const Error*>(&error))
        return ours->stack();
    return {};
}

} // namespace cv
