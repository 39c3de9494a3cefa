#pragma once
// Test helpers shared by the core tests: a capture sink for loggers, temporary directories and
// whole-file reads and writes.

#include "corvane_core/logging/Logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace cv::testing {

// Keeps every record a logger hands it.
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
    std::vector<CVLogRecordPtr> withMessage(const std::string& message) const
    {
        std::vector<CVLogRecordPtr> out;
        for (const auto& record : records)
            if (record->message == message)
                out.push_back(record);
        return out;
    }
    std::vector<CVLogRecordPtr> records;
};

// A fresh directory under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cv-test-XXXXXX").string();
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

// The permission bits with set-id and sticky bits, or 0 when the file is missing.
inline unsigned fileMode(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The rwx permission bits (0 when the file is missing).
inline unsigned modeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace cv::testing
