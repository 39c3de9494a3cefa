// Rule groups as a user meets them: from the settings to a new group, renamed with a space,
// three entries of which one gets its note, attached to a profile in its editor and saved, then
// deleted, which takes it off the list and out of the profile editor.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWorkProfile = "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* kWorkModule = "7A1B2C3D-0000-4000-8000-000000000001";

// The id of the one rule group file, "" while there is none.
std::string storedGroupId(AppProcess& app)
{
    auto files = journeyFilesIn(app.appDataDir() + "/rule-groups");
    return files.size() == 1 ? std::filesystem::path(files[0]).stem().string() : std::string();
}

// The entry fields of a list, by accessible id "rule-group/<kind>/<key>".
std::vector<Node> entryFields(AppProcess& app, const std::string& kind)
{
    std::vector<Node> fields;
    std::string prefix = "rule-group/" + kind + "/";
    std::function<void(const Node&)> walk = [&](const Node& node) {
        std::string id = node.id();
        if (id.rfind(prefix, 0) == 0 && id.size() > prefix.size() && id.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            fields.push_back(node);
        gint count = atspi_accessible_get_child_count(node.get(), nullptr);
        for (gint i = 0; i < count; ++i)
            walk(Node(atspi_accessible_get_child_at_index(node.get(), i, nullptr)));
    };
    if (Node root = app.application(0ms))
        walk(root);
    return fields;
}

} // namespace

TEST_F(Journey, J7_RuleGroups)
{
    storeProfile(kWorkProfile, "Work", kWorkModule);
    app().startApp();
    ASSERT_TRUE(shownNamed("Work", ATSPI_ROLE_LABEL)) << app().output();

    clickName("Settings", ATSPI_ROLE_PUSH_BUTTON);
    clickId("settings/rule-groups");
    ASSERT_TRUE(showsName("No rule groups"));
    expectNamedControls("the empty rule group list");

    clickId("rule-groups/add");
    ASSERT_TRUE(shownNamed("New rule group", ATSPI_ROLE_HEADING)) << "the editor of the new group";
    ASSERT_TRUE(waitFor([&] { return !storedGroupId(app()).empty(); }, 10s)) << "the file is written before the editor opens";
    std::string id = storedGroupId(app());
    std::string file = app().appDataDir() + "/rule-groups/" + id + ".json";
    expectNamedControls("the rule group editor");

    clickId("rule-group/name");
    app().sendKeys({ "ctrl+a", "BackSpace" });
    app().typeText("Office net");
    EXPECT_TRUE(waitFor([&] { return journeyReadText(file).find("\"name\":\"Office net\"") != std::string::npos; }, 10s)) << journeyReadText(file);
    EXPECT_TRUE(shownNamed("Office net", ATSPI_ROLE_HEADING)) << "the space is kept";

    for (const char* entry : { "10.0.0.0/8", "example.org", "foo bar" }) {
        std::size_t before = entryFields(app(), "included").size();
        clickId("rule-group/included/add");
        ASSERT_TRUE(waitFor([&] { return entryFields(app(), "included").size() == before + 1; }, 10s)) << entry;
        ASSERT_TRUE(app().click(entryFields(app(), "included").back()));
        app().typeText(entry);
    }
    ASSERT_TRUE(showsName("\"foo bar\" is not an IP address, a subnet or a domain.")) << app().screen();
    EXPECT_TRUE(waitFor([&] { return journeyReadText(file).find(R"("included":["10.0.0.0/8","example.org","foo bar"])") != std::string::npos; }, 10s))
        << journeyReadText(file);
    saveScreenshot("J7-error-note.png");

    clickId("app-bar/back");
    ASSERT_TRUE(showsName("3 included, 0 excluded")) << "the rejected entry is stored too";
    EXPECT_TRUE(shownId("rule-groups/" + id));

    // Attach the group to the profile in its editor and save.
    clickId("app-bar/back");
    clickId("app-bar/back");
    clickName("Work", ATSPI_ROLE_LABEL);
    clickId("profile/rule-group/" + id + "/switch");
    clickId("profile/save");
    std::string profileFile = app().appDataDir() + "/profiles/" + kWorkProfile + ".json";
    EXPECT_TRUE(waitFor([&] { return journeyReadText(profileFile).find(id) != std::string::npos; }, 10s)) << journeyReadText(profileFile);

    // Delete the group: gone from the list and from the editor's section, still named by the profile.
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING)) << "back on the main window after Save";
    clickName("Settings", ATSPI_ROLE_PUSH_BUTTON);
    clickId("settings/rule-groups");
    clickId("rule-groups/" + id);
    clickId("rule-group/delete");
    ASSERT_TRUE(shownId("dialog")) << "the confirmation";
    clickInDialog("Delete");
    ASSERT_TRUE(showsName("No rule groups"));
    EXPECT_FALSE(std::filesystem::exists(file));
    clickId("app-bar/back");
    clickId("app-bar/back");
    clickName("Work", ATSPI_ROLE_LABEL);
    ASSERT_TRUE(shownId("profile/save"));
    EXPECT_TRUE(shownId("profile/manage-rule-groups"));
    EXPECT_FALSE(shownId("profile/rule-group/" + id, 1s)) << "the editor no longer lists the group";
    EXPECT_NE(journeyReadText(profileFile).find(id), std::string::npos) << "the profile keeps the id";
}
