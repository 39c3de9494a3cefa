/*
 * Points name lookups at a tunnel's DNS servers, through resolvectl if systemd-resolved can be
 * reached and otherwise by rewriting the resolver file. In both branches the change is recorded in
 * the state file before it is made, so a failure or crash halfway leaves an entry from which
 * ChangeUndoer can restore the old settings. Failures leave applyDns as SetupError, and the caller
 * is expected to undo what was recorded.
 */
#include "standins/tunnel-helper/src/DnsChange.h"

#include "standins/tunnel-helper/src/TunnelBackend.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrine::helper {

namespace {

constexpr std::size_t maxResolvConfSize = 64 * 1024;

// systemd-resolved answers on its socket only while it runs, and serves the initial network namespace only.
bool resolvedRunning(const std::string& runtimeDirectory, const std::string& initialNamespace)
{
    // readlink adds no terminating zero; the zeroed arrays and the size less one keep both texts
    // terminated for strcmp.
    char own[64] = {}, init[64] = {};
    if (::readlink("/proc/self/ns/net", own, sizeof own - 1) <= 0
        || ::readlink(initialNamespace.c_str(), init, sizeof init - 1) <= 0 || std::strcmp(own, init) != 0)
        return false;
    std::string path = runtimeDirectory + "/io.systemd.Resolve";
    sockaddr_un address {};
    // A path that fills sun_path would leave no room for its terminating zero, so it counts as not
    // running.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting is the test: a socket file left by a stopped service refuses the connection.
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Turns a failure to save the record into SetupError, which ends the bring-up before the
// unrecorded change is made.
void recordDns(StateFile& state, StateJson change)
{
    try {
        state.record(std::move(change));
    } catch (const StateFileError& error) {
        throw SetupError(codes::interfaceSetupFailed, std::string("Cannot record the change: ") + error.what());
    }
}

} // namespace

void applyDns(const Settings& settings, const Tools& tools, StateFile& state, const LogFunction& log,
    const std::string& interfaceName, const DnsSettings& dns)
{
    if (dns.servers.empty())
        return;
    if (tools.find("resolvectl") && resolvedRunning(settings.resolvedRuntimeDirectory, settings.initialNetworkNamespace)) {
        log("Setting DNS servers of " + interfaceName + " through systemd-resolved", 0);
        recordDns(state, { { "kind", "dns" }, { "method", "resolved" }, { "interface", interfaceName } });
        std::vector<std::string> servers { "resolvectl", "dns", interfaceName };
        for (const auto& server : dns.servers)
            servers.push_back(server.text());
        std::vector<std::string> domains { "resolvectl", "domain", interfaceName };
        for (const auto& domain : dns.searchDomains)
            domains.push_back(domain);
        // "~." routes lookups for all names to this interface, not just those under the search
        // domains.
        if (dns.defaultRoute)
            domains.push_back("~.");
        for (const auto& argv : { servers, domains }) {
            // Three words mean that no value was added; "resolvectl domain tun0" alone would only
            // print the current domains.
            if (argv.size() == 3)
                continue;
            auto result = tools.run(argv);
            if (!result.ok())
                throw SetupError(codes::dnsSetupFailed, "resolvectl: " + result.summary());
        }
        return;
    }

    const std::string& path = settings.resolvConf;
    bool existed = pathExists(path);
    // A missing file gives an empty backup with existed false, which makes the undo delete the
    // file; only a failed read leaves backup without a value.
    auto backup = existed ? readSmallFile(path, maxResolvConfSize) : std::optional<std::string>("");
    if (!backup)
        throw SetupError(codes::dnsSetupFailed, "Cannot read " + path);
    std::string content = "# Written by the Corvane VPN tunnel helper for " + interfaceName + "; restored when it stops.\n";
    for (const auto& server : dns.servers)
        content += "nameserver " + server.text() + "\n";
    if (!dns.searchDomains.empty()) {
        content += "search";
        for (const auto& domain : dns.searchDomains)
            content += " " + domain;
        content += "\n";
    }
    log("Setting DNS servers in " + path, 0);
    // The written text is recorded with the backup so that undoDns can tell whether the file has
    // been edited since.
    recordDns(state, { { "kind", "dns" }, { "method", "file" }, { "path", path }, { "existed", existed }, { "backup", *backup },
        { "written", content } });
    if (!writeFileInPlace(path, content))
        throw SetupError(codes::dnsSetupFailed, "Cannot write " + path + ": " + std::strerror(errno));
}

} // namespace kestrine::helper
