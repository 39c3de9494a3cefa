#pragma once
// The theme record views read (themeOf), and the framework's own theme (frameworkTheme): Material 3
// roles from the seed #2F6BFF, the Manrope family, the page background and the always-visible
// framework scrollbars.

#include "corvane_ui/kit/core/ColorScheme.h"
#include "corvane_ui/kit/core/View.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cv::ui {

enum class TargetPlatform { android, fuchsia, iOS, linux, macOS, windows };

inline constexpr EnumTable<TargetPlatform, 6> kTargetPlatformNames { "TargetPlatform",
    { { { TargetPlatform::android, "android" }, { TargetPlatform::fuchsia, "fuchsia" }, { TargetPlatform::iOS, "iOS" },
        { TargetPlatform::linux, "linux" }, { TargetPlatform::macOS, "macOS" }, { TargetPlatform::windows, "windows" } } } };

struct TextStyle {
    std::string fontFamily;
    double fontSize = 14;
    int fontWeight = 400;
    double letterSpacing = 0;
    // Line height as a multiple of the font size.
    double height = 0;
    Color color;
    bool operator==(const TextStyle&) const = default;
};

// The Material 3 type scale.
struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;

    static TextTheme material3(const std::string& fontFamily, Color color);
    bool operator==(const TextTheme&) const = default;
};

// Scrollbar settings; unset fields are the toolkit's defaults. The colours hold in every state.
struct ScrollbarTheme {
    std::optional<bool> thumbVisibility;
    std::optional<bool> trackVisibility;
    std::optional<bool> interactive;
    std::optional<double> thickness;
    std::optional<double> thicknessWhileDragging;
    std::optional<double> radius;
    std::optional<Color> thumbColor;
    std::optional<Color> trackColor;
    std::optional<Color> trackBorderColor;
    std::optional<double> crossAxisMargin;
    std::optional<double> mainAxisMargin;
    std::optional<double> minThumbLength;

    // The thickness at rest or while the thumb is dragged, when set.
    std::optional<double> thicknessFor(bool dragging) const;
    bool operator==(const ScrollbarTheme&) const = default;
};

struct ThemeData {
    bool useMaterial3 = true;
    Brightness brightness = Brightness::light;
    TargetPlatform platform = TargetPlatform::linux;
    // As the theme names it ("packages/corvane_ui/Manrope"); pangoFontFamily gives what Pango uses.
    std::string fontFamily;
    ColorScheme colorScheme;
    Color pageBackground;
    TextTheme textTheme;
    ScrollbarTheme scrollbarTheme;

    bool operator==(const ThemeData&) const = default;
};

inline constexpr Color kFrameworkSeedColor = Color(0xFF2F6BFF);

// The framework theme for a brightness. The family is "packages/" + fontPackage + "/Manrope", or
// "Manrope" when no package is given.
ThemeData frameworkTheme(Brightness brightness, std::optional<std::string> fontPackage = std::string("corvane_ui"));

// The theme a page shell offers: the scrollbar thumb and track always visible and interactive;
// thickness, radius and the three colours the theme's own where set, else the framework theme's of
// its brightness; margins and the minimum thumb length the theme's own.
ThemeData pageShellTheme(const ThemeData& theme);

// The family name Pango knows: "packages/<package>/" stripped ("Manrope" from fonts-manrope).
std::string pangoFontFamily(std::string_view family);

// The theme of a subtree; dependants rebuild when another record object is offered.
class ThemeScope final : public InheritedScope<std::shared_ptr<const ThemeData>, NotifyIfDifferentObject> {
public:
    using InheritedScope::InheritedScope;
};

// The theme of the nearest ThemeScope (a dependency), else the light framework theme.
const ThemeData& themeOf(ViewContext& context);

} // namespace cv::ui
