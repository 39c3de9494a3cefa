#pragma once
// What the session reads: lines of standard input, its end, stop signals, or the passing of time.

#include "standins/tunnel-helper/src/Clock.h"

#include <deque>
#include <optional>
#include <string>

namespace kestrine::helper {

struct InputEvent {
    // watched: the descriptor given to watch() is readable.
    enum class Kind { line, tooLong, end, signal, timeout, watched };
    Kind kind = Kind::end;
    std::string text;
};

class Input {
public:
    virtual ~Input() = default;
    // Waits until something arrives or the clock reaches the deadline (none: no limit). Lines are given
    // without their line end; a line longer than maxLine gives tooLong once and is skipped to its end.
    virtual InputEvent next(std::optional<Millis> deadline, std::size_t maxLine) = 0;
    // One more descriptor for next() to wait for (-1: none).
    virtual void watch(int fd) { (void)fd; }
};

// Standard input and a signalfd, waited for with poll.
class FdInput final : public Input {
public:
    FdInput(int fd, int signalFd, Clock& clock);
    InputEvent next(std::optional<Millis> deadline, std::size_t maxLine) override;
    void watch(int fd) override { m_watched = fd; }

private:
    std::optional<InputEvent> takeLine(std::size_t maxLine);

    int m_fd;
    int m_signalFd;
    int m_watched = -1;
    Clock& m_clock;
    std::string m_buffer;
    bool m_skipping = false;
    bool m_ended = false;
};

// A scripted input on a virtual clock, for tests: each event arrives at its time.
class ScriptedInput final : public Input {
public:
    explicit ScriptedInput(VirtualClock& clock) : m_clock(clock) { }
    void at(Millis time, InputEvent event) { m_events.push_back({ time, std::move(event) }); }
    InputEvent next(std::optional<Millis> deadline, std::size_t maxLine) override;

private:
    VirtualClock& m_clock;
    std::deque<std::pair<Millis, InputEvent>> m_events;
};

} // namespace kestrine::helper
