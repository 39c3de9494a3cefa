#pragma once
// The login item: an XDG autostart entry named after the executable, behind "launchAtLogin.setEnabled"
// and "launchAtLogin.isEnabled".

#include "corvane_core/support/Task.h"
#include "corvane_ui/desktop/DesktopContext.h"

#include <string>

namespace cv {

// Worked out afresh for every call.
struct CVAutostartLocation {
    std::string configFolder;
    std::string executablePath;
    std::string executableName;
    // configFolder + "/autostart/" + executableName + ".desktop".
    std::string entryPath() const;
};
CVAutostartLocation autostartLocation();

// The five lines of the login item for the location.
std::string loginItemEntryText(const CVAutostartLocation& location);
// Writes the entry (enabled exactly true) or deletes it; answers true.
bool setLaunchAtLogin(bool enabled);
// The entry exists and has neither the line "Hidden=true" nor "X-GNOME-Autostart-enabled=false".
bool launchAtLoginEnabled();

// Registers "launchAtLogin.isEnabled" and "launchAtLogin.setEnabled" through the registrar (by default
// the registry).
void registerLaunchAtLoginBindings(const DesktopRegistrar& registrar = {});

class CVLaunchAtLogin {
public:
    // Calls "launchAtLogin.setEnabled"; false fails with "The desktop refused to add/remove the login item.".
    static Task<void> setEnabled(bool enabled);
};

} // namespace cv
