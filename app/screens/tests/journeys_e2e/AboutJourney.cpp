// The about pages: the version under the settings, the version page with the engine's version and
// an empty changelog, the credits of a fixture document whose licence text is served from a
// loopback server of the test, and the links handed to the desktop's handler.

#include "app/screens/tests/journeys_e2e/Journey.h"

#include "LoopbackServer.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

TEST_F(Journey, J11_AboutPages)
{
    cv::test::LoopbackServer server;
    server.answer("/fixture-license.txt", cv::test::ScriptedAnswer { .status = 200, .body = "Fixture licence: use it freely.\n" });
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
    std::string opened = installFakeOpener(app(), { "http", "https" });

    app().startApp();
    clickName("Settings", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(showsName("0.0.1")) << app().output();
    expectNamedControls("the settings");

    clickId("settings/version");
    ASSERT_TRUE(shownId("version/engine-row")) << app().screen();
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
    ASSERT_TRUE(shownId("credits/license/0")) << app().screen();
    EXPECT_TRUE(showsName("libfixture"));
    EXPECT_TRUE(showsName("Fixture notice"));
    EXPECT_TRUE(showsName("Deutsch"));
    expectNamedControls("the credits");
    clickId("credits/license/0");
    EXPECT_TRUE(showsName("Fixture licence: use it freely.\n", 10s)) << app().screen();
    EXPECT_TRUE(server.waitForRequests(1));
    clickId("app-bar/back");
    clickId("app-bar/back");

    // Each Links row hands its address, as one argument, to the desktop's handler.
    clickId("settings/links");
    ASSERT_TRUE(shownNamed("Links", ATSPI_ROLE_HEADING)) << app().screen();
    expectNamedControls("the links page");
    const std::string site = KESTRINE_SITE_URL;
    struct Link {
        const char* row;
        std::string address;
    };
    std::vector<std::string> expected;
    for (const Link& link : { Link { "links/discussion", KESTRINE_FORUM_URL }, Link { "links/donate", site + "/donate" }, Link { "links/home", site + "/kestrine" },
             Link { "links/blog", site + "/blog" }, Link { "links/disclaimer", site + "/kestrine/disclaimer" },
             Link { "links/privacy", site + "/kestrine/privacy" } }) {
        SCOPED_TRACE(link.row);
        clickId(link.row);
        expected.push_back(link.address);
        EXPECT_TRUE(waitFor([&] { return journeyLinesOf(opened).size() >= expected.size(); }, 10s)) << app().output();
    }
    EXPECT_EQ(journeyLinesOf(opened), expected);
}
