/*
 * Builds theme records and finds the one that applies to a view. frameworkTheme fills a complete
 * record from a brightness; themeOf falls back to its light form when no scope offers a theme, and
 * pageShellTheme borrows its scrollbar values to fill gaps in another theme. pangoFontFamily
 * translates the package-qualified family names these records carry into plain ones.
 */
#include "corvane_ui/kit/core/Theme.h"

namespace cv::ui {

namespace {

// Takes the line height in the same unit as the size and stores the ratio: 24 over 16 gives 1.5.
// The size must not be zero. The parameter order differs from TextStyle's field order.
TextStyle style(const std::string& family, double size, double lineHeight, int weight, double letterSpacing, Color color)
{
    return TextStyle { family, size, weight, letterSpacing, lineHeight / size, color };
}

} // namespace

TextTheme TextTheme::material3(const std::string& f, Color c)
{
    TextTheme t;
    t.displayLarge = style(f, 57, 64, 400, -0.25, c);
    t.displayMedium = style(f, 45, 52, 400, 0, c);
    t.displaySmall = style(f, 36, 44, 400, 0, c);
    t.headlineLarge = style(f, 32, 40, 400, 0, c);
    t.headlineMedium = style(f, 28, 36, 400, 0, c);
    t.headlineSmall = style(f, 24, 32, 400, 0, c);
    t.titleLarge = style(f, 22, 28, 400, 0, c);
    t.titleMedium = style(f, 16, 24, 500, 0.15, c);
    t.titleSmall = style(f, 14, 20, 500, 0.1, c);
    t.bodyLarge = style(f, 16, 24, 400, 0.5, c);
    t.bodyMedium = style(f, 14, 20, 400, 0.25, c);
    t.bodySmall = style(f, 12, 16, 400, 0.4, c);
    t.labelLarge = style(f, 14, 20, 500, 0.1, c);
    t.labelMedium = style(f, 12, 16, 500, 0.5, c);
    t.labelSmall = style(f, 11, 16, 500, 0.5, c);
    return t;
}

// Without a drag value the resting thickness serves for both states; the result is empty if that
// is unset too.
std::optional<double> ScrollbarTheme::thicknessFor(bool dragging) const
{
    if (dragging && thicknessWhileDragging)
        return thicknessWhileDragging;
    return thickness;
}

ThemeData frameworkTheme(Brightness brightness, std::optional<std::string> fontPackage)
{
    bool light = brightness == Brightness::light;
    ThemeData theme;
    theme.useMaterial3 = true;
    theme.brightness = brightness;
    theme.platform = TargetPlatform::linux;
    theme.fontFamily = fontPackage ? "packages/" + *fontPackage + "/Manrope" : std::string("Manrope");
    theme.colorScheme = ColorScheme::fromSeed(kFrameworkSeedColor, brightness);
    theme.pageBackground = light ? Color(0xFFFFFFFF) : Color(0xFF0A0D13);
    // Has to follow the font family and colour scheme assignments, because every text style copies
    // both the family and onSurface.
    theme.textTheme = TextTheme::material3(theme.fontFamily, theme.colorScheme.onSurface);

    ScrollbarTheme& bar = theme.scrollbarTheme;
    bar.thumbVisibility = true;
    bar.trackVisibility = true;
    bar.interactive = true;
    bar.thickness = 10;
    bar.thicknessWhileDragging = 14;
    bar.radius = 6;
    bar.thumbColor = light ? Color(0xFFC2C9D8) : Color(0xFF39435A);
    bar.trackColor = light ? Color(0xFFF1F3F8) : Color(0xFF161B25);
    bar.trackBorderColor = light ? Color(0xFFE3E7EF) : Color(0xFF222A38);
    return theme;
}

std::string pangoFontFamily(std::string_view family)
{
    constexpr std::string_view prefix = "packages/";
    if (family.substr(0, prefix.size()) == prefix) {
        // Searching starts after the prefix, so the slash found is the one ending the package
        // name: "packages/corvane_ui/Manrope" gives "Manrope". With no such slash, as in
        // "packages/x", the name is returned unchanged.
        auto slash = family.find('/', prefix.size());
        if (slash != std::string_view::npos)
            return std::string(family.substr(slash + 1));
    }
    return std::string(family);
}

const ThemeData& themeOf(ViewContext& context)
{
    // A scope holding a null pointer is treated like no scope. The fallback is static, so the
    // returned reference stays valid after this call.
    if (auto* scope = context.dependOn<ThemeScope>(); scope && scope->value())
        return *scope->value();
    static const ThemeData fallback = frameworkTheme(Brightness::light);
    return fallback;
}

ThemeData pageShellTheme(const ThemeData& theme)
{
    ThemeData merged = theme;
    const ScrollbarTheme& own = theme.scrollbarTheme;
    ScrollbarTheme framework = frameworkTheme(theme.brightness).scrollbarTheme;
    ScrollbarTheme& bar = merged.scrollbarTheme;
    bar.thumbVisibility = true;
    bar.trackVisibility = true;
    bar.interactive = true;
    bar.thickness = own.thickness ? own.thickness : framework.thickness;
    // The drag value follows the resting thickness as a pair. A theme with thickness 8 and no drag
    // value stays at 8 while dragged instead of jumping to the framework's 14; a drag value set
    // without a thickness is ignored.
    bar.thicknessWhileDragging = own.thickness ? own.thicknessWhileDragging : framework.thicknessWhileDragging;
    bar.radius = own.radius ? own.radius : framework.radius;
    bar.thumbColor = own.thumbColor ? own.thumbColor : framework.thumbColor;
    bar.trackColor = own.trackColor ? own.trackColor : framework.trackColor;
    bar.trackBorderColor = own.trackBorderColor ? own.trackBorderColor : framework.trackBorderColor;
    return merged;
}

} // namespace cv::ui
