// Preferences and the theme: the appearance chosen with the pointer turns the page black and light
// again, "System" follows the desktop's portal, the DNS fallback shows its note, and "Pin active
// profile" off takes the header off the main window and lands in preferences.json.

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
    storeProfile(kPinnedProfile, "Berlin", kPinnedModule);
    app().startApp();
    ASSERT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL)) << app().output();
    EXPECT_TRUE(shownId("home/header")) << "the pinned header shows by default";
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
        ASSERT_TRUE(item && app().click(item)) << option << "\n" << ::testing::PrintToString(app().names());
    };
    choose("Dark");
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#000000"); }, 10s)) << rgbText(pageColour());
    saveScreenshot("J9-dark.png");
    choose("Light");
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#F2F2F7"); }, 10s)) << rgbText(pageColour());
    saveScreenshot("J9-light.png");

    choose("System");
    std::string preferences = app().appDataDir() + "/preferences.json";
    EXPECT_TRUE(waitFor([&] { return journeyReadText(preferences).find("\"appearance\":\"system\"") != std::string::npos; }, 10s));
    portal.setColorScheme(1);
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#000000"); }, 10s)) << "System follows the portal: " << rgbText(pageColour());
    portal.setColorScheme(2);
    EXPECT_TRUE(waitFor([&] { return pageColour() == rgbOf("#F2F2F7"); }, 10s)) << rgbText(pageColour());

    clickId("preferences/pins_active_profile/switch");
    EXPECT_TRUE(waitFor([&] { return journeyReadText(preferences).find("\"pinsActiveProfile\":false") != std::string::npos; }, 10s))
        << journeyReadText(preferences);
    clickId("app-bar/back");
    clickId("app-bar/back");
    ASSERT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL)) << "the main window with its profile";
    EXPECT_FALSE(shownId("home/header", 1s)) << "no pinned header";
}
