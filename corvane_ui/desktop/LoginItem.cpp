/*
 * Keeps the login item as a desktop entry file in the user's autostart folder; the file's presence
 * and two of its possible lines are the whole state, and nothing is cached. CVLaunchAtLogin calls
 * the binding by name, and the method behind it writes or deletes the file, so the binding has to
 * be registered first.
 */
#include "corvane_ui/desktop/LoginItem.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/DesktopEntry.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/DesktopFiles.h"

#include <sstream>

namespace cv {

std::string CVAutostartLocation::entryPath() const { return configFolder + "/autostart/" + executableName + ".desktop"; }

CVAutostartLocation autostartLocation()
{
    CVAutostartLocation location;
    location.configFolder = desktopConfigHome();
    location.executablePath = runningExecutablePath();
    // Without a slash find_last_of gives npos, npos + 1 is 0, and the whole path is the name. The
    // entry's file name follows from it, so a renamed executable no longer finds its earlier
    // entry.
    location.executableName = location.executablePath.substr(location.executablePath.find_last_of('/') + 1);
    return location;
}

std::string loginItemEntryText(const CVAutostartLocation& location)
{
    return desktopEntryText({ { "Type", "Application" }, { "Name", location.executableName },
        { "Exec", desktopExecValue(location.executablePath) }, { "X-GNOME-Autostart-enabled", "true" } });
}

bool setLaunchAtLogin(bool enabled)
{
    auto location = autostartLocation();
    if (enabled)
        writeDesktopEntryFile(location.entryPath(), loginItemEntryText(location));
    else
        removeDesktopFile(location.entryPath());
    return true;
}

bool launchAtLoginEnabled()
{
    auto text = readDesktopTextFile(autostartLocation().entryPath());
    if (!text)
        return false;
    std::istringstream lines(*text);
    bool enabled = true;
    // Lines must match exactly, without spaces around "=". A later
    // "X-GNOME-Autostart-enabled=true" does not undo an earlier false, and an entry with neither
    // line counts as enabled.
    for (std::string line; std::getline(lines, line);) {
        if (line == "Hidden=true")
            return false;
        if (line == "X-GNOME-Autostart-enabled=false")
            enabled = false;
    }
    return enabled;
}

namespace login_item_detail {

// Anything but an exact true, a missing value included, deletes the entry.
Task<Value> setEnabledMethod(Value argument)
{
    co_return setLaunchAtLogin(exactlyTrue(argMap(argument), "enabled"));
}

Task<Value> isEnabledMethod(Value) { co_return launchAtLoginEnabled(); }

} // namespace login_item_detail

void registerLaunchAtLoginBindings(const DesktopRegistrar& registrar)
{
    DesktopRegistrar add = registrar ? registrar : DesktopRegistrar(registerNativeBinding);
    add("launchAtLogin.isEnabled", login_item_detail::isEnabledMethod);
    add("launchAtLogin.setEnabled", login_item_detail::setEnabledMethod);
}

Task<void> CVLaunchAtLogin::setEnabled(bool enabled)
{
    Value argument = Value::object();
    argument["enabled"] = enabled;
    Task<bool> answered = callNativeBinding<bool>("launchAtLogin.setEnabled", std::move(argument));
    bool done = co_await answered;
    if (!done)
        throw StateError(std::string("The desktop refused to ") + (enabled ? "add" : "remove") + " the login item.");
}

} // namespace cv
