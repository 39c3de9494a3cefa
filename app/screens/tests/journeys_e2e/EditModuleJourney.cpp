// Editing a profile's modules: new DNS servers saved and still there after a restart; a bad server
// stopping the save with an alert and a warning on its row; the third module dragged to the top and
// another swiped away by pointer, and Cancel leaving the stored file as it was; then Delete profile
// after its confirmation.

#include "app/screens/tests/journeys_e2e/Journey.h"

#include <algorithm>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEditedBerlin = "B6000000-0000-4000-8000-0000000000B6";
constexpr const char* kOtherAlpha = "A6000000-0000-4000-8000-0000000000A6";
constexpr const char* kDnsModule = "D6000000-0000-4000-8000-000000000001";
constexpr const char* kIpModule = "D6000000-0000-4000-8000-000000000002";
constexpr const char* kOnDemandModule = "D6000000-0000-4000-8000-000000000003";

const Rgb kWarningOrange { 255, 149, 0 };

std::string berlinProfile()
{
    return std::string("{\"version\":1,\"id\":\"") + kEditedBerlin + "\",\"name\":\"Berlin\",\"modules\":["
        + "{\"type\":\"DNS\",\"value\":{\"id\":\"" + kDnsModule + "\",\"servers\":[\"1.1.1.1\"]}},"
        + "{\"type\":\"IP\",\"value\":{\"id\":\"" + kIpModule + "\"}}," + "{\"type\":\"OnDemand\",\"value\":{\"id\":\"" + kOnDemandModule + "\"}}],"
        + "\"activeModulesIds\":[\"" + kDnsModule + "\",\"" + kIpModule + "\",\"" + kOnDemandModule + "\"]}";
}

std::string moduleKey(const char* id) { return std::string("module/") + id; }

class EditModuleJourney : public Journey {
protected:
    std::string berlinPath() { return app().appDataDir() + "/profiles/" + kEditedBerlin + ".json"; }

    void openEditor()
    {
        clickId(std::string("profile/") + kEditedBerlin);
        ASSERT_TRUE(shownNamed("Profile", ATSPI_ROLE_HEADING)) << app().screen();
        ASSERT_TRUE(shownId(moduleKey(kDnsModule))) << "the editor lists the modules";
    }
    // The DNS page's first server field ("dns/servers/<item>").
    Node serverField(std::chrono::milliseconds limit = 10s)
    {
        return app().findShown([](const Node& node) {
            std::string id = node.id();
            return id.size() > 12 && id.rfind("dns/servers/", 0) == 0 && id.find_first_not_of("0123456789", 12) == std::string::npos;
        }, limit);
    }
    // On the DNS page: replaces the first server with the text.
    void setFirstServer(const std::string& text)
    {
        clickId(moduleKey(kDnsModule) + "/open");
        ASSERT_TRUE(shownNamed("DNS", ATSPI_ROLE_HEADING)) << app().screen();
        expectNamedControls("the DNS module page");
        Node server = serverField();
        ASSERT_TRUE(server && app().click(server)) << app().screen();
        app().sendKeys({ "ctrl+a", "BackSpace" });
        app().typeText(text);
        EXPECT_TRUE(waitFor([&] { return journeyFieldText(serverField(0ms)) == text; }, 5s)) << journeyFieldText(serverField(0ms));
        backToEditor();
    }
    // Back from a module page, once the editor is the page on top again.
    void backToEditor()
    {
        clickId("app-bar/back");
        ASSERT_TRUE(app().waitUntilNoneShown([](const Node& node) { return node.name() == "DNS" && node.role() == ATSPI_ROLE_HEADING; }))
            << "the module page closes";
        ASSERT_TRUE(shownNamed("Profile", ATSPI_ROLE_HEADING)) << "back on the editor";
    }
    // The modules from top to bottom, by their rows' places on the screen.
    std::vector<std::string> shownOrder()
    {
        std::vector<std::pair<int, std::string>> rows;
        for (const char* id : { kDnsModule, kIpModule, kOnDemandModule })
            if (Node row = shownId(moduleKey(id), 0ms))
                if (auto box = row.extents(); box && (*box)[3] > 1)
                    rows.push_back({ (*box)[1], id });
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> order;
        for (const auto& row : rows)
            order.push_back(row.second);
        return order;
    }
};

} // namespace

TEST_F(EditModuleJourney, J6_EditAModule)
{
    app().writeDataFile(std::string("profiles/") + kEditedBerlin + ".json", berlinProfile());
    storeProfile(kOtherAlpha, "Alpha", "A6100000-0000-4000-8000-0000000000A6");
    app().startApp();
    ASSERT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL)) << app().output();

    // New servers, saved, back in the list and still there after a restart.
    openEditor();
    expectNamedControls("the profile editor");
    setFirstServer("9.9.9.9");
    clickId("profile/save");
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING)) << "saved into the list\n" << app().screen();
    EXPECT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL));
    EXPECT_TRUE(waitFor([&] { return journeyReadText(berlinPath()).find("9.9.9.9") != std::string::npos; }, 10s)) << journeyReadText(berlinPath());
    EXPECT_EQ(journeyReadText(berlinPath()).find("1.1.1.1"), std::string::npos) << journeyReadText(berlinPath());

    app().stop();
    app().startApp();
    ASSERT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL)) << app().output();
    openEditor();
    clickId(moduleKey(kDnsModule) + "/open");
    EXPECT_TRUE(waitFor([&] { return journeyFieldText(serverField(0ms)) == "9.9.9.9"; }, 10s)) << "the restarted app shows the saved server";
    backToEditor();

    // A server that is no IP address: the save stops with an alert and the DNS row is marked.
    std::string stored = journeyReadText(berlinPath());
    setFirstServer("not-an-ip");
    EXPECT_FALSE(shownId(moduleKey(kDnsModule) + "/warning", 0ms)) << "no warning before a save";
    clickId("profile/save");
    Node dialog = shownId("dialog");
    Node message = shownId("dialog/message", 2s);
    EXPECT_TRUE(dialog && dialog.name() == "DNS") << app().screen();
    EXPECT_TRUE(message && message.name() == "Servers must be IP addresses.") << (message ? message.name() : "(no message)");
    clickInDialog("OK");
    ASSERT_TRUE(app().waitUntilNoneShown([](const Node& node) { return node.id() == "dialog"; }));
    Node warning = shownId(moduleKey(kDnsModule) + "/warning");
    ASSERT_TRUE(warning) << "the DNS row shows the warning\n" << app().screen();
    EXPECT_TRUE(waitFor([&] { return nearColor(app().inkOf(warning), kWarningOrange); }, 5s)) << rgbText(app().inkOf(warning).value_or(Rgb {}));
    EXPECT_FALSE(shownId(moduleKey(kIpModule) + "/warning", 0ms));
    EXPECT_EQ(journeyReadText(berlinPath()), stored) << "nothing stored";

    // The third module dragged by its handle to the top.
    ASSERT_EQ(shownOrder(), (std::vector<std::string> { kDnsModule, kIpModule, kOnDemandModule }));
    Node handle = shownId(moduleKey(kOnDemandModule) + "/handle");
    Node top = shownId(moduleKey(kDnsModule));
    ASSERT_TRUE(handle && top);
    auto topBox = top.extents();
    auto handleBox = handle.extents();
    ASSERT_TRUE(topBox && handleBox);
    ASSERT_TRUE(app().drag(handle, (*handleBox)[0] + (*handleBox)[2] / 2, (*topBox)[1] + 4));
    EXPECT_TRUE(waitFor([&] { return shownOrder() == std::vector<std::string> { kOnDemandModule, kDnsModule, kIpModule }; }, 10s))
        << ::testing::PrintToString(shownOrder());
    saveScreenshot("J6-reordered.png");

    // A short swipe on the IP module slides back and opens nothing; a long one removes it.
    Node ipName = shownId(moduleKey(kIpModule) + "/open");
    ASSERT_TRUE(ipName);
    Node ipRow = shownId(moduleKey(kIpModule));
    auto ipBox = ipRow ? ipRow.extents() : std::nullopt;
    ASSERT_TRUE(ipBox);
    int ipMiddle = (*ipBox)[1] + (*ipBox)[3] / 2;
    ASSERT_TRUE(app().drag(ipName, (*ipBox)[0] + (*ipBox)[2] / 2 - 120, ipMiddle, 6));
    EXPECT_FALSE(shownNamed("IP", ATSPI_ROLE_HEADING, 2s)) << "the swipe's release is no tap on the row";
    ASSERT_TRUE(shownNamed("Profile", ATSPI_ROLE_HEADING));
    ASSERT_TRUE(waitFor([&] { return shownOrder() == std::vector<std::string> { kOnDemandModule, kDnsModule, kIpModule }; }, 5s));
    ASSERT_TRUE(app().drag(ipName, (*ipBox)[0] + 4, ipMiddle, 12));
    EXPECT_TRUE(app().waitUntilNoneShown([](const Node& node) { return node.id() == moduleKey(kIpModule); })) << "the swiped row goes";
    EXPECT_TRUE(waitFor([&] { return shownOrder() == std::vector<std::string> { kOnDemandModule, kDnsModule }; }, 10s)) << ::testing::PrintToString(shownOrder());
    expectNamedControls("the edited profile editor");

    // Cancel: the stored profile is as it was.
    clickId("profile/cancel");
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING)) << app().screen();
    EXPECT_EQ(journeyReadText(berlinPath()), stored);

    // Delete profile, confirmed: gone from the list and the disk.
    openEditor();
    // The delete row is the last of the page: the wheel brings it into view.
    Node page = shownId(moduleKey(kDnsModule));
    ASSERT_TRUE(page);
    for (int turn = 0; turn < 10 && !shownId("views.profile.rows.delete_profile", 300ms); ++turn)
        app().scrollWheel(page, 5);
    clickId("views.profile.rows.delete_profile");
    dialog = shownId("dialog");
    EXPECT_TRUE(dialog && dialog.name() == "Delete") << app().screen();
    message = shownId("dialog/message", 2s);
    EXPECT_TRUE(message && message.name() == "Berlin");
    expectNamedControls("the delete confirmation");
    clickInDialog("Delete");
    EXPECT_TRUE(shownNamed("Alpha", ATSPI_ROLE_LABEL));
    EXPECT_TRUE(goneName("Berlin")) << app().screen();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(berlinPath()); }, 10s));
}
