#pragma once
// The Remote PCs engine: a shared library loaded at run time that runs the Remote PCs connections and
// serves their HTTP API on the loopback address. It is started once per process, on a worker thread,
// and every caller shares that one start.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrine {

inline constexpr std::string_view kRemotePcsEngineMissing
    = "Remote PCs engine is missing. Build it with tool/remote_pcs/build and place it beside Corvane VPN.";
inline constexpr std::string_view kRemotePcsLibraryVariable = "CORVANE_REMOTE_PCS_LIBRARY";
inline constexpr std::string_view kRemotePcsLibraryName = "libcorvane_remote_pcs.so";
// The second argument of the engine's start; the engine takes it as its preferred service port.
inline constexpr std::uint16_t kRemotePcsStartNumber = 32189;

// The engine's data directory: the data home ($XDG_DATA_HOME when it is an absolute path other than
// "/", else $HOME/.local/share) followed by "/CorvaneVPN/remote-pcs". Without HOME and a usable
// XDG_DATA_HOME, a StateError naming HOME. The client neither creates nor reads it.
std::string remotePcsDataDir();

// $CORVANE_REMOTE_PCS_LIBRARY, else "libcorvane_remote_pcs.so"; a relative path is taken from the
// running executable's directory, never from the working directory.
std::string remotePcsLibraryPath();

// The engine's two functions in an opened library.
struct RemotePcsBindings {
    using StartFunction = const char* (*)(const char* dataDir, std::uint16_t number);
    using FreeFunction = void (*)(const char* answer);

    StartFunction start = nullptr;
    FreeFunction release = nullptr;

    // Opens the library (it stays loaded for the life of the process) and looks up
    // "corvane_remote_pcs_start" and "corvane_remote_pcs_free". Both are looked up before anything
    // is called, so a library without its free function never starts. Failures are StateErrors with
    // the loader's message.
    static RemotePcsBindings open(const std::string& libraryPath);
};

// The body of the start worker: opens the library, starts the engine with a C-allocated copy of the
// data directory and kRemotePcsStartNumber, and answers the engine's text. The answer is released
// with the engine's free function exactly once, also when it is null or not strict UTF-8 (both fail
// the call); the copy of the directory is freed on every path. Blocks; never call it on the loop.
std::string callRemotePcsStart(std::string libraryPath, std::string dataDir);

// Decodes the engine's answer: a JSON object (else a FormatError). A non-null "error" fails with a
// StateError carrying its text form; otherwise the object is the engine status map, with "port" and
// "controlToken" and any other keys kept.
cv::Value decodeRemotePcsStartAnswer(std::string_view text);

// Starts the engine every time it is called: fails at once, without a worker, with
// kRemotePcsEngineMissing when no file is at the library path; otherwise runs callRemotePcsStart on a
// worker and decodes its answer. Only remotePcsEngine calls it.
cv::Task<cv::Value> startRemotePcsEngine();

// The engine status map of the process's one start: callers that come while a start runs share it,
// a failed start is forgotten (the next caller starts again) and a successful one is kept for the
// life of the process. Main thread only.
cv::Task<cv::Value> remotePcsEngine();

// The app's start-up: when the Remote PCs autostart entry exists, starts the engine; a failure is
// ignored (the pages show it at their first request).
cv::Task<void> startRemotePcsEngineAtStartup();

// Tests: forgets the memoised start so a test can start again in the same process. The library and
// an engine already started stay loaded.
void resetRemotePcsEngineForTesting();

} // namespace kestrine
