#pragma once
// The "--stdin" protocol: read the configuration line, bring the tunnel up, report it, and take it down
// again on "stop", at the end of input or on a stop signal.

#include "standins/tunnel-helper/src/Events.h"
#include "standins/tunnel-helper/src/Input.h"
#include "standins/tunnel-helper/src/TunnelBackend.h"

#include <functional>
#include <memory>

namespace kestrine::helper {

inline constexpr std::size_t maxConfigurationLine = 4 * 1024 * 1024;
inline constexpr std::size_t maxCommandLine = 64 * 1024;

// Exit codes of the run.
enum ExitCode { exitNormal = 0, exitSetupFailed = 1, exitInvalidInput = 2, exitFailedAfterReady = 3 };

// Makes the backend of the planned tunnel's kind.
using BackendFactory = std::function<std::unique_ptr<TunnelBackend>(const TunnelPlan& plan, LogFunction log)>;

struct SessionContext {
    Input& input;
    EventSink& events;
    Clock& clock;
    const Settings& settings;
    bool simulate = false;
    BackendFactory makeBackend;
    // Free-text diagnostics (standard error); never given the configuration or a key.
    std::function<void(const std::string&)> diagnose;
    long pid = 0;
};

int runSession(SessionContext& context);

} // namespace kestrine::helper
