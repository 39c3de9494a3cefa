/*
 * Runs one accept thread that gives each accepted client its own detached thread, where requests
 * are read, checked, passed to the handler and answered in a loop. Use goes from bind() to start()
 * to stop(). Two counts tie the threads together: threads_ tells stop() when they have ended, and
 * liveSlots_, guarded by slotsMutex_ together with slots_, tells the accept loop when the server
 * is full. A pipe written once by stop() wakes the threads that are waiting in poll().
 */
#include "HttpServer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <thread>

namespace loopback {

namespace {

// The sizes are compared first because std::equal walks b for the length of a. The lambda takes
// unsigned char because std::tolower is undefined for negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

const char* reasonFor(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

// Accepts the characters HTTP allows in a method or header name. The parameter is unsigned because
// std::isalnum is undefined for negative values.
bool isTokenChar(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

std::string_view trimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Parses the request line and the header lines (without the blank line); false for anything malformed.
bool parseHead(std::string_view head, HttpRequest& request)
{
    // Without a line break lineEnd is npos, so the request line is the whole head and the header
    // loop below does not run.
    size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    size_t first = line.find(' ');
    size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Exactly two spaces are accepted. "GET /a?b=1 HTTP/1.1" has them at 3 and 10, which gives the
    // method "GET", a target of 10 - 3 - 1 = 6 characters and the version "HTTP/1.1".
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return false;
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return isTokenChar(c); }))
        return false;
    if (target.empty() || target.front() != '/')
        return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    for (unsigned char c : target) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    request.method = std::string(method);
    // "/a?b=1" splits into the path "/a" and the query "b=1". Without a question mark the position
    // is npos and substr takes the whole target as the path.
    size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    request.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
    request.version = std::string(version);

    // lineEnd is the break before the header being read; the last header has none after it, so it
    // runs to the end of the head and ends the loop.
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        line = head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return false;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trimSpaces(line.substr(colon + 1));
        // A space is no token character, so "Name : x" and a continuation line that begins with a
        // space are both refused.
        if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return isTokenChar(c); }))
            return false;
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return false;
        }
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    return true;
}

// Content-Length gives the size of the body even for a HEAD request, where the body itself is left
// out.
std::string serialize(const HttpResponse& response, bool keepAlive, bool headRequest)
{
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonFor(response.status) + "\r\n";
    if (!response.contentType.empty())
        out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!headRequest)
        out += response.body;
    return out;
}

}  // namespace

std::vector<std::string> HttpRequest::headerValues(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            values.push_back(value);
    }
    return values;
}

HttpResponse HttpResponse::text(int status, std::string sentence)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(sentence);
    return response;
}

// Wraps the plain guard in one that ignores the limit argument, so the body limit stays at
// maxBodyBytes and the rest of the class deals with one guard type.
HttpServer::HttpServer(HttpServerOptions options, Guard guard, Handler handler)
    : HttpServer(
          std::move(options), [guard = std::move(guard)](const HttpRequest& request, size_t&) { return guard(request); },
          std::move(handler))
{
}

HttpServer::HttpServer(HttpServerOptions options, LimitingGuard guard, Handler handler)
    : options_(std::move(options)), guard_(std::move(guard)), handler_(std::move(handler))
{
}

// Does nothing more than release the members when the server was never started or has already been
// stopped.
HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(uint16_t port)
{
    listenFd_ = listenOnLoopback(port);
    if (!listenFd_.valid())
        return false;
    // Read back from the socket, because with port 0 the system picks the number.
    port_ = localPort(listenFd_.get());
    return true;
}

void HttpServer::start()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    stopRead_ = UniqueFd(fds[0]);
    stopWrite_ = UniqueFd(fds[1]);
    // Counted before the thread exists, so a stop() that follows at once cannot find zero and skip
    // its wait. If the thread cannot be created, the count is taken back and the exception goes to
    // the caller.
    ++threads_;
    try {
        std::thread([this] { acceptLoop(); }).detach();
    } catch (...) {
        --threads_;
        throw;
    }
}

void HttpServer::stop()
{
    // The write end is valid from start() until the end of stop(), so a second call returns here.
    if (!stopWrite_.valid())
        return;
    // The byte is never read from the pipe, so the read end stays readable and one write wakes all
    // the threads that poll it.
    char wake = 1;
    (void)!::write(stopWrite_.get(), &wake, 1);
    {
        std::unique_lock lock(threadsMutex_);
        threadsDone_.wait_for(lock, std::chrono::seconds(2), [this] { return threads_.load() == 0; });
    }
    // The descriptors are closed after the wait because the threads use them in poll() until they
    // end.
    listenFd_.reset();
    stopWrite_.reset();
    stopRead_.reset();
}

// Notifies while holding the mutex, so a stop() that sees the count reach zero cannot go on before
// notify_all has returned.
void HttpServer::threadEnded()
{
    std::lock_guard lock(threadsMutex_);
    --threads_;
    threadsDone_.notify_all();
}

// Picks the waiting slot with the earliest `since`, passing over those already evicted. The slot
// stays in slots_ until its thread removes it.
bool HttpServer::evictOldestWaiting()
{
    std::shared_ptr<Slot> oldest;
    for (const auto& slot : slots_) {
        if (slot->waiting && !slot->evicted && (!oldest || slot->since < oldest->since))
            oldest = slot;
    }
    if (!oldest)
        return false;
    // Its thread wakes at the end of stream and leaves; the fd is still its own until then.
    ::shutdown(oldest->fd, SHUT_RDWR);
    // The count drops now, not when the thread leaves, and the flag keeps that thread from
    // lowering it again. With a limit of 64, eviction takes liveSlots_ to 63 and the newcomer
    // brings it back to 64, while slots_ may briefly hold 65.
    oldest->evicted = true;
    --liveSlots_;
    return true;
}

// Restarts `since` on each change, so eviction compares the time spent in the current wait and not
// the age of the connection.
void HttpServer::setWaiting(Slot& slot, bool waiting)
{
    std::lock_guard lock(slotsMutex_);
    slot.waiting = waiting;
    slot.since = Clock::now();
}

void HttpServer::acceptLoop()
{
    // Reports the end of the thread on whichever path leaves the loop; stop() waits for that.
    struct Ended {
        HttpServer& server;
        ~Ended() { server.threadEnded(); }
    } ended{*this};
    while (true) {
        pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before accepting, so a stop wins over clients still queued on the listener.
        if (fds[1].revents & POLLIN)
            return;
        UniqueFd client(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.valid()) {
            // When descriptors run out, the client stays queued and the listener stays readable,
            // so without this pause of 100 ms the loop would spin.
            if (errno == EMFILE || errno == ENFILE)
                ::poll(nullptr, 0, 100);
            continue;
        }
        auto slot = std::make_shared<Slot>();
        slot->fd = client.get();
        slot->since = Clock::now();
        {
            std::lock_guard lock(slotsMutex_);
            // At the limit a waiting connection makes room. When all are busy, the newcomer gets a
            // 503 in a single send that does not block, since the lock is held, and is closed as
            // `client` goes out of scope.
            if (liveSlots_ >= options_.maxConnections && !evictOldestWaiting()) {
                std::string busy = serialize(HttpResponse::text(503, options_.serviceName + " is busy."), false, false);
                ::send(client.get(), busy.data(), busy.size(), MSG_NOSIGNAL);
                continue;
            }
            slots_.push_back(slot);
            ++liveSlots_;
        }
        // Counted before the thread is created, for the same reason as in start().
        ++threads_;
        try {
            std::thread(
                [this](UniqueFd fd, std::shared_ptr<Slot> slot) {
                    // The descriptor moves into the call and is closed before threadEnded() runs,
                    // so a thread no longer counted holds no open connection.
                    serveConnection(std::move(fd), std::move(slot));
                    threadEnded();
                },
                std::move(client), slot)
                .detach();
        } catch (const std::exception&) {
            // No thread for this client: it is closed and the server goes on.
            --threads_;
            // serveConnection() never ran for this slot, so its listing and its share of
            // liveSlots_ are undone here.
            std::lock_guard lock(slotsMutex_);
            slots_.remove(slot);
            if (!slot->evicted)
                --liveSlots_;
        }
    }
}

// Serves requests on one connection until the client leaves, a deadline passes, the server stops
// or an answer closes it. Returning is the way to close: the listing is removed first, then the
// descriptor is closed.
void HttpServer::serveConnection(UniqueFd fd, std::shared_ptr<Slot> slot)
{
    // Unlisted before the fd closes (the fd is destroyed after the locals).
    struct Listed {
        HttpServer& server;
        std::shared_ptr<Slot> slot;
        ~Listed()
        {
            // Taken under the same mutex as eviction, so evictOldestWaiting() cannot call shutdown
            // on a number that was closed and given to another socket. An evicted slot has already
            // been subtracted.
            std::lock_guard lock(server.slotsMutex_);
            server.slots_.remove(slot);
            if (!slot->evicted)
                --server.liveSlots_;
        }
    } listed{*this, slot};

    // Bytes received but not yet used. What follows one request's body stays here as the start of
    // the next request.
    std::string pending;
    char buffer[16384];
    // Reads more into `pending`; false at end of stream, on error or after the deadline.
    auto readMore = [&](Clock::time_point deadline) {
        while (true) {
            // Tries recv first and waits only when nothing is there. It returns after one chunk,
            // so callers loop until they have what they need.
            ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                pending.append(buffer, size_t(got));
                return true;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
            if (waitFor(fd.get(), POLLIN, stopRead_.get(), deadline) != WaitResult::Ready)
                return false;
        }
    };
    auto reply = [&](const HttpResponse& response, bool keepAlive, bool head) {
        std::string bytes = serialize(response, keepAlive, head);
        // Sending has readTimeout as its limit, counted from the moment the answer is ready.
        return writeAll(fd.get(), bytes.data(), bytes.size(), stopRead_.get(), Clock::now() + options_.readTimeout);
    };
    // After a refusal the connection closes, but first what the client still sends (the body it
    // announced, up to `expected` bytes, within the body time) is read and dropped: closing on
    // unread bytes resets the connection, and a client still sending would lose the answer.
    auto drainBeforeClose = [&](size_t expected) {
        ::shutdown(fd.get(), SHUT_WR);
        // A newcomer may take the slot as from a connection waiting for its head.
        setWaiting(*slot, true);
        // Body bytes that came along with the head count too: with 1000 expected and 300 pending,
        // 700 more are read.
        size_t drained = pending.size();
        pending.clear();
        auto deadline = Clock::now() + options_.bodyTimeout;
        while (drained < expected && readMore(deadline)) {
            drained += pending.size();
            pending.clear();
        }
    };
    // Caps the announced length: a Content-Length of 100000000 is drained for at most about
    // 16777216 bytes before the connection closes.
    constexpr size_t kDrainedAtMost = 16 * 1024 * 1024;
    // The default of 64 KiB serves refusals made before the body length is known. Draining is
    // skipped when the answer could not be sent.
    auto refuse = [&](int status, const char* sentence, size_t expected = 64 * 1024) {
        if (reply(HttpResponse::text(status, sentence), false, false))
            drainBeforeClose(std::min(expected, kDrainedAtMost));
    };

    bool first = true;
    while (true) {
        // The first head must be complete within the head time of the connection's start. A later
        // request may take the idle time to begin; once it has begun, its head has the head time.
        size_t headEnd;
        // Bytes left over from the previous request mean that the next one has begun, so it gets
        // the head time at once.
        auto deadline = Clock::now() + (first || !pending.empty() ? options_.headTimeout : options_.idleTimeout);
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            // Bounds an unfinished head. A read adds at most 16384 bytes, so with the default
            // limit it can grow to 32768 before it is refused.
            if (pending.size() > options_.maxHeaderBytes) {
                refuse(431, "The request headers are too large.");
                return;
            }
            // Notes the first byte of a later request. With the default times, a client silent for
            // 4 s that then sends a byte has 2 s from that read, not the 1 s left of the idle
            // time.
            bool wasEmpty = pending.empty();
            if (!readMore(deadline))
                return;
            if (wasEmpty && !first)
                deadline = Clock::now() + options_.headTimeout;
        }
        first = false;
        // From here the connection is at work and cannot be evicted, until it waits for a body,
        // drains or has answered.
        setWaiting(*slot, false);
        // One read can bring both the end of the head and more bytes than allowed, which ends the
        // loop above without its size check.
        if (headEnd > options_.maxHeaderBytes) {
            refuse(431, "The request headers are too large.");
            return;
        }

        HttpRequest request;
        if (!parseHead(std::string_view(pending).substr(0, headEnd), request)) {
            refuse(400, "The request is not valid HTTP.");
            return;
        }
        // The 4 bytes are the blank line's "\r\n\r\n". The request holds its own copies, so
        // erasing the text it was parsed from is harmless.
        pending.erase(0, headEnd + 4);

        // Bodies are measured by Content-Length alone, so a body framed in another way could not
        // be told apart from the next request.
        if (!request.headerValues("Transfer-Encoding").empty()) {
            refuse(411, "Send the request body with a Content-Length.");
            return;
        }
        size_t bodyLength = 0;
        auto lengths = request.headerValues("Content-Length");
        if (!lengths.empty()) {
            const std::string& text = lengths.front();
            // Repeated lengths must match as text, so "5" with "05" is refused. At most 12 digits,
            // up to 999999999999, keeps std::stoull from overflowing.
            bool same = std::all_of(lengths.begin(), lengths.end(), [&](const std::string& v) { return v == text; });
            if (!same || text.empty() || text.size() > 12 ||
                !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
                refuse(400, "The request is not valid HTTP.");
                return;
            }
            bodyLength = std::stoull(text);
        }

        // A fresh copy for each request, so a limit the guard changes does not carry over to the
        // next one on this connection.
        size_t bodyLimit = options_.maxBodyBytes;
        // The guard sees the head with request.body still empty. Its refusal closes the
        // connection, because the body was not consumed.
        if (auto refusal = guard_(request, bodyLimit)) {
            if (reply(*refusal, false, request.method == "HEAD"))
                drainBeforeClose(std::min(bodyLength, kDrainedAtMost));
            return;
        }
        // Checked after the guard, which may have changed the limit, and before any further body
        // bytes are read.
        if (bodyLength > bodyLimit) {
            refuse(413, "The request body is too large.", bodyLength);
            return;
        }
        auto expect = request.headerValues("Expect");
        // The interim answer is for a client holding back its body; when the whole body is already
        // pending there is nothing to ask for.
        if (bodyLength > pending.size() && !expect.empty() && equalsIgnoringCase(expect.front(), "100-continue")) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!writeAll(fd.get(), kContinue, sizeof kContinue - 1, stopRead_.get(), Clock::now() + options_.readTimeout))
                return;
        }
        // A body still on its way has the body time, and its connection may be closed for a newcomer
        // as one waiting for a head may.
        if (pending.size() < bodyLength) {
            setWaiting(*slot, true);
            // One deadline covers the whole body, so a client sending a byte at a time does not
            // extend it.
            deadline = Clock::now() + options_.bodyTimeout;
            while (pending.size() < bodyLength) {
                if (!readMore(deadline))
                    return;
            }
            setWaiting(*slot, false);
        }
        // Takes exactly the announced bytes; any beyond them remain in `pending` for the next
        // round.
        request.body = pending.substr(0, bodyLength);
        pending.erase(0, bodyLength);

        HttpResponse response;
        // A handler's std::exception becomes a 500 answer, and the connection may stay open
        // because the request was fully read.
        try {
            response = handler_(request);
        } catch (const std::exception& error) {
            response = HttpResponse::text(500, options_.serviceName + " failed: " + error.what());
        }
        auto connection = request.headerValues("Connection");
        // An HTTP/1.0 request gets one answer and then the connection closes, whatever its
        // Connection header says.
        bool keepAlive = request.version == "HTTP/1.1" &&
                         !(connection.size() == 1 && equalsIgnoringCase(connection.front(), "close"));
        if (!reply(response, keepAlive, request.method == "HEAD") || !keepAlive)
            return;
        // Idle between requests, the connection may again be closed for a newcomer, with its
        // waiting time counted from now.
        setWaiting(*slot, true);
    }
}

}  // namespace loopback
