/*
 * Answers permission queries from a fixed list of names and a few live checks. A name is folded to
 * lower case, refused if unknown, granted if ungated, and otherwise decided by the system
 * information or the microphone hook. No answer is stored, so each query asks again.
 */
#include "corvane_ui/devices/Permissions.h"

#include "corvane_ui/devices/DeviceArguments.h"
#include "corvane_ui/devices/SystemInfo.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace cv {

namespace {

constexpr std::array<std::string_view, 10> kPermissionNames { "notifications", "storage", "photos", "media",
    "allfiles", "files", "camera", "microphone", "screen", "clipboard" };

// Capabilities a Linux desktop puts no gate in front of for the user's own programs.
constexpr std::array<std::string_view, 7> kUngated { "notifications", "clipboard", "storage", "files", "allfiles",
    "photos", "media" };

std::function<bool()>& microphoneHook()
{
    static std::function<bool()> hook;
    return hook;
}

} // namespace

bool isKnownPermissionName(const std::string& lowerCaseName)
{
    return std::find(kPermissionNames.begin(), kPermissionNames.end(), lowerCaseName) != kPermissionNames.end();
}

bool permissionGranted(const std::string& name, CVSystemInfo& info)
{
    std::string lower = name;
    // Only ASCII letters are folded, so the result does not depend on the locale.
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!isKnownPermissionName(lower))
        return false;
    if (std::find(kUngated.begin(), kUngated.end(), lower) != kUngated.end())
        return true;
    if (lower == "camera")
        return info.hasAccessibleVideoNode();
    // The first use tests whether a hook is set and the second calls it; calling an empty
    // std::function would throw.
    if (lower == "microphone")
        return microphoneHook() && microphoneHook()();
    if (lower == "screen")
        return info.displaySessionType() == "x11" && info.hasGraphicalDisplay();
    // The names known today are all decided above. A name added only to kPermissionNames would end
    // here and be denied.
    return false;
}

bool devicePermissionHandler(const Value& argument)
{
    return permissionGranted(readTextArgument(deviceArgumentMap(argument), "permission"), systemInfo());
}

void setMicrophonePermissionHook(std::function<bool()> hook) { microphoneHook() = std::move(hook); }

void resetPermissionsForTesting() { microphoneHook() = nullptr; }

} // namespace cv
