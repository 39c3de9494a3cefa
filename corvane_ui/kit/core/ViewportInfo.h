#pragma once
// Display settings of a window, offered at the root of its tree, and the viewport info that
// adaptive views read from them (viewportInfoOf).

#include "corvane_ui/kit/core/Color.h"
#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/View.h"

#include <string>
#include <vector>

namespace cv::ui {

enum class DisplayFeatureType { unknown, fold, hinge, cutout };
enum class DisplayFeatureState { unknown, postureFlat, postureHalfOpened };

// A feature the display reports (GTK reports none).
struct DisplayFeature {
    Rect bounds;
    DisplayFeatureType type = DisplayFeatureType::unknown;
    DisplayFeatureState state = DisplayFeatureState::unknown;
    bool operator==(const DisplayFeature&) const = default;
};

// What the host knows of the window and the desktop; dependants rebuild when any field changes.
struct DisplaySettings {
    // The window size in logical pixels (the toplevel's allocation).
    Size size;
    // The size of the monitor the window is on (0 × 0 before the window is realised).
    Size screenSize;
    // The app-level switch that disables animations.
    bool disableAnimations = false;
    // The platform's flag (GtkSettings gtk-enable-animations off).
    bool platformDisableAnimations = false;
    std::vector<DisplayFeature> displayFeatures;
    Brightness platformBrightness = Brightness::light;
    double scaleFactor = 1;

    bool operator==(const DisplaySettings&) const = default;
};

class DisplaySettingsScope final : public InheritedScope<DisplaySettings> {
public:
    using InheritedScope::InheritedScope;
};

enum class CVFoldState { flat, halfOpened, unknown };

inline constexpr EnumTable<CVFoldState, 3> kFoldStateNames { "CVFoldState",
    { { { CVFoldState::flat, "flat" }, { CVFoldState::halfOpened, "halfOpened" }, { CVFoldState::unknown, "unknown" } } } };

struct CVFold {
    Rect bounds;
    CVFoldState state = CVFoldState::unknown;
    // Wider than 0 and taller than 0.
    bool hasArea = false;

    bool operator==(const CVFold&) const = default;
    // "CVFold(Rect.fromLTRB(600.0, 0.0, 620.0, 800.0), CVFoldState.flat)"
    std::string text() const;
};

struct CVViewportInfo {
    Size size;
    bool reduceMotion = false;
    // Folds and hinges only, in the order the display reports them.
    std::vector<CVFold> folds;

    bool operator==(const CVViewportInfo&) const = default;
};

// The viewport info of a set of display settings.
CVViewportInfo viewportInfoFrom(const DisplaySettings& settings);

// The display settings of the nearest DisplaySettingsScope, registering a dependency; a
// StateError when there is none above the context.
const DisplaySettings& displaySettingsOf(ViewContext& context);
// viewportInfoFrom(displaySettingsOf(context)).
CVViewportInfo viewportInfoOf(ViewContext& context);

} // namespace cv::ui
