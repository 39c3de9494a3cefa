/*
 * Turns the paths a log store lists into sorted, titled entries and into log page locations.
 * Everything rests on the base name: logFileDate reads it as microseconds, and both the title and
 * the sort order build on that result, so a name it rejects is shown as it is and sorted after the
 * dated ones. Listing, loading and removing share listTunnelLogFiles; they differ in what a failed
 * listing does.
 */
#include "app/screens/settings/TunnelLogFiles.h"

#include "app/screens/controls/ErrorAlertText.h"

#include "app/model/AppLog.h"

#include "corvane_ui/navigation/core/CVLocation.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace kestrine {

namespace {

// Indexed by tm_wday and tm_mon, which count from 0 for Sunday and for January.
constexpr const char* kWeekdayNames[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
constexpr const char* kMonthNames[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

// The local time of a dated log, or none when the time functions cannot tell it.
std::optional<std::tm> localTimeOfMicros(std::int64_t micros)
{
    // Division rounds toward zero, so times before 1970 need one second less: -1 microsecond gives
    // 0 with remainder -1 and becomes second -1, while -1000000 is exactly -1 and stays.
    std::int64_t seconds = micros / 1000000;
    if (micros % 1000000 < 0)
        --seconds;
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!localtime_r(&time, &local))
        return std::nullopt;
    return local;
}

} // namespace

std::string TunnelLogFile::baseName() const
{
    auto slash = path.find_last_of("/\\");
    // A path that ends in a slash gives an empty name, which logFileDate then rejects.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::int64_t> logFileDate(const TunnelLogFile& file)
{
    std::string name = file.baseName();
    // The suffix is optional and case-sensitive: "1700000000000000" is dated too,
    // "1700000000000000.LOG" is not.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0)
        name.resize(name.size() - 4);
    std::string_view digits = name;
    bool negative = false;
    // The sign is taken off first because from_chars accepts no plus; only a minus is put back
    // below, so "+5" is parsed as "5".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Rejects a name with nothing left, such as ".log" or "-.log", and a second sign as in "--5".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t micros = 0;
    // Parsed with its minus, so the lowest 64-bit value still fits; 9223372036854775808 is out of
    // range and counts as undated.
    auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), micros);
    if (error != std::errc() || end != signedText.data() + signedText.size())
        return std::nullopt;
    if (!localTimeOfMicros(micros))
        return std::nullopt;
    return micros;
}

std::string logFileTitle(const TunnelLogFile& file)
{
    auto micros = logFileDate(file);
    std::optional<std::tm> local = micros ? localTimeOfMicros(*micros) : std::nullopt;
    // Checked before the name tables are indexed; an undated file leaves here as well.
    if (!local || local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mon < 0 || local->tm_mon > 11)
        return file.baseName();
    char time[16];
    // Hour and minute are padded to two digits, the day of the month is not: "Nov 5 09:05".
    std::snprintf(time, sizeof time, "%02d:%02d", local->tm_hour, local->tm_min);
    return std::string(kWeekdayNames[local->tm_wday]) + ", " + kMonthNames[local->tm_mon] + " " + std::to_string(local->tm_mday) + " " + time;
}

bool compareTunnelLogFiles(const TunnelLogFile& a, const TunnelLogFile& b)
{
    auto dateA = logFileDate(a);
    auto dateB = logFileDate(b);
    if (dateA && dateB) {
        if (*dateA != *dateB)
            return *dateA > *dateB;
        // Different names can hold the same number: "005.log" and "5.log" are equal dates, and
        // "005.log" comes first.
        return a.baseName() < b.baseName();
    }
    // Exactly one file is dated here, and a comes first only if it is that one.
    if (dateA || dateB)
        return dateA.has_value();
    return a.baseName() > b.baseName();
}

cv::Task<std::vector<TunnelLogFile>> listTunnelLogFiles(std::shared_ptr<const TunnelLogStore> store)
{
    cv::Task<std::vector<std::string>> listing = store->list();
    std::vector<std::string> paths = co_await listing;
    std::vector<TunnelLogFile> files;
    files.reserve(paths.size());
    for (auto& path : paths)
        files.push_back(TunnelLogFile { std::move(path) });
    // Files of the same base name in different directories compare equal, so the stable sort
    // leaves them in the store's order.
    std::stable_sort(files.begin(), files.end(), compareTunnelLogFiles);
    co_return files;
}

cv::Task<std::vector<TunnelLogFile>> loadTunnelLogFiles(std::shared_ptr<const TunnelLogStore> store)
{
    std::string failure;
    try {
        cv::Task<std::vector<TunnelLogFile>> listed = listTunnelLogFiles(store);
        std::vector<TunnelLogFile> files = co_await listed;
        co_return files;
    } catch (const std::exception& error) {
        // The text is copied out because the exception ends with the handler. Only std::exception
        // types are turned into a warning; anything else still reaches the caller.
        failure = errorAlertText(error);
    }
    logWarning("Unable to list tunnel logs: " + failure);
    co_return std::vector<TunnelLogFile> {};
}

cv::Task<void> removeAllTunnelLogs(std::shared_ptr<const TunnelLogStore> store)
{
    // Uses the listing that throws, not loadTunnelLogFiles, so a failed listing reaches the caller
    // instead of passing for an empty set of logs.
    cv::Task<std::vector<TunnelLogFile>> listed = listTunnelLogFiles(store);
    std::vector<TunnelLogFile> files = co_await listed;
    std::vector<std::string> paths;
    for (auto& file : files)
        paths.push_back(std::move(file.path));
    cv::Task<void> removed = store->remove(std::move(paths));
    co_await removed;
}

std::string tunnelLogLocation(std::optional<std::string> baseName)
{
    std::vector<std::pair<std::string, std::string>> query { { "source", "tunnel" } };
    // Only a missing name leaves "file" out; an empty one is still added.
    if (baseName)
        query.emplace_back("file", *baseName);
    return cv::ui::CVLocation("/settings/diagnostics/log").withQuery(query).text();
}

} // namespace kestrine
