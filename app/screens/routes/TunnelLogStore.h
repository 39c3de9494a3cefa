#pragma once
// The tunnel-log operations the diagnostics and log pages are given: list, read and delete.

#include "corvane_core/support/Task.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrine {

struct TunnelLogStore {
    std::function<cv::Task<std::vector<std::string>>()> list;
    std::function<cv::Task<std::string>(std::string path)> read;
    std::function<cv::Task<void>(std::vector<std::string> paths)> remove;
};

// The one store over listTunnelLogs, readTunnelLog and deleteTunnelLogs (app/tunnel/TunnelLogs.h).
std::shared_ptr<const TunnelLogStore> tunnelLogStore();

} // namespace kestrine
