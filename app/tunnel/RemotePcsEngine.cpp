/*
 * Loads the engine's library, starts it and shares the status it answers. The first call of
 * remotePcsEngine puts a Completer in the memo and spawns runMemoisedStart; later calls get a task
 * on that same Completer. The start resolves its paths first, runs the blocking load and call on a
 * worker, then decodes the answer back in the coroutine. The memo has no lock, so it must stay on
 * one thread.
 */
#include "app/tunnel/RemotePcsEngine.h"

#include "app/tunnel/RemotePcsAutostart.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"

#include <dlfcn.h>
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace kestrine {

namespace {

void* lookUp(void* library, const char* name)
{
    // Clears any older error, so that the message read after dlsym belongs to this lookup. A
    // symbol whose value is null leaves no message, hence the fallback text.
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        const char* problem = dlerror();
        throw cv::StateError(problem ? problem : std::string("Remote PCs engine has no ") + name);
    }
    return symbol;
}

// Releases the C-allocated copy of the data directory on every path out of the start.
struct CBuffer {
    char* data = nullptr;
    ~CBuffer() { std::free(data); }
};

using EngineSlot = std::shared_ptr<cv::Completer<cv::Value>>;

// An empty slot means that no start is running or kept; a filled one holds a start that is running
// or has succeeded.
EngineSlot& engineMemo()
{
    static EngineSlot slot;
    return slot;
}

cv::Task<void> runMemoisedStart(EngineSlot slot)
{
    std::exception_ptr failure;
    try {
        auto start = startRemotePcsEngine();
        cv::Value status = co_await start;
        slot->complete(std::move(status));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The memo is cleared before the waiters are told, so that one that retries at once begins a
    // new start instead of getting this failed one. The comparison leaves a newer slot alone,
    // which can be there after a reset for tests.
    if (engineMemo() == slot)
        engineMemo().reset();
    slot->completeError(failure);
}

} // namespace

std::string remotePcsDataDir()
{
    auto dataHome = cv::xdgDataHome();
    if (!dataHome)
        throw cv::StateError("HOME is not set, so the Remote PCs data directory has no place.");
    return cv::joinPath(*dataHome, "CorvaneVPN/remote-pcs");
}

std::string remotePcsLibraryPath()
{
    std::string path = cv::envValue(kRemotePcsLibraryVariable).value_or(std::string(kRemotePcsLibraryName));
    if (path.front() == '/')
        return path;
    // Never the working directory: a relative path (or the default name, which the loader would
    // otherwise search for along its own path) is taken from beside the executable.
    auto directory = cv::executableDirectory();
    if (!directory)
        throw cv::StateError(std::string(kRemotePcsEngineMissing));
    return cv::joinPath(*directory, path);
}

RemotePcsBindings RemotePcsBindings::open(const std::string& libraryPath)
{
    // RTLD_NOW makes an unresolved function fail here, with a loader message, instead of during a
    // later call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
    // afterwards.
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* problem = dlerror();
        throw cv::StateError(problem ? problem : "Cannot load " + libraryPath);
    }
    RemotePcsBindings bindings;
    bindings.start = reinterpret_cast<StartFunction>(lookUp(library, "corvane_remote_pcs_start"));
    bindings.release = reinterpret_cast<FreeFunction>(lookUp(library, "corvane_remote_pcs_free"));
    return bindings;
}

std::string callRemotePcsStart(std::string libraryPath, std::string dataDir)
{
    auto bindings = RemotePcsBindings::open(libraryPath);
    CBuffer buffer { static_cast<char*>(std::malloc(dataDir.size() + 1)) };
    if (!buffer.data)
        throw std::bad_alloc();
    std::memcpy(buffer.data, dataDir.c_str(), dataDir.size() + 1);

    const char* answer = bindings.start(buffer.data, kRemotePcsStartNumber);
    std::optional<std::string> text;
    std::string problem;
    // The answer is held from here until release. Copying it can throw, so the handler releases it
    // before passing the exception on, and a problem is only noted here and thrown after the
    // normal release.
    try {
        if (!answer)
            problem = "Remote PCs engine gave no answer.";
        else if (!g_utf8_validate(answer, -1, nullptr))
            problem = "Remote PCs engine answered text that is not UTF-8.";
        else
            text.emplace(answer);
    } catch (...) {
        bindings.release(answer);
        throw;
    }
    bindings.release(answer);
    if (!text)
        throw cv::StateError(problem);
    return std::move(*text);
}

cv::Value decodeRemotePcsStartAnswer(std::string_view text)
{
    cv::Value answer = cv::parseValue(text);
    if (!answer.is_object())
        throw cv::FormatError("Remote PCs engine answered " + cv::valueTypeName(answer) + ", not a JSON object.");
    auto error = answer.find("error");
    // A null error counts as none: {"port":32189,"error":null} is returned whole, while
    // {"error":"busy"} fails with the message busy.
    if (error != answer.end() && !error->is_null())
        throw cv::StateError(cv::valueText(*error));
    return answer;
}

cv::Task<cv::Value> startRemotePcsEngine()
{
    std::string library = remotePcsLibraryPath();
    // Tested before the load, so that a missing file gives the advice on building the engine and
    // not the loader's message.
    if (!cv::fileExists(library))
        throw cv::StateError(std::string(kRemotePcsEngineMissing));
    std::string dataDir = remotePcsDataDir();
    auto call = cv::runOnWorker([library, dataDir] { return callRemotePcsStart(library, dataDir); }, cv::WorkerLane::blocking);
    std::string text = co_await call;
    co_return decodeRemotePcsStartAnswer(text);
}

cv::Task<cv::Value> remotePcsEngine()
{
    EngineSlot slot = engineMemo();
    if (!slot) {
        slot = std::make_shared<cv::Completer<cv::Value>>();
        // Stored before the spawn: a start that failed straight away would otherwise find no slot
        // to clear, and the failed one would then be kept.
        engineMemo() = slot;
        cv::spawn(runMemoisedStart(slot));
    }
    return slot->task();
}

cv::Task<void> startRemotePcsEngineAtStartup()
{
    bool wanted = false;
    try {
        // Working out the path can itself throw, for which the entry counts as absent.
        wanted = cv::fileExists(remotePcsAutostartPath());
    } catch (const std::exception&) {
        wanted = false;
    }
    if (!wanted)
        co_return;
    try {
        auto engine = remotePcsEngine();
        co_await engine;
    } catch (const std::exception&) {
        // Ignored here; the Remote PCs pages report it at their first request.
    }
}

// A start still running completes its own slot for those already waiting, since runMemoisedStart
// holds a reference to it.
void resetRemotePcsEngineForTesting() { engineMemo().reset(); }

} // namespace kestrine
