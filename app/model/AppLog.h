#pragma once
// The app's own log: the last 2000 entries as an app-wide record, each entry also printed as one
// line to standard output.

#include "app/model/AppGlobals.h"

#include "corvane_core/support/TextForms.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

struct AppLogEntry {
    cv::SystemTime time {};
    std::string level {};
    std::string message {};

    // The local time in ISO 8601 form (milliseconds; microseconds only when not zero; no zone),
    // " [", the level, "] ", the message: "2026-03-04T09:05:03.120 [warning] m".
    std::string text() const;
};

struct AppLog {
    static constexpr std::string_view kRecordName = "AppLog";
    static constexpr std::size_t kCapacity = 2000;

    // Oldest first.
    std::vector<AppLogEntry> entries {};
};

// Appends an entry stamped with the current local time, keeps the last 2000, registers the new
// AppLog and prints the entry's line to the console. Answers the new record.
std::shared_ptr<const AppLog> appLog(std::string level, std::string message);
std::shared_ptr<const AppLog> logWarning(std::string message);
std::shared_ptr<const AppLog> appLogError(std::string message);
// Registers an AppLog without entries and answers it.
std::shared_ptr<const AppLog> clearAppLog();

// The console copy of a line: control characters escaped (\n, \r, \t, else \xNN) and malformed
// UTF-8 replaced, so a message can never forge a line of its own.
std::string escapeConsoleText(std::string_view text);

// The clock of the entries (tests fix it); an empty function restores the system clock.
void setAppLogClock(std::function<cv::SystemTime()> clock);
// Where the console lines go (tests capture them); an empty function restores standard output.
void setAppLogConsole(std::function<void(const std::string&)> console);

} // namespace kestrine
