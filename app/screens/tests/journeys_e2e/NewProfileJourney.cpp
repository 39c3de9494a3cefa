// Creating a profile: the empty profile's editor, the save check in its alert, a WireGuard module
// with a peer still to fill in stopped by the module's own check, Escape leaving nothing stored;
// then a DNS module with a server saved into the list, and the next new profile named after it.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

class NewProfile : public Journey {
protected:
    // The name field's text of the open editor.
    std::string nameField()
    {
        return journeyFieldText(shownId("profile/name"));
    }
    void newEmptyProfile()
    {
        clickName("Add", ATSPI_ROLE_PUSH_BUTTON);
        clickName("Empty profile");
        ASSERT_TRUE(shownNamed("Profile", ATSPI_ROLE_HEADING)) << app().screen();
    }
    void addModule(const std::string& type)
    {
        clickId("views.profile.rows.add_module");
        Node item = app().findShown([&](const Node& node) { return node.name() == type && node.role() != ATSPI_ROLE_LABEL; }, 10s);
        ASSERT_TRUE(item && app().click(item)) << type << "\n" << app().screen();
        ASSERT_TRUE(shownId("module/enabled")) << "the module page";
    }
    // Saves and answers the alert's title and message, then closes it.
    std::pair<std::string, std::string> saveIntoAlert()
    {
        clickId("profile/save");
        Node dialog = shownId("dialog");
        Node message = shownId("dialog/message", 2s);
        std::pair<std::string, std::string> shown { dialog ? dialog.name() : "", message ? message.name() : "" };
        if (dialog) {
            saveScreenshot("J2-alert.png");
            clickInDialog("OK");
            EXPECT_TRUE(app().waitUntilNoneShown([](const Node& node) { return node.id() == "dialog"; })) << "the alert closes\n" << app().screen();
        }
        return shown;
    }
};

} // namespace

TEST_F(NewProfile, J2_CreateAndCancelOrSaveAProfile)
{
    app().startApp();
    ASSERT_TRUE(showsName("No profiles")) << app().output();
    newEmptyProfile();
    EXPECT_EQ(nameField(), "My profile");
    expectNamedControls("the new profile's editor");
    EXPECT_EQ(saveIntoAlert(), std::make_pair(std::string("My profile"), std::string("The profile has no active modules.")));

    // A new WireGuard module (a generated key, no address, no peer) passes its check; a peer without
    // its public key does not, and the alert is titled with the module's name.
    addModule("WireGuard");
    Node enabled = app().findShown([](const Node& node) { return node.role() == ATSPI_ROLE_TOGGLE_BUTTON || node.role() == ATSPI_ROLE_CHECK_BOX; }, 5s);
    EXPECT_TRUE(enabled && enabled.hasState(ATSPI_STATE_CHECKED)) << "a new module is enabled";
    ASSERT_TRUE(waitFor([&] { return shownId("wireguard-add-peer", 0ms) || !app().scrollWheel(app().window(), 3); }, 10s))
        << app().screen();
    clickId("wireguard-add-peer");
    ASSERT_TRUE(shownNamed("PEER #1", ATSPI_ROLE_HEADING)) << app().screen();
    clickId("app-bar/back");
    ASSERT_TRUE(shownNamed("WireGuard", ATSPI_ROLE_LABEL)) << "the module is listed\n" << app().screen();
    EXPECT_EQ(saveIntoAlert(), std::make_pair(std::string("WireGuard"), std::string("Peer’s public key is required.")));

    app().sendKeys({ "Escape" });
    ASSERT_TRUE(showsName("No profiles")) << "Escape leaves the editor and stores nothing";
    EXPECT_TRUE(journeyFilesIn(app().appDataDir() + "/profiles").empty());

    newEmptyProfile();
    addModule("DNS");
    clickId("dns/servers/add");
    Node server = app().findShown([](const Node& node) {
        std::string id = node.id();
        return id.rfind("dns/servers/", 0) == 0 && id.find_first_not_of("0123456789", 12) == std::string::npos && id.size() > 12;
    }, 10s);
    ASSERT_TRUE(server && app().click(server)) << app().screen();
    app().typeText("1.1.1.1");
    clickId("app-bar/back");
    clickId("profile/save");
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING)) << "saved into the list\n" << app().screen();
    EXPECT_TRUE(shownNamed("My profile", ATSPI_ROLE_LABEL));
    EXPECT_TRUE(showsName("Inactive"));
    auto stored = journeyFilesIn(app().appDataDir() + "/profiles");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(journeyReadText(stored[0]).find("1.1.1.1"), std::string::npos) << journeyReadText(stored[0]);

    newEmptyProfile();
    EXPECT_EQ(nameField(), "My profile 2");
}
