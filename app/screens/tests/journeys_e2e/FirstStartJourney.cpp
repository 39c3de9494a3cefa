// The first start with no profiles: the empty window with its title bar, and the add menu offering
// the four ways to make a profile and no export, and the inactive tray icon with its menu.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

TEST_F(Journey, J1_FirstStartWithNoProfiles)
{
    FakeTrayWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    app().startApp();
    ASSERT_TRUE(shownNamed("Corvane VPN", ATSPI_ROLE_HEADING)) << app().output();
    ASSERT_TRUE(showsName("No profiles")) << app().screen();
    EXPECT_TRUE(shownNamed("Remote PCs", ATSPI_ROLE_PUSH_BUTTON, 2s));
    EXPECT_TRUE(shownNamed("Settings", ATSPI_ROLE_PUSH_BUTTON, 2s));
    EXPECT_FALSE(shownId("home/search", 0ms)) << "no search field without profiles";
    expectNamedControls("the empty main window");
    saveScreenshot("J1-empty.png");

    // Ctrl+K does nothing without a search field.
    app().sendKeys({ "ctrl+k" });
    waitFor([] { return false; }, 500ms);
    EXPECT_FALSE(shownId("home/search", 0ms));
    EXPECT_TRUE(shownNamed("No profiles", std::nullopt, 0ms));

    clickName("Add", ATSPI_ROLE_PUSH_BUTTON);
    for (const char* item : { "Empty profile", "Import file...", "Import QR...", "Import text..." })
        EXPECT_TRUE(showsName(item)) << item << "\n" << app().screen();
    EXPECT_FALSE(shownNamed("Export all to zip...", std::nullopt, 0ms));
    expectNamedControls("the add menu");
    app().sendKeys({ "Escape" });
    EXPECT_TRUE(goneName("Import text...")) << "Escape closes the menu";

    // The tray icon shows by default, inactive, with no profile section in its menu.
    auto item = watcher.waitForItem(30s);
    ASSERT_TRUE(item) << "the item never registered\n" << app().output();
    std::optional<std::string> tooltip;
    EXPECT_TRUE(waitFor([&] { return (tooltip = watcher.tooltip(*item)) == "Corvane VPN: Inactive"; }, 10s)) << tooltip.value_or("(none)");
    EXPECT_EQ(watcher.itemProperty(*item, "IconName"), std::optional<std::string>("'menu_inactive_light'"));
    std::vector<std::string> labels;
    std::string menu;
    for (const auto& entry : watcher.menuLayout(*item)) {
        menu += entry.label + (entry.toggleState >= 0 ? "=" + std::to_string(entry.toggleState) : "") + (entry.enabled ? "" : " (disabled)") + "\n";
        if (entry.type != "separator" && !entry.label.empty())
            labels.push_back(entry.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string> { "Corvane VPN 0.0.1", "Show", "Launch on login", "Keep in menu bar", "Reconnect", "Disconnect", "About",
                          "Quit Corvane VPN" }))
        << menu;
    EXPECT_EQ(watcher.menuEntry(*item, "Launch on login").value_or(TrayMenuEntry {}).toggleState, 0) << menu;
    EXPECT_EQ(watcher.menuEntry(*item, "Keep in menu bar").value_or(TrayMenuEntry {}).toggleState, 1) << menu;
    EXPECT_FALSE(watcher.menuEntry(*item, "Reconnect").value_or(TrayMenuEntry {}).enabled) << menu;
    EXPECT_FALSE(watcher.menuEntry(*item, "Disconnect").value_or(TrayMenuEntry {}).enabled) << menu;
}
