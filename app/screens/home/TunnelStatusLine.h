#pragma once
// The one line under a profile's name that tells its tunnel's state: the error, the traffic with the
// time connected, or the status word, coloured by the state. A pure function of TunnelState and the
// clock; it starts no timer.

#include "app/model/TunnelState.h"

#include "corvane_core/support/TextForms.h"
#include "corvane_ui/kit/core/Color.h"
#include "corvane_ui/kit/core/View.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace kestrine {

// Connecting and disconnecting; red and green are the forms' kFormRed and kFormGreen.
inline constexpr cv::ui::Color kStatusOrange = cv::ui::Color::fromRgb(255, 149, 0);

// The record's status when it belongs to the profile, else disconnected.
TunnelStatus statusFor(const TunnelState& state, std::string_view profileId);
// The localisation key of the status word ("entities.tunnel_status.active" …).
std::string_view tunnelStatusWordKey(TunnelStatus status);

// "0 B", "1.5 kB", "100 kB", "2500 TB": steps of 1000 up to TB, one decimal below 100.
std::string formatByteCount(std::int64_t bytes);
// "m:ss" under an hour, else "h:mm:ss"; a negative duration is "0:00".
std::string formatConnectedDuration(std::chrono::microseconds duration);

// The profile's error; else, while connected with traffic, "↓rx ↑tx" and " · " with the time since
// connectedSince (when set); else the localised status word.
std::string tunnelStatusText(const TunnelState& state, std::string_view profileId, cv::SystemTime now);

enum class TunnelStatusTone { error, connected, changing, idle };
TunnelStatusTone tunnelStatusTone(const TunnelState& state, std::string_view profileId);
// Red, green, orange, or the theme's secondary text colour (on-surface-variant).
cv::ui::Color tunnelStatusColor(cv::ui::ViewContext& context, const TunnelState& state, std::string_view profileId);

// The clock the status lines read "now" from (the system clock unless a test sets another; an
// empty function restores it).
void setStatusLineClock(std::function<cv::SystemTime()> clock);
cv::SystemTime statusLineNow();

// What views other than the status line read of the record: all of it but the traffic counts,
// which change every second while a tunnel is up (for watchGlobalPart).
std::tuple<std::optional<std::string>, TunnelStatus, std::optional<std::string>, std::optional<cv::SystemTime>> tunnelStateApartFromCounts(
    const TunnelState& state);

// A CVText of tunnelStatusText in tunnelStatusColor, rebuilt when that text or colour changes.
class TunnelStatusLine final : public cv::ui::StatelessView {
public:
    // maxLines: at most this many lines, the last ending with an ellipsis when the text is cut.
    explicit TunnelStatusLine(std::string profileId, std::optional<int> maxLines = std::nullopt);
    const std::string& profileId() const { return m_profileId; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_profileId;
    std::optional<int> m_maxLines;
};

} // namespace kestrine
