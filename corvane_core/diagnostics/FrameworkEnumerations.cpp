/*
 * Keeps a read-only registry of enumerations as text, for code that needs their value names or
 * positions at run time. Each enumeration has a constant array of name and label pairs, and
 * kEnumerations ties an enumeration's name to a span over its array. A caller finds an enumeration
 * by name or walks them all, then asks it for the position of a value name. Nothing is allocated
 * or changed after start-up, so the spans and pointers handed out stay valid for the whole run.
 */
#include "corvane_core/diagnostics/FrameworkEnumerations.h"

namespace cv {

namespace {

using V = FrameworkEnumValue;

// The order within each of these arrays matters, since indexOf answers a position: inserting or
// moving a value shifts the index of others, while appending one leaves the existing indexes
// alone.
constexpr V kPageShellMode[] { { "adaptive", "" }, { "material", "" }, { "cupertino", "" } };
constexpr V kAuthFailure[] { { "accountExists", "" }, { "weakPassword", "" }, { "invalidEmail", "" }, { "invalidCredentials", "" } };
constexpr V kCrashBuildMode[] { { "debug", "" }, { "profile", "" }, { "release", "" } };
constexpr V kCrashSinkChoice[] { { "none", "" }, { "corvane", "" } };
constexpr V kCrashKind[] { { "fatal", "" }, { "nonFatal", "" }, { "hang", "" } };
constexpr V kFieldType[] { { "text", "" } };
// Lookups compare names and not labels: indexOf("http2") gives 1, but indexOf("h2") gives -1.
constexpr V kHttpProtocol[] { { "http3", "h3" }, { "http2", "h2" }, { "http11", "http/1.1" } };
constexpr V kKioskDegradation[] { { "none", "" }, { "bindingMissing", "" } };
// Value names are unique only within their own array: "ready" is 3 here and 1 in kPageLifecycle.
constexpr V kAppLifecycle[] { { "uninitialized", "" }, { "initializing", "" }, { "booting", "" }, { "ready", "" },
    { "backgrounded", "" }, { "shuttingDown", "" }, { "failed", "" } };
constexpr V kPageLifecycle[] { { "created", "" }, { "ready", "" }, { "active", "" }, { "disposing", "" }, { "disposed", "" } };
constexpr V kCameraLens[] { { "external", "" }, { "screen", "" } };
constexpr V kAudioFormat[] { { "aac", "" }, { "opus", "" }, { "wav", "" } };
constexpr V kVideoQuality[] { { "sd480", "" }, { "hd720", "" }, { "hd1080", "" } };
constexpr V kImageSource[] { { "network", "" }, { "asset", "" }, { "file", "" }, { "stored", "" } };
constexpr V kPlaybackState[] { { "idle", "" }, { "loading", "" }, { "buffering", "" }, { "paused", "" }, { "playing", "" },
    { "stalled", "" }, { "completed", "" }, { "failed", "" }, { "disposed", "" } };
constexpr V kBackgroundPlayback[] { { "none", "" } };
constexpr V kTransportAction[] { { "togglePlay", "" }, { "play", "" }, { "pause", "" }, { "stop", "" }, { "seekForward", "" },
    { "seekBackward", "" } };
// Has the same names in the same order as CVLogLevel and kLogLevelNames in LogLevel.h, so "warn"
// is 3 in each. The lists are written out separately, and a change to one needs the same change in
// the others.
constexpr V kLogLevel[] { { "trace", "" }, { "debug", "" }, { "info", "" }, { "warn", "" }, { "error", "" }, { "fatal", "" } };
constexpr V kMetricKind[] { { "counter", "" } };
constexpr V kEntryKind[] { { "app", "" } };
constexpr V kDeviceFileAccess[] { { "photos", "" }, { "media", "" }, { "documents", "" }, { "allFiles", "" } };
constexpr V kTenantIsolation[] { { "sharedDatabase", "" } };
constexpr V kThreePaneFold[] { { "firstAlone", "" } };
constexpr V kBoxLayout[] { { "vertical", "" }, { "row", "" }, { "grid", "" }, { "wrap", "" }, { "stack", "" },
    { "horizontalScrollable", "" } };
constexpr V kAlign[] { { "start", "" }, { "center", "" }, { "end", "" }, { "spaceBetween", "" }, { "spaceAround", "" },
    { "spaceEvenly", "" } };
// "stretch" comes first, so "start" is 1 here but 0 in kAlign; an index from one must not be used
// with the other.
constexpr V kCrossAlign[] { { "stretch", "" }, { "start", "" }, { "center", "" }, { "end", "" } };
constexpr V kBreakpoint[] { { "mobile", "" }, { "tablet", "" }, { "desktop", "" }, { "wide", "" } };
constexpr V kFoldState[] { { "flat", "" }, { "halfOpened", "" }, { "unknown", "" } };
constexpr V kTrayEntryType[] { { "item", "" }, { "separator", "" }, { "header", "" } };
constexpr V kAuthScreen[] { { "signIn", "" }, { "secondFactor", "" } };
constexpr V kCrashHook[] { { "toolkitError", "" }, { "platformError", "" }, { "workerError", "" } };
constexpr V kMediaKind[] { { "video", "" } };
constexpr V kMediaControls[] { { "none", "" } };
// Shares three names with kTransportAction at partly different positions: "togglePlay" is 0 in
// both, but "seekForward" is 1 here and 4 there.
constexpr V kMediaKeyAction[] { { "togglePlay", "" }, { "seekForward", "" }, { "seekBackward", "" }, { "toggleMute", "" },
    { "cycleCaptions", "" } };
constexpr V kModifierKey[] { { "control", "" }, { "shift", "" }, { "alt", "" }, { "meta", "" } };
constexpr V kNetworkStatus[] { { "unknown", "" }, { "offline", "" } };
// The first three values match kTrayEntryType in name and position; "submenu", at 3, exists only
// here.
constexpr V kTrayNodeKind[] { { "item", "" }, { "separator", "" }, { "header", "" }, { "submenu", "" } };
constexpr V kLinkPreload[] { { "visible", "" } };
constexpr V kDeployTarget[] { { "web", "Website" }, { "phones", "Phones and tablets" }, { "desktop", "Desktop apps" },
    { "tvs", "TVs" }, { "extensions", "Browser extensions" }, { "devices", "Devices" }, { "headsets", "Headsets" } };
constexpr V kStudioPropKind[] { { "text", "Text" }, { "image", "Picture" }, { "colour", "Colour" }, { "action", "What a tap does" } };
constexpr V kBrowserWindowOutcome[] { { "notWeb", "" } };
constexpr V kWindowPerformanceIssue[] { { "alwaysDegrades", "" }, { "writtenWithinFrame", "" }, { "ownedOutliveFrame", "" } };
constexpr V kWindowKind[] { { "regular", "" } };
constexpr V kWindowExitPolicy[] { { "lastWindow", "" }, { "explicit", "" } };
constexpr V kWindowPresentation[] { { "window", "" }, { "page", "" } };
// "none" leads, so index 0 means no degradation, as in kKioskDegradation.
constexpr V kWindowDegradation[] { { "none", "" }, { "capabilityUnsupported", "" }, { "platformRefused", "" },
    { "bindingRefused", "" }, { "displayHintUnmatched", "" }, { "modalityReduced", "" } };
constexpr V kWindowLifecycle[] { { "requested", "" }, { "ready", "" } };

// Each span takes its length from the array's type, so a value added above needs no change here. A
// new enumeration needs a row as well as an array, because both lookups see only this table. A
// leading underscore is part of the stored name: "_CVBoxLayout" is found, "CVBoxLayout" is not.
const FrameworkEnumeration kEnumerations[] {
    { "CVPageShellMode", kPageShellMode },
    { "AuthFailure", kAuthFailure },
    { "CVCrashBuildMode", kCrashBuildMode },
    { "CVCrashSinkChoice", kCrashSinkChoice },
    { "CVCrashKind", kCrashKind },
    { "CVFieldType", kFieldType },
    { "CVHttpProtocol", kHttpProtocol },
    { "CVKioskDegradation", kKioskDegradation },
    { "CVAppLifecycle", kAppLifecycle },
    { "CVPageLifecycle", kPageLifecycle },
    { "CVCameraLens", kCameraLens },
    { "CVAudioFormat", kAudioFormat },
    { "CVVideoQuality", kVideoQuality },
    { "CVImageSource", kImageSource },
    { "CVPlaybackState", kPlaybackState },
    { "CVBackgroundPlayback", kBackgroundPlayback },
    { "CVTransportAction", kTransportAction },
    { "CVLogLevel", kLogLevel },
    { "_CVMetricKind", kMetricKind },
    { "CVEntryKind", kEntryKind },
    { "CVDeviceFileAccess", kDeviceFileAccess },
    { "CVTenantIsolation", kTenantIsolation },
    { "CVThreePaneFold", kThreePaneFold },
    { "_CVBoxLayout", kBoxLayout },
    { "CVAlign", kAlign },
    { "CVCrossAlign", kCrossAlign },
    { "CVBreakpoint", kBreakpoint },
    { "CVFoldState", kFoldState },
    { "_CVTrayEntryType", kTrayEntryType },
    { "CVAuthScreen", kAuthScreen },
    { "CVCrashHook", kCrashHook },
    { "CVMediaKind", kMediaKind },
    { "CVMediaControls", kMediaControls },
    { "CVMediaKeyAction", kMediaKeyAction },
    { "CVModifierKey", kModifierKey },
    { "CVNetworkStatus", kNetworkStatus },
    { "CVTrayNodeKind", kTrayNodeKind },
    { "CVLinkPreload", kLinkPreload },
    { "CVDeployTarget", kDeployTarget },
    { "CVStudioPropKind", kStudioPropKind },
    { "CVBrowserWindowOutcome", kBrowserWindowOutcome },
    { "CVWindowPerformanceIssue", kWindowPerformanceIssue },
    { "CVWindowKind", kWindowKind },
    { "CVWindowExitPolicy", kWindowExitPolicy },
    { "CVWindowPresentation", kWindowPresentation },
    { "CVWindowDegradation", kWindowDegradation },
    { "CVWindowLifecycle", kWindowLifecycle },
};

} // namespace

// Compares exactly, case included, and stops at the first match: for CVPlaybackState "paused"
// gives 3 and "Paused" gives -1. Check for -1 before using the result as an index into values.
int FrameworkEnumeration::indexOf(std::string_view valueName) const
{
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i].name == valueName)
            return static_cast<int>(i);
    return -1;
}

std::span<const FrameworkEnumeration> frameworkEnumerations() { return kEnumerations; }

// Answers a pointer into the static table, which the caller must not delete, or null when no name
// matches exactly.
const FrameworkEnumeration* findFrameworkEnumeration(std::string_view name)
{
    for (const auto& enumeration : kEnumerations)
        if (enumeration.name == name)
            return &enumeration;
    return nullptr;
}

} // namespace cv
