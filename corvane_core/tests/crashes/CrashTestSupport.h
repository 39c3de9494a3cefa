#pragma once
// Shared fixtures of the crash tests: temporary directories, environment overrides, a capture of
// the diagnostics logger, and report builders.

#include "corvane_core/tests/support/TestEnvironment.h"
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

class CaptureSink : public CVLogSink {
public:
    void add(const CVLogRecordPtr& record) override { records.push_back(record); }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& record : records)
            out.push_back(record->message);
        return out;
    }
    // The messages that start with the code.
    std::vector<std::string> withCode(std::string_view code) const
    {
        std::vector<std::string> out;
        for (const auto& record : records)
            if (record->message.rfind(code, 0) == 0)
                out.push_back(record->message);
        return out;
    }
    std::vector<CVLogRecordPtr> records;
};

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


class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cv-crashes-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // The names of the directory's entries, sorted.
    std::vector<std::string> names(const std::string& sub = "") const
    {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? path : path + "/" + sub, error))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string path;
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline unsigned fileMode(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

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
