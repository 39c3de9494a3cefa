/*
 * Drops null records and those below warn, then passes the rest to the current ring; anything
 * thrown there is swallowed so logging continues.
 */
#include "corvane_core/logging/BreadcrumbLogSink.h"

#include "corvane_core/logging/BreadcrumbRing.h"

namespace cv {

void BreadcrumbLogSink::add(const CVLogRecordPtr& record)
{
    if (!record || record->level < CVLogLevel::warn)
        return;
    auto ring = crashBreadcrumbRing();
    if (!ring)
        return;
    try {
        ring->add(record->tag.value_or("log"), record->message, record->context);
    } catch (...) {
    }
}

} // namespace cv
