#pragma once
// The file sink: one JSON object per line in "corvane.log", rotated into "corvane.1.log" … when a
// line would push the file over maxBytes. The directory is created 0700, the files 0600.

#include "corvane_core/logging/LogSink.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace cv {

// One line of a log file: the record's JSON and "\n". A line longer than cap loses its context and
// stack, its message is cut to half the remaining budget plus "[truncated]" and an error of more than
// 200 characters is cut to 200 plus "[truncated]"; the result is not measured again.
std::string encodeLogLine(const CVLogRecord& record, std::int64_t cap);

class RotatingLogFiles : public CVLogSink {
public:
    using Retention = std::chrono::hours;

    RotatingLogFiles(std::string directory, std::int64_t maxBytes, int files, Retention retention);
    ~RotatingLogFiles() override;
    RotatingLogFiles(const RotatingLogFiles&) = delete;
    RotatingLogFiles& operator=(const RotatingLogFiles&) = delete;

    // Writes the record's line, rotating first when it would not fit. File-system failures are
    // counted, close the file and lose the record; the next record opens again. Never throws.
    void add(const CVLogRecordPtr& record) override;

    // Creates the directory, opens file 0 for appending and ends an unfinished last line with "\n".
    void open();
    // Closes the open file, deletes the oldest and renames the others one number up.
    void rotateLogFiles();
    // Closes the open file; failures while closing are ignored.
    void close();
    // Deletes kept files older than the retention and files numbered from files to files+15.
    void pruneLogFiles();

    // "<dir>/corvane.log" for 0, "<dir>/corvane.<n>.log" otherwise.
    std::string filePath(int n) const;

    const std::string& directory() const { return m_directory; }
    std::int64_t maxBytes() const { return m_maxBytes; }
    int files() const { return m_files; }
    Retention retention() const { return m_retention; }
    bool isOpen() const { return m_fd >= 0; }
    std::int64_t currentSize() const { return m_size; }
    int failures() const { return m_failures; }

private:
    void writeAll(const std::string& bytes);

    std::string m_directory;
    std::int64_t m_maxBytes;
    int m_files;
    Retention m_retention;
    int m_fd = -1;
    std::int64_t m_size = 0;
    int m_failures = 0;
};

} // namespace cv
