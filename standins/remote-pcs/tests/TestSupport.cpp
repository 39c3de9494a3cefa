/*
 * Talks to the engine over loopback sockets, as HTTP or SOCKS5 bytes built by hand, and runs it
 * either inside this process or in a child. Api::send writes a request as text, rawExchange sends
 * it and reads to the end of the stream, and parseReplies splits the result, so an exchange
 * finishes when the engine closes its side. Socket owns its descriptor and carries the time-outs
 * that keep a silent peer from hanging a test. loadedEngine starts one engine on first use and
 * shares it with later callers, so connections left by one test are visible to the next until
 * deleteAll runs.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace rpcstest {

namespace {

// After ten seconds without progress a blocking call returns -1, which the read and send loops
// below treat like a closed peer. A test therefore sees short data instead of hanging.
void setTimeouts(int fd)
{
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so the lambda takes the byte
    // as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

Socket::~Socket() { close(); }

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then take back -1.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

// Leaves -1 behind, so the destructor of a moved-from socket closes nothing.
int Socket::release() { return std::exchange(fd_, -1); }

void Socket::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close harmless; the number may by then belong to another open file.
    fd_ = -1;
}

// Repeats send until the whole string is handed over, since one call may take only part of it. An
// empty string succeeds without a call.
bool Socket::sendAll(const std::string& bytes) const
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the test process.
        ssize_t count = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += size_t(count);
    }
    return true;
}

std::string Socket::readUpTo(size_t size) const
{
    std::string data;
    char buffer[16384];
    while (data.size() < size) {
        // Asks for no more than is still missing, so bytes beyond size stay in the socket for the
        // next read. With 20000 wanted and 16384 already read, the limit is 3616.
        ssize_t count = ::recv(fd_, buffer, std::min(sizeof buffer, size - data.size()), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        data.append(buffer, size_t(count));
    }
    return data;
}

// The largest size_t is a length that is never reached, so the loop stops only at the end of the
// stream, an error or the time-out.
std::string Socket::readToEnd() const { return readUpTo(std::string::npos); }

Socket connectLoopback(uint16_t port, bool ipv6)
{
    Socket socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Set before connect because on Linux the send time-out also bounds the connection attempt.
    setTimeouts(socket.get());
    int result;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0)
        socket.close();
    return socket;
}

uint16_t unusedPort()
{
    // The address keeps port 0, so bind lets the system choose a free port and getsockname reads
    // it back. The socket never listens.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string HttpReply::header(const std::string& name) const
{
    // parseReplies stores names in lower case, so the name asked for is lowered too. A missing
    // header and an empty one both give an empty string.
    auto it = headers.find(lower(name));
    return it == headers.end() ? "" : it->second;
}

bool HttpReply::hasCorsHeaders() const
{
    // Comparing rfind from position 0 with 0 is a prefix test; it relies on the names being stored
    // in lower case.
    return std::any_of(headers.begin(), headers.end(),
                       [](const auto& entry) { return entry.first.rfind("access-control-", 0) == 0; });
}

// Walks the bytes with position at the start of a response: head up to the blank line, then
// exactly Content-Length bytes of body. Leftover bytes are parsed as another response, so stray
// output throws instead of passing unnoticed. Empty input gives an empty list.
std::vector<HttpReply> parseReplies(const std::string& bytes)
{
    std::vector<HttpReply> replies;
    size_t position = 0;
    while (position < bytes.size()) {
        size_t headEnd = bytes.find("\r\n\r\n", position);
        if (headEnd == std::string::npos)
            throw std::runtime_error("incomplete response: " + bytes.substr(position));
        std::string head = bytes.substr(position, headEnd - position);
        HttpReply reply;
        size_t lineEnd = head.find("\r\n");
        std::string statusLine = head.substr(0, lineEnd);
        if (statusLine.rfind("HTTP/1.1 ", 0) != 0)
            throw std::runtime_error("bad status line: " + statusLine);
        // The prefix "HTTP/1.1 " is 9 characters long, so the three digits start at index 9:
        // "HTTP/1.1 201 Created" gives 201.
        reply.status = std::stoi(statusLine.substr(9, 3));
        // lineEnd is the end of the line before the one being read. The head was cut before its
        // blank line, so the last header has no line break after it and sets lineEnd to npos,
        // which ends the loop.
        while (lineEnd != std::string::npos) {
            size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            size_t colon = line.find(':');
            std::string value = line.substr(colon + 1);
            // Drops the spaces after the colon; a value of spaces only becomes empty. If a name
            // occurs twice, the later value replaces the earlier one.
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[lower(line.substr(0, colon))] = value;
        }
        // A response without Content-Length makes std::stoul throw on the empty string, so the
        // length is required even when there is no body.
        size_t length = std::stoul(reply.header("Content-Length"));
        reply.body = bytes.substr(headEnd + 4, length);
        if (reply.body.size() != length)
            throw std::runtime_error("short body");
        position = headEnd + 4 + length;
        replies.push_back(std::move(reply));
    }
    return replies;
}

HttpReply rawExchange(uint16_t port, const std::string& raw)
{
    Socket socket = connectLoopback(port);
    if (!socket.valid() || !socket.sendAll(raw))
        throw std::runtime_error("cannot reach the engine");
    // Reading to the end also catches a second response, which the size check then rejects. The
    // raw request has to make the server close, or this waits for the receive time-out.
    auto replies = parseReplies(socket.readToEnd());
    if (replies.size() != 1)
        throw std::runtime_error("expected one response, got " + std::to_string(replies.size()));
    return replies.front();
}

HttpReply Api::send(const Request& request) const
{
    std::string raw = request.method + " " + request.path + " HTTP/1.1\r\n";
    // An unset optional takes the default, while an empty string survives value_or and suppresses
    // the header below. Authorization works the same way.
    std::string host = request.host.value_or("127.0.0.1:" + std::to_string(port_));
    if (!host.empty())
        raw += "Host: " + host + "\r\n";
    std::string authorization = request.authorization.value_or("Bearer " + token_);
    if (!authorization.empty())
        raw += "Authorization: " + authorization + "\r\n";
    for (const std::string& line : request.extraHeaders)
        raw += line + "\r\n";
    if (!request.body.empty())
        raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(request.body.size()) + "\r\n";
    // Asks the server to close after answering, which is the end of stream that rawExchange waits
    // for.
    raw += "Connection: close\r\n\r\n" + request.body;
    return rawExchange(port_, raw);
}

Json Api::connection(const std::string& id) const
{
    for (const Json& entry : get("/v1/connections").json()) {
        if (entry["id"] == id)
            return entry;
    }
    // Converts to a JSON null, so a caller can compare the result with nullptr to check that an id
    // is gone.
    return nullptr;
}

void Api::deleteAll() const
{
    // The loop runs over a parsed copy of the list, so deleting connections on the server does not
    // disturb it.
    for (const Json& entry : get("/v1/connections").json())
        remove("/v1/connections/" + entry["id"].get<std::string>());
}

Json wireguardBody(const std::string& id, const std::string& name, std::vector<std::string> routes, bool autoConnect)
{
    // Json is an ordered type, so the keys are sent in the order of these assignments; moving a
    // line changes the bytes of the body.
    Json body = Json::object();
    body["id"] = id;
    body["name"] = name;
    body["kind"] = "wireguard";
    body["routes"] = routes;
    body["config"] = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.9.0.2/32\n\n"
                     "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 192.0.2.1:51820\n";
    body["authKey"] = "";
    body["autoConnect"] = autoConnect;
    return body;
}

Json tailscaleBody(const std::string& id, const std::string& name, std::vector<std::string> routes,
                   const std::string& authKey, bool autoConnect)
{
    Json body = Json::object();
    body["id"] = id;
    body["name"] = name;
    body["kind"] = "tailscale";
    body["routes"] = routes;
    body["config"] = "";
    body["authKey"] = authKey;
    body["autoConnect"] = autoConnect;
    return body;
}

EchoServer::EchoServer(bool ipv6)
{
    // The port stays 0 in both branches, so the system picks a free one and servers in parallel
    // tests do not collide.
    listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int bound;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        // Marks the failure for listening() and for the destructor, which must not join a thread
        // that was never started.
        listenFd_ = -1;
        return;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Started last, once the descriptor and port are set. Only this thread adds to clients_, which
    // is why the vector needs no lock.
    acceptThread_ = std::thread([this] {
        while (!stopping_) {
            int client = ::accept(listenFd_, nullptr, nullptr);
            if (client < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Counted before the echo thread exists, so a test that has received an echo already
            // finds that connection in accepted().
            ++accepted_;
            setTimeouts(client);
            clients_.emplace_back([client] {
                char buffer[4096];
                ssize_t count;
                while ((count = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
                    // The socket blocks, so a short count means an error or a time-out, and the
                    // connection is given up.
                    if (::send(client, buffer, size_t(count), MSG_NOSIGNAL) != count)
                        break;
                }
                ::close(client);
            });
        }
    });
}

// The order matters: shutdown wakes the blocked accept, and joining that thread first ensures
// clients_ no longer grows while it is walked. The listening descriptor is closed last, so its
// number cannot be reused while the accept thread may still use it. An echo thread ends when its
// client closes or after ten idle seconds, so client sockets are best closed before the server
// goes.
EchoServer::~EchoServer()
{
    if (listenFd_ < 0)
        return;
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    for (std::thread& client : clients_)
        client.join();
    ::close(listenFd_);
}

SocksOutcome socksRequest(uint16_t socksPort, uint8_t command, uint8_t addressType, const std::string& address,
                          uint16_t port, std::vector<uint8_t> methods)
{
    SocksOutcome outcome;
    outcome.socket = connectLoopback(socksPort);
    if (!outcome.socket.valid())
        return outcome;
    // Version 5, the number of methods, then one byte per method. An empty list sends a count of
    // 0.
    std::string greeting = {char(0x05), char(methods.size())};
    greeting.append(methods.begin(), methods.end());
    outcome.socket.sendAll(greeting);
    std::string choice = outcome.socket.readUpTo(2);
    if (choice.size() != 2)
        return outcome;
    outcome.method = uint8_t(choice[1]);
    // No authentication exchange is implemented here, so any choice but 0x00 ends the attempt with
    // reply still -1.
    if (outcome.method != 0x00)
        return outcome;

    std::string request = {char(0x05), char(command), char(0x00), char(addressType)};
    // Only a domain name has a length byte; the other types send the given bytes as they are. A
    // single byte limits names to 255.
    if (addressType == 0x03)
        request.push_back(char(address.size()));
    request += address;
    // The port goes high byte first: 8080 is 0x1F90 and is sent as 1F 90.
    request.push_back(char(port >> 8));
    request.push_back(char(port & 0xFF));
    outcome.socket.sendAll(request);

    std::string head = outcome.socket.readUpTo(4);
    if (head.size() != 4)
        return outcome;
    outcome.reply = uint8_t(head[1]);
    // The bound address and port follow the four head bytes: 18 bytes for IPv6, otherwise 6. They
    // are read off here so that the next read from the socket starts with relayed data.
    size_t rest = uint8_t(head[3]) == 0x04 ? 16 + 2 : 4 + 2;
    outcome.socket.readUpTo(rest);
    if (outcome.reply != 0x00)
        outcome.socket.close();
    return outcome;
}

SocksOutcome socksConnectIpv4(uint16_t socksPort, const std::string& dottedQuad, uint16_t port)
{
    in_addr address{};
    ::inet_pton(AF_INET, dottedQuad.c_str(), &address);
    // inet_pton stores the address in network order, so its four bytes in memory are already what
    // the request carries.
    return socksRequest(socksPort, 0x01, 0x01, std::string(reinterpret_cast<const char*>(&address), 4), port);
}

std::string makeTemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rpcs-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

int modeOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100600 becomes 0600.
    return int(info.st_mode & 07777);
}

std::vector<std::string> directoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string callStart(const LoadedEngine& engine, const char* dataDir, uint16_t number)
{
    const char* answer = engine.start(dataDir, number);
    // The text is copied before the engine gets its pointer back, as the pointer must not be read
    // after release. A null answer becomes an empty string.
    std::string text = answer ? answer : "";
    engine.release(answer);
    return text;
}

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        // The engine keeps serving until the process ends; only its files go.
        if (engine && !engine->root.empty())
            std::filesystem::remove_all(engine->root);
    }
    // Stays null when no test loaded the engine, and then there is nothing to remove.
    LoadedEngine* engine = nullptr;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object; this pointer only lets loadedEngine hand over the engine.
EngineEnvironment* environment = static_cast<EngineEnvironment*>(::testing::AddGlobalTestEnvironment(new EngineEnvironment));

}  // namespace

const LoadedEngine& loadedEngine()
{
    // The static runs the lambda once, even with concurrent first calls. If it throws, the next
    // call tries again. The object is never deleted, so the returned reference holds until the
    // process ends.
    static LoadedEngine* engine = [] {
        auto* loaded = new LoadedEngine;
        ::setenv("CORVANE_REMOTE_PCS_EPHEMERAL_PORT", "1", 1);
        ::setenv("CORVANE_REMOTE_PCS_CONNECT_DELAY_MS", "0", 1);
        // Follows the two setenv calls, so the engine finds the variables in place whenever it
        // reads them. The library is never unloaded, because the engine keeps running its code.
        void* library = ::dlopen(RPCS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        loaded->start = reinterpret_cast<LoadedEngine::StartFunction>(::dlsym(library, "corvane_remote_pcs_start"));
        loaded->release = reinterpret_cast<LoadedEngine::FreeFunction>(::dlsym(library, "corvane_remote_pcs_free"));
        if (!loaded->start || !loaded->release)
            throw std::runtime_error("the engine functions are missing");
        loaded->root = makeTemporaryDirectory();
        loaded->dataDir = loaded->root + "/data/remote-pcs";
        loaded->answer = Json::parse(callStart(*loaded, loaded->dataDir.c_str(), 32189));
        if (!loaded->answer.contains("port"))
            throw std::runtime_error("the engine did not start: " + loaded->answer.dump());
        environment->engine = loaded;
        return loaded;
    }();
    return *engine;
}

HostProcess::HostProcess(const std::string& dataDir, std::vector<std::string> environment,
                         std::optional<uint16_t> number, mode_t mask)
{
    // Everything the child needs is built before fork: this process has threads.
    std::map<std::string, std::string> variables;
    // Split at the first equals sign, so a value may itself contain one: "A=b=c" gives A the value
    // "b=c". The map keeps one entry per name, which lets the changes below replace or erase it.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const std::string& change : environment) {
        size_t equals = change.find('=');
        if (equals == std::string::npos)
            variables.erase(change);
        else
            variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
    // Set after the caller's changes, so those cannot redirect the child to another library.
    variables["CORVANE_REMOTE_PCS_LIBRARY"] = RPCS_LIBRARY_PATH;
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables)
        envText.push_back(name + "=" + value);
    // Pointers are taken only once envText is complete, since a growing vector would move its
    // strings and leave them dangling. The same holds for argv, and execve needs both arrays to
    // end in null.
    std::vector<char*> envp;
    for (std::string& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {RPCS_HOST_PATH, dataDir};
    if (number)
        argText.push_back(std::to_string(*number));
    std::vector<char*> argv;
    for (std::string& text : argText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends at execve, while the copy made by dup2 on standard output
    // stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Covers a parent that died before prctl took effect: no signal would come then, but the
        // parent id has already changed.
        if (::getppid() != parent)
            ::_exit(127);
        ::umask(mask);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Reads single bytes up to the first newline. The parent has closed its own write end, so a
    // child that exits early gives end of stream here. The 30 seconds apply to each wait for a
    // byte, not to the whole line.
    std::string line;
    char c;
    while (true) {
        pollfd wait = {pipeFds[0], POLLIN, 0};
        if (::poll(&wait, 1, 30'000) <= 0)
            break;
        if (::read(pipeFds[0], &c, 1) != 1 || c == '\n')
            break;
        line.push_back(c);
    }
    ::close(pipeFds[0]);
    // Parses without exceptions: an empty or broken line gives a discarded value, so a test can
    // examine a failed start through answer().
    answer_ = Json::parse(line, nullptr, false);
}

int HostProcess::stop()
{
    // The guard matters because kill with -1 would signal every process this user may signal. It
    // also makes stop repeatable: later calls, including the destructor's, return the stored
    // status.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // A child that exits with 3 gives 3; one ended by a signal gives -1.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    return exitStatus_;
}

HostProcess::~HostProcess() { stop(); }

}  // namespace rpcstest
