// The two C functions of the library. Nothing else is exported (see exports.map).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Engine.h"

namespace remotepcs {
namespace {

constexpr const char* kVersion = "standin-0.1";

// Guards runningEngine, so two calls at once cannot both build an engine.
std::mutex startMutex;
Engine* runningEngine = nullptr;  // made once, never destroyed: the engine runs until the process ends

bool environmentFlag(const char* name)
{
    const char* value = std::getenv(name);
    // The match is exact: "TRUE" or "yes" leaves the flag off.
    return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}

EngineOptions optionsFromEnvironment()
{
    EngineOptions options;
    if (const char* delay = std::getenv("CORVANE_REMOTE_PCS_CONNECT_DELAY_MS"); delay && *delay) {
        char* end = nullptr;
        long milliseconds = std::strtol(delay, &end, 10);
        // The whole text must be a number from 0 up; "50ms" stops at the "m" and keeps the default
        // delay.
        if (*end == '\0' && milliseconds >= 0)
            options.connectDelay = std::chrono::milliseconds(milliseconds);
    }
    options.testRoutes = environmentFlag("CORVANE_TEST_MODE");
    return options;
}

Json runningAnswer(const Engine& engine)
{
    Json answer = Json::object();
    answer["port"] = engine.port();
    answer["controlToken"] = engine.controlToken();
    answer["version"] = kVersion;
    return answer;
}

std::string start(const char* dataDir, uint16_t number)
{
    std::lock_guard lock(startMutex);
    // Later calls ignore their arguments and get the running engine's port and token. After a
    // failure the pointer is still null, so another call can try again.
    if (runningEngine)
        return runningAnswer(*runningEngine).dump();
    Json failure = Json::object();
    try {
        if (!dataDir || !*dataDir)
            throw StoreError("The Remote PCs data directory is not set.");
        auto engine = std::make_unique<Engine>(dataDir, optionsFromEnvironment());
        engine->load();
        // Parallel test processes each take an ephemeral port instead of the preferred one.
        std::optional<uint16_t> preferred;
        if (!environmentFlag("CORVANE_REMOTE_PCS_EPHEMERAL_PORT"))
            preferred = number;
        engine->bind(preferred);
        engine->start();
        // Ownership is given up only after load, bind and start have returned, so a throw from
        // load or bind destroys the engine and leaves runningEngine null.
        runningEngine = engine.release();
        return runningAnswer(*runningEngine).dump();
    } catch (const std::exception& error) {
        failure["error"] = error.what();
    }
    // If the error text holds bytes that are not valid UTF-8, replace keeps dump from throwing.
    return failure.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace
}  // namespace remotepcs

extern "C" __attribute__((visibility("default"))) const char* corvane_remote_pcs_start(const char* dataDir, uint16_t number)
{
    try {
        std::string answer = remotepcs::start(dataDir, number);
        // malloc pairs with the free in corvane_remote_pcs_free, and the extra byte is the
        // terminator. When it fails, the caller gets null.
        char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
        if (copy)
            std::memcpy(copy, answer.c_str(), answer.size() + 1);
        return copy;
    } catch (...) {
        // A C++ exception must not cross into a C caller, so it becomes null.
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) void corvane_remote_pcs_free(const char* answer)
{
    std::free(const_cast<char*>(answer));
}
