/*
 * Runs one openvpn process as a tunnel, from start to removal. bringUp must come first: it checks
 * the plan, writes the configuration, starts openvpn and returns before the tunnel is connected.
 * Repeated calls to news then carry it on, opening the management socket once openvpn listens,
 * answering what arrives there and applying DNS on the connected status. Failures and status
 * changes gather in m_pending until news hands them over, while openvpn's own output is searched
 * for a line that explains a failure. Changes to the system are entered in the state file before
 * they are made, and tearDown stops the process and undoes them from that record.
 */
#include "standins/tunnel-helper/src/OpenVpnTunnel.h"

#include "standins/tunnel-helper/src/Cleanup.h"
#include "standins/tunnel-helper/src/StateFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kestrine::helper {

namespace {

// Bounds an unfinished line in both the output buffer and the management buffer. Past it the
// buffer is emptied, and what follows is read as the start of a new line.
constexpr std::size_t maxManagementLine = 64 * 1024;
// openvpn's lines shown in an error event: cut as refused values are.
constexpr std::size_t maxShownReason = 80;

// Finds "error" in any case, so "TLS Error" and "ERROR:" both count. The closing "Exiting due to
// fatal error" is left out because it gives no reason and would replace the earlier line that
// does.
bool holdsError(std::string_view line)
{
    std::string folded(line);
    for (auto& c : folded)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return folded.find("error") != std::string::npos && folded.find("exiting due to fatal error") == std::string::npos;
}

// "2026-01-02 03:04:05 us=123456 message" or "2026-01-02 03:04:05 message": the message.
std::string_view withoutTimestamp(std::string_view line)
{
    // The date, the time and the blank after it take positions 0 to 19, hence the 20 removed. The
    // size test comes first, so that no index reaches past a short line.
    if (line.size() > 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' && line[16] == ':' && line[19] == ' ') {
        line.remove_prefix(20);
        if (line.starts_with("us=")) {
            // For "us=123456 message" the blank is at 9, so 10 characters go and "message" is
            // left. With no blank nothing follows the microseconds, and the result is empty.
            auto space = line.find(' ');
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        }
    }
    return line;
}

// Keeps the order of first appearance, so a server or domain that is pushed again, or is already
// in the plan, is not listed twice.
template <typename T> void appendNew(std::vector<T>& list, const T& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

} // namespace

OpenVpnTunnel::OpenVpnTunnel(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log)
    : m_settings(settings)
    , m_tools(tools)
    , m_clock(clock)
    , m_log(std::move(log))
{
}

// Closes the descriptors only. Stopping openvpn and undoing the recorded changes is the work of
// tearDown.
OpenVpnTunnel::~OpenVpnTunnel()
{
    closeSocket();
    if (m_output >= 0)
        ::close(m_output);
}

// Takes what the pipe holds now and returns when it is empty; this relies on the reading end being
// non-blocking. At the end of the pipe m_output becomes -1, which makes later calls do nothing. Of
// several error lines the last is kept.
void OpenVpnTunnel::readOutput()
{
    while (m_output >= 0) {
        char chunk[8192];
        ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            ::close(m_output);
            m_output = -1;
            break;
        }
        m_outputBuffer.append(chunk, std::size_t(n));
        std::size_t end;
        while ((end = m_outputBuffer.find('\n')) != std::string::npos) {
            std::string_view line = withoutTimestamp(std::string_view(m_outputBuffer).substr(0, end));
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (holdsError(line))
                m_outputError = std::string(line);
            // Erased only now, because line is a view into this buffer; the error text was copied
            // out above.
            m_outputBuffer.erase(0, end + 1);
        }
        if (m_outputBuffer.size() > maxManagementLine)
            m_outputBuffer.clear();
    }
}

// Adds the most specific explanation at hand: the line passed in, else the last error from the
// management interface, else the last error line of openvpn's output. With none of them the
// sentence stands alone.
std::string OpenVpnTunnel::withReason(std::string sentence, const std::optional<std::string>& line) const
{
    const std::optional<std::string>& reason = line ? line : m_management && m_management->lastError() ? m_management->lastError() : m_outputError;
    if (reason && !reason->empty())
        sentence += ": " + shownText(*reason, maxShownReason);
    return sentence;
}

// Returns the number of the new entry, which bringUp needs to update the link entry later. A
// failed write becomes a SetupError, so a change that cannot be recorded is not made.
int OpenVpnTunnel::record(StateJson change)
{
    try {
        return m_state->record(std::move(change));
    } catch (const StateFileError& error) {
        throw SetupError(codes::interfaceSetupFailed, std::string("Cannot record the change: ") + error.what());
    }
}

std::string OpenVpnTunnel::chooseInterfaceName() const
{
    std::string base = "kst" + std::to_string(::getpid()) + "o";
    // '@' comes just before 'A' in ASCII and stands for no suffix; the characters between it and
    // 'a' are skipped. For process 1234 the names tried are kst1234o, then kst1234oa to kst1234oz.
    // Even a seven-digit process id gives 12 characters, within the 15 that Linux allows for an
    // interface.
    for (char suffix = '@'; suffix <= 'z'; ++suffix) {
        if (suffix > '@' && suffix < 'a')
            continue;
        std::string name = suffix == '@' ? base : base + suffix;
        // A name is also taken while a state file bears it, even if the interface is gone, so the
        // record of another run is not mixed with this one.
        if (!pathExists(m_settings.sysfsNet + "/" + name) && !pathExists(m_settings.stateDirectory + "/" + name + ".json"))
            return name;
    }
    throw SetupError(codes::interfaceSetupFailed, "No free interface name");
}

// The order matters: whatever can be refused is checked before the state file exists, and from
// then on each change is recorded first. A failure halfway thus leaves a record of what may have
// to be undone.
void OpenVpnTunnel::bringUp(const TunnelPlan& plan)
{
    if (plan.kind != TunnelKind::openVpn || !plan.openVpn)
        throw SetupError(codes::unsupportedTunnelKind, "Not an OpenVPN tunnel");
    const OpenVpnPlan& openVpn = *plan.openVpn;
    if (!m_tools.find("openvpn"))
        throw SetupError(codes::openVpnUnavailable, "openvpn is not installed");

    OpenVpnRunFiles files;
    try {
        // openvpn is asked for its ciphers only when the plan names one.
        if (openVpn.cipher || !openVpn.dataCiphers.empty()) {
            auto listed = m_tools.run({ "openvpn", "--show-ciphers" });
            if (!listed.ok())
                throw SetupError(codes::openVpnUnavailable, "openvpn --show-ciphers: " + listed.summary());
            checkCiphers(openVpn, parseCipherList(listed.output));
        }
        // Only the help text decides here, not the exit status, and both output streams are
        // searched. Without the option openVpnConfigText refuses the plan.
        if (openVpn.scramble) {
            auto help = m_tools.run({ "openvpn", "--help" });
            files.supportsScramble = (help.output + help.errors).find("--scramble") != std::string::npos;
        }
    } catch (const OpenVpnRefusal& refusal) {
        throw SetupError(refusal.code, refusal.what());
    }

    if (openVpn.httpProxy)
        m_log("The HTTP proxy " + openVpn.httpProxy->host + ":" + std::to_string(openVpn.httpProxy->port) + " is not passed to openvpn", 1);
    for (const auto& key : openVpn.notApplied) {
        std::string why = key == "deviceName" ? "the helper names the interface"
            : key == "adaptiveCompression"    ? "the helper turns compression off"
                                              : "openvpn runs as root until the helper stops it";
        m_log("The OpenVPN setting " + key + " is not applied: " + why, 1);
    }
    m_name = chooseInterfaceName();
    files.device = m_name;
    std::string configPath = m_settings.stateDirectory + "/" + m_name + ".conf";
    m_socketPath = m_settings.stateDirectory + "/" + m_name + ".sock";
    // The length must stay below the size of sun_path to leave room for the closing zero. On Linux
    // that field has 108 bytes, so 107 characters is the longest path. connectManagement copies
    // the path without checking again.
    if (m_socketPath.size() >= sizeof(sockaddr_un {}.sun_path))
        throw SetupError(codes::interfaceSetupFailed, "The state folder's path is too long for a socket");
    files.managementSocket = m_socketPath;
    std::string configuration;
    try {
        configuration = openVpnConfigText(openVpn, files);
    } catch (const OpenVpnRefusal& refusal) {
        throw SetupError(refusal.code, refusal.what());
    }

    try {
        m_state = std::make_unique<StateFile>(m_settings.stateDirectory, m_name);
    } catch (const StateFileError& error) {
        throw SetupError(codes::interfaceSetupFailed, error.what());
    }

    // The configuration holds the keys but never the password: that goes over the management socket.
    record({ { "kind", "file" }, { "path", configPath } });
    try {
        writeFileAtomically(configPath, configuration);
    } catch (const StateFileError& error) {
        throw SetupError(codes::interfaceSetupFailed, error.what());
    }
    // openvpn creates the socket itself, so its path is recorded before the process starts.
    record({ { "kind", "file" }, { "path", m_socketPath } });

    m_log("Starting openvpn for " + m_name, 0);
    StateJson link { { "kind", "link" }, { "interface", m_name }, { "driver", "openvpn" } };
    int linkId = record(link);
    Tools::SupervisedOptions options;
    options.ownProcessGroup = true;
    // Adds the process id and start time to the link entry already written. The start time tells
    // this process from a later one that was given the same id.
    options.beforeExec = [&](const ProcessId& process) {
        StateJson started = link;
        started["process"] = { { "pid", process.pid }, { "startTime", process.startTime } };
        try {
            m_state->update(linkId, started);
        } catch (const StateFileError& error) {
            throw SetupError(codes::interfaceSetupFailed, std::string("Cannot record the change: ") + error.what());
        }
    };
    // What openvpn says before its management interface is up (a line it refuses, a missing setting)
    // comes only on its standard output; a pipe of ours, read as the run goes on.
    int output[2];
    // The pipe only serves to explain failures, so openvpn is started even if none can be made.
    // The reading end is non-blocking for readOutput, and a buffer of 1 << 20 bytes (1 MiB) is
    // asked for so that openvpn can write much between two reads.
    if (::pipe2(output, O_CLOEXEC) == 0) {
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        ::fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
        m_output = output[0];
        options.outputFd = output[1];
    }
    try {
        m_process = m_tools.startSupervised({ "openvpn", "--config", configPath }, {}, options);
    } catch (...) {
        // The writing end is still ours when the start throws; the reading end is in m_output and
        // is closed by the destructor.
        if (options.outputFd >= 0)
            ::close(options.outputFd);
        throw;
    }
    // Only openvpn holds the writing end now, so its end reads as the end of the pipe.
    if (options.outputFd >= 0)
        ::close(options.outputFd);
    if (!m_process)
        throw SetupError(codes::openVpnUnavailable, "openvpn could not be started");

    m_management.emplace(openVpn.username, openVpn.password);
    // Starts from the plan's servers and domains; readManagement appends the pushed ones before
    // news applies the whole.
    m_dns = { plan.dnsServers, plan.searchDomains, openVpn.redirectGateway.has_value() };
    m_pushedDnsIgnored = std::find(openVpn.pullFilters.begin(), openVpn.pullFilters.end(), "dhcp-option DNS") != openVpn.pullFilters.end();
    m_awaiting = true;
    m_deadline = m_clock.now() + m_settings.openVpnReadyTimeout;
}

// Called by news again and again until openvpn listens; a failed attempt leaves m_socket at -1 and
// is simply repeated on a later call.
void OpenVpnTunnel::connectManagement()
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The closing zero is not copied: the address was zeroed above, and bringUp made sure that a
    // byte remains.
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return; // Not listening yet.
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The folder is ours alone already; the socket is made owner-only on top.
    ::chmod(m_socketPath.c_str(), 0600);
    // Must be set before the first commands go out, since send writes only while m_socket is open.
    m_socket = fd;
    m_log("Connected to the management interface of openvpn", 0);
    send(m_management->start().commands);
}

// Sends each command as one line and carries on after a partial write: if 12 of 20 bytes went out,
// the next call sends the 8 from offset 12. MSG_NOSIGNAL makes a closed peer an error instead of a
// SIGPIPE that would end the helper. On an error the socket is closed and the remaining commands
// are dropped.
void OpenVpnTunnel::send(const std::vector<std::string>& commands)
{
    for (const auto& command : commands) {
        std::string text = command + "\n";
        std::size_t done = 0;
        while (m_socket >= 0 && done < text.size()) {
            ssize_t n = ::send(m_socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                m_clock.sleepFor(Millis(1));
                continue;
            }
            if (n <= 0) {
                closeSocket();
                return;
            }
            done += std::size_t(n);
        }
    }
}

// Can be called repeatedly; -1 is the mark for "not connected" that the other methods test.
void OpenVpnTunnel::closeSocket()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

// Handles every complete line that has arrived and keeps an unfinished one in m_buffer for the
// next call. It runs from counters as well as news, so its results wait in m_pending until news
// collects them.
void OpenVpnTunnel::readManagement()
{
    while (m_socket >= 0) {
        char chunk[8192];
        ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            closeSocket();
            break;
        }
        m_buffer.append(chunk, std::size_t(n));
        std::size_t end;
        while ((end = m_buffer.find('\n')) != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            auto step = m_management->receive(line);
            // A failed send closes the socket, but the lines already in m_buffer are still handled
            // before the outer loop ends.
            send(step.commands);
            if (step.bytes)
                m_counters = { step.bytes->first, step.bytes->second };
            // The filter on pushed DNS servers holds back pushed search domains too; the plan's
            // own stay in m_dns.
            if (!m_pushedDnsIgnored) {
                for (const auto& server : step.pushedDnsServers)
                    appendNew(m_dns.servers, server);
                for (const auto& domain : step.pushedDomains)
                    appendNew(m_dns.searchDomains, domain);
            }
            // The first failure is kept, as later ones may only follow from it. For status, by
            // contrast, the latest replaces the one before.
            if (step.failure && !m_pending.failure) {
                std::string detail = step.failure == std::string(codes::authenticationFailed)
                    ? "The server refused the user name or password"
                    : step.failure == std::string(codes::tlsHandshakeFailed) ? withReason("The TLS handshake with the server failed", step.failureLine)
                    : step.failure == std::string(codes::serverUnreachable) ? withReason("The server cannot be reached", step.failureLine)
                                                                             : withReason("openvpn stopped with a fatal error", step.failureLine);
                m_pending.failure = { *step.failure, detail };
            }
            if (step.status)
                m_pending.status = step.status;
        }
        if (m_buffer.size() > maxManagementLine)
            m_buffer.clear();
    }
}

TunnelNews OpenVpnTunnel::news()
{
    if (!m_management)
        return {};
    readOutput();
    // Reads once more because openvpn may have written its last lines after the read at the start
    // of news.
    auto ended = [&] {
        readOutput(); // to its end: openvpn is gone
        return withReason("openvpn ended before the tunnel was connected");
    };
    if (m_socket < 0 && m_awaiting && !m_pending.failure) {
        if (!m_process || !processAlive(*m_process))
            m_pending.failure = { codes::interfaceSetupFailed, ended() };
        else
            connectManagement();
    }
    readManagement();
    if (m_awaiting && !m_pending.failure) {
        // Tested before the process and the deadline, so a tunnel that connects at the last moment
        // counts as connected. Clearing m_awaiting also ends the deadline and the attempts to
        // connect to the socket.
        if (m_pending.status == std::string("connected")) {
            m_awaiting = false;
            try {
                if (!m_dnsApplied) {
                    // Set before the call, so DNS settings that fail are reported once and not
                    // tried again.
                    m_dnsApplied = true;
                    applyDns(m_settings, m_tools, *m_state, m_log, m_name, m_dns);
                }
            } catch (const SetupError& error) {
                m_pending.failure = { error.code, error.what() };
            }
        } else if (m_socket < 0 && (!m_process || !processAlive(*m_process))) {
            m_pending.failure = { codes::interfaceSetupFailed, ended() };
        } else if (m_clock.now() >= m_deadline) {
            m_pending.failure = { codes::connectionTimedOut, withReason("The tunnel did not connect in time") };
        }
    }
    TunnelNews news = std::move(m_pending);
    // A moved-from optional still holds a value; without this reset the same failure or status
    // would be reported again.
    m_pending = {};
    return news;
}

// Reads first, so the figures are the newest that openvpn has sent. Nothing is returned once the
// process or its interface is gone.
std::optional<Counters> OpenVpnTunnel::counters()
{
    readManagement();
    readOutput();
    if (!m_process || !processAlive(*m_process) || !pathExists(m_settings.sysfsNet + "/" + m_name))
        return std::nullopt;
    return m_counters;
}

// Each of the two stages gets half of terminateGrace: with 4000 ms, up to 2000 ms are spent
// waiting after the request over the socket, and terminateProcess is given 2000 ms. Without a
// socket the first stage is skipped.
void OpenVpnTunnel::stopProcess()
{
    if (!m_process || !processAlive(*m_process))
        return;
    // Asked over the socket first, so openvpn takes its interface down in its own order; then the signals.
    Millis step = m_settings.terminateGrace / 2;
    if (m_socket >= 0) {
        send({ "signal SIGTERM" });
        Millis deadline = m_clock.now() + step;
        while (processAlive(*m_process) && m_clock.now() < deadline)
            m_clock.sleepFor(m_settings.pollInterval);
    }
    terminateProcess(*m_process, step, m_settings.pollInterval, m_clock);
}

bool OpenVpnTunnel::tearDown()
{
    // openvpn ends first; then the DNS restore and the rest of the record in reverse order.
    stopProcess();
    // Closed only after stopProcess, which sends its request over this socket.
    closeSocket();
    return undoRecordedRun(m_state, m_settings, m_tools, m_clock, m_log);
}

} // namespace kestrine::helper
