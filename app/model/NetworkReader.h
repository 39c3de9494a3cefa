#pragma once
// How the model reads the network the computer is on. The tunnel side installs its nmcli reader
// (readNetworkStatus); tests and tools install fakes. Nothing installed answers none.

#include "app/model/OnDemandState.h"

#include "corvane_core/support/Task.h"

#include <functional>
#include <optional>

namespace kestrine {

// Answers the current network, or none when it cannot be read.
using NetworkReader = std::function<cv::Task<std::optional<CurrentNetwork>>()>;

// Installs the process's reader; an empty function uninstalls it.
void setNetworkReader(NetworkReader reader);
bool hasNetworkReader();

// One read through the installed reader; none without one.
cv::Task<std::optional<CurrentNetwork>> networkReader();

} // namespace kestrine
