/*
 * Merges standard input, stop signals and one watched descriptor into a single stream of events
 * for the caller's loop. FdInput::next first serves lines already buffered, then the end of input,
 * then the deadline, and only then waits in poll; takeLine cuts the buffer into lines and keeps
 * overlong ones from growing it without limit. ScriptedInput answers the same call from a prepared
 * list and moves its clock forward without waiting.
 */
#include "standins/tunnel-helper/src/Input.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace kestrine::helper {

FdInput::FdInput(int fd, int signalFd, Clock& clock)
    : m_fd(fd)
    , m_signalFd(signalFd)
    , m_clock(clock)
{
}

std::optional<InputEvent> FdInput::takeLine(std::size_t maxLine)
{
    while (true) {
        auto end = m_buffer.find('\n');
        // The rest of an overlong line is thrown away up to its newline; the line was already
        // reported, so no second event comes from it.
        if (m_skipping) {
            if (end == std::string::npos) {
                m_buffer.clear();
                return std::nullopt;
            }
            m_buffer.erase(0, end + 1);
            m_skipping = false;
            continue;
        }
        if (end == std::string::npos) {
            // With maxLine 100, 101 buffered bytes without a newline are already too long, so
            // tooLong is reported now and the remainder skipped as it arrives.
            if (m_buffer.size() > maxLine) {
                m_buffer.clear();
                m_skipping = true;
                return InputEvent { InputEvent::Kind::tooLong, {} };
            }
            return std::nullopt;
        }
        // The whole line is here, so it is removed in one go and nothing is left to skip.
        if (end > maxLine) {
            m_buffer.erase(0, end + 1);
            return InputEvent { InputEvent::Kind::tooLong, {} };
        }
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return InputEvent { InputEvent::Kind::line, std::move(line) };
    }
}

InputEvent FdInput::next(std::optional<Millis> deadline, std::size_t maxLine)
{
    while (true) {
        if (auto line = takeLine(maxLine))
            return *line;
        if (m_ended) {
            if (!m_buffer.empty() && !m_skipping) {
                // A last line without its newline still counts.
                std::string line = std::move(m_buffer);
                m_buffer.clear();
                if (line.size() > maxLine)
                    return InputEvent { InputEvent::Kind::tooLong, {} };
                return InputEvent { InputEvent::Kind::line, std::move(line) };
            }
            return InputEvent { InputEvent::Kind::end, {} };
        }
        // -1 makes poll wait without limit when no deadline is given.
        int timeout = -1;
        if (deadline) {
            auto left = (*deadline - m_clock.now()).count();
            if (left <= 0)
                return InputEvent { InputEvent::Kind::timeout, {} };
            timeout = int(left);
        }
        // poll ignores negative descriptors, so a signal or watched descriptor that is not set
        // needs no special case.
        pollfd fds[3] = { { m_fd, POLLIN, 0 }, { m_signalFd, POLLIN, 0 }, { m_watched, POLLIN, 0 } };
        int ready = ::poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Any other poll failure is treated as the end of input, so that the caller shuts down
            // and does not spin.
            m_ended = true;
            continue;
        }
        if (ready == 0)
            continue; // The deadline check above answers.
        // Signals are looked at before input, so a steady flow of lines cannot hold back a stop
        // request.
        if (m_signalFd >= 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info {};
            if (::read(m_signalFd, &info, sizeof info) > 0)
                return InputEvent { InputEvent::Kind::signal, std::to_string(info.ssi_signo) };
        }
        // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
        // then returns 0 and marks the end.
        if (fds[0].revents) {
            char chunk[65536];
            ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                m_ended = true;
            else
                m_buffer.append(chunk, std::size_t(n));
        }
        // Lines already read come first at the next call.
        if (m_watched >= 0 && fds[2].revents)
            return InputEvent { InputEvent::Kind::watched, {} };
    }
}

InputEvent ScriptedInput::next(std::optional<Millis> deadline, std::size_t maxLine)
{
    // An event due after the deadline stays queued: with one at 500 ms and a deadline of 200 ms,
    // this call gives a timeout at 200 and a later call gets the event.
    if (!m_events.empty() && (!deadline || m_events.front().first <= *deadline)) {
        auto [time, event] = std::move(m_events.front());
        m_events.pop_front();
        m_clock.advanceTo(time);
        if (event.kind == InputEvent::Kind::line && event.text.size() > maxLine)
            return InputEvent { InputEvent::Kind::tooLong, {} };
        return event;
    }
    // Without events or a deadline nothing more can happen, so the script ends as closed input
    // would.
    if (!deadline)
        return InputEvent { InputEvent::Kind::end, {} };
    m_clock.advanceTo(*deadline);
    return InputEvent { InputEvent::Kind::timeout, {} };
}

} // namespace kestrine::helper
