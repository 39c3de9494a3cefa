#pragma once
// Opening a Remote PCs connection in a browser profile of its own, whose only proxy is the
// connection's SOCKS5 port, and opening a Tailscale sign-in address in the desktop's browser.
// Programs are started from argument vectors, never through a shell.

#include "corvane_core/support/Task.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

inline constexpr std::string_view kRemotePcsBrowserNotFound
    = "Google Chrome could not be found. Launch a dedicated profile manually with the displayed proxy port.";
inline constexpr std::string_view kExpectedHttpsSignIn = "Expected an HTTPS sign-in URL";
inline constexpr std::string_view kCouldNotOpenSignIn = "Could not open the browser. Copy the sign-in URL instead.";

// /usr/bin/google-chrome, /usr/bin/chromium, /usr/bin/chromium-browser: the first that exists is
// used. The search path is not consulted.
const std::vector<std::string>& defaultRemotePcBrowserCandidates();
// Tests: other candidates in place of the defaults; none restores them.
void setRemotePcBrowserCandidatesForTesting(std::optional<std::vector<std::string>> candidates);

// The data home followed by "/CorvaneVPN/ChromeProfiles/" and the id; a StateError naming HOME when
// there is no data home. The browser creates it.
std::string remotePcBrowserProfileDir(std::string_view id);

// The browser's four arguments: its profile directory, the SOCKS5 proxy on 127.0.0.1:<port>, the
// bypass list "<-loopback>" and "--new-window".
std::vector<std::string> remotePcBrowserArguments(std::string_view id, int port);

// Starts the first browser candidate detached (standard streams on /dev/null, not waited for) with
// remotePcBrowserArguments. An id that breaks the id rule, or a port outside 1 to 65535, is an
// ArgumentError "Invalid connection" and nothing starts; no candidate is a StateError
// kRemotePcsBrowserNotFound; a failed start is a StateError with the system's message.
cv::Task<void> openRemotePcChromeProfile(std::string id, std::int64_t port);

// True for a URI that parses with the scheme https (any case) and a host.
bool isHttpsSignInUrl(std::string_view url);

// Runs "xdg-open" (from the search path) with the address as its only argument and waits for it.
// Not an HTTPS address with a host: an ArgumentError kExpectedHttpsSignIn. A non-zero exit: a
// StateError kCouldNotOpenSignIn. A failed start: a StateError with the system's message.
cv::Task<void> openTailscaleSignIn(std::string url);

} // namespace kestrine
