#pragma once
// The user's preferences: an app-wide record stored as "preferences.json".

#include "app/model/AppEnums.h"
#include "app/model/AppGlobals.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// The fields to replace in AppPreferences::copyWith; an unset field keeps its value.
struct AppPreferencesChange {
    std::optional<ProfilesLayout> layout {};
    std::optional<bool> pinsActiveProfile {};
    std::optional<bool> keepsInMenu {};
    std::optional<bool> launchesOnLogin {};
    std::optional<bool> dnsFallsBack {};
    std::optional<SystemAppearance> appearance {};
    std::optional<bool> logsPrivateData {};
    std::optional<bool> extensiveLogging {};
};

struct AppPreferences {
    static constexpr std::string_view kRecordName = "AppPreferences";

    ProfilesLayout layout = ProfilesLayout::list;
    bool pinsActiveProfile = true;
    bool keepsInMenu = true;
    bool launchesOnLogin = false;
    bool dnsFallsBack = true;
    SystemAppearance appearance = SystemAppearance::system;
    bool logsPrivateData = false;
    bool extensiveLogging = false;

    // Reads each field on its own: "layout" is grid only for the text "grid"; "appearance" is
    // looked up by value name (anything else is system); a boolean that is missing or null takes
    // its default, and one of another JSON type takes its default too and its key is added to
    // rejectedKeys. A value that is not a map gives the defaults, with no key rejected.
    static AppPreferences fromJson(const cv::Value& map, std::vector<std::string>* rejectedKeys = nullptr);
    // The eight keys in field order; layout and appearance as their value names.
    cv::Value toJson() const;
    AppPreferences copyWith(const AppPreferencesChange& change) const;

    bool operator==(const AppPreferences&) const = default;
};

// The contents of a "preferences.json".
struct PreferencesFile {
    AppPreferences preferences;
    // Keys whose values had the wrong type and took their defaults.
    std::vector<std::string> rejectedKeys;
};

// Decodes the file's bytes: malformed UTF-8, text that is not JSON or JSON that is not a map is a
// cv::FormatError; otherwise AppPreferences::fromJson.
PreferencesFile parsePreferencesFile(const cv::Bytes& bytes);

// "Extensive logging": the root logger's threshold is debug while it is on, else the level the
// logging settings configured. Only the threshold moves; the sinks stay.
void applyLoggingPreferences(const AppPreferences& preferences);

// Applies the change to the registered preferences, registers the result (watchers rebuild at
// once; a change of extensiveLogging reaches the logger), then writes "preferences.json". A
// failing write reaches the caller; the new preferences stay registered.
cv::Task<void> updatePreferences(std::function<AppPreferences(const AppPreferences&)> change);

} // namespace kestrine
