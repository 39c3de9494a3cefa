// Every route of the route table, and the dialogs and menus the journeys open, read as a screen
// reader reads them: each node a user can focus or press has a name and a control's role, no two
// controls of one page share a name and a role unless their descriptions tell them apart, and the
// switch of each profile row names the profile it turns on. Every offender is listed, then the
// test fails.

#include "app/screens/tests/support/AppDriver.h"
#include "corvane_core/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace kestrine::e2e;
using namespace std::chrono_literals;
using cv::testing::readText;

namespace {

constexpr const char* kWg0 = "A8000000-0000-4000-8000-0000000000A8";
constexpr const char* kWg0Tunnel = "A8000000-0000-4000-8000-000000000001";
constexpr const char* kWg0Dns = "A8000000-0000-4000-8000-000000000002";
constexpr const char* kWg0Ip = "A8000000-0000-4000-8000-000000000003";
constexpr const char* kWg0Proxy = "A8000000-0000-4000-8000-000000000004";
constexpr const char* kWg0OnDemand = "A8000000-0000-4000-8000-000000000005";
constexpr const char* kOffice = "B8000000-0000-4000-8000-0000000000B8";
constexpr const char* kOfficeTunnel = "B8000000-0000-4000-8000-000000000001";
constexpr const char* kBare = "E8000000-0000-4000-8000-0000000000E8";
constexpr const char* kRuleGroup = "C8000000-0000-4000-8000-0000000000C8";

std::string sourceDir() { return std::getenv("CV_SOURCE_DIR") ? std::getenv("CV_SOURCE_DIR") : ""; }

// A module document of the stand-in engine's fixtures with the id put first into its value.
std::string fixtureModule(const std::string& fixture, const std::string& id)
{
    std::string text = readText(sourceDir() + "/standins/engine/tests/fixtures/" + fixture);
    auto value = text.find("\"value\": {");
    if (value == std::string::npos)
        return "";
    return text.insert(value + std::string("\"value\": {").size(), "\"id\": \"" + id + "\",");
}

// The patterns of the route table as its source lists them: the app routes, then the framework's.
std::vector<std::string> routeTablePatterns()
{
    std::string source = readText(sourceDir() + "/app/screens/routes/AppRoutes.cpp");
    std::vector<std::string> patterns;
    for (const std::string call : { "appRoute(\"", "frameworkRoute(\"" }) {
        for (auto at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
            auto start = at + call.size();
            auto end = source.find('"', start);
            if (end != std::string::npos && source.compare(start, 1, "/") == 0)
                patterns.push_back(source.substr(start, end - start));
        }
    }
    return patterns;
}

// Whether a concrete location is one the pattern matches (segments with ":" match any one segment).
bool patternMatches(const std::string& pattern, std::string location)
{
    location = location.substr(0, location.find('?'));
    auto split = [](const std::string& path) {
        std::vector<std::string> segments;
        std::stringstream in(path);
        for (std::string segment; std::getline(in, segment, '/');)
            if (!segment.empty())
                segments.push_back(segment);
        return segments;
    };
    auto want = split(pattern), have = split(location);
    if (want.size() != have.size())
        return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i][0] != ':' && want[i] != have[i])
            return false;
    return true;
}

std::string takeText(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The roles a node a user can focus or press may have: what a screen reader announces as a control.
bool isControlRole(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_LINK:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_SCROLL_BAR:
        return true;
    default:
        return false;
    }
}

bool isToggleRole(AtspiRole role)
{
    return role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_CHECK_MENU_ITEM
        || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

// Whether a name is a key of the program rather than words for a person: a profile's or module's
// id, or a control's generated key.
bool namedByKey(const std::string& name)
{
    if (name.rfind("cv-", 0) == 0)
        return true;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = 0; at + 36 <= name.size(); ++at) {
        bool id = true;
        for (std::size_t i = 0; i < 36 && id; ++i)
            id = (i == 8 || i == 13 || i == 18 || i == 23) ? name[at + i] == '-' : hex(name[at + i]);
        if (id)
            return true;
    }
    return false;
}

bool isTextRole(AtspiRole role) { return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT; }

// One node a user can focus or press, as the walk met it.
struct SweptControl {
    std::string name;
    std::string description;
    std::string id;
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string roleName;
    // The ancestors' roles, names and ids down to the node, for the report.
    std::string path;
    std::set<AtspiStateType> states;
};

std::set<AtspiStateType> statesOf(AtspiAccessible* node)
{
    std::set<AtspiStateType> states;
    AtspiStateSet* set = atspi_accessible_get_state_set(node);
    if (!set)
        return states;
    GArray* all = atspi_state_set_get_states(set);
    for (guint i = 0; all && i < all->len; ++i)
        states.insert(g_array_index(all, AtspiStateType, i));
    if (all)
        g_array_free(all, TRUE);
    g_object_unref(set);
    return states;
}

int actionCount(AtspiAccessible* node)
{
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (!action)
        return 0;
    int count = atspi_action_get_n_actions(action, nullptr);
    g_object_unref(action);
    return count;
}

// The showing nodes at and below `node` that take the focus or offer an action.
void collectControls(AtspiAccessible* node, const std::string& path, std::vector<SweptControl>& out, int depth = 0)
{
    if (!node || depth > 80)
        return;
    auto states = statesOf(node);
    SweptControl control;
    control.role = atspi_accessible_get_role(node, nullptr);
    if ((!states.count(ATSPI_STATE_SHOWING) && control.role != ATSPI_ROLE_APPLICATION) || states.count(ATSPI_STATE_DEFUNCT))
        return;
    control.roleName = takeText(atspi_accessible_get_role_name(node, nullptr));
    control.name = takeText(atspi_accessible_get_name(node, nullptr));
    control.description = takeText(atspi_accessible_get_description(node, nullptr));
    control.id = takeText(atspi_accessible_get_accessible_id(node, nullptr));
    control.states = states;
    // Windows take the focus as windows, not as controls.
    bool window = control.role == ATSPI_ROLE_FRAME || control.role == ATSPI_ROLE_WINDOW || control.role == ATSPI_ROLE_DIALOG
        || control.role == ATSPI_ROLE_APPLICATION;
    bool isControl = !window && (states.count(ATSPI_STATE_FOCUSABLE) || actionCount(node) > 0);
    // The path names the nodes with a name or an id (the page's keys), and the control itself.
    control.path = path;
    if (isControl || !control.name.empty() || !control.id.empty())
        control.path += " > " + control.roleName + (control.name.empty() ? "" : " \"" + control.name + "\"") + (control.id.empty() ? "" : " #" + control.id);
    if (isControl)
        out.push_back(control);
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        collectControls(child.get(), control.path, out, depth + 1);
    }
}

class AccessibilitySweep : public AppDriverTest {
protected:
    std::vector<std::string> offenders;
    std::set<std::string> swept;

    // The offenders of every state swept, also when a step stopped the sweep early.
    void TearDown() override
    {
        std::string report;
        for (const auto& offender : offenders)
            report += "  " + offender + "\n";
        EXPECT_TRUE(offenders.empty()) << offenders.size() << " offenders in " << swept.size() << " states swept:\n" << report;
        AppDriverTest::TearDown();
    }

    void storeDocuments()
    {
        auto module = [](const std::string& type, const std::string& id, const std::string& value = "") {
            return "{\"type\":\"" + type + "\",\"value\":{\"id\":\"" + id + "\"" + value + "}}";
        };
        app().writeDataFile(std::string("profiles/") + kWg0 + ".json",
            std::string("{\"version\":1,\"id\":\"") + kWg0 + "\",\"name\":\"wg0\",\"modules\":[" + fixtureModule("home.conf.json", kWg0Tunnel) + ","
                + module("DNS", kWg0Dns, ",\"servers\":[\"1.1.1.1\",\"9.9.9.9\"]") + "," + module("IP", kWg0Ip, ",\"ipv4\":{\"includedRoutes\":[{\"destination\":\"10.1.0.0/16\"},{\"destination\":\"10.2.0.0/16\"}],\"excludedRoutes\":[]}") + "," + module("HTTPProxy", kWg0Proxy)
                + "," + module("OnDemand", kWg0OnDemand) + "],\"activeModulesIds\":[\"" + kWg0Tunnel + "\",\"" + kWg0Dns + "\"]}");
        app().writeDataFile(std::string("profiles/") + kOffice + ".json",
            std::string("{\"version\":1,\"id\":\"") + kOffice + "\",\"name\":\"office\",\"modules\":[" + fixtureModule("office-tcp.ovpn.json", kOfficeTunnel)
                + "],\"activeModulesIds\":[\"" + kOfficeTunnel + "\"]}");
        app().writeDataFile(std::string("profiles/") + kBare + ".json",
            std::string("{\"version\":1,\"id\":\"") + kBare + "\",\"name\":\"bare\",\"modules\":[],\"activeModulesIds\":[]}");
        app().writeDataFile(std::string("rule-groups/") + kRuleGroup + ".json",
            std::string("{\"id\":\"") + kRuleGroup + "\",\"name\":\"Intranet\",\"included\":[\"10.0.0.0/8\",\"intranet.example\"],\"excluded\":[\"not an entry\"]}");
        std::filesystem::create_directories(app().cacheDir() + "/kestrine/tunnel");
        std::ofstream(app().cacheDir() + "/kestrine/tunnel/1700000000000000.log") << "a tunnel line\n";
        std::ofstream(app().cacheDir() + "/kestrine/tunnel/1600000000000000.log") << "an older tunnel line\n";
        std::ofstream(app().root() + "/home.conf") << readText(sourceDir() + "/standins/engine/tests/fixtures/home.conf");
    }

    static std::vector<SweptControl> collectFrom(const Node& root)
    {
        std::vector<SweptControl> controls;
        collectControls(root.get(), "", controls);
        return controls;
    }

    // The controls of the whole page: the toolkit tells only those in view of a scrolled window as
    // showing, so the page is turned down with the wheel until its end shows nothing new.
    std::vector<SweptControl> collectScrolling()
    {
        std::vector<SweptControl> all;
        std::set<std::string> known;
        auto keyOf = [](const SweptControl& control) { return control.path + "|" + control.description; };
        auto gather = [&] {
            std::size_t before = all.size();
            for (auto& control : collectFrom(app().application(0ms)))
                if (known.insert(keyOf(control)).second)
                    all.push_back(std::move(control));
            return all.size() > before;
        };
        gather();
        Node window = app().window(0ms);
        for (int turn = 0; turn < 40 && window; ++turn) {
            auto before = controlPaths();
            if (!app().scrollWheel(window, 5))
                break;
            // The page has come to rest when two looks a moment apart see the same controls.
            std::set<std::string> seen, again = controlPaths();
            waitFor([&] {
                seen = std::exchange(again, controlPaths());
                return seen == again;
            }, 5s);
            if (again == before)
                break;
            gather();
        }
        return all;
    }
    std::set<std::string> controlPaths()
    {
        std::set<std::string> paths;
        for (const auto& control : collectFrom(app().application(0ms)))
            paths.insert(control.path);
        return paths;
    }

    // Sweeps what the window shows now under the name `where`: the whole window, or with `within`
    // the subtree of the first shown node it accepts (an open dialog, a menu).
    void sweep(const std::string& where, const std::function<bool(const Node&)>& within = {})
    {
        swept.insert(where);
        Node root;
        if (within)
            root = app().findShown(within, 10s);
        else
            root = app().application(0ms);
        if (!root) {
            offenders.push_back(where + ": nothing to sweep\n" + app().screen());
            return;
        }
        std::vector<SweptControl> controls = within ? collectFrom(root) : collectScrolling();
        if (controls.empty())
            offenders.push_back(where + ": no control at all");
        for (const auto& control : controls) {
            if (trimmed(control.name).empty())
                offenders.push_back(where + ": an unnamed " + control.roleName + " at " + control.path);
            else if (namedByKey(control.name))
                offenders.push_back(where + ": a " + control.roleName + " named by an internal key at " + control.path);
            if (!isControlRole(control.role))
                offenders.push_back(where + ": a " + control.roleName + " that takes the focus or a press at " + control.path);
            bool checkable = control.states.count(ATSPI_STATE_CHECKABLE) || control.states.count(ATSPI_STATE_CHECKED);
            if (checkable && !isToggleRole(control.role))
                offenders.push_back(where + ": a " + control.roleName + " with an on/off state at " + control.path);
            if (control.states.count(ATSPI_STATE_EDITABLE) && !isTextRole(control.role))
                offenders.push_back(where + ": an editable " + control.roleName + " at " + control.path);
        }
        // Controls that share a name and a role need descriptions, each its own.
        std::map<std::pair<std::string, std::string>, std::vector<const SweptControl*>> alike;
        for (const auto& control : controls)
            if (!trimmed(control.name).empty())
                alike[{ control.name, control.roleName }].push_back(&control);
        for (const auto& [key, group] : alike) {
            if (group.size() < 2)
                continue;
            // Each description differs from the others (one of them may be empty).
            std::set<std::string> descriptions;
            bool told = true;
            for (const auto* control : group)
                told = told && descriptions.insert(trimmed(control->description)).second;
            if (told)
                continue;
            std::string text = where + ": " + std::to_string(group.size()) + " " + key.second + "s named \"" + key.first + "\" that no description tells apart:";
            for (const auto* control : group)
                text += "\n    " + control->path + (control->description.empty() ? "" : " desc=\"" + control->description + "\"");
            offenders.push_back(text);
        }
        // A profile's switch says which profile it turns on.
        for (const auto& control : controls) {
            for (const auto& [profile, name] : { std::pair<std::string, std::string> { kWg0, "wg0" }, { kOffice, "office" } }) {
                if (control.id != profile + "/switch")
                    continue;
                if (control.name.find(name) == std::string::npos && control.description.find(name) == std::string::npos)
                    offenders.push_back(where + ": the switch of " + name + " does not name it: \"" + control.name + "\" at " + control.path);
            }
        }
    }

    // Opens the location in the running window, as a second launch by the desktop hands it over,
    // and waits for a new page to settle with the heading.
    bool openRoute(const std::string& location, const std::string& heading, std::optional<AtspiRole> role)
    {
        visited.push_back(location);
        auto pages = app().shownPages();
        std::string leaving = pages.empty() ? "" : pages.back();
        auto status = app().launchAgain({ location });
        if (status != 0) {
            offenders.push_back(location + ": the second launch ended with " + (status ? std::to_string(*status) : std::string("no exit")));
            return false;
        }
        if (!app().waitForPageOtherThan(leaving, 20s)) {
            offenders.push_back(location + ": no new page showed\n" + app().screen());
            return false;
        }
        if (!shown([&](const Node& node) { return node.name() == heading && (!role || node.role() == *role); }, 20s)) {
            offenders.push_back(location + ": its page never showed " + heading + "\n" + app().screen());
            return false;
        }
        return true;
    }

    Node shown(const std::function<bool(const Node&)>& accept, std::chrono::milliseconds limit = 10s) { return app().findShown(accept, limit); }
    Node shownId(const std::string& id) { return shown([&](const Node& node) { return node.id() == id; }); }

    std::vector<std::string> visited;

    static bool isDialog(const Node& node) { return node.id() == "dialog"; }
    static bool isMenu(const Node& node) { return node.role() == ATSPI_ROLE_POPUP_MENU; }

    // Runs the action of the first shown node the predicate accepts, as a screen reader presses it
    // (the control may lie below the fold); false when none shows.
    bool press(const std::function<bool(const Node&)>& accept)
    {
        Node node = shown(accept);
        if (!node || !node.invoke()) {
            ADD_FAILURE() << "nothing to press\n" << app().screen();
            return false;
        }
        return true;
    }

    // Sweeps the dialog or menu once it shows, then closes it with Escape.
    void sweepOpened(const std::string& what, const std::function<bool(const Node&)>& opened)
    {
        if (!shown(opened)) {
            offenders.push_back(what + ": it never opened\n" + app().screen());
            return;
        }
        sweep(what, opened);
        app().sendKeys({ "Escape" });
        if (!app().waitUntilNoneShown(opened, 10s))
            offenders.push_back(what + ": Escape did not close it");
    }

    // Opens the location and sweeps its page.
    bool sweepRoute(const std::string& location, const std::string& heading, std::optional<AtspiRole> role = ATSPI_ROLE_HEADING)
    {
        if (!openRoute(location, heading, role))
            return false;
        sweep(location);
        return true;
    }

};

} // namespace

TEST_F(AccessibilitySweep, EveryRouteDialogAndMenuNamesItsControls)
{
    storeDocuments();
    const char* remotePcs = std::getenv("KESTRINE_REMOTE_PCS_LIBRARY");
    ASSERT_TRUE(remotePcs);
    app().setEnv("CORVANE_REMOTE_PCS_LIBRARY", remotePcs);
    app().setEnv("CORVANE_REMOTE_PCS_EPHEMERAL_PORT", "1");
    app().setEnv("CORVANE_REMOTE_PCS_CONNECT_DELAY_MS", "0");
    app().setEnv("TZ", "UTC");
    app().startApp();
    ASSERT_TRUE(shown([](const Node& node) { return node.name() == "wg0" && node.role() == ATSPI_ROLE_LABEL; }, 30s)) << app().output();
    visited.push_back("/");
    sweep("the main window in the list layout");

    // The main window's menus: the add menu, and a row's menu from the menu key on the focused row.
    ASSERT_TRUE(press([](const Node& node) { return node.name() == "Add" && node.role() == ATSPI_ROLE_PUSH_BUTTON; }));
    sweepOpened("the add menu", isMenu);
    Node row = shownId(std::string("profile/") + kWg0);
    ASSERT_TRUE(row);
    auto rowMenu = [&] {
        AtspiComponent* component = atspi_accessible_get_component_iface(row.get());
        ASSERT_TRUE(component && atspi_component_grab_focus(component, nullptr));
        g_object_unref(component);
        ASSERT_TRUE(waitFor([&] { return row.hasState(ATSPI_STATE_FOCUSED); }, 5s));
        app().sendKeys({ "shift+F10" });
        ASSERT_TRUE(shown(isMenu)) << app().screen();
    };
    rowMenu();
    sweepOpened("a profile row's menu", isMenu);
    // The remove confirmation from that menu.
    rowMenu();
    ASSERT_TRUE(press([](const Node& node) { return node.name() == "Delete" && node.role() == ATSPI_ROLE_MENU_ITEM; }));
    sweepOpened("the remove confirmation", isDialog);

    // The grid layout, and back. The layout toggle's segments are toggle buttons, the shown
    // layout's pressed.
    auto segment = [&](const std::string& name) { return shown([&](const Node& node) { return node.name() == name && node.role() != ATSPI_ROLE_LABEL; }); };
    auto expectLayout = [&](const std::string& on, const std::string& off) {
        Node pressed = segment(on), other = segment(off);
        if (pressed.role() != ATSPI_ROLE_TOGGLE_BUTTON || other.role() != ATSPI_ROLE_TOGGLE_BUTTON)
            offenders.push_back("the layout toggle: its segments are no toggle buttons (" + on + ", " + off + ")");
        else if (!waitFor([&] { return pressed.hasState(ATSPI_STATE_CHECKED) && !other.hasState(ATSPI_STATE_CHECKED); }, 5s))
            offenders.push_back("the layout toggle: " + on + " is not the one pressed");
    };
    expectLayout("List", "Grid");
    ASSERT_TRUE(press([](const Node& node) { return node.name() == "Grid" && node.role() != ATSPI_ROLE_LABEL; }));
    ASSERT_TRUE(shownId(std::string("tile/") + kWg0)) << app().screen();
    expectLayout("Grid", "List");
    sweep("the main window in the grid layout");
    ASSERT_TRUE(press([](const Node& node) { return node.name() == "List" && node.role() != ATSPI_ROLE_LABEL; }));
    ASSERT_TRUE(shownId(std::string("profile/") + kWg0)) << app().screen();

    // Connected: the pinned header with its switch and its menu.
    ASSERT_TRUE(press([](const Node& node) { return node.id() == std::string(kWg0) + "/switch"; }));
    ASSERT_TRUE(press([](const Node& node) { return node.name() == "wg0" && node.role() == ATSPI_ROLE_PUSH_BUTTON; })) << app().output();
    sweepOpened("the pinned header's menu", isMenu);
    ASSERT_TRUE(waitFor([&] { return shownId(std::string(kWg0) + "/switch").hasState(ATSPI_STATE_CHECKED); }, 20s));
    sweep("the main window with a connected profile");

    // Every route of the table (most of them under a second launch's hand-over), with the dialogs
    // and menus of its page.
    std::string wg0 = std::string("/profiles/") + kWg0, office = std::string("/profiles/") + kOffice;
    EXPECT_TRUE(sweepRoute("/import-text", "Import text"));
    EXPECT_TRUE(sweepRoute(app().root() + "/home.conf", "Import"));

    EXPECT_TRUE(sweepRoute(wg0, "Profile"));
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "views.profile.rows.add_module"; }));
    sweepOpened("the add-module menu", isMenu);
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "views.profile.rows.delete_profile"; }));
    sweepOpened("the delete-profile confirmation", isDialog);

    EXPECT_TRUE(sweepRoute(wg0 + "/modules/" + kWg0Tunnel, "WireGuard"));
    EXPECT_TRUE(sweepRoute(wg0 + "/modules/" + kWg0Tunnel + "/private-key", "Private key"));
    EXPECT_TRUE(sweepRoute(wg0 + "/modules/" + kWg0Dns, "DNS"));
    EXPECT_TRUE(sweepRoute(wg0 + "/modules/" + kWg0Ip, "IP"));
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "ip/v4/included/add"; }));
    sweepOpened("the route dialog", isDialog);
    EXPECT_TRUE(sweepRoute(wg0 + "/modules/" + kWg0Proxy, "HTTP Proxy"));
    EXPECT_TRUE(sweepRoute(wg0 + "/modules/" + kWg0OnDemand, "On-demand"));
    EXPECT_TRUE(sweepRoute(office + "/modules/" + kOfficeTunnel, "OpenVPN"));
    EXPECT_TRUE(sweepRoute(office + "/modules/" + kOfficeTunnel + "/remotes", "Remote endpoints"));
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "remote-0-protocol"; }));
    sweepOpened("the protocol menu", isMenu);
    EXPECT_TRUE(sweepRoute(office + "/modules/" + kOfficeTunnel + "/credentials", "Credentials"));
    EXPECT_TRUE(sweepRoute(office + "/modules/" + kOfficeTunnel + "/key", "Key"));

    // A profile without an active module: its save stops with an alert.
    EXPECT_TRUE(sweepRoute(std::string("/profiles/") + kBare, "Profile"));
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "profile/save"; }));
    sweepOpened("the save alert", isDialog);

    EXPECT_TRUE(sweepRoute("/remote_pcs", "Remote PCs"));
    EXPECT_TRUE(sweepRoute("/remote_pcs/add", "Add a remote PC"));
    EXPECT_TRUE(sweepRoute("/remote_pcs/office", "Every PC, side by side"));

    EXPECT_TRUE(sweepRoute("/settings", "Settings"));
    ASSERT_TRUE(sweepRoute("/settings/preferences", "Preferences"));
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "preferences/appearance"; }));
    sweepOpened("the appearance menu", isMenu);
    EXPECT_TRUE(sweepRoute("/settings/rule-groups", "Rule groups"));
    EXPECT_TRUE(sweepRoute(std::string("/settings/rule-group/") + kRuleGroup, "Intranet"));
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "rule-group/delete"; }));
    sweepOpened("the delete-group confirmation", isDialog);
    EXPECT_TRUE(sweepRoute("/settings/diagnostics", "Diagnostics"));
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "diagnostics/remove-logs"; }));
    sweepOpened("the delete-logs confirmation", isDialog);
    ASSERT_TRUE(press([](const Node& node) { return node.id() == "diagnostics/report-issue"; }));
    sweepOpened("the issue report", isDialog);
    EXPECT_TRUE(sweepRoute("/settings/diagnostics/log", "App"));
    EXPECT_TRUE(sweepRoute("/settings/about", "Links"));
    EXPECT_TRUE(sweepRoute("/settings/about/credits", "Credits"));
    EXPECT_TRUE(sweepRoute("/settings/version", "CHANGELOG", std::nullopt));

    for (const char* location : { "/404", "/nothing-here" })
        EXPECT_TRUE(sweepRoute(location, "Page not found"));
    EXPECT_TRUE(sweepRoute("/offline", "You are offline", std::nullopt));
    EXPECT_TRUE(sweepRoute("/sign-up", "Create an account", std::nullopt));
    // The account pages ask for a sign-in first.
    for (const char* location : { "/login", "/account/profile", "/account/security", "/account/sessions", "/account/delete" })
        EXPECT_TRUE(sweepRoute(location, "Sign in to your account", std::nullopt));

    // Every pattern of the table was opened.
    for (const auto& pattern : routeTablePatterns()) {
        bool opened = std::any_of(visited.begin(), visited.end(), [&](const std::string& location) {
            return patternMatches(pattern, location) || (pattern == "/open" && location.rfind(app().root(), 0) == 0);
        });
        EXPECT_TRUE(opened) << "the sweep never opened " << pattern;
    }
}

namespace {

// Every line of the program's output that a library printed as a warning or a critical
// ("Atk-CRITICAL **", "GLib-GObject-CRITICAL **", "Gtk-WARNING **", ...).
std::vector<std::string> warningLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find("-CRITICAL **") != std::string::npos || line.find("-WARNING **") != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::string setSizeOf(const Node& node)
{
    std::string value;
    GHashTable* attributes = atspi_accessible_get_attributes(node.get(), nullptr);
    if (!attributes)
        return value;
    if (auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, "setsize")))
        value = found;
    g_hash_table_unref(attributes);
    return value;
}

} // namespace

TEST_F(AccessibilitySweep, ALongListScrolledUnderAReaderLeavesItNoDeadRows)
{
    // 999 profiles: 333 rows of three tiles in the grid.
    for (int n = 0; n < 999; ++n) {
        char id[40], name[16];
        std::snprintf(id, sizeof id, "1F2E3D4C-0000-4000-8000-%012d", n);
        std::snprintf(name, sizeof name, "P%03d", n);
        app().writeDataFile(std::string("profiles/") + id + ".json",
            std::string("{\"version\":1,\"id\":\"") + id + "\",\"name\":\"" + name + "\",\"modules\":[],\"activeModulesIds\":[]}");
    }
    app().startApp();
    auto isList = [](const Node& node) { return node.role() == ATSPI_ROLE_LIST && node.name() == "My profiles"; };
    Node list = shown(isList, 30s);
    ASSERT_TRUE(list) << app().output();
    EXPECT_EQ(setSizeOf(list), "999");
    // The reader reads the window and keeps what it read of the rows, then follows it down the list
    // step by step, reading it again.
    collectFrom(app().application(0ms));
    std::vector<Node> held;
    std::function<void(const Node&)> hold = [&](const Node& node) {
        held.push_back(node);
        int count = atspi_accessible_get_child_count(node.get(), nullptr);
        for (int i = 0; i < count; ++i)
            if (Node child(atspi_accessible_get_child_at_index(node.get(), i, nullptr)); child)
                hold(child);
    };
    hold(list);
    ASSERT_GT(held.size(), 20u);
    // The wheel over the window's middle, which the list fills (the list's own middle lies far below).
    Node window = app().window(0ms);
    ASSERT_TRUE(window);
    // Forty wheel steps in a row (rows are built and released again before the bridge has taken
    // them in), then step by step with a read after each.
    ASSERT_TRUE(app().scrollWheel(window, 40));
    collectFrom(app().application(0ms));
    for (int step = 0; step < 10; ++step) {
        ASSERT_TRUE(app().scrollWheel(window, 1));
        collectFrom(app().application(0ms));
    }
    ASSERT_TRUE(waitFor([&] { return !app().findByName("P000", ATSPI_ROLE_LABEL, 0ms); }, 10s)) << "the first rows were released";
    // And one more read of the whole tree, once the list has come to rest, and of what it kept
    // from the top of the list: those rows are gone, and say so.
    waitFor([] { return false; }, 500ms);
    sweep("the main window scrolled down a long list");
    int defunct = 0;
    for (const Node& node : held) {
        (void)node.name();
        (void)node.role();
        defunct += node.hasState(ATSPI_STATE_DEFUNCT) ? 1 : 0;
    }
    EXPECT_GT(defunct, 0) << "the rows released are defunct to the reader";

    // The grid's list tells the reader of its profiles, not of its rows of tiles.
    ASSERT_TRUE(press([](const Node& node) { return node.name() == "Grid" && node.role() != ATSPI_ROLE_LABEL; }));
    Node grid = shown([&](const Node& node) { return isList(node) && node.id() == "home/tiles"; }, 20s);
    ASSERT_TRUE(grid) << app().screen();
    EXPECT_EQ(setSizeOf(grid), "999");
    ASSERT_TRUE(app().scrollWheel(window, 20));
    collectFrom(app().application(0ms));
    sweep("the grid scrolled down");

    app().stop();
    for (const auto& line : warningLines(app().output()))
        offenders.push_back("the program printed: " + line);
}
