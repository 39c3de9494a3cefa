/*
 * Lets the application check for, install and confirm the rollback of code patches through an
 * updater that may be present in the process. The updater's functions are looked up by name at run
 * time, and the three bindings are registered only when all of them are found. Each binding reads
 * the channel from its argument, does the native work on a blocking worker and then turns the
 * plain results into a Value or a StateError. Comparing the running patch number with the next one
 * shows whether a patch is staged or has been withdrawn.
 */
#include "corvane_core/updates/CodePushUpdater.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Task.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace cv {

namespace {

// Searches what is already loaded in the process and gives null for a missing name. F must match
// the symbol's real signature, since the cast checks nothing.
template<typename F>
F findSymbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The channel as native memory of its own, freed right after the call.
struct NativeChannel {
    // Stays null when no channel was given, and the updater is then called with a null pointer.
    // Freeing null is harmless, so the destructor needs no test.
    char* text = nullptr;
    explicit NativeChannel(const std::optional<std::string>& channel)
    {
        if (channel) {
            text = static_cast<char*>(std::malloc(channel->size() + 1));
            if (!text)
                throw StateError("Out of memory for the update channel.");
            std::memcpy(text, channel->c_str(), channel->size() + 1);
        }
    }
    ~NativeChannel() { std::free(text); }
    // A copy would free the same memory twice.
    NativeChannel(const NativeChannel&) = delete;
    NativeChannel& operator=(const NativeChannel&) = delete;
};

// Looks the symbols up anew for each job, so a binding never calls through a missing function even
// if it is reached without registration.
CodePushUpdater requireUpdater()
{
    CodePushUpdater updater;
    if (!updater.present())
        throw StateError(std::string("The ") + kCodePushProviderTitle + " updater is not in this process.");
    return updater;
}

struct CheckAnswer {
    bool available;
    std::int64_t current;
    std::int64_t next;
};

struct ApplyAnswer {
    int status;
    std::optional<std::string> message;
    std::int64_t current;
    std::int64_t next;
};

// With patch 3 running, 4 next and nothing to download, the answer is available with patchId "4"
// and restartRequired "true". With 3 and 3 and a download waiting, it is available without a
// patchId, as no number is known yet.
Task<Value> checkBinding(Value argument)
{
    auto channel = updateChannel(argument);
    Task<CheckAnswer> work = runOnWorker([channel] {
        auto updater = requireUpdater();
        // The check comes first, so the patch numbers read next reflect anything it changed.
        bool available = updater.checkForDownloadableUpdate(channel);
        auto current = updater.currentBootPatchNumber();
        auto next = updater.nextBootPatchNumber();
        return CheckAnswer { available, current, next };
    }, WorkerLane::blocking);
    CheckAnswer answer = co_await work;
    bool staged = answer.next > answer.current;
    Value metadata = Value::object();
    metadata["provider"] = kCodePushProvider;
    metadata["currentPatch"] = std::to_string(answer.current);
    metadata["nextPatch"] = std::to_string(answer.next);
    if (staged && !answer.available)
        metadata["restartRequired"] = "true";
    Value out = Value::object();
    out["available"] = answer.available || staged;
    if (staged)
        out["patchId"] = std::to_string(answer.next);
    out["metadata"] = metadata;
    co_return out;
}

// A patch already staged counts as success without a download: running 3 with 4 next answers
// status 1 at once.
Task<Value> applyBinding(Value argument)
{
    auto channel = updateChannel(argument);
    Task<ApplyAnswer> work = runOnWorker([channel] {
        auto updater = requireUpdater();
        auto current = updater.currentBootPatchNumber();
        auto next = updater.nextBootPatchNumber();
        if (current < next)
            return ApplyAnswer { 1, std::nullopt, current, next };
        auto [status, message] = updater.downloadAndInstall(channel);
        // The next number is read again, because installing may have changed it.
        return ApplyAnswer { status, message, current, updater.nextBootPatchNumber() };
    }, WorkerLane::blocking);
    ApplyAnswer answer = co_await work;
    switch (answer.status) {
    case 1:
    case 4:
        co_return true;
    case 0:
        throw StateError(std::string("The ") + kCodePushProviderTitle + " updater found no patch to install (running patch "
            + std::to_string(answer.current) + ", next " + std::to_string(answer.next) + ").");
    case 3:
        throw StateError("The downloaded patch was rejected and not installed: " + answer.message.value_or("it did not verify") + ".");
    // Also covers the -1 that downloadAndInstall gives for a missing result, which reads "status
    // -1" in the message.
    default:
        throw StateError(std::string("The ") + kCodePushProviderTitle + " updater could not install the patch: "
            + answer.message.value_or("status " + std::to_string(answer.status)) + ".");
    }
}

// Rolls nothing back itself; it runs a check and then reports whether the next patch is older than
// the running one. Running 5 with 4 next gives true, while 5 with 5 throws.
Task<Value> rollbackBinding(Value argument)
{
    auto channel = updateChannel(argument);
    Task<CheckAnswer> work = runOnWorker([channel] {
        auto updater = requireUpdater();
        // The result is ignored: the call is made for its effect on the patch numbers read below.
        updater.checkForDownloadableUpdate(channel);
        return CheckAnswer { false, updater.currentBootPatchNumber(), updater.nextBootPatchNumber() };
    }, WorkerLane::blocking);
    CheckAnswer answer = co_await work;
    if (answer.next < answer.current)
        co_return true;
    throw StateError("Nothing has been rolled back for this release (running patch " + std::to_string(answer.current) + ", next "
        + std::to_string(answer.next)
        + "). A rollback is published for every device with `corvane updates rollback`; this device then drops the patch on its next check.");
}

} // namespace

CodePushUpdater::CodePushUpdater()
{
    m_current = findSymbol<decltype(m_current)>(kUpdaterCurrentPatchSymbol);
    m_next = findSymbol<decltype(m_next)>(kUpdaterNextPatchSymbol);
    m_check = findSymbol<decltype(m_check)>(kUpdaterCheckSymbol);
    m_download = findSymbol<decltype(m_download)>(kUpdaterDownloadSymbol);
    m_free = findSymbol<decltype(m_free)>(kUpdaterFreeSymbol);
    // One missing function makes the whole updater count as absent, so the methods need no null
    // tests of their own.
    m_present = m_current && m_next && m_check && m_download && m_free;
}

// This and the other calling methods require present() to be true; otherwise they would call
// through a null pointer.
std::int64_t CodePushUpdater::currentBootPatchNumber() const { return m_current(); }
std::int64_t CodePushUpdater::nextBootPatchNumber() const { return m_next(); }

bool CodePushUpdater::checkForDownloadableUpdate(const std::optional<std::string>& channel) const
{
    NativeChannel native(channel);
    return m_check(native.text);
}

std::pair<int, std::optional<std::string>> CodePushUpdater::downloadAndInstall(const std::optional<std::string>& channel) const
{
    NativeChannel native(channel);
    CodePushUpdateResult* result = m_download(native.text);
    if (!result)
        return { -1, std::nullopt };
    // The result goes back to the updater's own free function on every path. The message is copied
    // below because its memory may go with it.
    std::unique_ptr<CodePushUpdateResult, void (*)(CodePushUpdateResult*)> owned(result, m_free);
    int status = result->status;
    std::optional<std::string> message;
    if (result->message)
        message = std::string(result->message);
    return { status, message };
}

// An argument that is no object, or a channel that is missing, empty or not a string, means no
// channel rather than an error. "production" becomes "stable"; other names, such as "beta", pass
// unchanged.
std::optional<std::string> updateChannel(const Value& argument)
{
    if (!argument.is_object())
        return std::nullopt;
    auto it = argument.find("channel");
    if (it == argument.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    auto channel = it->get<std::string>();
    if (channel == "production")
        return std::string("stable");
    return channel;
}

// Returns false with nothing registered when the updater is absent or looking it up throws, so a
// caller can go on without updates.
bool registerUpdateBindings()
{
    try {
        CodePushUpdater updater;
        if (!updater.present())
            return false;
    } catch (...) {
        return false;
    }
    registerNativeBinding("updates.check", checkBinding);
    registerNativeBinding("updates.apply", applyBinding);
    registerNativeBinding("updates.rollback", rollbackBinding);
    return true;
}

} // namespace cv
