#pragma once
// The command groups of kestrine-tunnel. Each group takes the words after its name and answers the
// exit status; failures are thrown and reported by main.

#include <string>
#include <vector>

namespace kestrine::tools {

inline constexpr int kUsageStatus = 2;

struct UsageError {
    std::string message;
};

// engine genkey | engine pubkey | engine import FILE | engine export FILE.json
int runEngineCommand(const std::vector<std::string>& arguments);
extern const char* const kEngineUsage;

// connect PROFILE.json [--seconds N] | network
int runConnectCommand(const std::vector<std::string>& arguments);
int runNetworkCommand(const std::vector<std::string>& arguments);
extern const char* const kTunnelUsage;

} // namespace kestrine::tools
