/*
 * Appends non-null records and drops the oldest beyond the capacity, so a 501st add removes the
 * first; the default buffer lives in a function-local slot.
 */
#include "corvane_core/logging/LogBuffer.h"

namespace cv {

void CVLogBuffer::add(const CVLogRecordPtr& record)
{
    if (!record)
        return;
    m_records.push_back(record);
    while (m_records.size() > kCapacity)
        m_records.pop_front();
}

namespace {

std::shared_ptr<CVLogBuffer>& defaultBufferSlot()
{
    static std::shared_ptr<CVLogBuffer> buffer;
    return buffer;
}

} // namespace

std::shared_ptr<CVLogBuffer> defaultLogBuffer()
{
    auto& buffer = defaultBufferSlot();
    if (!buffer)
        buffer = std::make_shared<CVLogBuffer>();
    return buffer;
}

std::shared_ptr<CVLogBuffer> renewDefaultLogBuffer()
{
    // Existing holders keep the old buffer and its records; only the slot changes.
    defaultBufferSlot() = std::make_shared<CVLogBuffer>();
    return defaultBufferSlot();
}

} // namespace cv
