#pragma once
// Shared fixtures of the crash tests: temporary directories, environment overrides, a capture of
// the diagnostics logger, and report builders.

#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/tests/support/TestFiles.h"
#include "corvane_core/crashes/Crashes.h"
#include "corvane_core/logging/Logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace cv::testing {

// Gives the diagnostics logger and the crash logger a capture sink each, restoring sinkless ones.
class CapturedCrashLogs {
public:
    CapturedCrashLogs()
        : diagnostics(std::make_shared<CaptureSink>())
        , crash(std::make_shared<CaptureSink>())
    {
        setDiagnosticsLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { diagnostics }, CVLogLevel::trace, false));
        setCrashLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { crash }, CVLogLevel::trace, false));
    }
    ~CapturedCrashLogs()
    {
        setDiagnosticsLogger(nullptr);
        setCrashLogger(nullptr);
    }
    std::shared_ptr<CaptureSink> diagnostics;
    std::shared_ptr<CaptureSink> crash;
};


inline SystemTime utc(const char* text) { return *parseUtcTime(text); }

// A small report with every optional field left out.
inline CrashReport bareReport(std::string id = "r1")
{
    CrashReport report;
    report.id = std::move(id);
    report.kind = CVCrashKind::fatal;
    report.errorType = "StateError";
    report.message = "Bad state: boom";
    report.fingerprint = "0123456789abcdef";
    report.context.release = "0.0.1";
    report.context.installId = "0123456789abcdef0123456789abcdef";
    report.occurredAt = utc("2025-03-04T10:15:30.250Z");
    return report;
}

// A stack in the frame form with the given uris, one frame per uri ("fN" as the function).
inline std::string frameStack(const std::vector<std::string>& uris)
{
    std::string out;
    for (std::size_t i = 0; i < uris.size(); ++i)
        out += "#" + std::to_string(i) + " f" + std::to_string(i) + " (" + uris[i] + ":" + std::to_string(10 + i) + ")\n";
    return out;
}

} // namespace cv::testing
