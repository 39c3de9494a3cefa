#pragma once
// Shared fixtures of the logging tests.

#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/tests/support/TestFiles.h"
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


inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

inline CVLogRecordPtr makeRecord(CVLogLevel level, std::string message, LogFields fields = {})
{
    return CVLogger::buildRecord(message, level, std::move(fields));
}

} // namespace cv::testing
