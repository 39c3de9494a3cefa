// The app's themes as tables for both brightnesses, and the rules of the app stylesheet.

#include "app/screens/routes/AppTheme.h"
#include "app/screens/routes/DesktopAppearance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kestrine;
using cv::ui::Brightness;
using cv::ui::Color;

namespace {

// The WCAG contrast ratio of two opaque colours.
double contrastRatio(Color a, Color b)
{
    // Each channel is scaled to 0..1, freed of its sRGB gamma and then weighted. The weights add
    // up to 1, so black gives 0 and white gives 1.
    auto luminance = [](Color c) {
        auto channel = [](int v) {
            double s = v / 255.0;
            // Dark values lie on a straight piece of the curve, the rest on a power: 10 / 255 is
            // about 0.039 and is divided by 12.92, while 11 / 255 is about 0.043 and takes the
            // power.
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the ratio
    // is at least 1. The 0.05 keeps black from dividing by zero: white on black is 1.05 / 0.05 =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Links and text actions are drawn in the primary colour on the page and on cards.
TEST(AppTheme, LinksAreReadableOnThePageAndOnCardsInBothBrightnesses)
{
    // The helper is checked on its largest possible ratio first, since the limits below mean
    // nothing if it is off.
    EXPECT_NEAR(contrastRatio(Color(0xFF000000), Color(0xFFFFFFFF)), 21.0, 1e-9);
    for (Brightness brightness : { Brightness::light, Brightness::dark }) {
        SCOPED_TRACE(cv::ui::kBrightnessNames.name(brightness));
        cv::ui::ThemeData theme = appTheme(brightness);
        // 4.5 is the WCAG AA minimum for text of normal size. In light the page is the harder
        // ground (about 6.0 against 6.7 on a card), in dark the card is, so both are measured.
        EXPECT_GE(contrastRatio(theme.colorScheme.primary, theme.pageBackground), 4.5);
        EXPECT_GE(contrastRatio(theme.colorScheme.primary, theme.colorScheme.surface), 4.5);
    }
}

TEST(AppTheme, TheTableOfBothBrightnesses)
{
    // The colours the app fixes itself. They are written out, so changing one in the theme has to
    // be repeated here.
    struct Case {
        Brightness brightness;
        Color primary, surface, page, trackOff;
    };
    const Case cases[] = {
        { Brightness::light, Color(0xFF515D70), Color(0xFFFFFFFF), Color(0xFFF2F2F7), Color(0xFFE9E9EA) },
        { Brightness::dark, Color(0xFF8FA3C2), Color(0xFF1C1C1E), Color(0xFF000000), Color(0xFF39393D) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cv::ui::kBrightnessNames.name(c.brightness));
        cv::ui::ThemeData theme = appTheme(c.brightness);
        // Built from the same seed and brightness as the theme, so the seeded expectations below
        // follow a new seed without an edit.
        cv::ui::ColorScheme seeded = cv::ui::ColorScheme::fromSeed(kAppSeedColor, c.brightness);
        EXPECT_TRUE(theme.useMaterial3);
        EXPECT_EQ(theme.brightness, c.brightness);
        EXPECT_EQ(theme.colorScheme.brightness, c.brightness);
        EXPECT_EQ(theme.colorScheme.primary, c.primary);
        EXPECT_EQ(theme.colorScheme.surface, c.surface);
        EXPECT_EQ(theme.pageBackground, c.page);
        // The roles the table leaves open are the seed's tones.
        EXPECT_EQ(theme.colorScheme.onSurface, seeded.onSurface);
        EXPECT_EQ(theme.colorScheme.outlineVariant, seeded.outlineVariant);
        EXPECT_EQ(theme.colorScheme.surfaceVariant, seeded.surfaceVariant);
        EXPECT_EQ(theme.colorScheme.onSurfaceVariant, seeded.onSurfaceVariant);
        // Everything else is the framework's default for the brightness.
        cv::ui::ThemeData framework = cv::ui::frameworkTheme(c.brightness);
        EXPECT_EQ(theme.fontFamily, framework.fontFamily);
        EXPECT_EQ(theme.scrollbarTheme, framework.scrollbarTheme);
        // The text colour comes from the seed, unlike the font family and scrollbar taken from the
        // framework's theme.
        EXPECT_EQ(theme.textTheme.bodyMedium.color, seeded.onSurface);

        // The component values are derived from the finished theme, which is why the app bar is
        // expected in the page colour.
        AppComponentTheme parts = appComponentTheme(theme);
        EXPECT_EQ(parts.appBar.background, c.page);
        EXPECT_EQ(parts.appBar.elevation, 0);
        EXPECT_EQ(parts.appBar.scrolledUnderElevation, 0.5);
        // Only the alpha counts: a fully transparent tint shows nothing, whatever its red, green
        // and blue.
        EXPECT_EQ(parts.appBar.surfaceTint.alpha(), 0);
        EXPECT_FALSE(parts.appBar.centerTitle);
        EXPECT_EQ(parts.appBar.titleSize, 17);
        EXPECT_EQ(parts.appBar.titleWeight, 600);
        EXPECT_EQ(parts.appBar.titleColor, seeded.onSurface);
        EXPECT_EQ(parts.divider.color, seeded.outlineVariant.withOpacity(0.5));
        EXPECT_EQ(parts.divider.thickness, 0.5);
        EXPECT_EQ(parts.divider.space, 0.5);
        // The thumb and the switched-on track are the same in both brightnesses; the switched-off
        // track differs and so stands in the table.
        EXPECT_EQ(parts.switches.thumb, Color(0xFFFFFFFF));
        EXPECT_EQ(parts.switches.trackOn, Color(0xFF34C759));
        EXPECT_EQ(parts.switches.trackOff, c.trackOff);
        EXPECT_EQ(parts.switches.trackOutline.alpha(), 0);
        EXPECT_FALSE(parts.switches.thumbIcon);
        EXPECT_EQ(parts.listRows.horizontalPadding, 16);
        EXPECT_EQ(parts.listRows.verticalPadding, 0);
        EXPECT_EQ(parts.listRows.minVerticalPadding, 10);
    }
    // Two separate calls must compare equal, so nothing may carry over from one call to the next.
    EXPECT_EQ(appTheme(Brightness::dark), appTheme(Brightness::dark)) << "a pure function";
}

TEST(AppWidgetCss, HoldsTheSwitchDividerAndBackgroundRules)
{
    std::string light = appWidgetCss(appTheme(Brightness::light));
    std::string dark = appWidgetCss(appTheme(Brightness::dark));
    // Cuts out the text from the selector up to its closing brace. An absent rule gives an empty
    // string, in which no colour is found, so the expectation fails. The " {" keeps "switch" from
    // matching "switch:checked {".
    auto rule = [](const std::string& css, const std::string& selector) {
        auto start = css.find(selector + " {");
        if (start == std::string::npos)
            return std::string();
        return css.substr(start, css.find('}', start) - start);
    };
    EXPECT_NE(rule(light, "switch:checked").find(Color(0xFF34C759).css()), std::string::npos) << light;
    EXPECT_NE(rule(dark, "switch:checked").find(Color(0xFF34C759).css()), std::string::npos) << dark;
    EXPECT_NE(rule(light, "switch").find("background-color: " + Color(0xFFE9E9EA).css()), std::string::npos);
    EXPECT_NE(rule(dark, "switch").find("background-color: " + Color(0xFF39393D).css()), std::string::npos);
    // The selector list is matched letter for letter, so reordering it in the stylesheet fails
    // here even if the styling stays the same.
    EXPECT_NE(rule(light, "switch slider, switch:checked slider, switch:disabled slider").find(Color(0xFFFFFFFF).css()), std::string::npos);
    // The divider is a seed tone at half opacity, so its colour is asked from the component theme
    // and not written out.
    std::string divider = appComponentTheme(appTheme(Brightness::light)).divider.color.css();
    EXPECT_NE(rule(light, "separator").find("background-color: " + divider), std::string::npos);
    EXPECT_NE(rule(light, "window, window.background").find("background-color: " + Color(0xFFF2F2F7).css()), std::string::npos);
    EXPECT_NE(rule(dark, "window, window.background").find("background-color: " + Color(0xFF000000).css()), std::string::npos);
}

TEST(ThemeMode, TheFixedModesIgnoreTheDesktopAndSystemPrefersThePortal)
{
    using B = Brightness;
    struct Case {
        SystemAppearance mode;
        std::optional<B> portal;
        B platform;
        B expected;
    };
    // The fixed modes face a desktop that says the opposite, so following it would show. Under
    // system, portal and platform disagree wherever the portal answers; without an answer the
    // platform decides.
    const Case cases[] = {
        { SystemAppearance::light, B::dark, B::dark, B::light },
        { SystemAppearance::dark, B::light, B::light, B::dark },
        { SystemAppearance::system, B::dark, B::light, B::dark },
        { SystemAppearance::system, B::light, B::dark, B::light },
        { SystemAppearance::system, std::nullopt, B::dark, B::dark },
        { SystemAppearance::system, std::nullopt, B::light, B::light },
    };
    for (const auto& c : cases)
        EXPECT_EQ(themeBrightness(c.mode, c.portal, c.platform), c.expected);
    // Of the three values tried only 1 gives dark; 0 gives light and not an absent answer.
    EXPECT_EQ(brightnessOfColorScheme(1), B::dark);
    EXPECT_EQ(brightnessOfColorScheme(0), B::light);
    EXPECT_EQ(brightnessOfColorScheme(2), B::light);
}
