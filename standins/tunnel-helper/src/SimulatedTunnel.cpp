/*
 * Stands in for a real tunnel without touching the network: it sleeps through a pretended setup
 * and then derives its traffic totals from the time since then.
 */
#include "standins/tunnel-helper/src/TunnelBackend.h"

#include <unistd.h>

namespace kestrine::helper {

SimulatedTunnel::SimulatedTunnel(const Settings& settings, Clock& clock, LogFunction log)
    : m_settings(settings)
    , m_clock(clock)
    , m_log(std::move(log))
{
}

void SimulatedTunnel::bringUp(const TunnelPlan& plan)
{
    m_log("Creating interface kst" + std::to_string(::getpid()) + " (simulated)", 0);
    m_clock.sleepFor(m_settings.simulatedSetup);
    m_log(std::string("Simulated ") + (plan.kind == TunnelKind::openVpn ? "OpenVPN" : "WireGuard") + " tunnel with "
            + std::to_string(plan.peers.size()) + " peer(s) is up",
        0);
    m_upSince = m_clock.now();
    m_up = true;
}

std::optional<Counters> SimulatedTunnel::counters()
{
    // The session takes missing counters for a lost interface, so they are given only between
    // bringUp and tearDown.
    if (!m_up)
        return std::nullopt;
    // About 2 kB in and 1 kB out every second, so totals only grow.
    auto seconds = std::uint64_t((m_clock.now() - m_upSince).count()) / 1000 + 1;
    // After 2500 ms the whole seconds plus one make 3, so 6144 bytes in and 3072 out; the totals
    // are never zero.
    return Counters { seconds * 2048, seconds * 1024 };
}

bool SimulatedTunnel::tearDown()
{
    if (m_up)
        m_log("Removing the simulated interface", 0);
    m_up = false;
    return true;
}

} // namespace kestrine::helper
