// Preferences and the theme: "Hide" in the pinned header's menu takes it away, the appearance chosen
// with the pointer turns the page black and light again, "System" follows the desktop's portal, the
// DNS fallback shows its note, and "Pin active profile" on and off lands in preferences.json and
// leaves the main window without its header.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPinnedProfile = "5C6D7E8F-1A2B-4C3D-8E4F-0A1B2C3D4E5F";
constexpr const char* kPinnedModule = "5C6D7E8F-0000-4000-8000-000000000001";

} // namespace

TEST_F(Journey, J9_PreferencesAndTheme)
{
    FakePortal portal(2);
    ASSERT_TRUE(portal.owned());
    storeWireGuardProfile(kPinnedProfile, "Berlin", kPinnedModule);
    app().startApp();
    ASSERT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL)) << app().output();
    EXPECT_TRUE(shownId("home/header")) << "the pinned header shows by default";
    std::string preferences = app().appDataDir() + "/preferences.json";

    // Connected, the header shows the profile with its menu, whose "Hide" takes the header away and
    // stores the choice.
    clickId(std::string(kPinnedProfile) + "/switch");
    ASSERT_TRUE(shownId("home/header/menu", 20s)) << app().screen() << app().output();
    clickId("home/header/menu");
    Node hide = app().findShown([](const Node& node) { return node.name() == "Hide" && node.role() != ATSPI_ROLE_LABEL; }, 10s);
    ASSERT_TRUE(hide && app().click(hide)) << app().screen();
    EXPECT_TRUE(app().waitUntilNoneShown([](const Node& node) { return node.id() == "home/header"; })) << "the header is gone";
    EXPECT_TRUE(waitFor([&] { return journeyReadText(preferences).find("\"pinsActiveProfile\":false") != std::string::npos; }, 10s))
        << journeyReadText(preferences);
    clickName("Settings", ATSPI_ROLE_PUSH_BUTTON);
    clickId("settings/preferences");
    ASSERT_TRUE(shownNamed("Preferences", ATSPI_ROLE_HEADING)) << app().output();
    Node note = app().find([](const Node& node) { return node.name().find("Not in effect yet: this version does not read this setting.") != std::string::npos; });
    EXPECT_TRUE(note) << "the DNS fallback's note";
    expectNamedControls("the preferences page");

    auto pageColour = [&] {
        auto box = app().window().extents();
        return box ? app().windowPixel((*box)[2] - 24, (*box)[3] - 24) : Rgb {};
    };
    auto choose = [&](const std::string& option) {
        clickId("preferences/appearance");
        Node item = app().find([&](const Node& node) { return node.name() == option && node.role() != ATSPI_ROLE_LABEL; });
        ASSERT_TRUE(item && app().click(item)) << option << "\n" << app().screen();
    };
    // The controls' colours follow the page's in a short fade: the pictures wait for the back
    // arrow's ink to be light on dark, then dark on light.
    auto backInk = [&] {
        Node back = shownId("app-bar/back", 0ms);
        std::optional<Rgb> ink = back ? app().inkOf(back) : std::nullopt;
        return ink ? ink->red + ink->green + ink->blue : -1;
    };
    choose("Dark");
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#000000"); }, 10s)) << rgbText(pageColour());
    EXPECT_TRUE(waitFor([&] { return backInk() > 3 * 180; }, 10s)) << backInk();
    saveScreenshot("J9-dark.png");
    choose("Light");
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#F2F2F7"); }, 10s)) << rgbText(pageColour());
    EXPECT_TRUE(waitFor([&] { int ink = backInk(); return ink >= 0 && ink < 3 * 90; }, 10s)) << backInk();
    saveScreenshot("J9-light.png");

    choose("System");
    EXPECT_TRUE(waitFor([&] { return journeyReadText(preferences).find("\"appearance\":\"system\"") != std::string::npos; }, 10s));
    portal.setColorScheme(1);
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#000000"); }, 10s)) << "System follows the portal: " << rgbText(pageColour());
    portal.setColorScheme(2);
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#F2F2F7"); }, 10s)) << rgbText(pageColour());

    // The switch shows the header's hiding; on and off again.
    Node pin = shownId("preferences/pins_active_profile/switch");
    ASSERT_TRUE(pin);
    EXPECT_FALSE(pin.hasState(ATSPI_STATE_CHECKED)) << "hidden from the header's menu";
    clickId("preferences/pins_active_profile/switch");
    EXPECT_TRUE(waitFor([&] { return journeyReadText(preferences).find("\"pinsActiveProfile\":true") != std::string::npos; }, 10s))
        << journeyReadText(preferences);
    clickId("preferences/pins_active_profile/switch");
    EXPECT_TRUE(waitFor([&] { return journeyReadText(preferences).find("\"pinsActiveProfile\":false") != std::string::npos; }, 10s))
        << journeyReadText(preferences);
    clickId("app-bar/back");
    clickId("app-bar/back");
    ASSERT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL)) << "the main window with its profile";
    EXPECT_FALSE(shownId("home/header", 1s)) << "no pinned header";
}
