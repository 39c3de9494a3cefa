// Launch routes that name nothing: an unknown profile ends on the main window, an unknown rule
// group shows its empty page, and an unknown path the not-found page.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

TEST_F(Journey, J12_UnknownRoutes)
{
    app().startApp({ "/profiles/NOPE" });
    ASSERT_TRUE(showsName("No profiles")) << app().output();
    EXPECT_TRUE(shownNamed("Corvane VPN", ATSPI_ROLE_HEADING, 0ms));
    EXPECT_FALSE(shownNamed("Profile", ATSPI_ROLE_HEADING, 0ms));
    app().stop();

    app().startApp({ "/settings/rule-group/NOPE" });
    ASSERT_TRUE(shownNamed("Rule group", ATSPI_ROLE_HEADING)) << app().output();
    EXPECT_TRUE(showsName("No rule groups"));
    expectNamedControls("the unknown rule group");
    app().stop();

    app().startApp({ "/nothing" });
    ASSERT_TRUE(showsName("Page not found")) << app().output();
    expectNamedControls("the not-found page");
    saveScreenshot("J12-not-found.png");
}
