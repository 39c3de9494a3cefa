/*
 * Writes formatted records straight to a file descriptor, retrying until the whole line is out or
 * an error ends the attempt. Rendering adds severity prefixes for journald, which reads them line
 * by line.
 */
#include "corvane_core/logging/NativeLogSink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace cv {

NativeLogSink::NativeLogSink(bool journald, int fd) : m_journald(journald), m_fd(fd) { }

std::shared_ptr<NativeLogSink> NativeLogSink::fromEnvironment()
{
    return std::make_shared<NativeLogSink>(std::getenv("JOURNAL_STREAM") != nullptr);
}

std::string NativeLogSink::render(const CVLogRecord& record) const
{
    std::string text = formatLogLine(record);
    if (!m_journald)
        return text;
    std::string prefix = "<" + std::to_string(syslogSeverity(record.level)) + ">";
    std::string out = prefix;
    out.reserve(text.size() + prefix.size());
    for (char c : text) {
        out += c;
        // A record can span lines, for example with a stack. At severity 4, "a\nb" becomes
        // "<4>a\n<4>b", so the second line keeps its level.
        if (c == '\n')
            out += prefix;
    }
    return out;
}

void NativeLogSink::add(const CVLogRecordPtr& record)
{
    if (!record)
        return;
    try {
        std::string line = render(*record) + "\n";
        std::size_t written = 0;
        bool isSocket = true;
        while (written < line.size()) {
            // Under journald standard error is a stream socket: a closed one must not raise SIGPIPE.
            ssize_t n = -1;
            if (isSocket) {
                n = ::send(m_fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
                // The first send finds out whether the descriptor is a socket. If not, nothing was
                // written yet, and the loop repeats with write.
                if (n < 0 && errno == ENOTSOCK) {
                    isSocket = false;
                    continue;
                }
            } else {
                n = ::write(m_fd, line.data() + written, line.size() - written);
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            // A call may take part of the line; the next round continues after it.
            written += static_cast<std::size_t>(n);
        }
    } catch (...) {
    }
}

} // namespace cv
