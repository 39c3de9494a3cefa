/*
 * Derives the app's look in three steps: a brightness gives a theme, the theme gives the component
 * settings, and both give the stylesheet text. appWidgetCss calls appComponentTheme itself, so a
 * caller needs only the theme from appTheme. Nothing is stored between calls; installing the
 * results is left to the caller.
 */
#include "app/screens/routes/AppTheme.h"

#include <sstream>

namespace kestrine {

using cv::ui::Brightness;
using cv::ui::Color;

cv::ui::ThemeData appTheme(Brightness brightness)
{
    bool light = brightness == Brightness::light;
    cv::ui::ThemeData theme = cv::ui::frameworkTheme(brightness);
    // The seed fills every role of the scheme, then primary and surface are replaced. Both changes
    // have to come before the scheme is copied into the theme.
    cv::ui::ColorScheme scheme = cv::ui::ColorScheme::fromSeed(kAppSeedColor, brightness);
    scheme.primary = light ? Color(0xFF515D70) : Color(0xFF8FA3C2);
    scheme.surface = light ? Color(0xFFFFFFFF) : Color(0xFF1C1C1E);
    theme.useMaterial3 = true;
    theme.colorScheme = scheme;
    theme.pageBackground = light ? Color(0xFFF2F2F7) : Color(0xFF000000);
    // Made anew so that text takes onSurface from this scheme and not from the framework theme's
    // own.
    theme.textTheme = cv::ui::TextTheme::material3(theme.fontFamily, scheme.onSurface);
    return theme;
}

AppComponentTheme appComponentTheme(const cv::ui::ThemeData& theme)
{
    const cv::ui::ColorScheme& scheme = theme.colorScheme;
    bool light = theme.brightness == Brightness::light;
    AppComponentTheme components;
    components.appBar.background = theme.pageBackground;
    // The top byte of a colour is its alpha, so 0x00000000 is fully transparent and the bar gets
    // no tint.
    components.appBar.surfaceTint = Color(0x00000000);
    components.appBar.titleColor = scheme.onSurface;
    components.divider.color = scheme.outlineVariant.withOpacity(0.5);
    components.switches.thumb = Color(0xFFFFFFFF);
    components.switches.trackOn = Color(0xFF34C759);
    components.switches.trackOff = light ? Color(0xFFE9E9EA) : Color(0xFF39393D);
    components.switches.trackOutline = Color(0x00000000);
    return components;
}

std::string appWidgetCss(const cv::ui::ThemeData& theme)
{
    const cv::ui::ColorScheme& c = theme.colorScheme;
    AppComponentTheme parts = appComponentTheme(theme);
    const SwitchTheme& sw = parts.switches;
    std::ostringstream css;
    css << "/* The app's widgets, " << cv::ui::kBrightnessNames.name(theme.brightness) << " theme. */\n";
    // The theme change fades over 200 ms on the stock widgets.
    css << "window, window.background, entry, button, switch, switch slider, separator, popover, menu {\n"
        << "  transition: background-color 200ms ease-in-out, color 200ms ease-in-out, border-color 200ms ease-in-out;\n"
        << "}\n";
    css << "window, window.background {\n"
        << "  background-color: " << theme.pageBackground.css() << ";\n"
        << "}\n";
    // The image is cleared because CSS paints it over the background colour. The transparent 2px
    // border still takes up room, so the track has the same size whether on or off.
    css << "switch {\n"
        << "  background-image: none;\n"
        << "  background-color: " << sw.trackOff.css() << ";\n"
        << "  border: 2px solid " << sw.trackOutline.css() << ";\n"
        << "  border-radius: 16px;\n"
        << "  box-shadow: none;\n"
        << "}\n"
        << "switch:checked {\n"
        << "  background-color: " << sw.trackOn.css() << ";\n"
        << "  border-color: " << sw.trackOutline.css() << ";\n"
        << "}\n"
        << "switch slider, switch:checked slider, switch:disabled slider {\n"
        << "  background-image: none;\n"
        << "  background-color: " << sw.thumb.css() << ";\n"
        << "  border: none;\n"
        << "  border-radius: 50%;\n"
        << "  box-shadow: 0 1px 2px rgba(0, 0, 0, 0.25);\n"
        << "}\n"
        << "switch image { color: transparent; -gtk-icon-source: none; }\n";
    // The 0.5px is written out here and matches DividerTheme's thickness, so a new thickness has
    // to be set in both places.
    css << "separator {\n"
        << "  background-color: " << parts.divider.color.css() << ";\n"
        << "  min-width: 0.5px;\n"
        << "  min-height: 0.5px;\n"
        << "}\n";
    css << "popover, popover.background, menu, .menu, .context-menu {\n"
        << "  background-color: " << c.surface.css() << ";\n"
        << "  color: " << c.onSurface.css() << ";\n"
        << "  border: 1px solid " << c.outlineVariant.css() << ";\n"
        << "}\n"
        << "menuitem:hover, popover modelbutton:hover { background-color: " << c.surfaceContainerHigh.css() << "; }\n";
    // The vertical room comes from the minimum height instead of padding: a minVerticalPadding of
    // 10 gives 2 × 10 = 20px, and taller content grows the row.
    css << "list row, row.cv-list-row {\n"
        << "  padding: 0 " << parts.listRows.horizontalPadding << "px;\n"
        << "  min-height: " << 2 * parts.listRows.minVerticalPadding << "px;\n"
        << "}\n";
    return css.str();
}

} // namespace kestrine
