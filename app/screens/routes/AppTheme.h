#pragma once
// The app's light and dark themes: the framework theme record with the app's colour scheme and page
// background, the component settings of the app bar, dividers, switches and list rows, and the GTK
// CSS for the stock widgets the kit's stylesheet leaves to the app.

#include "corvane_ui/kit/core/Theme.h"

#include <string>

namespace kestrine {

inline constexpr cv::ui::Color kAppSeedColor = cv::ui::Color(0xFF515D70);

// The app bar: the page's background, flat until content scrolls under it.
struct AppBarTheme {
    cv::ui::Color background;
    double elevation = 0;
    double scrolledUnderElevation = 0.5;
    cv::ui::Color surfaceTint;
    bool centerTitle = false;
    double titleSize = 17;
    int titleWeight = 600;
    cv::ui::Color titleColor;
    bool operator==(const AppBarTheme&) const = default;
};

struct DividerTheme {
    cv::ui::Color color;
    double thickness = 0.5;
    double space = 0.5;
    bool operator==(const DividerTheme&) const = default;
};

struct SwitchTheme {
    cv::ui::Color thumb;
    cv::ui::Color trackOn;
    cv::ui::Color trackOff;
    cv::ui::Color trackOutline;
    bool thumbIcon = false;
    bool operator==(const SwitchTheme&) const = default;
};

struct ListRowTheme {
    double horizontalPadding = 16;
    double verticalPadding = 0;
    double minVerticalPadding = 10;
    bool operator==(const ListRowTheme&) const = default;
};

struct AppComponentTheme {
    AppBarTheme appBar;
    DividerTheme divider;
    SwitchTheme switches;
    ListRowTheme listRows;
    bool operator==(const AppComponentTheme&) const = default;
};

// The framework theme of the brightness with the scheme from #515D70 (primary #515D70 / #8FA3C2,
// surface #FFFFFF / #1C1C1E) and the page #F2F2F7 / #000000. A pure function of its argument.
cv::ui::ThemeData appTheme(cv::ui::Brightness brightness);

// The component settings of a theme made by appTheme.
AppComponentTheme appComponentTheme(const cv::ui::ThemeData& theme);

// The app's stylesheet for what stockWidgetCss does not cover: switch tracks and thumb, dividers
// (separators), popovers and menus, list-row padding, and the theme change's transitions. Installed
// at the priority above the stock stylesheet.
std::string appWidgetCss(const cv::ui::ThemeData& theme);

} // namespace kestrine
