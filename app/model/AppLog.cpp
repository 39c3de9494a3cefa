/*
 * Stamps each entry, prints it as one escaped line and registers a new AppLog made of the older
 * entries plus this one. logWarning and appLogError differ only in the level they pass. The clock
 * and the console are replaceable functions in local statics, looked up for each entry, so a
 * replacement takes effect from the next entry on.
 */
#include "app/model/AppLog.h"

#include "corvane_core/support/Value.h"

#include <cstdio>
#include <ctime>

namespace kestrine {

namespace {

std::function<cv::SystemTime()>& logClock()
{
    static std::function<cv::SystemTime()> clock;
    return clock;
}

std::function<void(const std::string&)>& logConsole()
{
    static std::function<void(const std::string&)> console;
    return console;
}

cv::SystemTime now()
{
    auto& clock = logClock();
    return clock ? clock() : std::chrono::system_clock::now();
}

void printLine(const std::string& line)
{
    auto& console = logConsole();
    if (console) {
        console(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so the output is not left in the buffer if the process ends abruptly.
    std::fflush(stdout);
}

} // namespace

std::string AppLogEntry::text() const
{
    return cv::formatLocalTime(time) + " [" + level + "] " + message;
}

std::string escapeConsoleText(std::string_view text)
{
    std::string clean = cv::sanitizeUtf8(text);
    std::string out;
    out.reserve(clean.size());
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and pass the c <
    // 0x20 test, which would escape the pieces of multi-byte characters.
    for (unsigned char c : clean) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Byte 0x1B becomes \x1B, four characters and a terminator, which fits.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::shared_ptr<const AppLog> appLog(std::string level, std::string message)
{
    AppLogEntry entry { now(), std::move(level), std::move(message) };
    // Only the printed copy is escaped; the stored entry keeps the message as given.
    printLine(escapeConsoleText(entry.text()));

    AppLog next;
    if (auto current = globalInstanceOrNull<AppLog>()) {
        const auto& old = current->entries;
        // Leaves room for the new entry: with 2000 old entries the newest 1999 are kept, with 3
        // all 3 are.
        std::size_t keep = old.size() >= AppLog::kCapacity ? AppLog::kCapacity - 1 : old.size();
        next.entries.reserve(keep + 1);
        next.entries.insert(next.entries.end(), old.end() - static_cast<std::ptrdiff_t>(keep), old.end());
    }
    next.entries.push_back(std::move(entry));
    return globalInstanceOf<AppLog>(std::move(next));
}

std::shared_ptr<const AppLog> logWarning(std::string message)
{
    return appLog("warning", std::move(message));
}

std::shared_ptr<const AppLog> appLogError(std::string message)
{
    return appLog("error", std::move(message));
}

std::shared_ptr<const AppLog> clearAppLog()
{
    return globalInstanceOf<AppLog>(AppLog {});
}

void setAppLogClock(std::function<cv::SystemTime()> clock)
{
    logClock() = std::move(clock);
}

void setAppLogConsole(std::function<void(const std::string&)> console)
{
    logConsole() = std::move(console);
}

} // namespace kestrine
