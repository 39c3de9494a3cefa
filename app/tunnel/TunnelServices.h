#pragma once
// The tunnel side's implementations of the model's interfaces: the on-demand check's TunnelActions
// over the controller, and its NetworkReader over nmcli. The start-up installs them.

#include "app/model/NetworkReader.h"
#include "app/model/OnDemandCheck.h"

#include <memory>

namespace kestrine {

// connectTunnel and disconnectTunnel with OnDemand::yes, and setArmedProfile.
class ControllerTunnelActions : public TunnelActions {
public:
    cv::Task<void> connectTunnel(Profile profile) override;
    cv::Task<void> disconnectTunnel() override;
    cv::Task<void> setArmedProfile(std::optional<std::string> profileId) override;
};

// Installs ControllerTunnelActions (setTunnelActions) and readNetworkStatus (setNetworkReader).
void installTunnelServices();

} // namespace kestrine
