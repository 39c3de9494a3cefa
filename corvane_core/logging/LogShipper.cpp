/*
 * Queues log records and posts them in JSON batches. A record that passes the level check either
 * starts a flush, when the queue has reached the batch size, or arms a timer that will start one.
 * Each flush runs as a coroutine that holds a shared_ptr to the shipper, so the object outlives
 * the post; records leave the queue only after an answer arrives. Instances must therefore come
 * from create().
 */
#include "corvane_core/logging/LogShipper.h"

#include "corvane_core/transport/ShipperTransport.h"

#include "corvane_core/support/Value.h"

#include <optional>

namespace cv {

CVLogShipper::CVLogShipper(Options options) : m_options(std::move(options))
{
    // A batch of 0 would make runFlush take no records and never shorten the queue, and a negative
    // one would turn huge when cast to size_t.
    if (m_options.batch < 1)
        m_options.batch = 1;
}

std::shared_ptr<CVLogShipper> CVLogShipper::create(Options options)
{
    return std::shared_ptr<CVLogShipper>(new CVLogShipper(std::move(options)));
}

CVLogShipper::~CVLogShipper()
{
    if (m_timer)
        scheduler().cancel(*m_timer);
}

void CVLogShipper::add(const CVLogRecordPtr& record) { enqueueLogRecord(record); }

void CVLogShipper::enqueueLogRecord(const CVLogRecordPtr& record)
{
    if (!record || record->level < m_options.level)
        return;
    try {
        m_queue.push_back(record);
        while (m_queue.size() > kQueueLimit) {
            m_queue.pop_front();
            ++m_dropped;
        }
        if (m_queue.size() >= static_cast<std::size_t>(m_options.batch)) {
            startFlush();
        } else if (!m_timer) {
            // A weak pointer keeps a pending timer from holding the shipper alive.
            std::weak_ptr<CVLogShipper> weak = weak_from_this();
            m_timer = scheduler().schedule(m_options.flushInterval, [weak] {
                if (auto self = weak.lock()) {
                    // Cleared first, so that a later record can arm a new timer.
                    self->m_timer.reset();
                    self->startFlush();
                }
            });
        }
    } catch (...) {
        // A sink never throws into the logger.
    }
}

void CVLogShipper::startFlush()
{
    // Gives null when no shared_ptr owns the shipper, for example during destruction; then no
    // flush starts.
    auto self = weak_from_this().lock();
    if (self)
        spawn(flushQuietly(std::move(self)));
}

// Not awaited by anyone: a failure here has nowhere safe to go (reporting it would log it, ship
// it and fail again), so it is dropped.
Task<void> CVLogShipper::flushQuietly(std::shared_ptr<CVLogShipper> self)
{
    try {
        co_await runFlush(std::move(self));
    } catch (...) {
    }
}

Task<int> CVLogShipper::flush()
{
    auto self = weak_from_this().lock();
    if (!self)
        throw StateError("CVLogShipper must be held by a shared_ptr (CVLogShipper::create).");
    return runFlush(std::move(self));
}

std::string CVLogShipper::batchText(const std::vector<CVLogRecordPtr>& records) const
{
    Value body = Value::object();
    body["install"] = m_options.installId;
    body["release"] = std::string(kRelease);
    body["platform"] = std::string(kPlatform);
    Value list = Value::array();
    for (const auto& record : records)
        list.push_back(record->toJson());
    body["records"] = std::move(list);
    return dumpValue(body);
}

namespace {

Task<int> postWithTimeout(LogPostFunction post, std::string jsonText, Duration limit)
{
    Task<int> limited = withTimeout(post(std::move(jsonText)), limit, "The client-log post did not finish in time.");
    int status = co_await limited;
    co_return status;
}

// The status, or none when the post failed or timed out.
Task<std::optional<int>> attemptPost(LogPostFunction post, std::string jsonText, Duration limit)
{
    std::optional<int> status;
    try {
        Task<int> attempt = postWithTimeout(std::move(post), std::move(jsonText), limit);
        status = co_await attempt;
    } catch (...) {
        // No status tells runFlush to keep the batch, just as a retryable status does.
        status.reset();
    }
    co_return status;
}

// These answers leave the batch queued for a later flush. Other failures, such as 400, discard it,
// so that one refused batch cannot block those behind it.
bool keepsBatch(int status) { return status == 404 || status == 429 || status >= 500; }

} // namespace

Task<int> CVLogShipper::post(std::string jsonText)
{
    return postWithTimeout(m_options.post, std::move(jsonText), m_options.postTimeout);
}

Task<int> CVLogShipper::runFlush(std::shared_ptr<CVLogShipper> self)
{
    // Only one flush runs at a time, as a second would post the same front records again. The
    // second caller gets 0 at once and does not wait for the first.
    if (self->m_flushing)
        co_return 0;
    self->m_flushing = true;
    int sent = 0;
    try {
        while (!self->m_queue.empty()) {
            std::size_t count = std::min(static_cast<std::size_t>(self->m_options.batch), self->m_queue.size());
            std::vector<CVLogRecordPtr> batch(self->m_queue.begin(), self->m_queue.begin() + static_cast<std::ptrdiff_t>(count));
            Task<std::optional<int>> attempt = attemptPost(self->m_options.post, self->batchText(batch), self->m_options.postTimeout);
            std::optional<int> status = co_await attempt;
            // Ends this flush with the batch still queued. No retry is scheduled here; the next
            // accepted record or flush() call tries again.
            if (!status || keepsBatch(*status))
                break;
            // Records the queue limit dropped during the post are no longer at the front; remove
            // only what is still there of this batch.
            std::size_t removed = 0;
            // With a batch of A, B, C and A dropped meanwhile, B is at the front: A matches
            // nothing, then B and C are popped and removed is 2.
            for (const auto& record : batch) {
                if (!self->m_queue.empty() && self->m_queue.front() == record) {
                    self->m_queue.pop_front();
                    ++removed;
                }
            }
            if (*status >= 200 && *status <= 299) {
                sent += static_cast<int>(count);
                self->m_sent += count;
            } else {
                // Adds removed and not count, because enqueueLogRecord has already counted the
                // records the queue limit dropped.
                self->m_dropped += removed;
            }
        }
    } catch (...) {
        // Without this reset, every later flush would return 0 and nothing more would be sent.
        self->m_flushing = false;
        throw;
    }
    self->m_flushing = false;
    co_return sent;
}

Task<int> postClientLogs(std::string jsonText) { return postClientLogsToBackend(std::move(jsonText)); }

} // namespace cv
