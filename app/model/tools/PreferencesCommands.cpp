// kestrine-model preferences …: "preferences.json" in the app's data directory.

#include "app/model/tools/ModelCli.h"

#include "app/model/AppPreferences.h"
#include "app/model/DocumentStore.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/support/Errors.h"

#include <cstdio>

namespace kestrine::cli {

namespace {

// Shows the stored preferences or changes one of them. Both handlers load through readPreferences,
// a coroutine that waitFor drives on the main loop. Setting first turns KEY and VALUE into a
// change with a single field, so a bad key or value is refused before the store is touched; then
// the loaded preferences become the global instance and updatePreferences applies the change.
cv::Task<AppPreferences> readPreferences()
{
    auto store = documentStore();
    std::string key(kPreferencesKey);
    // The store handle, the key and the named tasks are locals of the coroutine, so they stay
    // alive in its frame while it is suspended at a co_await.
    auto existing = store->exists(key);
    bool exists = co_await existing;
    // A document that does not exist is no error: the result is a default-constructed
    // AppPreferences.
    if (!exists)
        co_return AppPreferences {};
    auto reading = store->read(key);
    cv::Bytes bytes = co_await reading;
    PreferencesFile file = parsePreferencesFile(bytes);
    // The warnings go to stderr, which keeps stdout a single JSON value for scripts.
    for (const auto& rejected : file.rejectedKeys)
        std::fprintf(stderr, "kestrine-model: warning: \"%s\" has the wrong type; its default is used\n", rejected.c_str());
    co_return file.preferences;
}

// Accepts exactly "true" and "false", so "True" or "1" throws. The key serves only to name the
// argument in the error.
bool parseFlag(const std::string& key, const std::string& text)
{
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    throw cv::ArgumentError("Not true or false", key, text);
}

AppPreferencesChange changeOf(const std::string& key, const std::string& text)
{
    // One branch sets one field, and the others keep their initial state. An unknown key throws at
    // the end, so an unfilled change is never returned.
    AppPreferencesChange change;
    if (key == "layout") {
        change.layout = parseEnum<ProfilesLayout>(text);
        // A failed parse leaves the field empty, which would look like no change requested; the
        // check turns that into an error.
        if (!change.layout)
            throw cv::ArgumentError("Not a layout (list, grid)", key, text);
    } else if (key == "appearance") {
        change.appearance = parseEnum<SystemAppearance>(text);
        if (!change.appearance)
            throw cv::ArgumentError("Not an appearance (system, light, dark)", key, text);
    } else if (key == "pinsActiveProfile") {
        change.pinsActiveProfile = parseFlag(key, text);
    } else if (key == "keepsInMenu") {
        change.keepsInMenu = parseFlag(key, text);
    } else if (key == "launchesOnLogin") {
        change.launchesOnLogin = parseFlag(key, text);
    } else if (key == "dnsFallsBack") {
        change.dnsFallsBack = parseFlag(key, text);
    } else if (key == "logsPrivateData") {
        change.logsPrivateData = parseFlag(key, text);
    } else if (key == "extensiveLogging") {
        change.extensiveLogging = parseFlag(key, text);
    } else {
        throw cv::ArgumentError("Not a preference", "key", key);
    }
    return change;
}

int preferencesShow(const std::vector<std::string>& arguments)
{
    if (!arguments.empty()) {
        std::fprintf(stderr, "usage: kestrine-model preferences show\n");
        return 2;
    }
    AppPreferences preferences = waitFor(readPreferences());
    std::printf("%s\n", cv::dumpValue(preferences.toJson()).c_str());
    return 0;
}

int preferencesSet(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: kestrine-model preferences set KEY VALUE\n");
        return 2;
    }
    AppPreferencesChange change = changeOf(arguments[0], arguments[1]);
    // Installing the stored values has to come before the update, so that the change builds on
    // what the file holds.
    globalInstanceOf(waitFor(readPreferences()));
    // The lambda captures the change by value, so it does not depend on this function's local
    // while the task runs.
    waitFor(updatePreferences([change](const AppPreferences& current) { return current.copyWith(change); }));
    // Prints the global instance after the update has finished, so the output shows the resulting
    // preferences and not just the requested value.
    std::printf("%s\n", cv::dumpValue(globalInstanceOf<AppPreferences>()->toJson()).c_str());
    return 0;
}

const RegisterCommand showCommand { { "preferences show", "",
    "Prints the stored preferences (defaults for what is missing or unreadable).", preferencesShow } };
const RegisterCommand setCommand { { "preferences set", "KEY VALUE",
    "Changes one preference and writes preferences.json.", preferencesSet } };

} // namespace

} // namespace kestrine::cli
