#pragma once
// The in-memory sink: the newest records, in arrival order.

#include "corvane_core/logging/LogSink.h"

#include <deque>
#include <memory>
#include <vector>

namespace cv {

class CVLogBuffer : public CVLogSink {
public:
    static constexpr std::size_t kCapacity = 500;

    void add(const CVLogRecordPtr& record) override;
    std::vector<CVLogRecordPtr> records() const { return { m_records.begin(), m_records.end() }; }
    std::size_t size() const { return m_records.size(); }
    void clear() { m_records.clear(); }

private:
    std::deque<CVLogRecordPtr> m_records;
};

// The default buffer: the first sink of the root logger. Created on first use.
std::shared_ptr<CVLogBuffer> defaultLogBuffer();
// Makes a new default buffer (the sink configuration does) and answers it.
std::shared_ptr<CVLogBuffer> renewDefaultLogBuffer();

} // namespace cv
