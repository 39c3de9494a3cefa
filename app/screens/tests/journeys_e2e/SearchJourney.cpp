// Search: Ctrl+K and a query narrow the list and hide the pinned header, blank text shows all again,
// Enter connects the first match through the simulated helper, and the grid shows it as the
// highlighted tile, whose clicks disconnect and connect it again.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

// Each id serves as the profile's file name and as part of its accessible id, as in "tile/" + id,
// so one constant ties the stored file to its tile.
constexpr const char* kBerlin = "B0000000-0000-4000-8000-00000000000B";
constexpr const char* kAlpha = "A0000000-0000-4000-8000-00000000000A";
constexpr const char* kZurich = "C0000000-0000-4000-8000-00000000000C";

// A profile whose one active module is the engine fixture's WireGuard configuration.
std::string wireGuardProfile(const std::string& id, const std::string& name)
{
    // Swapping the first character turns B0000000-…-0B into E0000000-…-0B, a module id that
    // differs from the profile's own.
    std::string module = std::string(id).replace(0, 1, "E");
    // The text is joined without escaping, so id and name must hold no quotes or backslashes. The
    // module id appears twice: the entry in activeModulesIds has to match the module's own id for
    // it to count as active.
    return "{\"version\":1,\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"modules\":[{\"type\":\"WireGuard\",\"value\":{\"id\":\"" + module
        + "\",\"configuration\":{\"interface\":{\"privateKey\":\"uFHyHSXfcNi7AOMixEit2O0p6DsP4grCwN2PIUFNMqn=\",\"addresses\":[\"10.66.66.2/32\"]},"
          "\"peers\":[{\"publicKey\":\"zONznbN8xkgJVgTj+wGtitxT2JEQuHFdjaVLkW//Sgg=\",\"endpoint\":\"vpn.example.net:51820\",\"allowedIPs\":[\"0.0.0.0/0\"]}]}}}],"
          "\"activeModulesIds\":[\"" + module + "\"]}";
}

// The first node of the subtree (its root included) that the predicate accepts.
Node firstInTile(const Node& root, const std::function<bool(const Node&)>& accept)
{
    // An empty root is returned as it is, which the caller reads as "not found".
    if (!root || accept(root))
        return root;
    gint count = atspi_accessible_get_child_count(root.get(), nullptr);
    // Depth first, a parent before its children; a failed count of -1 skips the loop.
    for (gint i = 0; i < count; ++i)
        if (Node found = firstInTile(Node(atspi_accessible_get_child_at_index(root.get(), i, nullptr)), accept))
            return found;
    return {};
}

} // namespace

TEST_F(Journey, J5_Search)
{
    // The profiles are stored before the app starts. Berlin gets the WireGuard configuration
    // because it is the one connected below.
    app().writeDataFile(std::string("profiles/") + kBerlin + ".json", wireGuardProfile(kBerlin, "Berlin"));
    storeProfile(kAlpha, "Alpha", "A1000000-0000-4000-8000-00000000000A");
    storeProfile(kZurich, "Zurich", "C1000000-0000-4000-8000-00000000000C");
    app().startApp();
    ASSERT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL)) << app().output();
    EXPECT_TRUE(shownNamed("Search name or server", std::nullopt, 2s)) << "the wide search field";
    EXPECT_TRUE(shownId("home/header"));
    expectNamedControls("the main window with profiles");

    app().sendKeys({ "ctrl+k" });
    app().typeText("berlin");
    // Waiting for Alpha to go shows that the filter has taken effect, so the absence checks below
    // can look just once, with 0ms.
    EXPECT_TRUE(goneName("Alpha")) << app().screen();
    EXPECT_TRUE(shownNamed("Berlin", ATSPI_ROLE_LABEL, 2s));
    EXPECT_FALSE(shownNamed("Zurich", ATSPI_ROLE_LABEL, 0ms));
    EXPECT_FALSE(shownId("home/header", 0ms)) << "no header while searching";

    // Without emptying the field, the spaces would only extend "berlin".
    app().sendKeys({ "ctrl+a", "BackSpace" });
    app().typeText("   ");
    EXPECT_TRUE(shownNamed("Alpha", ATSPI_ROLE_LABEL)) << "blank text shows every profile";
    EXPECT_TRUE(shownNamed("Zurich", ATSPI_ROLE_LABEL, 2s));
    EXPECT_TRUE(shownId("home/header", 5s));

    app().sendKeys({ "ctrl+a", "BackSpace" });
    app().typeText("berlin");
    // Enter acts on the first match, so the list must be narrowed before it is pressed.
    ASSERT_TRUE(goneName("Alpha"));
    app().sendKeys({ "Return" });
    EXPECT_TRUE(waitFor([&] { return app().pkexecLog().find("--stdin") != std::string::npos; }, 15s)) << "the helper was started\n" << app().output();
    // A connected profile reads "Active" or shows traffic with "↓". The prefix test does not take
    // "Inactive".
    Node active = app().findShown([](const Node& node) { return node.name().rfind("Active", 0) == 0 || node.name().find("↓") != std::string::npos; }, 20s);
    EXPECT_TRUE(active) << app().screen() << "\n" << app().output();

    // Clearing the query brings Alpha back, whose inactive tile is the reference for the
    // highlight.
    app().sendKeys({ "ctrl+a", "BackSpace" });
    clickName("Grid");
    EXPECT_TRUE(waitFor([&] { return journeyReadText(app().appDataDir() + "/preferences.json").find("\"layout\":\"grid\"") != std::string::npos; }, 10s));
    EXPECT_TRUE(shownNamed("Alpha", ATSPI_ROLE_LABEL));

    // The tiles: the active one is drawn in the highlight, unlike an inactive one; a click on a tile
    // flips its tunnel.
    Node berlin = shownId(std::string("tile/") + kBerlin), alpha = shownId(std::string("tile/") + kAlpha);
    ASSERT_TRUE(berlin && alpha) << app().screen();
    auto fill = [&](const Node& tile) {
        auto box = tile.extents();
        // Six pixels in from the left edge at half height: a tile at (100, 200), 80 high, is read
        // at (106, 240).
        return box ? app().pixelAt((*box)[0] + 6, (*box)[1] + (*box)[3] / 2) : Rgb {};
    };
    // Comparing two tiles needs no fixed colour, but holds only while Alpha stays inactive.
    auto highlighted = [&] { return fill(berlin) != fill(alpha); };
    // The search stays inside Berlin's tile, since Alpha is inactive too.
    auto berlinStatus = [&](const std::string& status) {
        return bool(firstInTile(berlin, [&](const Node& node) { return node.name() == status; }));
    };
    EXPECT_TRUE(waitFor(highlighted, 5s)) << rgbText(fill(berlin)) << " and " << rgbText(fill(alpha));
    saveScreenshot("J5-grid.png");
    ASSERT_TRUE(app().click(berlin));
    EXPECT_TRUE(waitFor([&] { return berlinStatus("Inactive"); }, 20s)) << "the click disconnects\n" << app().output();
    EXPECT_TRUE(waitFor([&] { return !highlighted(); }, 5s)) << rgbText(fill(berlin)) << " and " << rgbText(fill(alpha));
    auto helperStarts = [&] {
        std::string log = app().pkexecLog();
        std::size_t count = 0;
        for (std::size_t at = log.find("--stdin"); at != std::string::npos; at = log.find("--stdin", at + 1))
            ++count;
        return count;
    };
    // The log already holds the first connection's "--stdin", so finding one proves nothing here.
    // The count is taken before the click and has to grow, say from 1 to 2.
    std::size_t starts = helperStarts();
    ASSERT_TRUE(app().click(berlin));
    EXPECT_TRUE(waitFor([&] { return helperStarts() > starts; }, 15s)) << "the click connects again\n" << app().pkexecLog();
    EXPECT_TRUE(waitFor(highlighted, 20s)) << "the active tile is highlighted again";
}
