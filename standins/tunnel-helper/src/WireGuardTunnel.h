#pragma once
// A real WireGuard tunnel: the kernel's interface type, else wireguard-go supervised in the foreground;
// keys through a pipe to wg, addresses, routes and DNS through ip and resolvectl or resolv.conf.
// Every change is recorded in the run's state file before it is made.

#include "standins/tunnel-helper/src/TunnelBackend.h"

#include <memory>

namespace kestrine::helper {

class WireGuardTunnel final : public TunnelBackend {
public:
    WireGuardTunnel(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log);
    ~WireGuardTunnel() override;

    void bringUp(const TunnelPlan& plan) override;
    std::optional<Counters> counters() override;
    bool tearDown() override;

    const std::string& interfaceName() const { return m_name; }

private:
    struct Path {
        std::optional<IpAddress> gateway;
        std::string device;
    };
    struct BypassRoute {
        IpSubnet destination;
        Path path;
    };

    std::string chooseInterfaceName() const;
    std::optional<Path> currentPath(const IpAddress& address) const;
    void createInterface();
    void configureWireGuard(const TunnelPlan& plan, const std::vector<std::optional<IpAddress>>& endpoints);
    void addRoute(const IpSubnet& destination, const std::optional<IpAddress>& gateway, const std::string& device,
        bool tunnel);
    void setDns(const TunnelPlan& plan, bool defaultRoute);
    int record(StateJson change);
    ToolResult run(const std::vector<std::string>& argv, std::string_view input = {});

    const Settings& m_settings;
    const Tools& m_tools;
    Clock& m_clock;
    LogFunction m_log;
    std::string m_name;
    std::unique_ptr<StateFile> m_state;
    std::optional<ProcessId> m_wireGuardGo;
};

} // namespace kestrine::helper
