/*
 * Answers HTTP requests from a script on loopback sockets and records what arrived. The
 * constructor opens the listening socket and starts an acceptor thread, which gives each
 * connection its own thread to parse one request, pick the answer by target, store the request and
 * reply. Scripts, recorded requests and the list of threads are shared under one mutex, and a
 * condition variable announces each new request. A pipe carries the stop signal: its byte is never
 * read, so it wakes the acceptor and every silent connection alike. An answer must be scripted
 * before its request arrives, or the default is sent.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace cv::test {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 could give.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int listenOnLoopback(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads back the number it chose.
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// send() may accept only part of the data, so the loop continues from what was sent. MSG_NOSIGNAL
// turns a connection closed by the client, as after an oversized body, into a false return instead
// of a SIGPIPE that would end the test process.
bool sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::vector<std::string> RecordedRequest::headerNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, value] : headers)
        names.push_back(lower(name));
    return names;
}

// An absent header gives nullopt, while a header with an empty value gives an empty string.
std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(std::string(name)))
            return value;
    return std::nullopt;
}

LoopbackServer::LoopbackServer()
{
    m_listenFd = listenOnLoopback(m_port);
    if (pipe2(m_wakeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The thread starts last because acceptLoop() uses the listening socket and the pipe at once.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The order matters. Joining the acceptor first means no further connection thread can be added;
// the descriptors are closed last because running threads still poll them.
LoopbackServer::~LoopbackServer()
{
    char byte = 1;
    (void)!write(m_wakeFds[1], &byte, 1);
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // The threads are moved out and joined without the lock, since serve() needs the same
        // mutex to finish.
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.join();
    close(m_listenFd);
    close(m_wakeFds[0]);
    close(m_wakeFds[1]);
}

std::string LoopbackServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void LoopbackServer::answerAll(ScriptedAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(answer);
}

void LoopbackServer::answer(const std::string& target, ScriptedAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers[target] = std::move(answer);
}

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(m_mutex);
    // The caller gets a copy made under the lock, so it can read it while connection threads go on
    // recording.
    return m_requests;
}

bool LoopbackServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
}

int LoopbackServer::closedPort()
{
    int port = 0;
    int fd = listenOnLoopback(port);
    close(fd);
    return port;
}

void LoopbackServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { m_listenFd, POLLIN, 0 }, { m_wakeFds[0], POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0)
            continue;
        // The stop signal is looked at before the socket, so a pending connection does not delay
        // shutdown.
        if (fds[1].revents)
            return;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackServer::serve(int fd)
{
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    // Returns false after ten seconds without data, on an error or when the client closes. In each
    // case serve() drops the connection without recording a request.
    auto readMore = [&]() {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, 10000) <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // Searching from the start after each read also finds a blank line that was split between two
    // reads.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > 65536 || !readMore()) {
            close(fd);
            return;
        }
    }

    RecordedRequest request;
    std::string head = data.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    auto firstSpace = requestLine.find(' ');
    auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /api/x HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4: "/api/x".
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t contentLength = 0;
    // Here at stands on the line break before the next header. With no headers, lineEnd is npos
    // and the loop is skipped.
    for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        std::size_t start = at + 2;
        std::size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        at = end;
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        // Only leading blanks are dropped, so a value such as "Bearer " keeps its trailing one.
        auto valueStart = value.find_first_not_of(' ');
        value = valueStart == std::string::npos ? "" : value.substr(valueStart);
        request.headers.emplace_back(line.substr(0, colon), value);
        if (lower(line.substr(0, colon)) == "content-length")
            contentLength = std::stoul(value);
    }
    std::size_t bodyStart = headEnd + 4;
    // Part of the body may have arrived with the head. Without a Content-Length the expected
    // length is 0 and the recorded body is empty.
    while (data.size() < bodyStart + contentLength) {
        if (!readMore()) {
            close(fd);
            return;
        }
    }
    request.body = data.substr(bodyStart, contentLength);

    ScriptedAnswer answer;
    {
        std::unique_lock lock(m_mutex);
        // The target is looked up before the request is moved away. Recording happens before the
        // reply, so a client that has its answer can rely on requests() containing the request.
        auto found = m_answers.find(request.target);
        answer = found != m_answers.end() ? found->second : m_default;
        m_requests.push_back(std::move(request));
        m_changed.notify_all();
    }
    if (answer.silent) {
        for (;;) {
            pollfd fds[2] = { { fd, POLLIN, 0 }, { m_wakeFds[0], POLLIN, 0 } };
            if (poll(fds, 2, -1) < 0)
                continue;
            // Bytes from the client are read and discarded; a result of 0 or less means it closed
            // the connection or failed.
            if (fds[1].revents || (fds[0].revents && ::recv(fd, buffer, sizeof buffer, 0) <= 0))
                break;
        }
        close(fd);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    if (answer.declareLength)
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n" + answer.body;
    sendAll(fd, out);
    // Ending the write side marks the end of a body that was sent without a length.
    shutdown(fd, SHUT_WR);
    close(fd);
}

} // namespace cv::test
