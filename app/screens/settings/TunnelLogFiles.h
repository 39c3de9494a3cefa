#pragma once
// The stored tunnel logs as the diagnostics and log pages show them: the files in their order, the
// date and title taken from a file's name, and the log page's location of a file.

#include "app/screens/routes/TunnelLogStore.h"

#include "corvane_core/support/Task.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct TunnelLogFile {
    std::string path;

    // The part after the last slash or backslash; the whole path without either.
    std::string baseName() const;
    bool operator==(const TunnelLogFile&) const = default;
};

// The microseconds since the Unix epoch a log is named by ("<number>.log", an optional sign), when
// the number fits 64 bits and the local time of it can be told; none otherwise.
std::optional<std::int64_t> logFileDate(const TunnelLogFile& file);

// "Tue, Nov 14 22:13" in local time for a dated log; the base name otherwise.
std::string logFileTitle(const TunnelLogFile& file);

// The total order of the files: dated ones first, newest first, equal dates by base name; then the
// others by base name, descending. True when a comes before b.
bool compareTunnelLogFiles(const TunnelLogFile& a, const TunnelLogFile& b);

// The store's listing as files, sorted; a failing listing fails.
cv::Task<std::vector<TunnelLogFile>> listTunnelLogFiles(std::shared_ptr<const TunnelLogStore> store);
// The same; a failure is the app-log warning "Unable to list tunnel logs: …" and no files.
cv::Task<std::vector<TunnelLogFile>> loadTunnelLogFiles(std::shared_ptr<const TunnelLogStore> store);
// Lists the files and hands all their paths, in that order, to the store's delete.
cv::Task<void> removeAllTunnelLogs(std::shared_ptr<const TunnelLogStore> store);

// "/settings/diagnostics/log?source=tunnel", with "&file=<base name>" (encoded) for one file.
std::string tunnelLogLocation(std::optional<std::string> baseName = std::nullopt);

} // namespace kestrine
