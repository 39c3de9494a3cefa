// The tray as a desktop panel drives it: every profile listed whatever the window's search holds,
// a second profile chosen there taking over the tunnel, the window closed to the tray and shown
// again, About, the icon turned off in its menu (the hidden window comes back) and on again in the
// preferences, and Quit with a tunnel up stopping the helper and ending with code 0.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAlphaId = "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C01";
constexpr const char* kBerlinId = "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C02";

std::string menuText(const std::vector<TrayMenuEntry>& entries)
{
    std::string text;
    for (const auto& entry : entries)
        text += entry.label + (entry.toggleState >= 0 ? "=" + std::to_string(entry.toggleState) : "") + (entry.enabled ? "" : " (disabled)") + "\n";
    return text;
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class TrayJourney : public Journey {
protected:
    // A stored profile with one active WireGuard module, which the simulated helper brings up.
    void storeWireGuardProfile(const std::string& id, const std::string& name)
    {
        std::string folder = app().appDataDir() + "/profiles";
        std::filesystem::create_directories(app().appDataDir());
        ::mkdir(folder.c_str(), 0700);
        std::string module = id.substr(0, 24) + "00000000000" + id.back();
        std::string text = "{\"version\":1,\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"modules\":[{\"type\":\"WireGuard\",\"value\":{\"id\":\"" + module
            + "\",\"configuration\":{\"interface\":{\"privateKey\":\"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\","
              "\"addresses\":[\"10.0.0.2/32\"]},\"peers\":[{\"publicKey\":\"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\","
              "\"endpoint\":\"192.0.2.1:51820\",\"allowedIPs\":[\"10.0.0.0/24\"]}]}}}],\"activeModulesIds\":[\""
            + module + "\"]}";
        std::string path = folder + "/" + id + ".json";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }
};

} // namespace

TEST_F(TrayJourney, J8_Tray)
{
    FakeTrayWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    storeWireGuardProfile(kAlphaId, "Alpha");
    storeWireGuardProfile(kBerlinId, "Berlin");
    app().recordHelperInput();
    app().startApp();
    auto item = watcher.waitForItem(30s);
    ASSERT_TRUE(item) << "the item never registered\n" << app().output();
    ASSERT_TRUE(shownNamed("Alpha", ATSPI_ROLE_LABEL)) << app().output();

    // A search left in the window narrows the list, not the tray.
    clickId("home/search");
    app().typeText("berlin");
    EXPECT_TRUE(goneName("Alpha")) << "the search narrows the list";
    std::optional<TrayMenuEntry> alpha, berlin;
    ASSERT_TRUE(waitFor([&] { return (alpha = watcher.menuEntry(*item, "Alpha")) && (berlin = watcher.menuEntry(*item, "Berlin")); }, 20s))
        << menuText(watcher.menuLayout(*item));

    std::optional<std::string> tooltip;
    ASSERT_TRUE(watcher.sendMenuEvent(*item, alpha->id));
    ASSERT_TRUE(waitFor([&] { return (tooltip = watcher.tooltip(*item)) == "Corvane VPN: Alpha, Active"; }, 30s))
        << tooltip.value_or("(none)") << "\n"
        << app().output();
    // Another profile chosen in the tray connects, and the first one is disconnected.
    berlin = watcher.menuEntry(*item, "Berlin");
    ASSERT_TRUE(berlin);
    ASSERT_TRUE(watcher.sendMenuEvent(*item, berlin->id));
    EXPECT_TRUE(waitFor([&] { return (tooltip = watcher.tooltip(*item)) == "Corvane VPN: Berlin, Active"; }, 30s))
        << tooltip.value_or("(none)") << "\n"
        << app().output();
    EXPECT_EQ(watcher.menuEntry(*item, "Berlin")->toggleState, 1) << menuText(watcher.menuLayout(*item));
    EXPECT_EQ(watcher.menuEntry(*item, "Alpha")->toggleState, 0);
    EXPECT_EQ(countOf(app().pkexecLog(), "--stdin"), 2u) << app().pkexecLog();
    EXPECT_EQ(countOf(app().helperInput(), "stop"), 1u) << "Alpha's helper was told to stop: " << app().helperInput();

    // Closing the window hides it; the program stays and "Show" brings the window back.
    ASSERT_TRUE(app().closeWindow());
    EXPECT_TRUE(waitFor([&] { return !app().windowShown(); }, 10s)) << "the window hides";
    EXPECT_TRUE(app().running());
    auto show = watcher.menuEntry(*item, "Show");
    ASSERT_TRUE(show) << menuText(watcher.menuLayout(*item));
    ASSERT_TRUE(watcher.sendMenuEvent(*item, show->id));
    EXPECT_TRUE(waitFor([&] { return app().windowShown(); }, 10s)) << "Show brings the window back";

    // Turning the icon off in its menu while the window is hidden shows the window.
    ASSERT_TRUE(app().closeWindow());
    ASSERT_TRUE(waitFor([&] { return !app().windowShown(); }, 10s));
    auto keep = watcher.menuEntry(*item, "Keep in menu bar");
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->toggleState, 1);
    std::size_t registrations = watcher.registered().size();
    ASSERT_TRUE(watcher.sendMenuEvent(*item, keep->id));
    EXPECT_TRUE(waitFor([&] { return !watcher.tooltip(*item); }, 10s)) << "the icon goes away";
    EXPECT_TRUE(waitFor([&] { return app().windowShown(); }, 10s)) << "the window shows when the icon goes away";
    saveScreenshot("J8-window-back.png");
    std::string preferences = app().appDataDir() + "/preferences.json";
    EXPECT_TRUE(waitFor([&] { return journeyReadText(preferences).find("\"keepsInMenu\":false") != std::string::npos; }, 10s))
        << journeyReadText(preferences);

    // On again in the preferences: the icon is back.
    clickName("Settings", ATSPI_ROLE_PUSH_BUTTON);
    clickId("settings/preferences");
    ASSERT_TRUE(shownNamed("Preferences", ATSPI_ROLE_HEADING)) << app().screen();
    clickId("preferences/keeps_in_menu/switch");
    EXPECT_TRUE(waitFor([&] { return watcher.registered().size() > registrations && watcher.tooltip(*item); }, 10s))
        << "the icon is back\n"
        << app().output();

    // About shows the window on the about page, the only page of the window, which leads back to
    // the settings and from there to the main window.
    auto about = watcher.menuEntry(*item, "About");
    ASSERT_TRUE(about);
    ASSERT_TRUE(watcher.sendMenuEvent(*item, about->id));
    EXPECT_TRUE(shownNamed("Links", ATSPI_ROLE_HEADING)) << app().screen();
    expectNamedControls("the links page");
    clickId("app-bar/back-to-location");
    EXPECT_TRUE(shownNamed("Settings", ATSPI_ROLE_HEADING)) << app().screen();
    clickId("app-bar/back-to-location");
    EXPECT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING)) << "back on the main window\n" << app().screen();

    // Quit with the tunnel up: the helper is told to stop and the program ends with 0.
    auto quit = watcher.menuEntry(*item, "Quit Corvane VPN");
    ASSERT_TRUE(quit) << menuText(watcher.menuLayout(*item));
    ASSERT_TRUE(watcher.sendMenuEvent(*item, quit->id));
    EXPECT_EQ(app().waitForExit(30s), std::optional<int>(0)) << app().output();
    EXPECT_EQ(countOf(app().helperInput(), "stop"), 2u) << "Berlin's helper was told to stop: " << app().helperInput();
    EXPECT_FALSE(std::filesystem::exists(app().appDataDir() + "/needs-restore"));
}
