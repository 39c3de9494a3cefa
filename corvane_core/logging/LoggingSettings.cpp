/*
 * Checks a settings map and turns it into a LoggingSettings value. The parser first rejects
 * unknown keys of a map, then passes its members one at a time to small checkers that return the
 * default when the member is absent. Any problem ends in one throwing helper, so the first error
 * stops the parse and no half-filled settings reach the caller.
 */
#include "corvane_core/logging/LoggingSettings.h"

#include "corvane_core/support/Errors.h"

namespace cv {

namespace {

std::string joined(const std::vector<std::string_view>& names)
{
    std::string out;
    for (auto name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

// Never returns, which is why the checkers can end in a call to it without a return value.
[[noreturn]] void fail(std::string_view name, const std::string& message, const Value& value)
{
    throw ArgumentError(message, std::string(name), dumpValue(value));
}

std::string child(std::string_view name, std::string_view key) { return std::string(name) + "." + std::string(key); }

CVLogLevel levelOf(const std::string& name) { return kLogLevelNames.parseOr(name, CVLogLevel::info); }

} // namespace

// Checks the keys and leaves their values alone. An unknown key "size" under
// "corvane.logging.file" is reported as "corvane.logging.file.size", together with the list of
// allowed keys.
void settingsMap(const Value& value, std::string_view name, const std::vector<std::string_view>& allowed)
{
    if (!value.is_object())
        fail(name, "must be a map of settings", value);
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool known = false;
        for (auto key : allowed)
            known = known || it.key() == key;
        if (!known)
            fail(child(name, it.key()), "is not a setting here; the settings are " + joined(allowed), it.value());
    }
}

std::string settingChoice(const Value* value, std::string_view name, const std::vector<std::string_view>& allowed,
    std::string_view fallback)
{
    if (!value)
        return std::string(fallback);
    // The match is exact, so "Warn" does not pass for "warn". A string without a match and a value
    // of another type both reach the same failure below.
    if (value->is_string()) {
        for (auto choice : allowed)
            if (value->get_ref<const std::string&>() == choice)
                return std::string(choice);
    }
    fail(name, "must be one of " + joined(allowed), *value);
}

bool settingBool(const Value* value, std::string_view name, bool fallback)
{
    if (!value)
        return fallback;
    // No conversion takes place: the text "true" and the number 1 are both refused.
    if (!value->is_boolean())
        fail(name, "must be true or false", *value);
    return value->get<bool>();
}

std::int64_t settingWholeNumber(const Value* value, std::string_view name, std::int64_t fallback, std::int64_t minimum,
    std::optional<std::int64_t> maximum)
{
    if (!value)
        return fallback;
    bool ok = false;
    std::int64_t number = 0;
    // The JSON library also reports unsigned numbers as integers, so the unsigned case has to be
    // tested first. Fractional types match neither branch, so 2.0 is refused.
    if (value->is_number_unsigned()) {
        auto raw = value->get<std::uint64_t>();
        // A value such as 9223372036854775808 does not fit the signed type. The flag rejects it,
        // whatever the conversion on the next line yields.
        ok = raw <= static_cast<std::uint64_t>(INT64_MAX);
        number = static_cast<std::int64_t>(raw);
    } else if (value->is_number_integer()) {
        ok = true;
        number = value->get<std::int64_t>();
    }
    // Both bounds are inclusive; without a maximum only the lower one applies.
    ok = ok && number >= minimum && (!maximum || number <= *maximum);
    if (!ok) {
        if (maximum)
            fail(name, "must be a whole number from " + std::to_string(minimum) + " to " + std::to_string(*maximum), *value);
        fail(name, "must be a whole number, " + std::to_string(minimum) + " or more", *value);
    }
    return number;
}

LoggingSettings parseLoggingSettings(const Value& value)
{
    constexpr std::string_view root = "corvane.logging";
    static const std::vector<std::string_view> levels { "trace", "debug", "info", "warn", "error", "fatal" };
    static const std::vector<std::string_view> shipLevels { "warn", "error", "fatal" };

    // Keys are checked before values, so {"level": 3, "colour": 1} reports "colour" and not the
    // bad level.
    settingsMap(value, root, { "level", "native", "file", "ship" });
    LoggingSettings settings;
    settings.level = levelOf(settingChoice(findNonNullMember(value, "level"), child(root, "level"), levels, "info"));
    settings.native = settingBool(findNonNullMember(value, "native"), child(root, "native"), true);

    std::string fileName = child(root, "file");
    const Value* file = findNonNullMember(value, "file");
    // The file setting is either a switch or a map. A map leaves fileEnabled at its default of
    // true; an absent or null value keeps the defaults of the whole group.
    if (file && file->is_boolean()) {
        settings.fileEnabled = file->get<bool>();
    } else if (file) {
        settingsMap(*file, fileName, { "maxBytes", "files", "retentionDays" });
        // The fallbacks here repeat the member defaults in LoggingSettings. Keep the two equal, or
        // an empty map would mean something other than an absent one.
        settings.maxBytes = settingWholeNumber(findNonNullMember(*file, "maxBytes"), child(fileName, "maxBytes"), 1048576, 4096);
        settings.files = static_cast<int>(settingWholeNumber(findNonNullMember(*file, "files"), child(fileName, "files"), 2, 1, 16));
        auto days = settingWholeNumber(findNonNullMember(*file, "retentionDays"), child(fileName, "retentionDays"), 7, 1);
        // A retention beyond a few thousand years keeps everything anyway; the cap keeps hours in range.
        settings.retention = std::chrono::hours(std::min<std::int64_t>(days, 1'000'000) * 24);
    }

    std::string shipName = child(root, "ship");
    if (const Value* ship = findNonNullMember(value, "ship")) {
        settingsMap(*ship, shipName, { "enabled", "level", "batch", "perInstallPerHour", "maxBytes" });
        // Giving a map does not switch shipping on: {"batch": 100} is validated and stored, but
        // shipEnabled stays false.
        settings.shipEnabled = settingBool(findNonNullMember(*ship, "enabled"), child(shipName, "enabled"), false);
        settings.shipLevel = levelOf(settingChoice(findNonNullMember(*ship, "level"), child(shipName, "level"), shipLevels, "warn"));
        // The range check runs before the narrowing, so the value, at most 500, fits an int.
        settings.batch = static_cast<int>(settingWholeNumber(findNonNullMember(*ship, "batch"), child(shipName, "batch"), 50, 1, 500));
        settings.shipPerInstallPerHour
            = settingWholeNumber(findNonNullMember(*ship, "perInstallPerHour"), child(shipName, "perInstallPerHour"), 600, 1);
        settings.shipMaxBytes = settingWholeNumber(findNonNullMember(*ship, "maxBytes"), child(shipName, "maxBytes"), 262144, 4096);
    }
    return settings;
}

} // namespace cv
