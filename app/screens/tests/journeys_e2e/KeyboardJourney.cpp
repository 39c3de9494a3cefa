// The keyboard alone, from the empty main window: Tab, Shift+Tab, Enter, Space, Escape and the
// arrows, sent through the X server. A configuration is imported through the file chooser (from
// its recent files), its profile opened, a module value changed and saved, the profile turned on
// and off by the simulated helper, the settings opened and left (Escape closes the add menu). At each step the focused control
// is read on the accessibility bus, a control of the app shows the focus ring on the screen, and a
// picture is kept.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

// The focus ring of the kit's controls and of the stock buttons and switches.
const Rgb kFocusRing { 0x1D, 0x4E, 0xD8 };

class KeyboardJourney : public Journey {
protected:
    std::string mainWindow;
    int step = 0;

    // The focused node of the program (a control, not a window), none when nothing holds the focus.
    Node focused()
    {
        return app().find([](const Node& node) {
            AtspiRole role = node.role();
            return role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_WINDOW && role != ATSPI_ROLE_DIALOG && role != ATSPI_ROLE_APPLICATION
                && node.hasState(ATSPI_STATE_FOCUSED) && node.hasState(ATSPI_STATE_SHOWING);
        }, 0ms);
    }
    static std::string describe(const Node& node)
    {
        if (!node)
            return "(nothing)";
        gchar* role = atspi_accessible_get_role_name(node.get(), nullptr);
        std::string text = std::string(role ? role : "?") + " \"" + node.name() + "\" #" + node.id();
        g_free(role);
        return text;
    }

    // Presses the keys in the window (the main one unless given) and waits until the focus has
    // moved off the node that held it, when `moves`.
    void press(const std::vector<std::string>& keys, bool moves = true, const std::string& window = "")
    {
        std::string before = describe(focused());
        app().sendKeysTo(window.empty() ? mainWindow : window, keys);
        if (moves)
            waitFor([&] { return describe(focused()) != before; }, 5s);
    }
    // Presses the key until the focused node is one `accept` takes; false after `limit` presses.
    bool focusBy(const std::string& key, const std::function<bool(const Node&)>& accept, int limit = 30)
    {
        for (int pressed = 0; pressed <= limit; ++pressed) {
            if (Node node = focused(); node && accept(node))
                return true;
            if (pressed < limit)
                press({ key });
        }
        return false;
    }
    static std::function<bool(const Node&)> named(const std::string& name, AtspiRole role)
    {
        return [name, role](const Node& node) { return node.name() == name && node.role() == role; };
    }

    // Whether the ring's colour shows along the inside of the node's edges (where the kit's controls
    // and the stock buttons and switches draw it).
    bool ringShown(const Node& node)
    {
        auto box = node.extents();
        if (!box || (*box)[2] < 8 || (*box)[3] < 8)
            return false;
        auto [x, y, w, h] = *box;
        for (int inset = 0; inset < 4; ++inset)
            for (int along : { 1, 2, 3 }) {
                // The middle of each edge: a quarter, a half and three quarters along.
                int px = x + w * along / 4, py = y + h * along / 4;
                for (Rgb shown : { app().pixelAt(px, y + inset), app().pixelAt(px, y + h - 1 - inset), app().pixelAt(x + inset, py),
                         app().pixelAt(x + w - 1 - inset, py) })
                    if (nearColor(shown, kFocusRing, 40))
                        return true;
            }
        return false;
    }

    // One step: the focused node is the one expected, it shows its ring (unless it is a text field,
    // whose caret shows the focus, or a control of the toolkit's own file chooser), and a picture.
    void expectFocus(const std::string& what, const std::function<bool(const Node&)>& accept, bool ring = true)
    {
        ++step;
        Node node;
        EXPECT_TRUE(waitFor([&] { return (node = focused()) && accept(node); }, 10s))
            << "step " << step << " (" << what << "): the focus is on " << describe(focused()) << "\n" << app().screen();
        if (ring && node)
            EXPECT_TRUE(waitFor([&] { return ringShown(node); }, 5s)) << "step " << step << " (" << what << "): no focus ring on " << describe(node);
        char name[64];
        std::snprintf(name, sizeof name, "J14-%02d-%s.png", step, what.c_str());
        saveScreenshot(name);
    }
};

} // namespace

TEST_F(KeyboardJourney, J14_KeyboardOnlyImportEditConnectAndSettings)
{
    // The configuration is among the desktop's recent files, where the chooser opens.
    std::string file = app().root() + "/home/wg0.conf";
    std::ofstream(file) << journeyReadText(std::string(std::getenv("CV_SOURCE_DIR")) + "/standins/engine/tests/fixtures/home.conf");
    std::ofstream(app().dataDir() + "/recently-used.xbel")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
           "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <bookmark href=\"file://"
        << file
        << "\" added=\"2026-01-01T10:00:00Z\" modified=\"2026-01-01T10:00:00Z\" visited=\"2026-01-01T10:00:00Z\">\n"
           "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/><bookmark:applications>"
           "<bookmark:application name=\"editor\" exec=\"&apos;editor %u&apos;\" modified=\"2026-01-01T10:00:00Z\" count=\"1\"/>"
           "</bookmark:applications></metadata></info>\n"
           "  </bookmark>\n"
           "</xbel>\n";
    app().startApp();
    ASSERT_TRUE(showsName("No profiles")) << app().output();
    auto windows = app().shownWindows();
    ASSERT_EQ(windows.size(), 1u);
    mainWindow = windows.front();

    // The add menu, opened with Enter on its button and closed with Escape, which gives the focus
    // back to the button; opened again, the arrows move through its items.
    auto add = named("Add", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(focusBy("Tab", add)) << describe(focused());
    expectFocus("add", add);
    press({ "Return" });
    expectFocus("menu", named("Empty profile", ATSPI_ROLE_MENU_ITEM));
    press({ "Escape" });
    EXPECT_TRUE(goneName("Import file...")) << "Escape closes the menu";
    expectFocus("menu-closed", add);
    press({ "space" });
    expectFocus("menu-again", named("Empty profile", ATSPI_ROLE_MENU_ITEM));
    press({ "Down" });
    expectFocus("menu-import", named("Import file...", ATSPI_ROLE_MENU_ITEM));

    // The chooser: the file is picked with an arrow and Enter.
    press({ "Return" });
    auto chooser = app().waitForNewWindow(windows);
    ASSERT_TRUE(chooser) << "no file chooser\n" << app().screen();
    ASSERT_TRUE(shownNamed("wg0.conf", ATSPI_ROLE_TABLE_CELL)) << app().screen();
    expectFocus("chooser", [](const Node& node) { return node.role() == ATSPI_ROLE_TABLE; }, false);
    press({ "Down" }, false, *chooser);
    press({ "Return" }, true, *chooser);
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING, 20s)) << app().screen() << app().output();
    auto profiles = journeyFilesIn(app().appDataDir() + "/profiles");
    ASSERT_TRUE(waitFor([&] { return (profiles = journeyFilesIn(app().appDataDir() + "/profiles")).size() == 1; }, 10s));
    std::string stored = profiles.front();
    std::string id = std::filesystem::path(stored).stem().string();
    EXPECT_NE(journeyReadText(stored).find("0.0.0.0/0"), std::string::npos) << journeyReadText(stored);

    // The profile's row, and Enter opens its editor.
    auto row = named("Edit: wg0", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(focusBy("Tab", row)) << describe(focused());
    expectFocus("row", row);
    expectNamedControls("the main window with the imported profile");
    press({ "Return" });
    ASSERT_TRUE(shownNamed("Profile", ATSPI_ROLE_HEADING)) << app().screen();

    // Its WireGuard module, and on the module's page a switch turned with Space.
    auto module = [](const Node& node) { return node.name() == "WireGuard" && node.role() == ATSPI_ROLE_PUSH_BUTTON; };
    ASSERT_TRUE(focusBy("Tab", module)) << describe(focused());
    expectFocus("module", module);
    press({ "Return" });
    ASSERT_TRUE(shownNamed("WireGuard", ATSPI_ROLE_HEADING)) << app().screen();
    auto exclude = named("Exclude private IPs", ATSPI_ROLE_TOGGLE_BUTTON);
    ASSERT_TRUE(focusBy("Tab", exclude)) << describe(focused());
    EXPECT_FALSE(focused().hasState(ATSPI_STATE_CHECKED));
    press({ "space" }, false);
    EXPECT_TRUE(waitFor([&] { return focused().hasState(ATSPI_STATE_CHECKED); }, 10s)) << describe(focused());
    expectFocus("module-value", exclude);
    expectNamedControls("the WireGuard module's page");

    // Back to the editor, whose Save is reached backwards too and pressed with Enter.
    auto back = named("Back", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(focusBy("shift+Tab", back)) << describe(focused());
    expectFocus("module-back", back);
    press({ "Return" });
    ASSERT_TRUE(shownNamed("Profile", ATSPI_ROLE_HEADING)) << app().screen();
    auto save = named("Save", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(focusBy("shift+Tab", save)) << describe(focused());
    expectFocus("save", save);
    press({ "Return" });
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING)) << "saved into the list\n" << app().screen();
    EXPECT_TRUE(waitFor([&] { return journeyReadText(stored).find("0.0.0.0/0") == std::string::npos; }, 10s))
        << "the private ranges are excluded: " << journeyReadText(stored);

    // The row's switch, on and off with Space through the simulated helper.
    auto toggle = [&](const Node& node) { return node.id() == id + "/switch"; };
    auto status = [&] {
        Node line = app().findShown([&](const Node& node) { return node.id() == id + "/status"; }, 0ms);
        return line ? line.name() : "";
    };
    ASSERT_TRUE(focusBy("Tab", toggle)) << describe(focused());
    expectFocus("switch", toggle);
    press({ "space" }, false);
    EXPECT_TRUE(waitFor([&] { return status() == "Active" || status().find("↓") != std::string::npos; }, 20s)) << status() << "\n" << app().output();
    EXPECT_TRUE(waitFor([&] { Node node = focused(); return node && toggle(node) && node.hasState(ATSPI_STATE_CHECKED); }, 10s))
        << describe(focused());
    expectFocus("switch-on", toggle);
    press({ "space" }, false);
    EXPECT_TRUE(waitFor([&] { return status() == "Inactive"; }, 20s)) << status();
    EXPECT_FALSE(focused().hasState(ATSPI_STATE_CHECKED));
    expectFocus("switch-off", toggle);

    // The settings, and back through the title bar's Back.
    auto settings = named("Settings", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(focusBy("shift+Tab", settings)) << describe(focused());
    expectFocus("settings", settings);
    press({ "Return" });
    ASSERT_TRUE(shownNamed("Settings", ATSPI_ROLE_HEADING)) << app().screen();
    ASSERT_TRUE(focusBy("Tab", [](const Node& node) { return node.id() == "settings/preferences"; })) << describe(focused());
    expectFocus("settings-page", [](const Node& node) { return node.id() == "settings/preferences"; });
    ASSERT_TRUE(focusBy("shift+Tab", back)) << describe(focused());
    expectFocus("settings-back", back);
    press({ "Return" });
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING)) << "back on the main window\n" << app().screen();
    ASSERT_TRUE(focusBy("Tab", row)) << describe(focused());
    expectFocus("back", row);
}
