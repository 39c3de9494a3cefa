// What the user gave for a connection: the create body of the API and one entry of the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Routes.h"

namespace remotepcs {

using Json = nlohmann::ordered_json;

inline constexpr size_t kMaxConfigBytes = 1024 * 1024;

struct ConnectionSpec {
    std::string id;
    std::string name;
    std::string kind;  // "wireguard" or "tailscale"
    std::vector<std::string> routes;
    std::string config;
    std::string authKey;
    bool autoConnect = false;
};

// The one id rule: ^[a-z0-9][a-z0-9-]{0,47}$.
bool isValidConnectionId(std::string_view id);

// An [Interface] section with a non-empty PrivateKey and at least one [Peer] section, at most 1 MiB.
bool isValidWireGuardConfig(std::string_view config);

// Reads and checks a connection object. Absent routes, config and authKey count as empty and an absent
// autoConnect as false; keys of no meaning here are ignored. Answers the refusal sentence when a rule is
// broken (the id, then the name, the kind, the configuration, the routes, the other fields' types).
std::optional<std::string> readConnectionSpec(const Json& object, ConnectionSpec& spec);

// The parsed routes of a spec that readConnectionSpec accepted.
std::vector<Route> parsedRoutes(const ConnectionSpec& spec);

Json specToJson(const ConnectionSpec& spec);

namespace refusal {
inline constexpr const char* kBadId = "Connection IDs use lowercase letters, numbers and hyphens.";
inline constexpr const char* kNoName = "Give the connection a name.";
inline constexpr const char* kBadKind = "Choose wireguard or tailscale as the kind.";
inline constexpr const char* kBadWireGuard = "The WireGuard configuration is not valid.";
inline constexpr const char* kBadRoute = "Each route must be an IP address, a subnet in CIDR form or a host name.";
inline constexpr const char* kBadAuthKey = "The auth key must be text.";
inline constexpr const char* kBadAutoConnect = "autoConnect must be true or false.";
inline constexpr const char* kExists = "A connection with this ID already exists.";
}  // namespace refusal

}  // namespace remotepcs
