#pragma once
// "corvane.crashes": the crash reporting settings compiled into the build, and their checks.

#include "corvane_core/crashes/CrashReport.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <optional>
#include <set>
#include <string>

namespace cv {

enum class CVCrashBuildMode { debug, profile, release };
inline constexpr EnumTable<CVCrashBuildMode, 3> kCrashBuildModeNames { "CVCrashBuildMode",
    { { { CVCrashBuildMode::debug, "debug" }, { CVCrashBuildMode::profile, "profile" },
        { CVCrashBuildMode::release, "release" } } } };

// The mode this program runs as.
inline constexpr CVCrashBuildMode kCrashBuildMode = CVCrashBuildMode::release;

// corvane: reports go to the application backend.
enum class CVCrashSinkChoice { none, corvane };
inline constexpr EnumTable<CVCrashSinkChoice, 2> kCrashSinkChoiceNames { "CVCrashSinkChoice",
    { { { CVCrashSinkChoice::none, "none" }, { CVCrashSinkChoice::corvane, "corvane" } } } };

struct CrashSettings {
    std::set<CVCrashBuildMode> disabledModes;
    CVCrashSinkChoice sink = CVCrashSinkChoice::none;
    // From 0 to 1.
    double nonFatalSampleRate = 1.0;
    // The breadcrumb ring's capacity, 0 or more.
    int breadcrumbs = 64;
    // 1 or more.
    int fullReportsPerRelease = 5;
    std::optional<CVConsentCategory> identity;
    std::optional<std::string> symbolsUrl;
};

// The example origin the symbols messages quote.
inline constexpr std::string_view kExampleBackendOrigin = "https://backend.example.com";

// Validates the map (null counts as empty). Each problem is an ArgumentError named after the full
// key ("corvane.crashes.breadcrumbs") with the offending value; the ingest limits and the symbols
// upload flag are checked and then dropped.
CrashSettings parseCrashSettings(const Value& map);

// The trimmed URL when it is https, or http to this machine (localhost, 127.0.0.1, [::1]); an
// ArgumentError named "corvane.crashes.symbols.url" otherwise.
std::string validateSymbolsUrl(const Value& value);

} // namespace cv
