#pragma once
// The shipping sink: queues records at or above the ship level and posts them in batches to the
// backend's client-log endpoint.

#include "corvane_core/logging/LogSink.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cv {

// Posts one JSON text and answers the HTTP status; a transport failure throws.
using LogPostFunction = std::function<Task<int>(std::string jsonText)>;

// The production post: the client-log endpoint of the backend.
Task<int> postClientLogs(std::string jsonText);

class CVLogShipper : public CVLogSink, public std::enable_shared_from_this<CVLogShipper> {
public:
    static constexpr std::size_t kQueueLimit = 500;
    static constexpr std::string_view kRelease = "0.0.1";
    static constexpr std::string_view kPlatform = "linux";

    struct Options {
        std::string installId;
        CVLogLevel level = CVLogLevel::warn;
        int batch = 50;
        LogPostFunction post = postClientLogs;
        Duration flushInterval = std::chrono::seconds(30);
        Duration postTimeout = std::chrono::seconds(15);
    };

    // Always held by a shared_ptr: flushes keep the shipper alive while they post.
    static std::shared_ptr<CVLogShipper> create(Options options);
    ~CVLogShipper() override;

    // enqueueLogRecord.
    void add(const CVLogRecordPtr& record) override;
    void enqueueLogRecord(const CVLogRecordPtr& record);

    // Posts the queue in batches until it is empty or the backend asks to wait; answers the number
    // of records sent. While a flush runs, another one answers 0 at once.
    Task<int> flush();
    // The post under the time-out; a time-out is a failure of the post.
    Task<int> post(std::string jsonText);

    // The JSON body of one post: install, release, platform, records (oldest first).
    std::string batchText(const std::vector<CVLogRecordPtr>& records) const;

    std::size_t queued() const { return m_queue.size(); }
    std::size_t sent() const { return m_sent; }
    std::size_t dropped() const { return m_dropped; }
    bool isFlushing() const { return m_flushing; }
    bool timerPending() const { return m_timer.has_value(); }
    const Options& options() const { return m_options; }

private:
    explicit CVLogShipper(Options options);
    static Task<int> runFlush(std::shared_ptr<CVLogShipper> self);
    static Task<void> flushQuietly(std::shared_ptr<CVLogShipper> self);
    void startFlush();

    Options m_options;
    std::deque<CVLogRecordPtr> m_queue;
    std::optional<TimerId> m_timer;
    bool m_flushing = false;
    std::size_t m_sent = 0;
    std::size_t m_dropped = 0;
};

} // namespace cv
