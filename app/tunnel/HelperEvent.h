#pragma once
// The line protocol of the privileged tunnel helper: how it is invoked, the configuration line it
// reads, and the events it writes back on its standard output, one JSON object a line.

#include "corvane_core/support/Value.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrine {

// The tunnel's status: one of the names of TunnelStatus ("disconnected", "connecting", "connected",
// "disconnecting"), exact case. The controller reads it with the model's table.
struct HelperStatusEvent {
    std::string status;
    bool operator==(const HelperStatusEvent&) const = default;
};

// Totals of bytes received and sent by the tunnel.
struct HelperDataEvent {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool operator==(const HelperDataEvent&) const = default;
};

struct HelperErrorEvent {
    std::string code;
    std::optional<std::string> detail;
    bool operator==(const HelperErrorEvent&) const = default;
};

struct HelperLogEvent {
    std::int64_t level = 0;
    std::string message;
    bool operator==(const HelperLogEvent&) const = default;
};

struct HelperReadyEvent {
    std::int64_t pid = 0;
    bool operator==(const HelperReadyEvent&) const = default;
};

struct HelperExitEvent {
    std::int64_t code = 0;
    bool operator==(const HelperExitEvent&) const = default;
};

// {"type":"network","state":"restored"}: the helper restored the network itself. All are equal.
struct HelperNetworkRestoredEvent {
    bool operator==(const HelperNetworkRestoredEvent&) const = default;
};

// The client's own note that the helper's process has ended; never sent by the helper.
struct HelperExitNotice {
    int code = 0;
    bool needsCleanup = false;
    // The helper ended after "ready" without being asked to: by a signal, with a non-zero code, or
    // without reporting "disconnected" first.
    bool unexpected = false;
    bool operator==(const HelperExitNotice&) const = default;
};

using HelperEvent = std::variant<HelperStatusEvent, HelperDataEvent, HelperErrorEvent, HelperLogEvent,
    HelperReadyEvent, HelperExitEvent, HelperNetworkRestoredEvent, HelperExitNotice>;

// Decodes one line of the helper's standard output. Fails with a FormatError: the JSON parser's, or
// "Expected event object", "Unknown event", "Unknown status", "Invalid count", "Invalid error",
// "Invalid log", "Invalid PID", "Invalid exit", "Unknown network state".
HelperEvent decodeHelperEvent(std::string_view line);

// The text a failure of the helper shows: its code, then ": " and the helper's sentence when it gave one
// ("InvalidConfiguration: The OpenVPN setting cipher is not a cipher name").
std::string helperErrorText(const HelperErrorEvent& event);

// The printed forms, "HelperDataEvent(received: 1, sent: 2)".
std::string helperEventText(const HelperEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperStatusEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperDataEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperErrorEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperLogEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperReadyEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperExitEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperNetworkRestoredEvent& event);
std::ostream& operator<<(std::ostream& out, const HelperExitNotice& event);

// A configuration text as the one line the helper reads: every "\n" replaced by " ", then "\n".
std::string configurationLine(std::string_view configuration);
// The profile document as its configuration line (compact JSON).
std::string encodeConfigurationLine(const cv::Value& profile);

// The command lines, pkexec first: start "pkexec <helper> --stdin", cleanup "pkexec <helper> --cleanup".
std::vector<std::string> helperStartCommand(const std::string& pkexec, const std::string& helperPath);
std::vector<std::string> helperCleanupCommand(const std::string& pkexec, const std::string& helperPath);

// The command written to the helper's standard input to take the tunnel down.
inline constexpr std::string_view kHelperStopLine = "stop\n";

} // namespace kestrine
