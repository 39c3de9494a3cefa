/*
 * Connects the model's on-demand interfaces to the controller by forwarding each action to the
 * free function of the same name.
 */
#include "app/tunnel/TunnelServices.h"

#include "app/tunnel/NetworkStatus.h"
#include "app/tunnel/OnDemandArming.h"
#include "app/tunnel/TunnelController.h"

namespace kestrine {

cv::Task<void> ControllerTunnelActions::connectTunnel(Profile profile)
{
    // Without the qualification the name would find this member, which hides the free function.
    return kestrine::connectTunnel(std::move(profile), OnDemand::yes);
}

cv::Task<void> ControllerTunnelActions::disconnectTunnel() { return kestrine::disconnectTunnel(OnDemand::yes); }

cv::Task<void> ControllerTunnelActions::setArmedProfile(std::optional<std::string> profileId)
{
    return kestrine::setArmedProfile(std::move(profileId));
}

void installTunnelServices()
{
    setTunnelActions(std::make_shared<ControllerTunnelActions>());
    setNetworkReader(readNetworkStatus);
}

} // namespace kestrine
