#pragma once
// What the helper process and the tunnel logs need of their owner, the tunnel controller: the helper
// path, the running helper, the open tunnel log and the durations of the helpers it starts. The
// controller holds one of these for the life of the process.

#include "corvane_core/support/Scheduler.h"

#include <chrono>
#include <memory>
#include <string>

namespace kestrine {

class TunnelHelperProcess;
class TunnelLog;

// The waits of one helper: for "ready" after the start, for the exit after "stop", and for the exit
// after SIGTERM.
struct HelperTimings {
    cv::Duration startTimeout = std::chrono::seconds(90);
    cv::Duration stopTimeout = std::chrono::seconds(5);
    cv::Duration terminateTimeout = std::chrono::seconds(5);
};

struct TunnelHelperHost {
    std::string helperPath;
    // The helper of the tunnel that is starting or running.
    std::shared_ptr<TunnelHelperProcess> runningHelper;
    // The open log of the current tunnel.
    std::shared_ptr<TunnelLog> log;
    HelperTimings timings;
};

} // namespace kestrine
