/*
 * Turns the single TunnelState record into one profile's line of text and its colour. The record
 * names at most one profile, so each lookup compares profileId first and treats any other profile
 * as disconnected and without an error. Text and tone come from separate functions that both test
 * the error before the status, which keeps wording and colour in step. build() watches the pair of
 * text and tone, then makes the view from the whole record. "Now" comes from one replaceable clock
 * shared by all the lines.
 */
#include "app/screens/home/TunnelStatusLine.h"

#include "app/model/FormViews.h"
#include "app/model/AppGlobals.h"
#include "app/model/Localization.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <cmath>
#include <cstdio>

namespace kestrine {

namespace {

// A function-local static is constructed on first use, so a call made while other globals are
// still being initialised finds it ready. It is returned by reference because setStatusLineClock
// assigns into it.
std::function<cv::SystemTime()>& statusLineClock()
{
    static std::function<cv::SystemTime()> clock;
    return clock;
}

cv::ui::Color statusColorOf(FormColor color) { return cv::ui::Color::fromRgb(color.red, color.green, color.blue); }

// Once this returns true, state.error holds a value, so tunnelStatusText may dereference it.
bool hasOwnError(const TunnelState& state, std::string_view profileId)
{
    return state.profileId && *state.profileId == profileId && state.error;
}

} // namespace

std::string_view tunnelStatusWordKey(TunnelStatus status)
{
    switch (status) {
    case TunnelStatus::connecting:
        return "entities.tunnel_status.activating";
    case TunnelStatus::connected:
        return "entities.tunnel_status.active";
    case TunnelStatus::disconnecting:
        return "entities.tunnel_status.deactivating";
    case TunnelStatus::disconnected:
        // Leaves the switch for the return below, which also covers a value outside the
        // enumerators.
        break;
    }
    return "entities.tunnel_status.inactive";
}

TunnelStatus statusFor(const TunnelState& state, std::string_view profileId)
{
    return state.profileId && *state.profileId == profileId ? state.status : TunnelStatus::disconnected;
}

// 1536 is divided once to 1.536 and gives "1.5 kB"; 250000 becomes 250 and gives "250 kB". A
// negative count never enters the loop and is printed in bytes.
std::string formatByteCount(std::int64_t bytes)
{
    static constexpr const char* units[] = { "B", "kB", "MB", "GB", "TB" };
    double value = double(bytes);
    int index = 0;
    // The bound on index keeps units[index] inside its five entries: 2.5e15 is divided four times
    // and stays at 2500 TB.
    while (value >= 1000 && index < 4) {
        value /= 1000;
        ++index;
    }
    // Plain bytes are printed from the integer, so 12 gives "12 B" and not "12.0 B".
    if (index == 0)
        return std::to_string(bytes) + " B";
    char text[64];
    std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, units[index]);
    return text;
}

std::string formatConnectedDuration(std::chrono::microseconds duration)
{
    // Whole seconds are cut, not rounded. 3,725,900,000 microseconds give 3725 seconds: 1 hour,
    // 125 / 60 = 2 minutes and 5 seconds, shown as "1:02:05".
    long long seconds = duration.count() < 0 ? 0 : duration.count() / 1'000'000;
    long long hours = seconds / 3600, minutes = seconds % 3600 / 60, rest = seconds % 60;
    char text[64];
    if (hours == 0)
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
    return text;
}

std::string tunnelStatusText(const TunnelState& state, std::string_view profileId, cv::SystemTime now)
{
    TunnelStatus status = statusFor(state, profileId);
    // Tested before the status, so an error replaces the traffic even while the record says
    // connected.
    if (hasOwnError(state, profileId))
        return *state.error;
    // With both counts still at zero a connected tunnel falls through to the status word.
    if (status == TunnelStatus::connected && (state.received > 0 || state.sent > 0)) {
        std::string text = "↓" + formatByteCount(state.received) + " ↑" + formatByteCount(state.sent);
        if (state.connectedSince)
            text += " · " + formatConnectedDuration(std::chrono::duration_cast<std::chrono::microseconds>(now - *state.connectedSince));
        return text;
    }
    return localize(tunnelStatusWordKey(status));
}

TunnelStatusTone tunnelStatusTone(const TunnelState& state, std::string_view profileId)
{
    // The same first test as in tunnelStatusText; changing the order in one of them would let an
    // error message appear in another state's colour.
    if (hasOwnError(state, profileId))
        return TunnelStatusTone::error;
    switch (statusFor(state, profileId)) {
    case TunnelStatus::connected:
        return TunnelStatusTone::connected;
    case TunnelStatus::connecting:
    case TunnelStatus::disconnecting:
        return TunnelStatusTone::changing;
    case TunnelStatus::disconnected:
        break;
    }
    return TunnelStatusTone::idle;
}

cv::ui::Color tunnelStatusColor(cv::ui::ViewContext& context, const TunnelState& state, std::string_view profileId)
{
    switch (tunnelStatusTone(state, profileId)) {
    case TunnelStatusTone::error:
        return statusColorOf(kFormRed);
    case TunnelStatusTone::connected:
        return statusColorOf(kFormGreen);
    case TunnelStatusTone::changing:
        return kStatusOrange;
    case TunnelStatusTone::idle:
        break;
    }
    // The idle colour is read from the theme on each call, while the other three are constants.
    return cv::ui::themeOf(context).colorScheme.onSurfaceVariant;
}

void setStatusLineClock(std::function<cv::SystemTime()> clock) { statusLineClock() = std::move(clock); }

cv::SystemTime statusLineNow()
{
    const auto& clock = statusLineClock();
    return clock ? clock() : std::chrono::system_clock::now();
}

std::tuple<std::optional<std::string>, TunnelStatus, std::optional<std::string>, std::optional<cv::SystemTime>> tunnelStateApartFromCounts(
    const TunnelState& state)
{
    // The order must follow the tuple type in the signature. Two records that differ only in
    // received or sent give equal tuples.
    return { state.profileId, state.status, state.error, state.connectedSince };
}

TunnelStatusLine::TunnelStatusLine(std::string profileId, std::optional<int> maxLines) : m_profileId(std::move(profileId)), m_maxLines(maxLines) { }

cv::ui::ViewRef TunnelStatusLine::build(cv::ui::ViewContext& context) const
{
    // A row whose text and colour stay as they are is not rebuilt for another row's traffic.
    auto state = watchGlobalPart<TunnelState>(context, [id = m_profileId](const TunnelState& next) {
        // The selector owns a copy of the id, so it does not depend on this view object staying
        // alive. The text includes the connected time, so while that is shown a new record can
        // change the text even with equal counts.
        return std::pair(tunnelStatusText(next, id, statusLineNow()), tunnelStatusTone(next, id));
    });
    return cv::ui::makeView<cv::ui::CVText>(tunnelStatusText(*state, m_profileId, statusLineNow()),
        cv::ui::CVBoxStyle({ .color = tunnelStatusColor(context, *state, m_profileId), .maxLines = m_maxLines }),
        cv::ui::ViewKey(m_profileId + "/status"));
}

} // namespace kestrine
