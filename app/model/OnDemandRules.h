#pragma once
// The on-demand module's rules: which networks the profile's VPN should be on.

#include "app/model/AppEnums.h"
#include "app/model/OnDemandState.h"

#include "corvane_core/support/Value.h"

namespace kestrine {

// The decision of an on-demand module value on a network. Offline is ignore. "policy" (missing or
// null: "any") decides: "any" connects everywhere; "including" connects on a listed network and
// disconnects elsewhere; "excluding" and any other text the reverse. Listed are the kinds
// "mobile" and "ethernet" of "withOtherNetworks" and the SSIDs of "withSSIDs" whose value is true.
// A value that is not a map, a policy that is not a text, a "withSSIDs" that is not a map or a
// "withOtherNetworks" that is not a list is a cv::TypeError.
OnDemandDecision evaluateOnDemand(const cv::Value& value, const CurrentNetwork& network);

} // namespace kestrine
