/*
 * Writes a GTK stylesheet as text from a theme's colours, font and scrollbar sizes. stockWidgetCss
 * appends block after block to a single stream and calls the scrollbar helper twice, with
 * different themes. Where selectors are equally specific the later rule wins, so the order of the
 * rules is part of the result. Scrollbar sizes pass through px, while the other lengths are fixed
 * in the text. Nothing is cached: a changed theme needs a new call.
 */
#include "corvane_ui/kit/core/StockStylesheet.h"

#include <cmath>
#include <sstream>

namespace cv::ui {

namespace {

std::string px(double value)
{
    // Two decimals at most, with no trailing zeros: 4.126 gives 4.13px and 10 gives 10px.
    std::ostringstream out;
    out << std::round(value * 100) / 100 << "px";
    return out.str();
}

} // namespace

namespace {

// The scrollbar rules of a theme below a selector prefix ("" for every scrollbar).
void writeScrollbarCss(std::ostringstream& css, const std::string& prefix, const ThemeData& theme)
{
    // The prefix is repeated before each selector of a comma-separated list, because each stands
    // alone in CSS; a selector without it would reach scrollbars everywhere. A prefix that isn't
    // empty must end in a space to mean a scrollbar below it.
    const ColorScheme& c = theme.colorScheme;
    const ScrollbarTheme& bar = theme.scrollbarTheme;
    // Each size falls back on an earlier one: if the theme gives none, the thickness is 10, the
    // dragged thickness 10 and the radius 5.
    double thickness = bar.thicknessFor(false).value_or(10);
    double dragged = bar.thicknessFor(true).value_or(thickness);
    double radius = bar.radius.value_or(thickness / 2);
    Color thumb = bar.thumbColor.value_or(c.outline);
    Color track = bar.trackColor.value_or(c.surfaceContainerLow);
    Color trackBorder = bar.trackBorderColor.value_or(c.outlineVariant);
    const std::string& p = prefix;

    // Scrollbars: thumb and track always shown, the same colours in every state.
    css << p << "scrollbar {\n"
        << "  background-color: " << track.css() << ";\n"
        << "  border-color: " << trackBorder.css() << ";\n"
        << "  transition: none;\n"
        << "}\n"
        << p << "scrollbar.vertical { border-style: none none none solid; border-width: 0 0 0 1px; }\n"
        << p << "scrollbar.horizontal { border-style: solid none none none; border-width: 1px 0 0 0; }\n"
        << p << "scrollbar trough {\n"
        << "  background-color: " << track.css() << ";\n"
        << "  border: none;\n"
        << "  border-radius: " << px(radius) << ";\n"
        << "}\n"
        << p << "scrollbar slider, " << p << "scrollbar slider:hover, " << p << "scrollbar slider:active {\n"
        << "  background-color: " << thumb.css() << ";\n"
        << "  border: none;\n"
        << "  border-radius: " << px(radius) << ";\n"
        << "  margin: 0;\n"
        << "}\n"
        << p << "scrollbar.vertical slider { min-width: " << px(thickness) << "; }\n"
        << p << "scrollbar.horizontal slider { min-height: " << px(thickness) << "; }\n"
        << p << "scrollbar.vertical slider:active { min-width: " << px(dragged) << "; }\n"
        << p << "scrollbar.horizontal slider:active { min-height: " << px(dragged) << "; }\n";
}

} // namespace

// The focus ring's colour.
constexpr const char* kFocusRingCss = "#1D4ED8";

std::string stockWidgetCss(const ThemeData& theme)
{
    const ColorScheme& c = theme.colorScheme;
    std::string family = pangoFontFamily(theme.fontFamily);

    std::ostringstream css;
    css << "/* Generated from the " << kBrightnessNames.name(theme.brightness) << " framework theme. */\n";
    // Colour and font are inherited in CSS, so widgets without rules of their own take them from
    // the window; the background isn't inherited.
    css << "window, window.background, .cv-page {\n"
        << "  background-color: " << theme.pageBackground.css() << ";\n"
        << "  color: " << c.onSurface.css() << ";\n"
        << "  font-family: \"" << family << "\";\n"
        << "}\n";

    // The unprefixed rules reach scrollbars inside a page shell as well; there the second set wins
    // through its extra class selector.
    writeScrollbarCss(css, "", theme);
    // Inside a page shell: the shell's merged scrollbar theme.
    writeScrollbarCss(css, ".cv-page-shell ", pageShellTheme(theme));

    // entry.flat weighs the same as entry:focus and entry.error and follows them, so its
    // transparent border wins over theirs. The 1px border itself stays, only unseen, and keeps its
    // room in the layout.
    css << "entry, textview text {\n"
        << "  background-color: " << c.surface.css() << ";\n"
        << "  color: " << c.onSurface.css() << ";\n"
        << "  caret-color: " << c.primary.css() << ";\n"
        << "}\n"
        << "entry {\n"
        << "  background-image: none;\n"
        << "  border: 1px solid " << c.outline.css() << ";\n"
        << "  border-radius: 4px;\n"
        << "  box-shadow: none;\n"
        << "}\n"
        << "entry:focus { border-color: " << c.primary.css() << "; box-shadow: inset 0 0 0 1px " << c.primary.css() << "; }\n"
        << "entry.error { border-color: " << c.error.css() << "; }\n"
        // An entry without a frame is the text of its row: no border, no fill, no focus outline.
        << "entry.flat, entry.flat:focus { border-color: transparent; background-color: transparent; box-shadow: none; padding-left: 0; padding-right: 0; }\n"
        << "entry selection, textview text selection, label selection {\n"
        << "  background-color: " << c.primary.css() << ";\n"
        << "  color: " << c.onPrimary.css() << ";\n"
        << "}\n";

    // background-image is cleared because an image is painted over the background colour and could
    // hide it. The hover and active rules weigh the same, so a pressed button under the pointer
    // takes the active colour because that rule comes later. The focus rules further down repeat
    // the 20px and 6px radii of plain and menu buttons so the ring follows their corners; change
    // them together.
    css << "button {\n"
        << "  background-image: none;\n"
        << "  background-color: " << c.surfaceContainerLow.css() << ";\n"
        << "  color: " << c.primary.css() << ";\n"
        << "  border: 1px solid " << c.outlineVariant.css() << ";\n"
        << "  border-radius: 20px;\n"
        << "  box-shadow: none;\n"
        << "  text-shadow: none;\n"
        << "}\n"
        << "button:hover { background-color: " << c.surfaceContainerHigh.css() << "; }\n"
        << "button:active, button:checked { background-color: " << c.surfaceContainerHighest.css() << "; }\n"
        << "button:disabled { color: " << c.onSurface.withOpacity(0.38).css() << "; }\n";

    // The items of a pop-up menu are flat buttons (relief none): full-width rows of the menu's text
    // colour, highlighted under the pointer, with no outline.
    css << "popover button.flat {\n"
        << "  background-color: transparent;\n"
        << "  color: " << c.onSurface.css() << ";\n"
        << "  border: none;\n"
        << "  border-radius: 6px;\n"
        << "  padding: 6px 10px;\n"
        << "}\n"
        << "popover button.flat:hover { background-color: " << c.onSurface.withOpacity(0.08).css() << "; }\n"
        << "popover button.flat:active { background-color: " << c.onSurface.withOpacity(0.14).css() << "; }\n";

    // Checked recolours both parts: the track turns primary and the slider onPrimary, the scheme's
    // colour for content on primary.
    css << "switch {\n"
        << "  background-image: none;\n"
        << "  background-color: " << c.surfaceContainerHighest.css() << ";\n"
        << "  border: 2px solid " << c.outline.css() << ";\n"
        << "  border-radius: 16px;\n"
        << "}\n"
        << "switch:checked { background-color: " << c.primary.css() << "; border-color: " << c.primary.css() << "; }\n"
        << "switch slider { background-image: none; background-color: " << c.outline.css() << "; border: none; border-radius: 50%; }\n"
        << "switch:checked slider { background-color: " << c.onPrimary.css() << "; }\n";

    // While the keyboard moves the focus, stock buttons (dialog buttons, menu items) show the ring
    // the kit's own controls draw (2 pixels of #1D4ED8, see ProxyWidget.cpp), inside their edge.
    css << "button:focus {\n"
        << "  outline-style: solid;\n"
        << "  outline-width: 2px;\n"
        << "  outline-color: " << kFocusRingCss << ";\n"
        << "  outline-offset: -2px;\n"
        << "  -gtk-outline-radius: 20px;\n"
        << "}\n"
        << "popover button.flat:focus { -gtk-outline-radius: 6px; }\n";

    // The text colour is set on the label inside, a node of its own. inverseSurface and
    // onInverseSurface work as a pair, so change both together.
    css << "tooltip, tooltip.background {\n"
        << "  background-color: " << c.inverseSurface.css() << ";\n"
        << "  border-radius: 4px;\n"
        << "}\n"
        << "tooltip label { color: " << c.onInverseSurface.css() << "; }\n";
    return css.str();
}

} // namespace cv::ui
