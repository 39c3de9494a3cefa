#pragma once
// A real OpenVPN tunnel: openvpn runs as the helper's child on a configuration file the helper writes,
// and is driven over its management socket (hold, credentials, state, byte counts, the pushed DNS).
// Every change is recorded in the run's state file before it is made; the password never is.

#include "standins/tunnel-helper/src/DnsChange.h"
#include "standins/tunnel-helper/src/OpenVpnManagement.h"
#include "standins/tunnel-helper/src/TunnelBackend.h"

#include <memory>

namespace kestrine::helper {

class OpenVpnTunnel final : public TunnelBackend {
public:
    OpenVpnTunnel(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log);
    ~OpenVpnTunnel() override;

    void bringUp(const TunnelPlan& plan) override;
    bool awaitingConnection() const override { return m_awaiting; }
    int newsFd() const override { return m_socket; }
    TunnelNews news() override;
    std::optional<Counters> counters() override;
    bool tearDown() override;

    const std::string& interfaceName() const { return m_name; }

private:
    std::string chooseInterfaceName() const;
    int record(StateJson change);
    void connectManagement();
    void readManagement();
    void send(const std::vector<std::string>& commands);
    void closeSocket();
    void stopProcess();
    void readOutput();
    // The sentence with openvpn's own reason after it, escaped and cut, when openvpn gave one.
    std::string withReason(std::string sentence, const std::optional<std::string>& line = std::nullopt) const;

    const Settings& m_settings;
    const Tools& m_tools;
    Clock& m_clock;
    LogFunction m_log;
    std::string m_name;
    std::string m_socketPath;
    std::unique_ptr<StateFile> m_state;
    std::optional<ProcessId> m_process;
    std::optional<OpenVpnManagement> m_management;
    int m_socket = -1;
    std::string m_buffer;
    // openvpn's standard output and error (what it says before its management interface is up).
    int m_output = -1;
    std::string m_outputBuffer;
    std::optional<std::string> m_outputError;
    bool m_awaiting = false;
    Millis m_deadline { 0 };
    TunnelNews m_pending;
    Counters m_counters;
    DnsSettings m_dns;
    bool m_pushedDnsIgnored = false;
    bool m_dnsApplied = false;
};

} // namespace kestrine::helper
