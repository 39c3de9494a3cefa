#pragma once
// The app-wide tunnel record: which profile's tunnel is connecting, connected or disconnecting,
// with its counters and its last failure. Replaced whole on every change.

#include "app/model/AppEnums.h"

#include "corvane_core/support/TextForms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

struct TunnelState {
    static constexpr std::string_view kRecordName = "TunnelState";

    std::optional<std::string> profileId {};
    TunnelStatus status = TunnelStatus::disconnected;
    // Bytes received and sent by the tunnel.
    std::int64_t received = 0;
    std::int64_t sent = 0;
    // The last failure to show for the profile.
    std::optional<std::string> error {};
    // When the status became connected.
    std::optional<cv::SystemTime> connectedSince {};

    // "TunnelState(profileId: …, status: TunnelStatus.connected, received: 0, …)"; the time in UTC.
    std::string text() const;
};

// Whether the network still holds what a tunnel that stopped unexpectedly left behind: set when the
// automatic restore after such an exit failed, cleared by a restore that succeeds.
struct NetworkRestoreState {
    static constexpr std::string_view kRecordName = "NetworkRestoreState";

    // Why the restore failed, in words; none while nothing is left to restore.
    std::optional<std::string> failure {};
    // The tunnel's error before the failed restore was added to it.
    std::optional<std::string> tunnelError {};
};

} // namespace kestrine
