#pragma once
// Host integrations (records only here) and the settings checks of the bindings phase.

#include "corvane_core/support/Value.h"

#include <string>
#include <vector>

namespace cv {

inline constexpr const char* kTelegramIntegration = "telegram";
inline constexpr const char* kBrowserExtensionIntegration = "browser-extension";

struct CVHostIntegration {
    // "telegram" or "browser-extension".
    std::string kind;
    bool operator==(const CVHostIntegration&) const = default;
};

// One integration per kind: registering a kind again replaces it in place, so the order stays the
// order of first registration.
void registerHostIntegration(CVHostIntegration integration);
// The registered integrations in registration order.
const std::vector<CVHostIntegration>& hostIntegrations();

// Checks telegram settings (nothing is kept); a bad value is a FormatError.
void validateTelegramSettings(const Value& settings);

// The bindings phase: the host-integration settings map (its "telegram" value must be a map of valid
// telegram settings; other keys are ignored), the two integrations (telegram, then
// browser-extension), and the file-storage settings (problems collected, never thrown).
void runBindingsPhase(const Value& hostIntegrationSettings, const Value& fileStorageSettings);

} // namespace cv
