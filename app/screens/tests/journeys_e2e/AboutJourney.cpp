// The about pages: the version under the settings, the version page with the engine's version and
// an empty changelog, and the credits of a fixture document whose licence text is served from a
// loopback server of the test.

#include "app/screens/tests/journeys_e2e/Journey.h"

#include "LoopbackServer.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

TEST_F(Journey, J11_AboutPages)
{
    cv::test::LoopbackServer server;
    server.answer("/fixture-license.txt", cv::test::ScriptedAnswer { 200, "Fixture licence: use it freely.\n" });
    // The build's assets with a credits document of the journey's own.
    std::string assets = app().root() + "/assets";
    std::filesystem::create_directories(assets + "/credits");
    const char* real = std::getenv("CORVANE_ASSET_DIR");
    ASSERT_TRUE(real);
    for (const auto& entry : std::filesystem::directory_iterator(real))
        if (entry.path().filename() != "credits")
            std::filesystem::create_symlink(entry.path(), assets + "/" + entry.path().filename().string());
    std::ofstream(assets + "/credits/credits.json") << R"({"licenses": [{"name": "libfixture", "licenseName": "MIT", "licenseURL": ")" << server.baseUrl()
                                                    << R"(/fixture-license.txt"}],
        "notices": [{"name": "Fixture notice", "message": "Made with care."}],
        "translations": {"de": ["Anna"]}})";
    app().setEnv("CORVANE_ASSET_DIR", assets);

    app().startApp();
    clickName("Settings", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(showsName("0.0.1")) << app().output();
    expectNamedControls("the settings");

    clickId("settings/version");
    ASSERT_TRUE(shownId("version/engine-row")) << ::testing::PrintToString(app().names());
    EXPECT_TRUE(showsName("Corvane VPN"));
    EXPECT_TRUE(showsName("0.0.1"));
    EXPECT_TRUE(showsName("Lumetra"));
    EXPECT_TRUE(showsName("1.0.0")) << "the stand-in engine's version";
    expectNamedControls("the version page");
    saveScreenshot("J11-version.png");
    clickId("cv-control:CHANGELOG");
    ASSERT_TRUE(shownNamed("CHANGELOG", ATSPI_ROLE_HEADING));
    EXPECT_TRUE(showsName("No content"));
    clickId("app-bar/back");
    clickId("app-bar/back");

    clickId("settings/credits");
    ASSERT_TRUE(shownId("credits/license/0")) << ::testing::PrintToString(app().names());
    EXPECT_TRUE(showsName("libfixture"));
    EXPECT_TRUE(showsName("Fixture notice"));
    EXPECT_TRUE(showsName("Deutsch"));
    expectNamedControls("the credits");
    clickId("credits/license/0");
    EXPECT_TRUE(showsName("Fixture licence: use it freely.\n", 10s)) << ::testing::PrintToString(app().names());
    EXPECT_TRUE(server.waitForRequests(1));
}
