#pragma once
// Turns warn, error and fatal records into breadcrumbs of the installed crash reporter.

#include "corvane_core/logging/LogSink.h"

namespace cv {

class BreadcrumbLogSink : public CVLogSink {
public:
    // Category: the record's tag, or "log" without one. Nothing while crash reporting is not installed.
    void add(const CVLogRecordPtr& record) override;
};

} // namespace cv
