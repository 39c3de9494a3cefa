#pragma once
// Undoing recorded changes: the helper's own teardown and the "--cleanup" invocation share it.

#include "standins/tunnel-helper/src/Clock.h"
#include "standins/tunnel-helper/src/Settings.h"
#include "standins/tunnel-helper/src/StateFile.h"
#include "standins/tunnel-helper/src/Tools.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrine::helper {

using LogFunction = std::function<void(const std::string& message, int level)>;

class ChangeUndoer {
public:
    ChangeUndoer(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log);

    // True when the change is undone or was already gone; failures are logged with their reason.
    bool undo(const StateJson& change);

private:
    bool undoLink(const StateJson& change);
    bool undoAddress(const StateJson& change);
    bool undoRoute(const StateJson& change);
    bool undoDns(const StateJson& change);
    bool undoFile(const StateJson& change);
    bool runUndo(const std::vector<std::string>& argv, const std::string& what);

    const Settings& m_settings;
    const Tools& m_tools;
    Clock& m_clock;
    LogFunction m_log;
};

// Undoes every run recorded in the state directory; a live or hung helper is stopped first.
// Exit code 0 when everything was undone or nothing was recorded, 1 otherwise.
int runCleanup(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log);

// Undoes a run's recorded changes, newest first, dropping each undone one from the record; when all
// are undone the record is removed and reset. False when any change is left.
bool undoRecordedRun(std::unique_ptr<StateFile>& state, const Settings& settings, const Tools& tools, Clock& clock,
    const LogFunction& log);

// Text of a route entry for "ip route add|del": destination, then "via" and "dev" when recorded.
std::vector<std::string> routeArguments(const StateJson& change);

} // namespace kestrine::helper
