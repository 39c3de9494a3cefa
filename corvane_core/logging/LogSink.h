#pragma once
// The interface of a log sink.

#include "corvane_core/logging/LogRecord.h"

namespace cv {

class CVLogSink {
public:
    virtual ~CVLogSink() = default;
    // Called synchronously by the logger, in the order of its sink list. The sinks of the
    // framework never throw from here.
    virtual void add(const CVLogRecordPtr& record) = 0;
};

} // namespace cv
