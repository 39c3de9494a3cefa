/*
 * Checks the framework theme from its fixed values to the CSS made from it: fonts, scrollbar
 * sizes, colours derived from a seed, and the text forms of colours. The stylesheet tests feed a
 * whole theme to stockWidgetCss and look for its colours and sizes in the result, so a changed
 * theme value usually has to be changed in both places. One test mounts a reader in the element
 * tree to see which theme it gets and when it is built again. The last reads the core sources
 * themselves and needs CV_SOURCE_DIR in the environment.
 */
#include "TreeFixture.h"

#include "corvane_ui/kit/core/StockStylesheet.h"
#include "corvane_ui/kit/core/Theme.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace cv::ui;
using namespace cv::ui::testing;
using ::testing::HasSubstr;

namespace {

// Hue is an angle, so the shorter way round counts: for 350 and 10 the plain difference is 340 and
// the result is 20. Both hues are expected within one turn of each other.
double hueDistance(double a, double b)
{
    double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

} // namespace

TEST(FrameworkThemeTest, FontFamily)
{
    // The package is part of the family name: left out it is corvane_ui, a given name replaces it,
    // and nullopt gives the bare family.
    EXPECT_EQ(frameworkTheme(Brightness::light).fontFamily, "packages/corvane_ui/Manrope");
    EXPECT_EQ(frameworkTheme(Brightness::dark, "other_ui").fontFamily, "packages/other_ui/Manrope");
    EXPECT_EQ(frameworkTheme(Brightness::light, std::nullopt).fontFamily, "Manrope");
    EXPECT_EQ(frameworkTheme(Brightness::light).textTheme.bodyMedium.fontFamily, "packages/corvane_ui/Manrope");

    // Pango knows the font by its bare name, so the "packages/<name>/" prefix is taken off. A text
    // with no second slash has no family after the package and comes back unchanged.
    EXPECT_EQ(pangoFontFamily("packages/corvane_ui/Manrope"), "Manrope");
    EXPECT_EQ(pangoFontFamily("Manrope"), "Manrope");
    EXPECT_EQ(pangoFontFamily("packages/no-family"), "packages/no-family");
}

TEST(FrameworkThemeTest, ScrollbarThickness)
{
    auto bar = frameworkTheme(Brightness::light).scrollbarTheme;
    // Both thicknesses return in the stylesheet snapshot below, 10 as the slider's usual width and
    // 14 as its width while :active.
    EXPECT_EQ(bar.thicknessFor(false), 10.0);
    EXPECT_EQ(bar.thicknessFor(true), 14.0);
    EXPECT_EQ(bar.radius, 6.0);
    EXPECT_EQ(bar.thumbVisibility, true);
    EXPECT_EQ(bar.trackVisibility, true);
    EXPECT_EQ(bar.interactive, true);
    EXPECT_FALSE(bar.crossAxisMargin || bar.mainAxisMargin || bar.minThumbLength);
}

TEST(FrameworkThemeTest, ColourTable)
{
    struct Row {
        Brightness brightness;
        const char *background, *thumb, *track, *trackBorder;
    };
    // The light row's thumb, track and track border are the same colours that the scrollbar
    // snapshot spells out.
    for (auto row : { Row { Brightness::light, "#FFFFFF", "#C2C9D8", "#F1F3F8", "#E3E7EF" },
             Row { Brightness::dark, "#0A0D13", "#39435A", "#161B25", "#222A38" } }) {
        SCOPED_TRACE(kBrightnessNames.print(row.brightness));
        auto theme = frameworkTheme(row.brightness);
        EXPECT_EQ(theme.brightness, row.brightness);
        EXPECT_EQ(theme.colorScheme.brightness, row.brightness);
        EXPECT_TRUE(theme.useMaterial3);
        EXPECT_EQ(theme.pageBackground.hex(), row.background);
        EXPECT_EQ(theme.scrollbarTheme.thumbColor->hex(), row.thumb);
        EXPECT_EQ(theme.scrollbarTheme.trackColor->hex(), row.track);
        EXPECT_EQ(theme.scrollbarTheme.trackBorderColor->hex(), row.trackBorder);
    }
}

TEST(FrameworkThemeTest, SchemeRolesFollowTheSeed)
{
    // The seed's hue is measured once and each scheme is compared with it. The comparisons allow a
    // few degrees because colours with eight bits a channel cannot hold every hue exactly.
    double seedHue = lchOf(kFrameworkSeedColor).hue;
    auto light = ColorScheme::fromSeed(kFrameworkSeedColor, Brightness::light);
    auto dark = ColorScheme::fromSeed(kFrameworkSeedColor, Brightness::dark);
    for (auto* scheme : { &light, &dark }) {
        SCOPED_TRACE(kBrightnessNames.print(scheme->brightness));
        EXPECT_LT(hueDistance(lchOf(scheme->primary).hue, seedHue), 2.0);
        EXPECT_LT(hueDistance(lchOf(scheme->primaryContainer).hue, seedHue), 3.0);
        // Neutral roles are nearly grey; the error roles are red whatever the seed.
        EXPECT_LT(lchOf(scheme->surface).chroma, 6.0);
        // Measured against a fixed hue of 30 and not against seedHue, so a new seed must leave the
        // error role where it is.
        EXPECT_LT(hueDistance(lchOf(scheme->error).hue, 30), 10.0);
    }
    // The same role sits at a different lightness in each scheme: 40 on light, 80 on dark. The 0.6
    // leaves room for rounding to whole channel values.
    EXPECT_NEAR(lchOf(light.primary).lightness, 40, 0.6);
    EXPECT_NEAR(lchOf(dark.primary).lightness, 80, 0.6);
    EXPECT_EQ(light.onPrimary.hex(), "#FFFFFF");
    EXPECT_EQ(light.surfaceContainerLowest.hex(), "#FFFFFF");
    // Light text on dark surfaces and the other way round.
    EXPECT_GT(lchOf(light.surface).lightness, 90);
    EXPECT_LT(lchOf(light.onSurface).lightness, 15);
    EXPECT_LT(lchOf(dark.surface).lightness, 10);
    EXPECT_GT(lchOf(dark.onSurface).lightness, 85);
    // A seed of another hue moves the primary with it.
    auto green = ColorScheme::fromSeed(Color(0xFF2E7D32), Brightness::light);
    EXPECT_LT(hueDistance(lchOf(green.primary).hue, lchOf(Color(0xFF2E7D32)).hue), 2.0);
}

TEST(FrameworkThemeTest, GamutClippingLowersChromaOnly)
{
    // A very saturated yellow at a low tone cannot keep its chroma in sRGB.
    Color clipped = colorFromLch(30, 150, 95);
    Lch lch = lchOf(clipped);
    EXPECT_NEAR(lch.lightness, 30, 0.6);
    EXPECT_LT(hueDistance(lch.hue, 95), 3.0);
    EXPECT_LT(lch.chroma, 150);
    // At either end of the lightness scale no chroma fits at all, so the requested 40 at hue 200
    // ends as plain white or black.
    EXPECT_EQ(colorFromLch(100, 40, 200).hex(), "#FFFFFF");
    EXPECT_EQ(colorFromLch(0, 40, 200).hex(), "#000000");
}

TEST(FrameworkThemeTest, ColorTexts)
{
    // Six digits mean an opaque colour, so alpha becomes FF. With eight digits the alpha comes
    // first, and lower-case digits are read too.
    EXPECT_EQ(Color::parseHex("#2F6BFF"), Color(0xFF2F6BFF));
    EXPECT_EQ(Color::parseHex("#802f6bff"), Color(0x802F6BFF));
    // A missing "#" or a digit outside 0 to F gives nullopt and no partly read colour.
    EXPECT_EQ(Color::parseHex("2F6BFF"), std::nullopt);
    EXPECT_EQ(Color::parseHex("#2F6BFG"), std::nullopt);
    // Text is written with the alpha last, as CSS has it, while parseHex reads it first. The
    // output for a translucent colour is therefore not input for parseHex.
    EXPECT_EQ(Color(0x802F6BFF).hex(), "#2F6BFF80");
    // The alpha byte 0x80 is 128, and 128 / 255 rounds to 0.502.
    EXPECT_EQ(Color(0x802F6BFF).css(), "rgba(47, 107, 255, 0.502)");
}

TEST(StockStylesheetTest, ScrollbarRulesSnapshot)
{
    std::string css = stockWidgetCss(frameworkTheme(Brightness::light));
    // The whole block is one substring, so rule order, spacing and line ends count as well as the
    // values. Thickness becomes min-width on a vertical slider and min-height on a horizontal one.
    EXPECT_THAT(css, HasSubstr("scrollbar {\n"
                               "  background-color: #F1F3F8;\n"
                               "  border-color: #E3E7EF;\n"
                               "  transition: none;\n"
                               "}\n"
                               "scrollbar.vertical { border-style: none none none solid; border-width: 0 0 0 1px; }\n"
                               "scrollbar.horizontal { border-style: solid none none none; border-width: 1px 0 0 0; }\n"
                               "scrollbar trough {\n"
                               "  background-color: #F1F3F8;\n"
                               "  border: none;\n"
                               "  border-radius: 6px;\n"
                               "}\n"
                               "scrollbar slider, scrollbar slider:hover, scrollbar slider:active {\n"
                               "  background-color: #C2C9D8;\n"
                               "  border: none;\n"
                               "  border-radius: 6px;\n"
                               "  margin: 0;\n"
                               "}\n"
                               "scrollbar.vertical slider { min-width: 10px; }\n"
                               "scrollbar.horizontal slider { min-height: 10px; }\n"
                               "scrollbar.vertical slider:active { min-width: 14px; }\n"
                               "scrollbar.horizontal slider:active { min-height: 14px; }\n"));
    EXPECT_THAT(css, HasSubstr("background-color: #FFFFFF;"));
    // The theme's family is "packages/corvane_ui/Manrope"; the stylesheet must carry the name
    // without its prefix.
    EXPECT_THAT(css, HasSubstr("font-family: \"Manrope\";"));

    std::string dark = stockWidgetCss(frameworkTheme(Brightness::dark));
    // In turn the dark thumb, page background and track border from the colour table.
    EXPECT_THAT(dark, HasSubstr("  background-color: #39435A;\n"));
    EXPECT_THAT(dark, HasSubstr("  background-color: #0A0D13;\n"));
    EXPECT_THAT(dark, HasSubstr("  border-color: #222A38;\n"));
}

TEST(StockStylesheetTest, StockWidgetsTakeTheirSchemeRoles)
{
    auto theme = frameworkTheme(Brightness::light);
    std::string css = stockWidgetCss(theme);
    const auto& c = theme.colorScheme;
    // The needle ends right after the colour, so further declarations may follow in the rule
    // without failing the test.
    EXPECT_THAT(css, HasSubstr("entry:focus { border-color: " + c.primary.hex()));
    EXPECT_THAT(css, HasSubstr("switch:checked { background-color: " + c.primary.hex()));
    EXPECT_THAT(css, HasSubstr("tooltip label { color: " + c.onInverseSurface.hex()));
}

TEST_F(TreeTest, ThemeOfReadsTheNearestScopeAndFallsBack)
{
    // One entry for each time the reader is built, which makes the list show both the theme read
    // and the number of builds.
    std::vector<Brightness> seen;
    auto reader = makeView<Builder>([&](ViewContext& c) {
        seen.push_back(themeOf(c).brightness);
        return makeView<Leaf>("reader");
    });
    mount(reader);
    auto dark = std::make_shared<const ThemeData>(frameworkTheme(Brightness::dark));
    root->setView(makeView<ThemeScope>(dark, reader));
    pump();
    // The same theme pointer and the same reader again: nothing changed, so no third entry may
    // appear.
    root->setView(makeView<ThemeScope>(dark, reader));
    pump();
    EXPECT_EQ(seen, (std::vector<Brightness> { Brightness::light, Brightness::dark }));
}

TEST(CoreLibraryTest, NoGtkInclude)
{
    const char* source = std::getenv("CV_SOURCE_DIR");
    // Has to stop the test here, as a path cannot be built from a null pointer.
    ASSERT_NE(source, nullptr);
    std::filesystem::path dir = std::filesystem::path(source) / "corvane_ui/kit/core";
    int files = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp")
            continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            // Searching backwards from position 0 can match only at the start, so this keeps just
            // the lines that begin with "#include".
            if (line.rfind("#include", 0) != 0)
                continue;
            for (const char* banned : { "<gtk", "<gdk", "<atk", "<pango" })
                EXPECT_EQ(line.find(banned), std::string::npos) << entry.path() << ": " << line;
            // cairo only for the box painter.
            if (entry.path().stem() != "BoxPainter") {
                EXPECT_EQ(line.find("<cairo"), std::string::npos) << entry.path() << ": " << line;
            }
        }
    }
    // Without a lower bound, a wrong or empty directory would pass with nothing read.
    EXPECT_GT(files, 10);
}
