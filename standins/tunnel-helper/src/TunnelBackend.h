#pragma once
// What a session drives: a tunnel that can be brought up, counted and taken down.

#include "standins/tunnel-helper/src/Clock.h"
#include "standins/tunnel-helper/src/Cleanup.h"
#include "standins/tunnel-helper/src/TunnelPlan.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrine::helper {

// A failure of the bring-up, with the code of its "error" event.
struct SetupError : std::runtime_error {
    SetupError(std::string errorCode, const std::string& detail)
        : std::runtime_error(detail)
        , code(std::move(errorCode))
    {
    }
    std::string code;
};

struct Counters {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

// What a tunnel that runs on its own reports between two looks at it.
struct TunnelNews {
    // "connecting" or "connected" when that changed.
    std::optional<std::string> status;
    // The run ends with this code and detail.
    std::optional<std::pair<std::string, std::string>> failure;
};

class TunnelBackend {
public:
    virtual ~TunnelBackend() = default;
    // Throws SetupError; whatever was done before the failure is undone by tearDown.
    virtual void bringUp(const TunnelPlan& plan) = 0;
    // After bringUp: true while the tunnel still has to connect; it reports "connected" (or a failure)
    // through news(). A tunnel that is up when bringUp returns never waits.
    virtual bool awaitingConnection() const { return false; }
    // A descriptor that becomes readable when there may be news; -1 for none.
    virtual int newsFd() const { return -1; }
    // What happened since the last call; also called at every tick.
    virtual TunnelNews news() { return {}; }
    // Totals since the start; none when the tunnel is gone.
    virtual std::optional<Counters> counters() = 0;
    // Undoes everything in reverse order; true when nothing is left behind.
    virtual bool tearDown() = 0;
};

// Acts the tunnel out: no change to the system, counters that grow with time.
class SimulatedTunnel final : public TunnelBackend {
public:
    SimulatedTunnel(const Settings& settings, Clock& clock, LogFunction log);
    void bringUp(const TunnelPlan& plan) override;
    std::optional<Counters> counters() override;
    bool tearDown() override;

private:
    const Settings& m_settings;
    Clock& m_clock;
    LogFunction m_log;
    Millis m_upSince { 0 };
    bool m_up = false;
};

} // namespace kestrine::helper
