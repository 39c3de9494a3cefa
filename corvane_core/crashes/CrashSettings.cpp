/*
 * Turns a map of crash reporting settings into a CrashSettings value or throws an ArgumentError at
 * the first problem, so a caller never receives half-checked settings. parseCrashSettings starts
 * from the struct's defaults, refuses unknown keys, then takes the known settings one after
 * another, each overwriting its default only when a value is given. The nested ingest and symbols
 * maps have their own checkers, and the symbols checker hands its URL to validateSymbolsUrl, which
 * can also be called alone. Every refusal goes through one throwing helper, and no state is kept
 * between calls.
 */
#include "corvane_core/crashes/CrashSettings.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/TextTrim.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>

namespace cv {

namespace {

constexpr std::string_view kCrashSettingsPrefix = "corvane.crashes";

// The closed list of top-level keys. A new setting needs an entry here, a block in
// parseCrashSettings that reads it, and a mention in the unknown-key message, which spells the
// names out by hand. With only the entry, the key would be accepted and ignored.
constexpr std::array<std::string_view, 9> kSettingNames { "enabled", "disabledIn", "sink", "nonFatalSampleRate",
    "breadcrumbs", "fullReportsPerRelease", "identity", "ingest", "symbols" };

std::string nameOf(std::string_view key) { return std::string(kCrashSettingsPrefix) + "." + std::string(key); }

// Must never return: callers dereference an optional or use a pointer right after the check that
// calls this, with no else branch.
[[noreturn]] void fail(const std::string& name, const std::string& message, const Value& value)
{
    throw ArgumentError(message, name, dumpValue(value));
}

// A null value counts as absent.
std::string lowered(std::string text)
{
    // The unsigned char parameter matters: passing a negative char to tolower is undefined
    // behaviour, and bytes of non-ASCII text can be negative.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A whole number (1.0 is not one) not below the minimum, else none.
std::optional<std::int64_t> wholeAtLeast(const Value& value, std::int64_t minimum)
{
    // Unsigned numbers are handled first so that values above INT64_MAX are capped. Converted
    // directly, 18446744073709551615 would become -1 and be refused as too small instead of
    // counting as very large.
    if (value.is_number_unsigned()) {
        auto unsignedNumber = value.get<std::uint64_t>();
        auto number = unsignedNumber > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(unsignedNumber);
        return number < minimum ? std::nullopt : std::optional<std::int64_t>(number);
    }
    if (!value.is_number_integer())
        return std::nullopt;
    auto number = value.get<std::int64_t>();
    if (number < minimum)
        return std::nullopt;
    return number;
}

// Caps only the upper end, so 3000000000 becomes 2147483647. The lower end needs no cap because
// callers have already required at least 0 or 1.
int clampedInt(std::int64_t number) { return static_cast<int>(std::min<std::int64_t>(number, INT_MAX)); }

void checkIngest(const Value& ingest)
{
    const std::string name = nameOf("ingest");
    if (!ingest.is_object())
        fail(name, "must be a map of what the backend accepts: perInstallPerHour, perSourcePerHour, maxBytes", ingest);
    for (auto it = ingest.begin(); it != ingest.end(); ++it) {
        if (it.key() != "perInstallPerHour" && it.key() != "perSourcePerHour" && it.key() != "maxBytes")
            fail(name + "." + it.key(),
                "is not an ingest setting; the settings are perInstallPerHour, perSourcePerHour and maxBytes", it.value());
    }
    // Stands in when perInstallPerHour is not given, so the comparison below still has a limit.
    // {perSourcePerHour: 20} alone fails against 30, while adding perInstallPerHour: 10 makes it
    // pass.
    std::int64_t perInstall = 30;
    if (const Value* value = findNonNullMember(ingest, "perInstallPerHour")) {
        auto number = wholeAtLeast(*value, 1);
        if (!number)
            fail(name + ".perInstallPerHour", "must be a whole number of reports, 1 or more", *value);
        perInstall = *number;
    }
    if (const Value* value = findNonNullMember(ingest, "perSourcePerHour")) {
        auto number = wholeAtLeast(*value, 1);
        if (!number)
            fail(name + ".perSourcePerHour", "must be a whole number of reports, 1 or more", *value);
        // Equal limits pass. This relies on perInstallPerHour having been read first.
        if (*number < perInstall)
            fail(name + ".perSourcePerHour",
                "must be at least perInstallPerHour (" + std::to_string(perInstall)
                    + "): below it one install behind an address could never store its own budget",
                *value);
    }
    if (const Value* value = findNonNullMember(ingest, "maxBytes"); value && !wholeAtLeast(*value, 1024))
        fail(name + ".maxBytes", "must be a whole number of bytes, 1024 or more", *value);
}

// Answers the validated URL, or none when the map gives no url. The upload flag only decides
// whether a missing url is an error: {} and {upload: false} both answer none.
std::optional<std::string> checkSymbols(const Value& symbols)
{
    const std::string name = nameOf("symbols");
    if (!symbols.is_object())
        fail(name, "must be a map: symbols: {url: " + std::string(kExampleBackendOrigin) + ", upload: true}", symbols);
    for (auto it = symbols.begin(); it != symbols.end(); ++it) {
        if (it.key() != "url" && it.key() != "upload")
            fail(name + "." + it.key(), "is not a symbols setting; the settings are url and upload", it.value());
    }
    std::optional<std::string> url;
    if (const Value* value = findNonNullMember(symbols, "url"))
        url = validateSymbolsUrl(*value);
    bool upload = false;
    if (const Value* value = findNonNullMember(symbols, "upload")) {
        if (!value->is_boolean())
            fail(name + ".upload", "must be true or false", *value);
        upload = value->get<bool>();
    }
    if (upload && !url)
        fail(name + ".url", "is required with upload: true -- the build has nowhere to send the symbols", Value(nullptr));
    return url;
}

} // namespace

std::string validateSymbolsUrl(const Value& value)
{
    const std::string name = nameOf("symbols.url");
    // A value that is not a string becomes empty text, so one check refuses wrong types and blank
    // strings alike.
    std::string text = value.is_string() ? trimmedAscii(value.get<std::string>()) : std::string();
    if (text.empty())
        fail(name, "must be the backend's origin, such as " + std::string(kExampleBackendOrigin), value);
    // The parsed URI is released on every way out, including the throws below. A failed parse
    // gives null, for which unique_ptr does not call the deleter.
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
    // The host pointer belongs to the parsed URI and is valid only while that lives. Text that
    // parses without a host, such as mailto:someone, is refused by the next check.
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (!uri || !host || !*host)
        fail(name, "must be an absolute URL such as " + std::string(kExampleBackendOrigin), value);
    std::string scheme = lowered(g_uri_get_scheme(uri.get()));
    std::string hostName = lowered(host);
    bool loopback = hostName == "localhost" || hostName == "127.0.0.1" || hostName == "[::1]" || hostName == "::1";
    if (scheme != "https" && !(scheme == "http" && loopback))
        fail(name, "must be https (or http to this machine): the upload carries a token", value);
    // The text is returned as written apart from the trimming, not rebuilt from the parsed parts,
    // so its letter case, path and any trailing slash stay.
    return text;
}

CrashSettings parseCrashSettings(const Value& map)
{
    CrashSettings settings;
    if (map.is_null())
        return settings;
    if (!map.is_object())
        fail(std::string(kCrashSettingsPrefix), "must be a map of crash reporting settings", map);

    // Runs before any value is read, so a misspelt key such as "breadcrums" is an error rather
    // than a silently kept default.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (std::find(kSettingNames.begin(), kSettingNames.end(), it.key()) == kSettingNames.end())
            fail(nameOf(it.key()),
                "is not a crash reporting setting; the settings are enabled, disabledIn, sink, nonFatalSampleRate, "
                "breadcrumbs, fullReportsPerRelease, identity, ingest, symbols",
                it.value());
    }

    bool enabled = true;
    if (const Value* value = findNonNullMember(map, "enabled")) {
        if (!value->is_boolean())
            fail(nameOf("enabled"), "must be true or false", *value);
        enabled = value->get<bool>();
    }

    if (const Value* value = findNonNullMember(map, "disabledIn")) {
        if (!value->is_array())
            fail(nameOf("disabledIn"), "must be a list of build modes: debug, profile, release", *value);
        // An empty list disables nothing, and a repeated mode collapses in the set. One bad
        // element refuses the whole list.
        for (const auto& element : *value) {
            auto mode = element.is_string() ? kCrashBuildModeNames.parse(element.get<std::string>()) : std::nullopt;
            if (!mode)
                fail(nameOf("disabledIn"), "names a build mode that does not exist; the modes are debug, profile and release",
                    element);
            settings.disabledModes.insert(*mode);
        }
    }
    // Comes after disabledIn so that enabled: false wins over a shorter list: with disabledIn:
    // [debug] the result is still all three modes. The reverse does not hold, as enabled: true
    // leaves the listed modes disabled.
    if (!enabled)
        settings.disabledModes = { CVCrashBuildMode::debug, CVCrashBuildMode::profile, CVCrashBuildMode::release };

    if (const Value* value = findNonNullMember(map, "sink")) {
        auto sink = value->is_string() ? kCrashSinkChoiceNames.parse(value->get<std::string>()) : std::nullopt;
        if (!sink) {
            // Built from the enum table, so the message follows the table when a sink is added.
            std::string names;
            for (auto choice : kCrashSinkChoiceNames.values())
                names += (names.empty() ? "" : ", ") + std::string(kCrashSinkChoiceNames.name(choice));
            fail(nameOf("sink"), "is not a crash sink this build has; the sinks are " + names, *value);
        }
        settings.sink = *sink;
    }

    if (const Value* value = findNonNullMember(map, "nonFatalSampleRate")) {
        // The -1 only avoids converting a value that is not a number. Both ends are allowed: 0 and
        // 1 pass, 1.5 is refused.
        double rate = value->is_number() ? value->get<double>() : -1;
        if (!value->is_number() || rate < 0 || rate > 1)
            fail(nameOf("nonFatalSampleRate"), "must be a number from 0 to 1 -- 0.25 keeps a quarter", *value);
        settings.nonFatalSampleRate = rate;
    }

    if (const Value* value = findNonNullMember(map, "breadcrumbs")) {
        auto number = wholeAtLeast(*value, 0);
        if (!number)
            fail(nameOf("breadcrumbs"), "must be a whole number of breadcrumbs, 0 or more", *value);
        settings.breadcrumbs = clampedInt(*number);
    }

    if (const Value* value = findNonNullMember(map, "fullReportsPerRelease")) {
        auto number = wholeAtLeast(*value, 1);
        if (!number)
            fail(nameOf("fullReportsPerRelease"), "must be a whole number, 1 or more", *value);
        settings.fullReportsPerRelease = clampedInt(*number);
    }

    if (const Value* value = findNonNullMember(map, "identity")) {
        if (!value->is_object())
            fail(nameOf("identity"), "must be a map naming the consent category: identity: {consent: <category>}", *value);
        for (auto it = value->begin(); it != value->end(); ++it) {
            if (it.key() != "consent")
                fail(nameOf("identity." + it.key()), "is not an identity setting; the one setting is consent", it.value());
        }
        // Once identity is given, consent is required: a missing, non-string or blank category
        // ends as empty text and is refused, so identity: {} is an error.
        const Value* consent = findNonNullMember(*value, "consent");
        std::string category = consent && consent->is_string() ? trimmedAscii(consent->get<std::string>()) : std::string();
        if (category.empty())
            fail(nameOf("identity.consent"), "must name the consent category a report may carry a user id under",
                consent ? *consent : Value(nullptr));
        settings.identity = CVConsentCategory(category);
    }

    if (const Value* value = findNonNullMember(map, "ingest"))
        checkIngest(*value);

    // A symbols map without a url leaves symbolsUrl unset, the same as no symbols map.
    if (const Value* value = findNonNullMember(map, "symbols"))
        settings.symbolsUrl = checkSymbols(*value);

    return settings;
}

} // namespace cv
