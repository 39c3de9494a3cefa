#pragma once
// The network the on-demand rules look at, and the app-wide on-demand record.

#include "app/model/AppEnums.h"
#include "app/model/AppGlobals.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

struct CurrentNetwork {
    NetworkKind kind = NetworkKind::offline;
    // Only for wifi, and none when the SSID is unknown.
    std::optional<std::string> ssid {};

    bool operator==(const CurrentNetwork&) const = default;
    // The kind's name, then the SSID in parentheses when there is one: "wifi(Home)".
    std::string text() const;
};

struct OnDemandState {
    static constexpr std::string_view kRecordName = "OnDemandState";

    // The profile whose rules apply.
    std::optional<std::string> armedProfileId {};
    // The last network the rules were applied on, and the decision there.
    std::optional<CurrentNetwork> network {};
    std::optional<OnDemandDecision> decision {};

    std::string text() const;
};

// The registered OnDemandState, or an empty one.
OnDemandState onDemandState();
// Registers the state (watching views rebuild) and answers it.
std::shared_ptr<const OnDemandState> publishOnDemandState(OnDemandState state);

} // namespace kestrine
