// The first start with no profiles: the empty window with its title bar, and the add menu offering
// the four ways to make a profile and no export.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

TEST_F(Journey, J1_FirstStartWithNoProfiles)
{
    app().startApp();
    ASSERT_TRUE(shownNamed("Corvane VPN", ATSPI_ROLE_HEADING)) << app().output();
    ASSERT_TRUE(showsName("No profiles")) << ::testing::PrintToString(app().names());
    EXPECT_TRUE(shownNamed("Remote PCs", ATSPI_ROLE_PUSH_BUTTON, 2s));
    EXPECT_TRUE(shownNamed("Settings", ATSPI_ROLE_PUSH_BUTTON, 2s));
    EXPECT_FALSE(shownId("home/search", 0ms)) << "no search field without profiles";
    expectNamedControls("the empty main window");
    saveScreenshot("J1-empty.png");

    // Ctrl+K does nothing without a search field.
    app().sendKeys({ "ctrl+k" });
    waitFor([] { return false; }, 500ms);
    EXPECT_FALSE(shownId("home/search", 0ms));
    EXPECT_TRUE(shownNamed("No profiles", std::nullopt, 0ms));

    clickName("Add", ATSPI_ROLE_PUSH_BUTTON);
    for (const char* item : { "Empty profile", "Import file...", "Import QR...", "Import text..." })
        EXPECT_TRUE(showsName(item)) << item << "\n" << ::testing::PrintToString(app().names());
    EXPECT_FALSE(shownNamed("Export all to zip...", std::nullopt, 0ms));
    expectNamedControls("the add menu");
    app().sendKeys({ "Escape" });
    EXPECT_TRUE(goneName("Import text...")) << "Escape closes the menu";
}
