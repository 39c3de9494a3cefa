#pragma once
// Name look-ups for rule-group domains: the system resolver through GIO, bounded by a time limit.
// The look-up function is replaceable, so tests answer with a fake on the virtual clock.

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrine {

inline constexpr cv::Duration kHostLookupLimit = std::chrono::seconds(5);

// Raised by the caller when it stops waiting for a look-up; the look-up may then stop early.
class LookupCancellation {
public:
    void cancel();
    bool cancelled() const { return m_cancelled; }
    // Runs the callback on cancel (at once when already cancelled).
    void onCancel(std::function<void()> callback);

private:
    bool m_cancelled = false;
    std::vector<std::function<void()>> m_callbacks;
};

// A look-up: the name's addresses as texts, of any family. A failure is an exception whose text
// says why.
using HostLookup = std::function<cv::Task<std::vector<std::string>>(std::string host, std::shared_ptr<LookupCancellation> cancellation)>;

// The system resolver (GResolver, asynchronous on the main context). A failed look-up raises a
// cv::Error of type "HostLookupError" with GIO's message.
cv::Task<std::vector<std::string>> lookupHostAddresses(std::string host, std::shared_ptr<LookupCancellation> cancellation = nullptr);

// Replaces the look-up used by resolveHostAddresses; an empty function restores the system one.
void setHostLookup(HostLookup lookup);

// The installed look-up under the limit: a look-up that has not answered in time is cancelled and
// fails with a cv::TimeoutError; a failed one fails with its error.
cv::Task<std::vector<std::string>> resolveHostAddresses(std::string host, cv::Duration limit = kHostLookupLimit);

} // namespace kestrine
