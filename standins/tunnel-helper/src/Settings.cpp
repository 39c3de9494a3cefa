/*
 * Builds the settings of a run from the defaults in the struct and, in a build with
 * KST_HELPER_TEST_HOOKS, from the environment on top. A variable that is unset, empty or not a
 * valid number leaves its default in place.
 */
#include "standins/tunnel-helper/src/Settings.h"

#include <cstdlib>
#include <string_view>

namespace kestrine::helper {

#ifdef KST_HELPER_TEST_HOOKS
// Only the tests' build of the helper reads overrides; the installed one holds no trace of them.
namespace {

// An empty value counts as unset, so an override cannot blank out a path.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

void readMillis(const char* name, Millis& target)
{
    auto value = variable(name);
    if (!value)
        return;
    char* end = nullptr;
    long long number = std::strtoll(value->c_str(), &end, 10);
    // The whole text must be a number that is not negative: "250" sets 250 ms and "0" sets zero,
    // while "250ms" and "-1" change nothing.
    if (end && *end == '\0' && number >= 0)
        target = Millis(number);
}

} // namespace
#endif

Settings Settings::fromEnvironment()
{
    Settings settings;
#ifdef KST_HELPER_TEST_HOOKS
    if (auto value = variable("KESTRINE_TUNNEL_STATE_DIR"))
        settings.stateDirectory = *value;
    if (auto value = variable("KESTRINE_TUNNEL_SYSFS_NET"))
        settings.sysfsNet = *value;
    if (auto value = variable("KESTRINE_TUNNEL_RESOLV_CONF"))
        settings.resolvConf = *value;
    if (auto value = variable("KESTRINE_TUNNEL_RESOLVED_DIR"))
        settings.resolvedRuntimeDirectory = *value;
    if (auto value = variable("KESTRINE_TUNNEL_INIT_NETNS"))
        settings.initialNetworkNamespace = *value;
    if (auto path = variable("PATH")) {
        // PATH replaces the default directories; it does not add to them.
        settings.toolDirectories.clear();
        std::string_view rest = *path;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto entry = rest.substr(0, colon);
            // Empty and relative entries are dropped, so lookups do not depend on the working
            // directory: "/opt/t:bin::/usr/bin" leaves "/opt/t" and "/usr/bin".
            if (!entry.empty() && entry.front() == '/')
                settings.toolDirectories.emplace_back(entry);
            rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
        }
    }
    readMillis("KESTRINE_TUNNEL_DATA_INTERVAL_MS", settings.dataInterval);
    readMillis("KESTRINE_TUNNEL_SETUP_DELAY_MS", settings.simulatedSetup);
    readMillis("KESTRINE_TUNNEL_GRACE_MS", settings.terminateGrace);
    readMillis("KESTRINE_TUNNEL_WG_START_TIMEOUT_MS", settings.wireGuardStartTimeout);
    readMillis("KESTRINE_TUNNEL_OPENVPN_READY_TIMEOUT_MS", settings.openVpnReadyTimeout);
#endif
    return settings;
}

} // namespace kestrine::helper
