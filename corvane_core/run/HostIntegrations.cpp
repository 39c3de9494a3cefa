/*
 * Keeps a process-wide list of host integrations and checks their settings at start-up.
 * runBindingsPhase validates the telegram settings first, then registers the two fixed
 * integrations and parses the file-storage settings. Validation only throws or returns, so the
 * settings themselves are not stored.
 */
#include "corvane_core/run/HostIntegrations.h"

#include "corvane_core/run/Run-private.h"
#include "corvane_core/storage/FileStorageSettings.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Regex.h"

#include <algorithm>

namespace cv {

namespace {

std::vector<CVHostIntegration>& registry()
{
    static std::vector<CVHostIntegration> integrations;
    return integrations;
}

// A missing text counts as empty; a value of another type is none.
std::optional<std::string> textOrEmpty(const Value* value)
{
    if (!value)
        return std::string();
    // No value marks a wrong type, which the caller must tell apart from the empty text of a
    // missing member.
    if (!value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

} // namespace

void resetHostIntegrationsForTesting() { registry().clear(); }

void registerHostIntegration(CVHostIntegration integration)
{
    auto& integrations = registry();
    auto it = std::find_if(integrations.begin(), integrations.end(), [&](auto& known) { return known.kind == integration.kind; });
    if (it != integrations.end())
        *it = std::move(integration);
    else
        integrations.push_back(std::move(integration));
}

// Refers to the live list: later registrations show through it and can invalidate iterators held
// by a caller.
const std::vector<CVHostIntegration>& hostIntegrations() { return registry(); }

void validateTelegramSettings(const Value& settings)
{
    if (!settings.is_object())
        throw FormatError("Invalid telegram configuration");
    // Unknown keys are refused rather than ignored, so a bot token placed here by mistake stops
    // the boot.
    for (auto& [key, _] : settings.items())
        if (key != "botUsername" && key != "shortName" && key != "requiredPermissions")
            throw FormatError("telegram accepts only botUsername, shortName and requiredPermissions; keep bot tokens on the server");

    auto botUsername = textOrEmpty(findMember(settings, "botUsername"));
    auto shortName = textOrEmpty(findMember(settings, "shortName"));
    const Value* permissions = findMember(settings, "requiredPermissions");
    // A missing list is valid, and so is an empty one; one wrong item makes the whole list
    // invalid.
    bool permissionsValid = !permissions || permissions->is_array();
    if (permissionsValid && permissions)
        for (auto& item : *permissions)
            if (!item.is_string() || (item.get<std::string>() != "contact" && item.get<std::string>() != "write"))
                permissionsValid = false;
    if (!botUsername || !shortName || !permissionsValid)
        throw FormatError("Invalid telegram configuration");

    static const Regex botUsernamePattern("[A-Za-z0-9_]{5,32}");
    static const Regex shortNamePattern("[A-Za-z0-9_]{3,30}");
    // Empty names skip the patterns because both are optional. "abc" is too short for a bot
    // username, which needs five characters, but passes as a short name.
    if ((!botUsername->empty() && !botUsernamePattern.fullMatch(*botUsername))
        || (!shortName->empty() && !shortNamePattern.fullMatch(*shortName)))
        throw FormatError("Invalid Telegram bot username or short name");
}

void runBindingsPhase(const Value& hostIntegrationSettings, const Value& fileStorageSettings)
{
    if (hostIntegrationSettings.is_object())
        if (const Value* telegram = findMember(hostIntegrationSettings, "telegram"))
            validateTelegramSettings(*telegram);
    // Comes after the check, so bad telegram settings leave both integrations unregistered.
    registerHostIntegration({ kTelegramIntegration });
    registerHostIntegration({ kBrowserExtensionIntegration });
    // Nothing else reads the record; its problems stay in it.
    (void)parseFileStorageSettings(fileStorageSettings);
}

} // namespace cv
