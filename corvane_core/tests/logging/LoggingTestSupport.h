#pragma once
// Shared fixtures of the logging tests.

#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/logging/Logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    std::vector<CVLogRecordPtr> records;
};

// Puts a root logger with one capture sink in place and restores the previous root afterwards.
class CapturedRoot {
public:
    explicit CapturedRoot(CVLogLevel level = CVLogLevel::info)
        : m_previous(rootLoggerPtr())
        , sink(std::make_shared<CaptureSink>())
    {
        setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, level));
    }
    ~CapturedRoot() { setRootLogger(m_previous); }

private:
    std::shared_ptr<CVLogger> m_previous;

public:
    std::shared_ptr<CaptureSink> sink;
};


class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cv-logging-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

inline unsigned fileMode(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

inline CVLogRecordPtr makeRecord(CVLogLevel level, std::string message, LogFields fields = {})
{
    return CVLogger::buildRecord(message, level, std::move(fields));
}

} // namespace cv::testing
