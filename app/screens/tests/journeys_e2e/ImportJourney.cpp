// Importing: a WireGuard configuration typed into the import-text page lands in the list and on
// disk; a second launch with a configuration file hands it to the running window, which imports it
// only on "Import".

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTypedConfiguration = "[Interface]\n"
                                            "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                            "Address = 10.0.0.2/32\n"
                                            "\n"
                                            "[Peer]\n"
                                            "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                            "Endpoint = vpn.example.com:51820\n"
                                            "AllowedIPs = 0.0.0.0/0\n";

} // namespace

TEST_F(Journey, J3_ImportTextAndASecondLaunch)
{
    app().startApp();
    ASSERT_TRUE(showsName("No profiles")) << app().output();
    clickName("Add", ATSPI_ROLE_PUSH_BUTTON);
    clickName("Import text...");
    ASSERT_TRUE(shownId("import-text/field")) << ::testing::PrintToString(app().names());
    expectNamedControls("the import-text page");
    clickId("import-text/field");
    std::istringstream lines(kTypedConfiguration);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            app().typeText(line);
        app().sendKeys({ "Return" });
    }
    // Ctrl+Return imports, as the page's own key (the field has grown over the Import button).
    app().sendKeys({ "ctrl+Return" });
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING, 20s)) << "the imported list\n" << ::testing::PrintToString(app().names());
    std::string profiles = app().appDataDir() + "/profiles";
    EXPECT_TRUE(waitFor([&] { return journeyFilesIn(profiles).size() == 1; }, 10s));
    EXPECT_NE(journeyReadText(journeyFilesIn(profiles).at(0)).find("vpn.example.com"), std::string::npos);

    std::string file = app().root() + "/Berlin office.conf";
    std::ofstream(file) << kTypedConfiguration;
    auto status = app().launchAgain({ file });
    ASSERT_TRUE(status) << "the second launch did not end\n" << app().output();
    EXPECT_EQ(*status, 0) << "a second instance hands its route over and ends\n" << app().output();
    ASSERT_TRUE(showsName("Berlin office.conf")) << "the running window shows the file\n" << ::testing::PrintToString(app().names());
    EXPECT_EQ(journeyFilesIn(profiles).size(), 1u) << "nothing before Import";
    expectNamedControls("the open-file page");
    clickName("Import", ATSPI_ROLE_PUSH_BUTTON);
    EXPECT_TRUE(showsName("Imported 1 profiles.", 20s)) << ::testing::PrintToString(app().names());
    EXPECT_TRUE(waitFor([&] { return journeyFilesIn(profiles).size() == 2; }, 10s));
    clickName("OK", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(shownNamed("Berlin office", ATSPI_ROLE_LABEL)) << "the imported list\n" << ::testing::PrintToString(app().names());
    saveScreenshot("J3-imported.png");
}
