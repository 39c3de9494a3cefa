#pragma once
// The console sink: formatLogLine() on standard error, each line prefixed "<severity>" when the
// process runs under journald.

#include "corvane_core/logging/LogSink.h"

#include <memory>

namespace cv {

class NativeLogSink : public CVLogSink {
public:
    explicit NativeLogSink(bool journald, int fd = 2);
    // journald when JOURNAL_STREAM is in the environment (any value, even empty).
    static std::shared_ptr<NativeLogSink> fromEnvironment();

    // Failures are ignored.
    void add(const CVLogRecordPtr& record) override;
    // The text add() writes, without the final newline.
    std::string render(const CVLogRecord& record) const;
    bool journald() const { return m_journald; }

private:
    bool m_journald;
    int m_fd;
};

} // namespace cv
