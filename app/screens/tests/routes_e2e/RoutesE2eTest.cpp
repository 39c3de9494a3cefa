// The real kestrine as a new user starts it: the theme of the appearance preference and of the
// desktop's colour scheme, and launch routes given on the command line.

#include "app/screens/tests/support/AppDriver.h"

#include <gtest/gtest.h>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

const Rgb kLightPage = rgbOf("#F2F2F7");
const Rgb kDarkPage = rgbOf("#000000");
constexpr const char* kStoredId = "0D6A3E1C-5B2F-4C7A-9E10-3F4A5B6C7D8E";

class Routes : public AppDriverTest {
protected:
    // A point of the window below every text: the page background.
    Rgb pageBackground()
    {
        auto box = app().window().extents();
        if (!box) {
            ADD_FAILURE() << "no window";
            return {};
        }
        return app().windowPixel((*box)[2] - 24, (*box)[3] - 24);
    }
    bool waitForPage(const Rgb& color, std::chrono::milliseconds limit = 10s)
    {
        return waitFor([&] { return pageBackground() == color; }, limit);
    }
    void startWithAppearance(const std::string& appearance)
    {
        app().writeDataFile("preferences.json", "{\"appearance\": \"" + appearance + "\"}");
        app().startApp();
        ASSERT_TRUE(app().findByName("Corvane VPN", ATSPI_ROLE_HEADING)) << "the main window never showed its page";
    }
    std::string namesText()
    {
        std::string text;
        for (const auto& name : app().names())
            text += "[" + name + "] ";
        return text;
    }
};

} // namespace

TEST_F(Routes, TheStoredAppearancePicksThePageColour)
{
    startWithAppearance("dark");
    EXPECT_TRUE(waitForPage(kDarkPage)) << rgbText(pageBackground());
    app().stop();

    AppProcess light;
    light.writeDataFile("preferences.json", "{\"appearance\": \"light\"}");
    light.startApp();
    ASSERT_TRUE(light.findByName("Corvane VPN", ATSPI_ROLE_HEADING));
    auto box = light.window().extents();
    ASSERT_TRUE(box);
    EXPECT_TRUE(light.waitForWindowPixel((*box)[2] - 24, (*box)[3] - 24, kLightPage))
        << rgbText(light.windowPixel((*box)[2] - 24, (*box)[3] - 24)) << "\n" << light.output();
}

TEST_F(Routes, InSystemModeThePageFollowsThePortalWithoutARestart)
{
    FakePortal portal(1);
    ASSERT_TRUE(portal.owned());
    startWithAppearance("system");
    ASSERT_TRUE(waitForPage(kDarkPage)) << rgbText(pageBackground());
    EXPECT_GE(portal.reads(), 1);
    portal.setColorScheme(2);
    EXPECT_TRUE(waitForPage(kLightPage)) << rgbText(pageBackground());
    portal.setColorScheme(1);
    EXPECT_TRUE(waitForPage(kDarkPage)) << rgbText(pageBackground());
}

TEST_F(Routes, InLightModeAPortalChangeLeavesThePageAlone)
{
    FakePortal portal(2);
    ASSERT_TRUE(portal.owned());
    startWithAppearance("light");
    ASSERT_TRUE(waitForPage(kLightPage)) << rgbText(pageBackground());
    portal.setColorScheme(1);
    // Give the signal time to arrive and a frame to be drawn, then look again.
    waitFor([] { return false; }, 1500ms);
    EXPECT_EQ(pageBackground(), kLightPage);
}

TEST_F(Routes, AnUnknownProfileEndsOnTheMainWindowAndAStoredOneOpens)
{
    app().startApp({ "/profiles/NOPE" });
    ASSERT_TRUE(app().findByName("Corvane VPN", ATSPI_ROLE_HEADING)) << namesText();
    // The profiles load and the redirect settles; the profile page never shows.
    waitFor([] { return false; }, 1500ms);
    EXPECT_FALSE(app().findByName("Profile", ATSPI_ROLE_HEADING, 0ms)) << namesText();
    EXPECT_TRUE(app().findByName("Corvane VPN", ATSPI_ROLE_HEADING, 0ms)) << namesText();
    app().stop();

    AppProcess stored;
    stored.writeDataFile(std::string("profiles/") + kStoredId + ".json",
        std::string("{\"version\": 1, \"id\": \"") + kStoredId + "\", \"name\": \"Work\", \"modules\": [], \"activeModulesIds\": []}");
    stored.startApp({ std::string("/profiles/") + kStoredId });
    EXPECT_TRUE(stored.findByName("Profile", ATSPI_ROLE_HEADING)) << stored.output();
}

TEST_F(Routes, LaunchRoutesShowTheirPages)
{
    struct Case {
        const char* route;
        const char* shown;
        std::optional<AtspiRole> role;
    };
    const Case cases[] = {
        { "/nothing", "Page not found", std::nullopt },
        { "/remote_pcs/add", "Add a remote PC", ATSPI_ROLE_HEADING },
        { "/remote_pcs/office", "Every PC, side by side", ATSPI_ROLE_HEADING },
        // The log page titles itself by its source; "Live log" is the window title.
        { "/settings/diagnostics/log", "App", ATSPI_ROLE_HEADING },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        AppProcess run;
        run.startApp({ c.route });
        Node shown = run.findByName(c.shown, c.role);
        EXPECT_TRUE(shown) << run.output();
    }
}

TEST_F(Routes, TheGalleryThemePageShowsTheSwitchTracksOnThePageColour)
{
    struct Case {
        const char* theme;
        Rgb page;
        Rgb trackOff;
    };
    const Case cases[] = {
        { "light", kLightPage, rgbOf("#E9E9EA") },
        { "dark", kDarkPage, rgbOf("#39393D") },
    };
    const Rgb trackOn = rgbOf("#34C759");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        AppProcess gallery;
        gallery.startGallery({ "--view", "theme", "--theme", c.theme, "--stay" });
        auto toggle = [&](const char* name) {
            return gallery.findShown([name](const Node& node) { return node.name() == name && node.role() == ATSPI_ROLE_TOGGLE_BUTTON; });
        };
        Node on = toggle("Connect on start");
        Node off = toggle("Extensive logging");
        ASSERT_TRUE(on && off) << gallery.output();
        EXPECT_TRUE(on.hasState(ATSPI_STATE_CHECKED));
        EXPECT_FALSE(off.hasState(ATSPI_STATE_CHECKED));
        // The track shows beside the thumb: on the left of an on switch, on the right of an off one.
        // The switch's place is read with every look: the window may still be coming to rest.
        auto track = [&](const Node& node, bool left) {
            auto box = node.extents();
            if (!box || (*box)[0] < 0 || (*box)[1] < 0 || (*box)[2] <= 16)
                return Rgb {};
            return gallery.pixelAt(left ? (*box)[0] + 8 : (*box)[0] + (*box)[2] - 8, (*box)[1] + (*box)[3] / 2);
        };
        EXPECT_TRUE(waitFor([&] { return track(on, true) == trackOn; }, 5s)) << rgbText(track(on, true));
        EXPECT_TRUE(waitFor([&] { return track(off, false) == c.trackOff; }, 5s)) << rgbText(track(off, false));
        auto box = gallery.window().extents();
        ASSERT_TRUE(box);
        EXPECT_EQ(gallery.windowPixel((*box)[2] - 24, (*box)[3] - 24), c.page);
    }
}
