#pragma once
// What the Remote PCs pages ask of the engine, the autostart entry and the browser: the tunnel
// side's functions, unless a picture or a test installs others.

#include "app/tunnel/RemotePcsClient.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct RemotePcsActions {
    std::function<cv::Task<std::vector<cv::Value>>()> list;
    std::function<cv::Task<void>(RemotePcDraft)> create;
    std::function<cv::Task<void>(cv::Value)> toggle;
    std::function<cv::Task<void>(std::string)> remove;
    std::function<cv::Task<std::string>()> pairingToken;
    std::function<cv::Task<void>()> startAtLogin;
    std::function<cv::Task<void>()> stopStartingAtLogin;
    std::function<cv::Task<void>(std::string)> openSignIn;
    std::function<cv::Task<void>(std::string, std::int64_t)> openChromeProfile;
};

// The tunnel side's functions.
RemotePcsActions tunnelRemotePcsActions();
const RemotePcsActions& remotePcsActions();
// Replaces the actions (pictures, tests); a member left empty keeps the tunnel side's, and none
// restores them all.
void setRemotePcsActions(std::optional<RemotePcsActions> actions);

} // namespace kestrine
