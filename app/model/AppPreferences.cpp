/*
 * Turns stored JSON into AppPreferences and back, and carries out changes to the registered
 * record. Reading runs from bytes through the UTF-8 check and the JSON parser to fromJson, which
 * falls back field by field instead of failing. updatePreferences goes the other way: it registers
 * the new record, adjusts the logger if needed, then encodes and writes. The key texts in fromJson
 * and toJson must agree, since a key that is not found silently gives the default.
 */
#include "app/model/AppPreferences.h"

#include "app/model/DocumentStore.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/logging/LogSinkSetup.h"
#include "corvane_core/support/Errors.h"

namespace kestrine {

namespace {

// Leaves the field untouched unless the value is a boolean, so the default is whatever the member
// initializer set. The list of rejected keys may be null, in which case a wrong type goes
// unreported.
void readFlag(const cv::Value& map, const char* key, bool& field, std::vector<std::string>* rejected)
{
    auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return;
    if (it->is_boolean()) {
        field = it->get<bool>();
        return;
    }
    if (rejected)
        rejected->push_back(key);
}

bool isValidUtf8(std::string_view text)
{
    // Sanitizing replaces malformed sequences, so text that comes back unchanged was valid.
    return cv::sanitizeUtf8(text) == text;
}

} // namespace

AppPreferences AppPreferences::fromJson(const cv::Value& map, std::vector<std::string>* rejectedKeys)
{
    AppPreferences preferences;
    if (!map.is_object())
        return preferences;
    auto layout = map.find("layout");
    if (layout != map.end() && layout->is_string() && layout->get<std::string>() == "grid")
        preferences.layout = ProfilesLayout::grid;
    readFlag(map, "pinsActiveProfile", preferences.pinsActiveProfile, rejectedKeys);
    readFlag(map, "keepsInMenu", preferences.keepsInMenu, rejectedKeys);
    readFlag(map, "launchesOnLogin", preferences.launchesOnLogin, rejectedKeys);
    readFlag(map, "dnsFallsBack", preferences.dnsFallsBack, rejectedKeys);
    auto appearance = map.find("appearance");
    if (appearance != map.end() && appearance->is_string())
        preferences.appearance = kSystemAppearanceNames.parseOr(appearance->get<std::string>(), SystemAppearance::system);
    readFlag(map, "logsPrivateData", preferences.logsPrivateData, rejectedKeys);
    readFlag(map, "extensiveLogging", preferences.extensiveLogging, rejectedKeys);
    return preferences;
}

cv::Value AppPreferences::toJson() const
{
    cv::Value map = cv::Value::object();
    map["layout"] = enumName(layout);
    map["pinsActiveProfile"] = pinsActiveProfile;
    map["keepsInMenu"] = keepsInMenu;
    map["launchesOnLogin"] = launchesOnLogin;
    map["dnsFallsBack"] = dnsFallsBack;
    map["appearance"] = enumName(appearance);
    map["logsPrivateData"] = logsPrivateData;
    map["extensiveLogging"] = extensiveLogging;
    return map;
}

AppPreferences AppPreferences::copyWith(const AppPreferencesChange& change) const
{
    AppPreferences copy = *this;
    // value_or tests whether the field is set, not whether it is true: a change holding false for
    // pinsActiveProfile turns it off, while an unset one keeps the current value.
    copy.layout = change.layout.value_or(layout);
    copy.pinsActiveProfile = change.pinsActiveProfile.value_or(pinsActiveProfile);
    copy.keepsInMenu = change.keepsInMenu.value_or(keepsInMenu);
    copy.launchesOnLogin = change.launchesOnLogin.value_or(launchesOnLogin);
    copy.dnsFallsBack = change.dnsFallsBack.value_or(dnsFallsBack);
    copy.appearance = change.appearance.value_or(appearance);
    copy.logsPrivateData = change.logsPrivateData.value_or(logsPrivateData);
    copy.extensiveLogging = change.extensiveLogging.value_or(extensiveLogging);
    return copy;
}

PreferencesFile parsePreferencesFile(const cv::Bytes& bytes)
{
    std::string text = bytesText(bytes);
    // Checked ahead of parsing, so that a bad encoding gets its own message.
    if (!isValidUtf8(text))
        throw cv::FormatError("The preferences are not valid UTF-8");
    cv::Value map = cv::parseValue(text);
    if (!map.is_object())
        throw cv::FormatError("The preferences are a " + cv::valueTypeName(map) + ", not a Map");
    PreferencesFile file;
    file.preferences = AppPreferences::fromJson(map, &file.rejectedKeys);
    return file;
}

void applyLoggingPreferences(const AppPreferences& preferences)
{
    // Switching off asks for the configured level instead of restoring a remembered threshold, so
    // repeated calls give the same result.
    cv::rootLogger().setThreshold(preferences.extensiveLogging ? cv::CVLogLevel::debug : cv::configuredLogLevel());
}

cv::Task<void> updatePreferences(std::function<AppPreferences(const AppPreferences&)> change)
{
    // Holding the old record keeps it alive after its replacement is registered, which the
    // comparison below needs. Nothing is awaited between reading and registering.
    auto current = globalInstanceOf<AppPreferences>();
    auto next = globalInstanceOf<AppPreferences>(change(*current));
    if (next->extensiveLogging != current->extensiveLogging)
        applyLoggingPreferences(*next);
    auto store = documentStore();
    // The bytes come from next, not from the registry, so this call writes its own result even if
    // another update registers a newer record meanwhile.
    auto written = store->write(std::string(kPreferencesKey), textBytes(cv::dumpValue(next->toJson())));
    co_await written;
}

} // namespace kestrine
