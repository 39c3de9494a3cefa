#pragma once
// The DNS step of a bring-up, shared by both tunnel kinds: resolvectl while systemd-resolved serves this
// network namespace, otherwise resolv.conf rewritten in place with its old content kept in the record.

#include "standins/tunnel-helper/src/Cleanup.h"
#include "standins/tunnel-helper/src/Validation.h"

#include <string>
#include <vector>

namespace kestrine::helper {

struct DnsSettings {
    std::vector<IpAddress> servers;
    std::vector<std::string> searchDomains;
    // A tunnel that takes the default route also takes every lookup ("~." for systemd-resolved).
    bool defaultRoute = false;
};

// Records the change in the run's state file, then makes it. Nothing happens without servers.
// Throws SetupError (DnsSetupFailed, or InterfaceSetupFailed when the record cannot be written).
void applyDns(const Settings& settings, const Tools& tools, StateFile& state, const LogFunction& log,
    const std::string& interfaceName, const DnsSettings& dns);

} // namespace kestrine::helper
