/*
 * Turns each event into one line of JSON and passes it to the sink's writer. Members are kept in
 * the order given, with "type" first. Every event method builds its object, line() serializes it
 * and m_write sends it at once, so nothing is buffered between calls.
 */
#include "standins/tunnel-helper/src/Events.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <unistd.h>

namespace kestrine::helper {

namespace {

std::string line(const nlohmann::ordered_json& event)
{
    // An indent of -1 keeps the object on one line, and bytes that are not valid UTF-8, as a
    // tool's output may contain, are replaced where dump() would otherwise throw.
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

EventSink EventSink::toFd(int fd)
{
    return EventSink([fd](const std::string& text) {
        std::string buffer = text + "\n";
        std::size_t done = 0;
        while (done < buffer.size()) {
            // write may accept only part of the buffer, so the loop goes on from done until the
            // whole line is out.
            ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // The reader is gone; the end of standard input will follow.
            done += std::size_t(n);
        }
    });
}

void EventSink::status(const char* status)
{
    m_write(line({ { "type", "status" }, { "status", status } }));
}

void EventSink::ready(long pid)
{
    m_write(line({ { "type", "ready" }, { "pid", pid } }));
}

void EventSink::data(std::uint64_t received, std::uint64_t sent)
{
    m_write(line({ { "type", "data" }, { "received", received }, { "sent", sent } }));
}

void EventSink::log(const std::string& message, int level)
{
    m_write(line({ { "type", "log" }, { "message", message }, { "level", level } }));
}

void EventSink::error(const std::string& code, const std::string& detail)
{
    m_write(line({ { "type", "error" }, { "code", code }, { "detail", detail } }));
}

void EventSink::networkRestored()
{
    m_write(line({ { "type", "network" }, { "state", "restored" } }));
}

void EventSink::exit(int code)
{
    m_write(line({ { "type", "exit" }, { "code", code } }));
}

} // namespace kestrine::helper
