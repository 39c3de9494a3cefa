// Diagnostics and logs: the stored tunnel logs newest first under their dates, the live tunnel view
// following its log, one stored log opened, the app log cleared, "Restore network" succeeding and
// refused, the issue report reaching the mail handler as one address, and "Delete all logs".

#include "app/screens/tests/journeys_e2e/Journey.h"

using namespace kestrine::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The app's default mailto handler: a desktop file of the journey's own in the app's XDG folders,
// whose recorder writes each argument it gets as one line to the log.
std::string installMailOpener(AppProcess& app)
{
    std::string apps = app.dataDir() + "/applications", log = app.root() + "/opened.txt", script = app.root() + "/bin/record-opened";
    fs::create_directories(apps);
    std::ofstream(script) << "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" << log << "'; done\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(apps + "/kestrine-fake-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake opener\nExec=" << script << " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n";
    std::string defaults = "[Default Applications]\nx-scheme-handler/mailto=kestrine-fake-opener.desktop\n";
    std::ofstream(app.configDir() + "/mimeapps.list") << defaults;
    std::ofstream(apps + "/mimeapps.list") << defaults;
    return log;
}

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(Journey, J10_DiagnosticsAndLogs)
{
    // Log titles are local time.
    app().setEnv("TZ", "UTC");
    std::string opened = installMailOpener(app());
    fs::path logs = fs::path(app().cacheDir()) / "kestrine/tunnel";
    fs::create_directories(logs);
    std::ofstream(logs / "1600000000000000.log") << "older tunnel line\n";
    std::ofstream(logs / "1700000000000000.log") << "newer tunnel line\n";

    app().startApp();
    clickName("Settings", ATSPI_ROLE_PUSH_BUTTON);
    clickId("settings/diagnostics");
    ASSERT_TRUE(shownNamed("Diagnostics", ATSPI_ROLE_HEADING)) << app().output();
    Node newer = shownNamed("Tue, Nov 14 22:13");
    Node older = shownNamed("Sun, Sep 13 12:26");
    ASSERT_TRUE(newer && older) << app().screen();
    EXPECT_LT((*newer.extents())[1], (*older.extents())[1]) << "newest first";
    expectNamedControls("the diagnostics page");
    saveScreenshot("J10-diagnostics.png");

    auto shownText = [&](const std::string& part) {
        return bool(app().findShown([&](const Node& node) { return node.id() == "log/text" && node.name().find(part) != std::string::npos; }, 10s));
    };
    auto noShare = [&] { EXPECT_FALSE(shownNamed("Share", std::nullopt, 0ms)) << "a log page offers no Share"; };

    // The live view of the newest log follows what the tunnel writes.
    clickId("diagnostics/tunnel-log");
    EXPECT_TRUE(shownText("newer tunnel line")) << app().screen();
    std::ofstream(logs / "1700000000000000.log", std::ios::app) << "a line written later\n";
    EXPECT_TRUE(shownText("a line written later")) << "the live view follows the log";
    noShare();
    expectNamedControls("the live tunnel log");
    clickId("app-bar/back");

    clickId("diagnostics/log/1600000000000000.log");
    ASSERT_TRUE(shownNamed("Sun, Sep 13 12:26", ATSPI_ROLE_HEADING)) << app().screen();
    EXPECT_TRUE(shownText("older tunnel line"));
    noShare();
    clickId("app-bar/back");

    // "Restore network": the simulated helper's cleanup ends with 0, a dismissed authentication with 126.
    clickId("diagnostics/restore");
    EXPECT_TRUE(showsName("Network restored.", 20s)) << app().screen() << app().output();
    EXPECT_NE(app().pkexecLog().find("--cleanup"), std::string::npos) << app().pkexecLog();
    std::ofstream(app().root() + "/bin/pkexec", std::ios::trunc) << "#!/bin/sh\nexit 126\n";
    clickId("diagnostics/restore");
    EXPECT_TRUE(app().findShown([](const Node& node) { return node.name().find("Network restore failed (exit 126)") != std::string::npos; }, 20s))
        << app().screen();
    clickInDialog("OK");

    // The app log shows what the app logged (the refused restore) and Delete clears it.
    clickId("diagnostics/app-log");
    ASSERT_TRUE(shownNamed("App", ATSPI_ROLE_HEADING)) << app().screen();
    EXPECT_TRUE(shownId("log/text")) << "the app log has lines\n" << app().screen();
    noShare();
    expectNamedControls("the app log");
    clickName("Delete", ATSPI_ROLE_PUSH_BUTTON);
    EXPECT_TRUE(showsName("No content")) << app().screen();
    clickId("app-bar/back");

    // The report reaches the mail handler as one mailto: argument; its row is below the fold.
    ASSERT_TRUE(waitFor([&] { return shownId("diagnostics/report-issue", 0ms) || !app().scrollWheel(app().window(), 3); }, 10s))
        << app().screen();
    clickId("diagnostics/report-issue");
    clickId("report-issue/comment");
    app().typeText("Tunnel drops at night");
    clickInDialog("Send");
    EXPECT_TRUE(waitFor([&] { return !linesOf(opened).empty(); }, 10s)) << app().output();
    auto handed = linesOf(opened);
    ASSERT_EQ(handed.size(), 1u) << ::testing::PrintToString(handed);
    EXPECT_EQ(handed[0].rfind("mailto:", 0), 0u) << handed[0];
    EXPECT_NE(handed[0].find("?subject=Corvane%20VPN%2FCorvane%20-%20Report%20issue&body=Hi%2C%0A%0ATunnel%20drops%20at%20night%0A"), std::string::npos)
        << handed[0];

    // "Delete all logs" confirmed empties the folder and the list; the row then does nothing.
    ASSERT_TRUE(waitFor([&] { return shownId("diagnostics/remove-logs", 0ms) || !app().scrollWheel(app().window(), -3); }, 10s));
    clickId("diagnostics/remove-logs");
    clickInDialog("Delete all logs");
    EXPECT_TRUE(waitFor([&] { return fs::is_empty(logs); }, 10s)) << app().output();
    EXPECT_TRUE(goneName("Tue, Nov 14 22:13")) << "the list is read again";
    EXPECT_TRUE(goneName("Sun, Sep 13 12:26"));
    clickId("diagnostics/remove-logs");
    EXPECT_FALSE(app().findShown([](const Node& node) { return node.id() == "dialog"; }, 1s)) << "no confirmation for no logs";
}
