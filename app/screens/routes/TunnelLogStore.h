#pragma once
// The tunnel-log operations the diagnostics and log pages are given: list, read, read from an
// offset (the live view's appended part) and delete.

#include "app/tunnel/TunnelLogs.h"

#include "corvane_core/support/Task.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrine {

struct TunnelLogStore {
    std::function<cv::Task<std::vector<std::string>>()> list;
    std::function<cv::Task<std::string>(std::string path)> read;
    std::function<cv::Task<TunnelLogChunk>(std::string path, std::uint64_t offset, std::size_t maxBytes)> readFrom;
    std::function<cv::Task<void>(std::vector<std::string> paths)> remove;
};

// The one store over listTunnelLogs, readTunnelLog, readTunnelLogFrom and deleteTunnelLogs (app/tunnel/TunnelLogs.h).
std::shared_ptr<const TunnelLogStore> tunnelLogStore();

} // namespace kestrine
