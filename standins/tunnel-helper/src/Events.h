#pragma once
// The helper's side of the JSON-line protocol: one event object per line on standard output, flushed at once.

#include <cstdint>
#include <functional>
#include <string>

namespace kestrine::helper {

class EventSink {
public:
    // Each line (without its newline) goes to the writer; production writes to a file descriptor.
    explicit EventSink(std::function<void(const std::string&)> writeLine) : m_write(std::move(writeLine)) { }
    static EventSink toFd(int fd);

    void status(const char* status);
    void ready(long pid);
    void data(std::uint64_t received, std::uint64_t sent);
    void log(const std::string& message, int level = 0);
    void error(const std::string& code, const std::string& detail);
    void networkRestored();
    void exit(int code);

private:
    std::function<void(const std::string&)> m_write;
};

} // namespace kestrine::helper
