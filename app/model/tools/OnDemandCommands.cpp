// kestrine-model on-demand eval, load-state: the on-demand rules on a given network, and what the
// app's start-up loads from its data directory.

#include "app/model/tools/ModelCli.h"

#include "app/model/AppLog.h"
#include "app/model/AppPreferences.h"
#include "app/model/AppStateLoading.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/OnDemandRules.h"
#include "app/model/ProfilesState.h"
#include "app/model/RuleGroups.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <cstdio>

namespace kestrine::cli {

namespace {

// "wifi:Home", "wifi" (no known SSID), "mobile", "ethernet", "other" or "offline".
CurrentNetwork parseNetworkArgument(const std::string& text)
{
    // Without a colon, find gives npos and substr takes the whole text, so "wifi" and "wifi:Home"
    // both yield the kind "wifi". Only the first colon splits: "wifi:a:b" has the SSID "a:b".
    auto colon = text.find(':');
    std::string kindText = text.substr(0, colon);
    auto kind = parseEnum<NetworkKind>(kindText);
    if (!kind)
        throw cv::ArgumentError("Not a network (wifi[:SSID], mobile, ethernet, other, offline)", "network", text);
    CurrentNetwork network { *kind, std::nullopt };
    // The test is for the colon and not for text after it, so "mobile:" is refused too. Plain
    // "wifi" leaves the SSID unset, whereas "wifi:" sets it to an empty string.
    if (colon != std::string::npos) {
        if (*kind != NetworkKind::wifi)
            throw cv::ArgumentError("Only wifi has an SSID", "network", text);
        network.ssid = text.substr(colon + 1);
    }
    return network;
}

// Works from the file and the network argument alone, without registering or loading the app's
// state. A wrong argument count throws, so it ends with exit 1 through main and not with the 2
// that usageError gives.
int runEval(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2)
        throw cv::ArgumentError("Expected MODULE.json and a network", "arguments");
    cv::Value document = cv::parseValue(readTextFile(arguments[0]));
    // A module entry {"type", "value"} or the value itself.
    if (document.is_object() && document.contains("type") && document.contains("value"))
        document = document["value"];
    CurrentNetwork network = parseNetworkArgument(arguments[1]);
    std::printf("%s\n", enumText(evaluateOnDemand(document, network)).c_str());
    return 0;
}

// Runs the loading steps and then prints the resulting global state in a fixed order: preferences,
// profiles, rule groups, the on-demand state and the log.
int runLoadState(const std::vector<std::string>& arguments)
{
    if (!arguments.empty())
        throw cv::ArgumentError("Expected no arguments", "arguments");
    // The console callback is replaced with an empty one before anything loads, so it adds no log
    // lines to the report. The entries are printed from AppLog at the end instead.
    setAppLogConsole([](const std::string&) { });
    // Registration comes before loading, and waitFor returns only once the load has finished, so
    // the globalInstanceOf calls below read the loaded state.
    registerAppState();
    waitFor(loadStoredAppState());

    std::printf("preferences %s\n", cv::dumpValue(globalInstanceOf<AppPreferences>()->toJson()).c_str());
    auto profiles = globalInstanceOf<ProfilesState>();
    std::printf("profiles %zu\n", profiles->profiles.size());
    // The profile name goes through escapeConsoleText before printing, as do group names and log
    // messages; ids are printed as they stand.
    for (const auto& profile : profiles->profiles)
        std::printf("  %s %s\n", profile.id().c_str(), escapeConsoleText(profile.name()).c_str());
    auto groups = globalInstanceOf<RuleGroupsState>();
    std::printf("rule groups %zu\n", groups->groups.size());
    for (const auto& group : groups->groups)
        std::printf("  %s %s\n", group.id.c_str(), escapeConsoleText(group.name).c_str());
    std::printf("%s\n", escapeConsoleText(onDemandState().text()).c_str());
    // Read last, so the list also holds entries added while the sections above were being put
    // together.
    for (const auto& entry : globalInstanceOf<AppLog>()->entries)
        std::printf("log %s %s\n", entry.level.c_str(), escapeConsoleText(entry.message).c_str());
    return 0;
}

const RegisterCommand onDemandEval { { "on-demand eval", "MODULE.json NETWORK",
    "the decision of an on-demand module (or its value) on wifi:SSID, wifi, mobile, ethernet, other or offline",
    runEval } };
const RegisterCommand loadState { { "load-state", "",
    "the records and app-log lines the start-up loads from $XDG_DATA_HOME/kestrine", runLoadState } };

} // namespace

} // namespace kestrine::cli
