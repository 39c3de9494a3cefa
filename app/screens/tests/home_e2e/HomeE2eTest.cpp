// The real kestrine over its stored profiles: the list in name order, the search, the grid
// preference, and a configuration file handed over on the command line.

#include "app/screens/tests/support/AppDriver.h"
#include "app/screens/tests/support/E2eHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

// "profiles/<ID>.json", 0600 in a 0700 folder, as the app writes them.
void writeProfile(AppProcess& app, const std::string& id, const std::string& name)
{
    std::string folder = app.appDataDir() + "/profiles";
    // mkdir creates only one level, so the parent has to exist first. The chmod after it sets the
    // mode even when the folder was already there or the umask took bits away.
    std::filesystem::create_directories(app.appDataDir());
    ::mkdir(folder.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    // The name goes into the JSON unescaped, so callers must pass names without quotes or
    // backslashes.
    std::string text = "{\"version\":1,\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"modules\":[],\"activeModulesIds\":[]}";
    std::string path = folder + "/" + id + ".json";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed ASSERT returns from this helper only, and the test that called it goes on. The
    // macro also requires the helper to return void.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

// The extents are x, y, width and height, so index 1 is the top edge. A node without extents gives
// -1, which sorts above anything on the screen.
int topOf(const Node& node)
{
    auto box = node.extents();
    return box ? (*box)[1] : -1;
}

// An attribute of the accessible ("" when it has none).
std::string attributeOf(const Node& node, const char* name)
{
    std::string value;
    GHashTable* attributes = atspi_accessible_get_attributes(node.get(), nullptr);
    if (!attributes)
        return value;
    // The table owns the string it returns, so the value is copied before the table is released.
    if (auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, name)))
        value = found;
    g_hash_table_unref(attributes);
    return value;
}

int childCount(const Node& node)
{
    return atspi_accessible_get_child_count(node.get(), nullptr);
}

// The last item that exists at this moment, not the last of the whole list, as rows are built only
// near the view. Without children the result is an empty node, which tests as false.
Node lastChild(const Node& node)
{
    int count = childCount(node);
    return count > 0 ? Node(atspi_accessible_get_child_at_index(node.get(), count - 1, nullptr)) : Node();
}

// The list's last built item is the thousandth and shows. (A row's labels keep to GTK's own test of
// being on screen, which compares a label inside the swipe row's window with the scroll offset.)
bool showsTheLastItem(const Node& list)
{
    // "posinset" counts from 1, so the item of P999 carries "1000". The showing state is needed
    // too, since an item can be built before it scrolls into view.
    Node item = lastChild(list);
    return item && attributeOf(item, "posinset") == "1000" && item.hasState(ATSPI_STATE_SHOWING);
}

class Home : public AppDriverTest { };

} // namespace

TEST_F(Home, StoredProfilesAreListedByNameAndTheSearchNarrowsThem)
{
    // "beta" is written first and is in lower case. A sort by plain bytes would put it after
    // "Gamma", so the order checked below also shows that case is ignored.
    writeProfile(app(), "1F2E3D4C-0000-4000-8000-00000000000B", "beta");
    writeProfile(app(), "1F2E3D4C-0000-4000-8000-00000000000A", "Alpha");
    writeProfile(app(), "1F2E3D4C-0000-4000-8000-00000000000C", "Gamma");
    app().startApp();
    ASSERT_TRUE(app().findByName("MY PROFILES", ATSPI_ROLE_HEADING)) << app().output();
    Node alpha = app().findByName("Alpha", ATSPI_ROLE_LABEL), beta = app().findByName("beta", ATSPI_ROLE_LABEL),
         gamma = app().findByName("Gamma", ATSPI_ROLE_LABEL);
    ASSERT_TRUE(alpha && beta && gamma);
    EXPECT_LT(topOf(alpha), topOf(beta));
    EXPECT_LT(topOf(beta), topOf(gamma));

    // The shortcut moves the focus to the search, and the letters that follow narrow the list to
    // names that contain "gam".
    app().sendKeys({ "ctrl+k" });
    app().sendKeys({ "g", "a", "m" });
    // The lookup has a timeout of 0ms because waitFor does the waiting. A lookup with its own
    // timeout would hold up every round while "Alpha" is still there.
    EXPECT_TRUE(waitFor([&] { return !app().findByName("Alpha", ATSPI_ROLE_LABEL, 0ms); }, 10s));
    EXPECT_TRUE(app().findByName("Gamma", ATSPI_ROLE_LABEL, 2s));
}

TEST_F(Home, ChoosingGridWritesThePreference)
{
    writeProfile(app(), "1F2E3D4C-0000-4000-8000-00000000000A", "Alpha");
    app().startApp();
    // The choice is offered only in a wide window, so a missing node points to the window size.
    Node grid = app().findByName("Grid");
    ASSERT_TRUE(grid) << "the window is not wide";
    ASSERT_TRUE(grid.invoke());
    std::string preferences = app().appDataDir() + "/preferences.json";
    // The file is written some time after the click, so it is polled. Both spellings of the JSON
    // are accepted, with and without a space after the colon.
    EXPECT_TRUE(waitFor([&] { return readText(preferences).find("\"layout\":\"grid\"") != std::string::npos
                                  || readText(preferences).find("\"layout\": \"grid\"") != std::string::npos; }, 10s))
        << readText(preferences);
}

TEST_F(Home, AConfigurationFileOnTheCommandLineIsImportedOnlyOnImport)
{
    // The space in the name checks that the path survives the command line and the query. The
    // profile is expected to be called "Berlin office", the file name without its extension.
    std::string file = app().root() + "/Berlin office.conf";
    std::ofstream(file) << "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.0.0.2/32\n\n"
                           "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn.example.com:51820\nAllowedIPs = 0.0.0.0/0\n";
    // The launch arguments turn a file's path into "/open?path=…" (a literal "/open" route is refused there).
    app().startApp({ file });
    ASSERT_TRUE(app().findByName("Berlin office.conf")) << app().output();
    // Nothing in this test writes a profile beforehand, so the folder itself must not exist until
    // the import stores one.
    EXPECT_FALSE(std::filesystem::exists(app().appDataDir() + "/profiles")) << "nothing before Import";
    Node import = app().findByName("Import", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(import);
    ASSERT_TRUE(import.invoke());
    // Awaited before the folder is read: iterating a folder that does not exist yet would throw.
    ASSERT_TRUE(app().findByName("Imported 1 profiles.", std::nullopt, 20s)) << app().output();
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(app().appDataDir() + "/profiles"))
        stored.push_back(readText(entry.path()));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].find("\"name\":\"Berlin office\""), std::string::npos) << stored[0];
}

namespace {

// The shared objects that the process has mapped, by file name.
std::vector<std::string> mappedLibraries(int pid)
{
    // Each line describes one mapping and ends in its file, if it has one. "…
    // /usr/lib/libfoo.so.1" gives "libfoo.so.1", while lines without a slash, such as "[heap]",
    // are passed over. A library has several mappings, so its name can come up more than once.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(maps, line)) {
        auto slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.push_back(line.substr(slash + 1));
    }
    return names;
}

} // namespace

TEST_F(Home, AClientThatPlaysNothingMapsNoGlNoGStreamerAndNoSoundServer)
{
    writeProfile(app(), "1F2E3D4C-0000-4000-8000-00000000000A", "Alpha");
    app().startApp();
    // The window and a row must be there before the mappings are read, or libraries that are
    // loaded while the page is built would be missed.
    ASSERT_TRUE(app().findByName("MY PROFILES", ATSPI_ROLE_HEADING)) << app().output();
    ASSERT_TRUE(app().findByName("Alpha", ATSPI_ROLE_LABEL));
    std::vector<std::string> offenders;
    for (const auto& name : mappedLibraries(app().pid()))
        for (const char* prefix : { "libGL", "libEGL", "swrast_dri", "libLLVM", "libgstreamer", "libgst", "libpulse" })
            if (name.rfind(prefix, 0) == 0)
                offenders.push_back(name);
    EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

TEST_F(Home, AThousandProfilesAreAListOfAThousandWhoseEndTheKeyboardAndScrollToReach)
{
    // Names run from "P000" to "P999". The zero padding makes the order by name equal the order by
    // number, so the last item is known to be P999.
    for (int n = 0; n < 1000; ++n) {
        char id[40], name[16];
        std::snprintf(id, sizeof id, "1F2E3D4C-0000-4000-8000-%012d", n);
        std::snprintf(name, sizeof name, "P%03d", n);
        writeProfile(app(), id, name);
    }
    app().startApp();
    Node list = app().find([](const Node& node) { return node.role() == ATSPI_ROLE_LIST && node.name() == "My profiles"; }, 30s);
    ASSERT_TRUE(list) << app().output();
    // The size of the whole list is announced as an attribute, since the number of children tells
    // only how many rows are built.
    EXPECT_EQ(attributeOf(list, "setsize"), "1000");
    ASSERT_TRUE(app().findShown([](const Node& node) { return node.name() == "P000" && node.role() == ATSPI_ROLE_LABEL; }));
    int built = childCount(list);
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 100) << "the rows near the view, not a thousand";
    EXPECT_FALSE(app().findByName("P999", ATSPI_ROLE_LABEL, 0ms));

    // End scrolls to the last profile, Home back to the first.
    app().sendKeys({ "End" });
    // The rows at the end are built only after the scroll, so the list is asked again until its
    // last item is the thousandth.
    EXPECT_TRUE(waitFor([&] { return showsTheLastItem(list); }, 20s));
    EXPECT_TRUE(app().findByName("P999", ATSPI_ROLE_LABEL, 0ms));
    app().sendKeys({ "Home" });
    ASSERT_TRUE(app().findShown([](const Node& node) { return node.name() == "P000" && node.role() == ATSPI_ROLE_LABEL; }, 20s));
    // Rows that leave the view must be taken down again. If they stayed, going through the list
    // would in time build all thousand.
    EXPECT_TRUE(waitFor([&] { return !app().findByName("P999", ATSPI_ROLE_LABEL, 0ms); }, 20s)) << "the last rows were released";

    // A screen reader's way down: scroll the last item it sees to the top until the thousandth shows.
    bool reached = waitFor(
        [&] {
            if (showsTheLastItem(list))
                return true;
            // Scrolling the last built item to the top makes the list build the rows after it, so
            // the next round finds a later last item. The item is fetched anew each time, as an
            // earlier one may have been released. The lambda returns false until the end shows,
            // for at most 60 seconds.
            if (Node item = lastChild(list))
                atspi_component_scroll_to(ATSPI_COMPONENT(item.get()), ATSPI_SCROLL_TOP_EDGE, nullptr);
            return false;
        },
        60s);
    ASSERT_TRUE(reached);
    EXPECT_EQ(attributeOf(list, "setsize"), "1000");
    EXPECT_TRUE(app().findByName("P999", ATSPI_ROLE_LABEL, 0ms));
}

namespace {

bool isMenuItem(const Node& node, const char* name) { return node.role() == ATSPI_ROLE_MENU_ITEM && node.name() == name; }

// A label a user sees inside the box, below `belowY`.
Node labelInside(AppProcess& app, const std::array<int, 4>& box, int belowY)
{
    // The label must start below `belowY` and inside the box, and may end at most one pixel under
    // the box's lower edge to allow for rounding. For a box at y 200 with height 60, a label may
    // reach down to 261. Its right end is not checked, so a long text that overruns the box still
    // counts.
    return app.findShown(
        [&](const Node& node) {
            if (node.role() != ATSPI_ROLE_LABEL)
                return false;
            auto e = node.extents();
            return e && (*e)[1] > belowY && (*e)[0] >= box[0] && (*e)[1] + (*e)[3] <= box[1] + box[3] + 1 && (*e)[0] < box[0] + box[2];
        },
        5s);
}

} // namespace

TEST_F(Home, ARightClickAnywhereOnARowOrTileOpensTheProfileMenu)
{
    const std::string id = "1F2E3D4C-0000-4000-8000-00000000000A";
    writeProfile(app(), id, "Alpha");
    writeProfile(app(), "1F2E3D4C-0000-4000-8000-00000000000B", "Beta");
    app().startApp();
    ASSERT_TRUE(app().findByName("MY PROFILES", ATSPI_ROLE_HEADING)) << app().output();

    // Button 3 through the X server at a pixel: the profile's menu shows (and no text menu).
    auto rightClickOpensTheMenu = [&](int x, int y, const std::string& where) {
        // The assertion leaves only this lambda, so the sweep goes on with the next spot.
        ASSERT_TRUE(app().clickAt(x, y, 3));
        Node duplicate = app().findShown([](const Node& node) { return isMenuItem(node, "Duplicate"); }, 5s);
        EXPECT_TRUE(duplicate) << where << ": " << app().screen();
        EXPECT_TRUE(app().findShown([](const Node& node) { return isMenuItem(node, "Delete"); }, 1s)) << where;
        // Checked with 0ms because a menu is already open by now: had the text's own menu come up,
        // it would be showing.
        EXPECT_FALSE(app().findShown([](const Node& node) { return isMenuItem(node, "Select All"); }, 0ms)) << where << ": the text's menu";
        app().sendKeys({ "Escape" });
        // The menu must be gone before the next click, which would otherwise go to the open menu
        // and not to the row.
        EXPECT_TRUE(app().waitUntilNoneShown([](const Node& node) { return node.role() == ATSPI_ROLE_MENU_ITEM; }, 5s)) << where;
    };
    auto center = [](const std::array<int, 4>& box) { return std::pair { box[0] + box[2] / 2, box[1] + box[3] / 2 }; };
    // The name, the status line below it and the empty middle between the name and the row's end.
    auto sweepOver = [&](const std::string& anchorId, const std::string& layout) {
        // The anchor is the whole row or tile. Its box limits the search for the status line and
        // gives the middle point.
        Node anchor = app().findById(anchorId);
        ASSERT_TRUE(anchor) << layout << ": " << app().screen();
        auto box = anchor.extents();
        ASSERT_TRUE(box);
        Node name = app().findShown([](const Node& node) { return node.name() == "Alpha" && node.role() == ATSPI_ROLE_LABEL; });
        ASSERT_TRUE(name);
        auto nameBox = *name.extents();
        // The name's vertical middle is the limit, which rules out the name itself because its top
        // lies above it. With a name at y 210 and height 20, only labels starting below 220 are
        // considered.
        Node status = labelInside(app(), *box, nameBox[1] + nameBox[3] / 2);
        ASSERT_TRUE(status) << layout << ": the status line";
        auto statusBox = *status.extents();
        // Eight pixels in from the left edge land on the text itself, as the label's box may be
        // much wider than a short name.
        rightClickOpensTheMenu(nameBox[0] + 8, center(nameBox).second, layout + ": the name");
        rightClickOpensTheMenu(statusBox[0] + 8, center(statusBox).second, layout + ": the status");
        // The middle of the whole box, which checks that the menu also opens away from the labels.
        rightClickOpensTheMenu((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2, layout + ": the middle");
    };
    sweepOver("profile/" + id, "list");

    Node grid = app().findByName("Grid");
    ASSERT_TRUE(grid);
    ASSERT_TRUE(grid.invoke());
    // The tiles replace the rows some time after the click. Without this wait the sweep could
    // measure a layout that is still changing.
    ASSERT_TRUE(app().findShown([&](const Node& node) { return node.id() == "tile/" + id; }, 10s)) << app().screen();
    sweepOver("tile/" + id, "grid");
}
