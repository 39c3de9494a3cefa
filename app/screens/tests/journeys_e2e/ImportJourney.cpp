// Importing: one .conf picked in the file chooser, then two good files and a bad one with their
// summary; a WireGuard configuration typed into the import-text page lands in the list and on disk;
// a second launch with a configuration file hands it to the running window, which imports it only
// on "Import"; and every profile exported into one zip saved through the chooser.

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTypedConfiguration = "[Interface]\n"
                                            "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                            "Address = 10.0.0.2/32\n"
                                            "\n"
                                            "[Peer]\n"
                                            "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                            "Endpoint = vpn.example.com:51820\n"
                                            "AllowedIPs = 0.0.0.0/0\n";

class Import : public Journey {
protected:
    // Opens the Add menu's item and answers the file chooser it brings up.
    std::optional<std::string> openChooser(const std::string& item)
    {
        auto known = app().shownWindows();
        clickName("Add", ATSPI_ROLE_PUSH_BUTTON);
        clickName(item);
        auto chooser = app().waitForNewWindow(known);
        EXPECT_TRUE(chooser) << "no file chooser for " << item << "\n" << app().screen();
        return chooser;
    }
    // Ctrl+L, the path typed and Enter, as a user picks a file (or enters a folder) by its path.
    void typeLocation(const std::string& chooser, const std::string& path)
    {
        app().sendKeysTo(chooser, { "ctrl+l" });
        app().sendKeysTo(chooser, { "ctrl+a" });
        app().typeTextTo(chooser, path);
        // Enter once the entry's completion has caught up with the typed path.
        waitFor([] { return false; }, 1s);
        app().sendKeysTo(chooser, { "Return" });
    }
    bool windowGone(const std::string& window)
    {
        return waitFor([&] {
            auto shown = app().shownWindows();
            return std::find(shown.begin(), shown.end(), window) == shown.end();
        }, 10s);
    }
};

std::string fixture(const std::string& name) { return std::string(std::getenv("CV_SOURCE_DIR")) + "/standins/engine/tests/fixtures/" + name; }

} // namespace

TEST_F(Import, J3_ImportFilesTextASecondLaunchAndExportAll)
{
    app().startApp();
    ASSERT_TRUE(showsName("No profiles")) << app().output();
    std::string profiles = app().appDataDir() + "/profiles";

    // One .conf picked by its path: listed by its file name, with no summary for a single file.
    std::filesystem::copy_file(fixture("home.conf"), app().root() + "/wg0.conf");
    auto chooser = openChooser("Import file...");
    ASSERT_TRUE(chooser);
    typeLocation(*chooser, app().root() + "/wg0.conf");
    EXPECT_TRUE(windowGone(*chooser));
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING, 20s)) << app().screen() << app().output();
    EXPECT_TRUE(shownNamed("wg0", ATSPI_ROLE_LABEL));
    EXPECT_TRUE(waitFor([&] { return journeyFilesIn(profiles).size() == 1; }, 10s));
    EXPECT_FALSE(showsName("Imported 1 profiles.", 1s)) << "a single file has no summary";

    // Two good files and an archive with a bad one, chosen together in their folder: the bad entry
    // is named in the summary (a bad file outside an archive would end the whole import).
    std::string batch = app().root() + "/batch";
    std::filesystem::create_directories(batch + "/packed");
    std::filesystem::copy_file(fixture("home.conf"), batch + "/home.conf");
    std::filesystem::copy_file(fixture("office-split.conf"), batch + "/office-split.conf");
    std::ofstream(batch + "/packed/bad.conf") << "[Interface]\nthis is no configuration\n";
    ASSERT_EQ(std::system(("cd '" + batch + "/packed' && zip -q ../more.zip bad.conf && cd .. && rm -r packed").c_str()), 0);
    chooser = openChooser("Import file...");
    ASSERT_TRUE(chooser);
    typeLocation(*chooser, batch + "/");
    ASSERT_TRUE(shownNamed("more.zip", ATSPI_ROLE_TABLE_CELL)) << "the folder is open";
    // From the name column's header into the list, then every file.
    app().sendKeysTo(*chooser, { "shift+Tab", "Down", "ctrl+a" });
    clickName("Open", ATSPI_ROLE_PUSH_BUTTON);
    EXPECT_TRUE(windowGone(*chooser));
    EXPECT_TRUE(showsName("Imported 2 profiles. Could not import: bad.", 20s)) << app().screen() << app().output();
    EXPECT_TRUE(waitFor([&] { return journeyFilesIn(profiles).size() == 3; }, 10s));
    EXPECT_TRUE(shownNamed("office-split", ATSPI_ROLE_LABEL));
    saveScreenshot("J3-imported.png");

    clickName("Add", ATSPI_ROLE_PUSH_BUTTON);
    clickName("Import text...");
    ASSERT_TRUE(shownId("import-text/field")) << app().screen();
    expectNamedControls("the import-text page");
    clickId("import-text/field");
    std::istringstream lines(kTypedConfiguration);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            app().typeText(line);
        app().sendKeys({ "Return" });
    }
    // Ctrl+Return imports, as the page's own key (the field has grown over the Import button).
    app().sendKeys({ "ctrl+Return" });
    ASSERT_TRUE(shownNamed("MY PROFILES", ATSPI_ROLE_HEADING, 20s)) << "the imported list\n" << app().screen();
    EXPECT_TRUE(waitFor([&] { return journeyFilesIn(profiles).size() == 4; }, 10s));
    bool typed = false;
    for (const auto& file : journeyFilesIn(profiles))
        typed = typed || journeyReadText(file).find("vpn.example.com") != std::string::npos;
    EXPECT_TRUE(typed) << "the typed configuration is stored";

    std::string file = app().root() + "/Berlin office.conf";
    std::ofstream(file) << kTypedConfiguration;
    auto status = app().launchAgain({ file });
    ASSERT_TRUE(status) << "the second launch did not end\n" << app().output();
    EXPECT_EQ(*status, 0) << "a second instance hands its route over and ends\n" << app().output();
    ASSERT_TRUE(showsName("Berlin office.conf")) << "the running window shows the file\n" << app().screen();
    EXPECT_EQ(journeyFilesIn(profiles).size(), 4u) << "nothing before Import";
    expectNamedControls("the open-file page");
    clickName("Import", ATSPI_ROLE_PUSH_BUTTON);
    EXPECT_TRUE(showsName("Imported 1 profiles.", 20s)) << app().screen();
    EXPECT_TRUE(waitFor([&] { return journeyFilesIn(profiles).size() == 5; }, 10s));
    clickName("OK", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(shownNamed("Berlin office", ATSPI_ROLE_LABEL)) << "the imported list\n" << app().screen();

    // Every profile into one zip, saved by its path.
    chooser = openChooser("Export all to zip...");
    ASSERT_TRUE(chooser);
    std::string zip = app().root() + "/all.zip";
    typeLocation(*chooser, zip);
    EXPECT_TRUE(windowGone(*chooser));
    EXPECT_TRUE(showsName("Exported 5 profiles.", 20s)) << app().screen() << app().output();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(zip); }, 10s));
    std::string listing = app().root() + "/all.txt";
    ASSERT_EQ(std::system(("unzip -Z1 '" + zip + "' > '" + listing + "'").c_str()), 0) << "a readable zip";
    std::string entries = journeyReadText(listing);
    for (const char* entry : { "wg0.conf", "home.conf", "office-split.conf", "Berlin_office.conf" })
        EXPECT_NE(entries.find(entry), std::string::npos) << entry << " in\n" << entries;
}
