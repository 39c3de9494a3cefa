/*
 * Brings a WireGuard interface up through external commands and reads its traffic counters.
 * bringUp first looks up endpoints and the paths around the tunnel, then picks a name, opens the
 * state file and makes the changes in order: link, keys and peers, addresses, link up, bypass
 * routes, tunnel routes, DNS. record returns an id for a change; a command that fails without
 * effect drops that id again, so that the undoing leaves alone what was not done. Failures end
 * bringUp with a SetupError and leave the earlier changes on record for tearDown.
 */
#include "standins/tunnel-helper/src/WireGuardTunnel.h"

#include "standins/tunnel-helper/src/Cleanup.h"
#include "standins/tunnel-helper/src/DnsChange.h"
#include "standins/tunnel-helper/src/StateFile.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kestrine::helper {

namespace {

std::optional<std::uint64_t> readCounter(const std::string& path)
{
    // sysfs reports a size of a page for every attribute, so the read itself is bounded.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[32];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A full buffer may hold a cut number, so it is refused. The largest 64-bit counter has 20
    // digits and fits easily, newline included.
    if (n <= 0 || std::size_t(n) == sizeof buffer)
        return std::nullopt;
    auto value = trimmed(std::string_view(buffer, std::size_t(n)));
    if (value.empty())
        return std::nullopt;
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + std::uint64_t(c - '0');
    }
    return number;
}

// A literal address is returned without any lookup. Otherwise the first IPv4 or IPv6 entry wins,
// in the order getaddrinfo gives.
std::optional<IpAddress> resolveHost(const std::string& host)
{
    if (auto address = parseIpAddress(host))
        return address;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || !results)
        return std::nullopt;
    std::optional<IpAddress> found;
    for (addrinfo* entry = results; entry && !found; entry = entry->ai_next) {
        IpAddress address;
        if (entry->ai_family == AF_INET) {
            address.family = 4;
            // An IPv4 address fills the first four bytes and leaves the other twelve zero, which
            // the comparison of whole arrays in IpAddress relies on.
            std::memcpy(address.bytes.data(), &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
            found = address;
        } else if (entry->ai_family == AF_INET6) {
            address.family = 6;
            std::memcpy(address.bytes.data(), &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
            found = address;
        }
    }
    freeaddrinfo(results);
    return found;
}

std::string endpointText(const IpAddress& address, std::uint16_t port)
{
    std::string host = address.isV4() ? address.text() : "[" + address.text() + "]";
    return host + ":" + std::to_string(port);
}

IpSubnet hostRoute(const IpAddress& address)
{
    return IpSubnet { address, address.maxPrefix() };
}

} // namespace

// Settings, tools and clock are kept by reference and must outlive this object.
WireGuardTunnel::WireGuardTunnel(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log)
    : m_settings(settings)
    , m_tools(tools)
    , m_clock(clock)
    , m_log(std::move(log))
{
}

// No teardown is started here; the owner calls tearDown while the object still lives.
WireGuardTunnel::~WireGuardTunnel() = default;

ToolResult WireGuardTunnel::run(const std::vector<std::string>& argv, std::string_view input)
{
    return m_tools.run(argv, input);
}

// Needs m_state, which bringUp creates. A change that cannot be recorded throws before its command
// runs, so no command is carried out without a record. The id returned is what update and drop
// take.
int WireGuardTunnel::record(StateJson change)
{
    try {
        return m_state->record(std::move(change));
    } catch (const StateFileError& error) {
        throw SetupError(codes::interfaceSetupFailed, std::string("Cannot record the change: ") + error.what());
    }
}

std::string WireGuardTunnel::chooseInterfaceName() const
{
    // wireguard-go's control sockets are shared by all network namespaces, so a name must be free there too.
    std::string base = "kst" + std::to_string(::getpid());
    // "@" stands for no suffix. For process 1234 the names tried are kst1234, then kst1234a to
    // kst1234z; the characters between "@" and "a" are skipped.
    for (char suffix = '@'; suffix <= 'z'; ++suffix) {
        std::string name = suffix == '@' ? base : base + suffix;
        if (suffix > '@' && suffix < 'a')
            continue;
        // A name is taken if a link has it, if a wireguard-go socket has it, or if a state file is
        // left from a run that was not cleaned up, for instance one whose process id has come
        // round again.
        if (!pathExists(m_settings.sysfsNet + "/" + name) && !pathExists(m_settings.wireGuardRunDirectory + "/" + name + ".sock")
            && !pathExists(m_settings.stateDirectory + "/" + name + ".json"))
            return name;
    }
    throw SetupError(codes::interfaceSetupFailed, "No free interface name");
}

// Asks the kernel which way it would send to the address now. This must happen before the tunnel's
// routes are added, or the answer could be the tunnel itself.
std::optional<WireGuardTunnel::Path> WireGuardTunnel::currentPath(const IpAddress& address) const
{
    auto result = m_tools.run({ "ip", "-j", "route", "get", address.text() });
    if (!result.ok())
        return std::nullopt;
    try {
        auto routes = nlohmann::json::parse(result.output);
        if (!routes.is_array() || routes.empty() || !routes[0].is_object())
            return std::nullopt;
        const auto& route = routes[0];
        Path path;
        // A missing device becomes an empty name, which the next check refuses. A value of the
        // wrong type throws and ends in the catch below.
        path.device = route.value("dev", std::string());
        if (!isInterfaceName(path.device))
            return std::nullopt;
        // No gateway means the address is reached directly on the device, which is a valid path. A
        // gateway that is present but does not parse makes the whole path unusable.
        if (route.contains("gateway") && route["gateway"].is_string()) {
            path.gateway = parseIpAddress(route["gateway"].get<std::string>());
            if (!path.gateway)
                return std::nullopt;
        }
        return path;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Tries the kernel's own link type and falls back to wireguard-go if the error says that type is
// unknown. Returns once the interface exists and can be configured.
void WireGuardTunnel::createInterface()
{
    m_log("Creating interface " + m_name, 0);
    int link = record({ { "kind", "link" }, { "interface", m_name }, { "driver", "kernel" } });
    auto result = run({ "ip", "link", "add", "dev", m_name, "type", "wireguard" });
    if (result.ok())
        return;
    // The decision rests on the error text of ip. Other failures, such as missing permission,
    // would not be cured by wireguard-go and are reported at once.
    bool noKernelSupport = result.errors.find("Unknown device type") != std::string::npos
        || result.errors.find("not supported") != std::string::npos;
    if (!noKernelSupport) {
        m_state->drop(link);
        throw SetupError(codes::interfaceSetupFailed, "ip link add: " + result.summary());
    }
    if (!m_tools.find("wireguard-go")) {
        m_state->drop(link);
        throw SetupError(codes::wireGuardUnavailable, "The kernel has no WireGuard and wireguard-go is not installed");
    }
    m_log("The kernel has no WireGuard; starting wireguard-go", 0);
    // The driver is changed on record before the process starts, so a crash in between leaves a
    // record that already says userspace.
    m_state->update(link, { { "kind", "link" }, { "interface", m_name }, { "driver", "userspace" } });
    // In the foreground it stays our child, with standard streams on /dev/null (it never holds our pipes).
    m_wireGuardGo = m_tools.startSupervised({ "wireguard-go", m_name }, { "WG_PROCESS_FOREGROUND=1" });
    if (!m_wireGuardGo)
        throw SetupError(codes::wireGuardUnavailable, "wireguard-go could not be started");
    // The start time goes with the process id because ids are reused; together they tell this
    // process from a later one with the same number.
    m_state->update(link,
        { { "kind", "link" }, { "interface", m_name }, { "driver", "userspace" },
            { "process", { { "pid", m_wireGuardGo->pid }, { "startTime", m_wireGuardGo->startTime } } } });

    Millis deadline = m_clock.now() + m_settings.wireGuardStartTimeout;
    while (true) {
        // A dead process is noticed before the deadline is looked at, so an early exit gets its
        // own message and does not use up the timeout.
        if (!processAlive(*m_wireGuardGo))
            throw SetupError(codes::wireGuardUnavailable, "wireguard-go exited during start");
        // The interface can show up before wireguard-go answers on its socket, so a wg query has
        // to succeed too. It is not run until the interface exists.
        if (pathExists(m_settings.sysfsNet + "/" + m_name) && run({ "wg", "show", m_name, "listen-port" }).ok())
            return;
        if (m_clock.now() >= deadline)
            throw SetupError(codes::wireGuardUnavailable, "wireguard-go did not create the interface in time");
        m_clock.sleepFor(m_settings.pollInterval);
    }
}

// endpoints runs parallel to plan.peers: the entry at i is the resolved address of peer i, or
// empty if it has none. None of this is recorded, as it disappears with the link.
void WireGuardTunnel::configureWireGuard(const TunnelPlan& plan, const std::vector<std::optional<IpAddress>>& endpoints)
{
    // Keys travel through wg's standard input, never on a command line.
    std::vector<std::string> argv { "wg", "set", m_name, "private-key", "/dev/stdin" };
    if (plan.listenPort) {
        argv.push_back("listen-port");
        argv.push_back(std::to_string(*plan.listenPort));
    }
    if (plan.fwMark) {
        argv.push_back("fwmark");
        argv.push_back(std::to_string(*plan.fwMark));
    }
    if (plan.ignoresTable)
        m_log("The configuration's Table setting is not applied: the tunnel's routes go to the main table", 1);
    auto result = run(argv, plan.privateKey + "\n");
    if (!result.ok())
        throw SetupError(codes::interfaceSetupFailed, "wg set: " + result.summary());

    // Each peer gets a wg call of its own, so standard input carries one preshared key at a time.
    for (std::size_t i = 0; i < plan.peers.size(); ++i) {
        const auto& peer = plan.peers[i];
        std::vector<std::string> peerArgv { "wg", "set", m_name, "peer", peer.publicKey };
        std::string input;
        if (peer.presharedKey) {
            peerArgv.push_back("preshared-key");
            peerArgv.push_back("/dev/stdin");
            input = *peer.presharedKey + "\n";
        }
        // wg gets the address that was resolved earlier and not the host name. The bypass route
        // was made for that address, and a second lookup could give another.
        if (peer.endpoint && endpoints[i]) {
            peerArgv.push_back("endpoint");
            peerArgv.push_back(endpointText(*endpoints[i], peer.endpoint->port));
        }
        if (peer.keepAlive && *peer.keepAlive > 0) {
            peerArgv.push_back("persistent-keepalive");
            peerArgv.push_back(std::to_string(*peer.keepAlive));
        }
        if (!peer.allowedIps.empty()) {
            std::string list;
            for (const auto& subnet : peer.allowedIps)
                list += (list.empty() ? "" : ",") + subnet.network().text();
            peerArgv.push_back("allowed-ips");
            peerArgv.push_back(list);
        }
        result = run(peerArgv, input);
        if (!result.ok())
            throw SetupError(codes::interfaceSetupFailed, "wg set peer: " + result.summary());
    }
}

void WireGuardTunnel::addRoute(const IpSubnet& destination, const std::optional<IpAddress>& gateway,
    const std::string& device, bool tunnel)
{
    StateJson change { { "kind", "route" }, { "destination", destination.network().text() } };
    if (gateway)
        change["gateway"] = gateway->text();
    if (!device.empty())
        change["device"] = device;
    std::vector<std::string> argv { "ip", "route", "add" };
    // The arguments come from the recorded change itself, so the record and the command cannot
    // differ.
    for (auto& arg : routeArguments(change))
        argv.push_back(arg);
    m_log("Adding route " + destination.network().text() + (tunnel ? "" : " outside the tunnel"), 0);
    int id = record(change);
    auto result = run(argv);
    if (result.ok())
        return;
    // A route that was not added must leave the record, or teardown would delete a route that
    // belongs to someone else. An existing route is accepted with a warning; other errors end the
    // bring-up.
    m_state->drop(id);
    if (result.errors.find("File exists") != std::string::npos) {
        m_log("Route " + destination.network().text() + " already exists; it is left as it is", 1);
        return;
    }
    throw SetupError(codes::routeSetupFailed, "ip route add " + destination.network().text() + ": " + result.summary());
}

void WireGuardTunnel::setDns(const TunnelPlan& plan, bool defaultRoute)
{
    applyDns(m_settings, m_tools, *m_state, m_log, m_name, { plan.dnsServers, plan.searchDomains, defaultRoute });
}

// Can throw at nearly each step. Up to the state file nothing on the system has been changed;
// after it the caller has to use tearDown to take back what was done.
void WireGuardTunnel::bringUp(const TunnelPlan& plan)
{
    if (plan.kind != TunnelKind::wireGuard)
        throw SetupError(codes::unsupportedTunnelKind, "Only WireGuard tunnels are supported");
    if (!m_tools.find("ip"))
        throw SetupError(codes::interfaceSetupFailed, "ip (iproute2) is not installed");
    if (!m_tools.find("wg"))
        throw SetupError(codes::wireGuardUnavailable, "wg (wireguard-tools) is not installed");

    // Endpoints and the paths that stay outside the tunnel are looked up before anything changes.
    std::vector<std::optional<IpAddress>> endpoints;
    for (const auto& peer : plan.peers) {
        if (!peer.endpoint) {
            // A peer without an endpoint still gets an empty entry, which keeps the indexes in
            // step with plan.peers.
            endpoints.emplace_back();
            continue;
        }
        auto address = resolveHost(peer.endpoint->host);
        if (!address)
            throw SetupError(codes::endpointLookupFailed, "Cannot resolve the endpoint host " + peer.endpoint->host);
        endpoints.push_back(address);
    }
    auto routes = tunnelRoutes(plan, pathExists("/proc/net/if_inet6"));
    std::vector<BypassRoute> bypasses;
    for (const auto& endpoint : endpoints) {
        if (!endpoint)
            continue;
        bool covered = false;
        for (const auto& route : routes)
            covered = covered || route.destination.contains(*endpoint);
        if (!covered)
            continue;
        if (auto path = currentPath(*endpoint))
            bypasses.push_back({ hostRoute(*endpoint), *path });
        else
            m_log("No route to the endpoint " + endpoint->text() + " outside the tunnel", 1);
    }
    for (const auto& excluded : plan.excludedRoutes) {
        if (excluded.gateway) {
            // With a given gateway the device stays empty and addRoute leaves it out, so ip finds
            // the device from the gateway.
            bypasses.push_back({ excluded.destination, { excluded.gateway, "" } });
        } else if (auto path = currentPath(excluded.destination.network().address)) {
            bypasses.push_back({ excluded.destination, *path });
        } else {
            m_log("No route to " + excluded.destination.network().text() + " outside the tunnel; it is not excluded", 1);
        }
    }

    m_name = chooseInterfaceName();
    try {
        m_state = std::make_unique<StateFile>(m_settings.stateDirectory, m_name);
    } catch (const StateFileError& error) {
        throw SetupError(codes::interfaceSetupFailed, error.what());
    }

    createInterface();
    configureWireGuard(plan, endpoints);
    for (const auto& address : plan.addresses) {
        m_log("Adding address " + address.text(), 0);
        int id = record({ { "kind", "address" }, { "interface", m_name }, { "address", address.text() } });
        auto result = run({ "ip", "address", "add", address.text(), "dev", m_name });
        if (!result.ok()) {
            m_state->drop(id);
            throw SetupError(codes::interfaceSetupFailed, "ip address add " + address.text() + ": " + result.summary());
        }
    }
    std::vector<std::string> up { "ip", "link", "set", "dev", m_name };
    if (plan.mtu) {
        up.push_back("mtu");
        up.push_back(std::to_string(*plan.mtu));
    }
    // The link is up before routes are added, because the kernel refuses routes over a device that
    // is down.
    up.push_back("up");
    if (auto result = run(up); !result.ok())
        throw SetupError(codes::interfaceSetupFailed, "ip link set up: " + result.summary());

    // Bypass routes go in before the tunnel's routes, so there is no moment in which traffic to
    // the endpoint is drawn into the tunnel.
    for (const auto& bypass : bypasses)
        addRoute(bypass.destination, bypass.path.gateway, bypass.path.device, false);
    bool defaultRoute = false;
    for (const auto& route : routes) {
        defaultRoute = defaultRoute || route.destination.prefix == 1;
        addRoute(route.destination, route.gateway, m_name, true);
    }
    setDns(plan, defaultRoute);
}

// Gives none before bringUp has chosen a name, after wireguard-go has ended, or if either counter
// cannot be read; there is no half-filled result.
std::optional<Counters> WireGuardTunnel::counters()
{
    if (m_name.empty() || (m_wireGuardGo && !processAlive(*m_wireGuardGo)))
        return std::nullopt;
    std::string base = m_settings.sysfsNet + "/" + m_name + "/statistics/";
    auto received = readCounter(base + "rx_bytes");
    auto sent = readCounter(base + "tx_bytes");
    if (!received || !sent)
        return std::nullopt;
    return Counters { *received, *sent };
}

// Works from the recorded changes and not from the plan, so a bring-up that stopped halfway goes
// the same way as a complete one.
bool WireGuardTunnel::tearDown()
{
    return undoRecordedRun(m_state, m_settings, m_tools, m_clock, m_log);
}

} // namespace kestrine::helper
