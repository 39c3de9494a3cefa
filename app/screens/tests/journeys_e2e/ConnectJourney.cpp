// Connecting from the profile row: the status line goes from "Activating" in orange to "Active" in
// green and then counts traffic, the pinned header and the tray follow, and flipping off goes back
// to "Inactive". Then the failures: a missing helper gives the install hint in an alert and in red
// on the row, and a helper that ends badly after "ready" has its cleanup run. Last, the same click
// brings a real WireGuard tunnel up through the helper built for installation, between two network
// namespaces (root only).

#include "app/screens/tests/journeys_e2e/Journey.h"

#include "standins/tunnel-helper/tests/support/NetnsFixture.h"

#include <csignal>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWg0Id = "D4000000-0000-4000-8000-0000000000D4";
constexpr const char* kWg0ModuleId = "E4000000-0000-4000-8000-0000000000E4";
constexpr const char* kInstallHint = "Install the Linux tunnel helper. See docs/TUNNEL.md.";

const Rgb kChangingOrange { 255, 149, 0 };
const Rgb kConnectedGreen { 0, 170, 0 };
const Rgb kErrorRed { 255, 59, 48 };

// "↓2.0 kB ↑1.0 kB · 0:03" → the bytes received, none for any other text.
std::optional<double> receivedBytes(const std::string& status)
{
    auto down = status.find("↓");
    if (down == std::string::npos || status.find("↑") == std::string::npos || status.find(" · 0:") == std::string::npos)
        return std::nullopt;
    std::istringstream in(status.substr(down + std::string("↓").size()));
    double value = 0;
    std::string unit;
    if (!(in >> value >> unit))
        return std::nullopt;
    const std::pair<const char*, double> units[] = { { "B", 1 }, { "kB", 1e3 }, { "MB", 1e6 }, { "GB", 1e9 } };
    for (const auto& [name, scale] : units)
        if (unit == name)
            return value * scale;
    return std::nullopt;
}

class ConnectJourney : public Journey {
protected:
    std::string helperPath() { return app().root() + "/helper/lumetra-tunnel"; }
    std::string fixtures() const { return std::string(std::getenv("CV_SOURCE_DIR")) + "/app/tunnel/tests/fixtures"; }

    // The helper the app finds: a script in the run's own folder that runs `target` (the fixture
    // scripts are stored without the executable bit, so through their shell).
    void installHelper(const std::string& target, const std::string& shell = "")
    {
        std::filesystem::create_directories(app().root() + "/helper");
        std::string temporary = helperPath() + ".new";
        {
            std::ofstream out(temporary);
            out << "#!/bin/sh\nexec " << shell << (shell.empty() ? "'" : " '") << target << "' \"$@\"\n";
        }
        std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
        std::filesystem::rename(temporary, helperPath());
    }

    // The fake pkexec: records its argv to pkexec.log and runs the helper simulated; with `gated` it
    // starts the helper only once openGate("start") was called and holds the client's "stop" back
    // until openGate("stop"), so "Activating" and "Deactivating" stay in view until the journey saw
    // them, however slowly it looks (the gates give way by themselves after two minutes).
    void installPkexec(bool gated)
    {
        std::string path = app().root() + "/bin/pkexec";
        std::string temporary = path + ".new";
        if (gated) {
            std::ofstream out(temporary);
            out << "#!/bin/sh\n"
                   "printf '%s\\n' \"$*\" >> \"$KESTRINE_TEST_LOG\"\n"
                   "gate() { n=0; while [ ! -e '" << gatePath("") << "'\"$1\" ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n + 1)); done; }\n"
                   "helper=\"$1\"\nshift\n"
                   "if [ \"$1\" = --stdin ]; then\n"
                   "  gate start\n"
                   "  { IFS= read -r first; printf '%s\\n' \"$first\";\n"
                   "    while IFS= read -r line; do [ \"$line\" = stop ] && gate stop; printf '%s\\n' \"$line\"; done; } | \"$helper\" \"$@\" --simulate\n"
                   "  exit $?\n"
                   "fi\n"
                   "exec \"$helper\" \"$@\" --simulate\n";
        } else {
            std::filesystem::copy_file(fixtures() + "/pkexec/simulate", temporary, std::filesystem::copy_options::overwrite_existing);
        }
        std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
        std::filesystem::rename(temporary, path);
    }

    std::string gatePath(const std::string& name) { return app().root() + "/gate-" + name; }
    // Lets the gated pkexec go on past the gate.
    void openGate(const std::string& gate) { std::ofstream(gatePath(gate)) << "open\n"; }

    // The control of the profile with the id suffix ("/status", "/switch") inside the row, or inside
    // the pinned header with "home/header" (both show one).
    Node within(const std::string& suffix, const std::string& ancestorId, std::chrono::milliseconds limit)
    {
        return app().findShown([&](const Node& node) {
            if (node.id() != std::string(kWg0Id) + suffix)
                return false;
            for (Node up(atspi_accessible_get_parent(node.get(), nullptr)); up; up = Node(atspi_accessible_get_parent(up.get(), nullptr)))
                if (up.id() == ancestorId)
                    return true;
            return false;
        }, limit);
    }
    static std::string rowId() { return "profile/" + std::string(kWg0Id); }
    Node status(const std::string& ancestorId = rowId()) { return within("/status", ancestorId, 10s); }
    std::string statusText(const std::string& ancestorId = rowId())
    {
        Node node = within("/status", ancestorId, 0ms);
        return node ? node.name() : "";
    }
    // Waits until the row's status line reads `text` in the colour.
    bool statusShows(const std::string& text, const Rgb& color)
    {
        return waitFor([&] {
            Node node = within("/status", rowId(), 0ms);
            return node && node.name() == text && nearColor(app().inkOf(node), color);
        }, 10s);
    }
    Node rowSwitch(const std::string& ancestorId = rowId()) { return within("/switch", ancestorId, 10s); }
    void flip()
    {
        Node toggle = rowSwitch();
        ASSERT_TRUE(toggle && app().click(toggle)) << app().screen();
    }
};

} // namespace

TEST_F(ConnectJourney, J4_ConnectSeeTrafficDisconnect)
{
    FakeTrayWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    app().writeDataFile(std::string("profiles/") + kWg0Id + ".json",
        std::string("{\"version\":1,\"id\":\"") + kWg0Id + "\",\"name\":\"wg0\",\"modules\":[{\"type\":\"WireGuard\",\"value\":{\"id\":\"" + kWg0ModuleId
            + "\",\"configuration\":{\"interface\":{\"privateKey\":\"uFJuXHOsmNi7CWGtsBdg6S8h0OuA4zwDsZ9KUPPTBls=\",\"addresses\":[\"10.66.66.2/32\"]},"
              "\"peers\":[{\"publicKey\":\"zONznbN8xkgJVgTj+wGtitxT2JEQuHFdjaVLkW//Sgg=\",\"endpoint\":\"vpn.example.net:51820\",\"allowedIPs\":[\"0.0.0.0/0\"]}]}}}],"
              "\"activeModulesIds\":[\""
            + kWg0ModuleId + "\"]}");
    std::string pkexecLog = app().root() + "/pkexec.log";
    app().setEnv("KESTRINE_TEST_LOG", pkexecLog);
    app().setEnv("KESTRINE_FAKE_RECORD", app().root() + "/helper-record.log");
    app().setEnv("KESTRINE_TUNNEL_DATA_INTERVAL_MS", "200");
    app().setEnv("LUMETRA_TUNNEL_HELPER", helperPath());
    installHelper(std::getenv("KESTRINE_TUNNEL_HELPER"));
    installPkexec(true);
    app().startApp();
    auto item = watcher.waitForItem(30s);
    ASSERT_TRUE(item) << "the item never registered\n" << app().output();
    ASSERT_TRUE(shownNamed("wg0", ATSPI_ROLE_LABEL)) << app().output();
    EXPECT_TRUE(waitFor([&] { return statusText() == "Inactive"; }, 10s)) << statusText();

    // On: activating in orange, active in green, then growing traffic.
    flip();
    EXPECT_TRUE(statusShows("Activating", kChangingOrange)) << statusText() << " " << rgbText(app().inkOf(status()).value_or(Rgb {}));
    openGate("start");
    EXPECT_TRUE(waitFor([&] { return statusText() == "Active" || receivedBytes(statusText()); }, 10s)) << statusText() << "\n" << app().output();
    EXPECT_TRUE(nearColor(app().inkOf(status()), kConnectedGreen)) << statusText() << " " << rgbText(app().inkOf(status()).value_or(Rgb {}));
    std::optional<double> first, later;
    EXPECT_TRUE(waitFor([&] { return (first = receivedBytes(statusText())) && *first > 0; }, 10s)) << statusText();
    EXPECT_TRUE(waitFor([&] { return (later = receivedBytes(statusText())) && first && *later > *first; }, 10s))
        << "the counts grow: " << statusText();
    EXPECT_TRUE(nearColor(app().inkOf(status()), kConnectedGreen)) << statusText();
    EXPECT_TRUE(rowSwitch().hasState(ATSPI_STATE_CHECKED));

    // The pinned header shows the profile with its switch on; the tray shows it active.
    Node headerName = shownId("home/header/name");
    EXPECT_TRUE(headerName && headerName.name() == "wg0") << app().screen();
    EXPECT_TRUE(waitFor([&] { return receivedBytes(statusText("home/header")).has_value(); }, 10s))
        << "the header counts traffic too: " << statusText("home/header");
    Node headerSwitch = rowSwitch("home/header");
    EXPECT_TRUE(headerSwitch && headerSwitch.hasState(ATSPI_STATE_CHECKED));
    std::optional<std::string> tooltip;
    EXPECT_TRUE(waitFor([&] { return (tooltip = watcher.tooltip(*item)) == "Corvane VPN: wg0, Active"; }, 10s)) << tooltip.value_or("(none)");
    EXPECT_EQ(watcher.itemProperty(*item, "IconName"), std::optional<std::string>("'menu_active_light'"));
    EXPECT_EQ(watcher.menuEntry(*item, "wg0").value_or(TrayMenuEntry {}).toggleState, 1);
    EXPECT_TRUE(watcher.menuEntry(*item, "Reconnect").value_or(TrayMenuEntry {}).enabled);
    EXPECT_TRUE(watcher.menuEntry(*item, "Disconnect").value_or(TrayMenuEntry {}).enabled);
    saveScreenshot("J4-connected.png");
    expectNamedControls("the main window with a connected profile");

    // Off: deactivating, then inactive; the tray goes inactive.
    flip();
    EXPECT_TRUE(statusShows("Deactivating", kChangingOrange)) << statusText();
    openGate("stop");
    EXPECT_TRUE(waitFor([&] { return statusText() == "Inactive"; }, 10s)) << statusText();
    EXPECT_FALSE(rowSwitch().hasState(ATSPI_STATE_CHECKED));
    EXPECT_TRUE(waitFor([&] { return (tooltip = watcher.tooltip(*item)) == "Corvane VPN: Inactive"; }, 10s)) << tooltip.value_or("(none)");
    EXPECT_EQ(watcher.itemProperty(*item, "IconName"), std::optional<std::string>("'menu_inactive_light'"));
    EXPECT_FALSE(watcher.menuEntry(*item, "Disconnect").value_or(TrayMenuEntry {}).enabled);

    // No helper installed: the install hint in an alert titled "Error", and in red on the row.
    installPkexec(false);
    std::filesystem::remove(helperPath());
    flip();
    Node dialog = shownId("dialog");
    Node message = shownId("dialog/message", 2s);
    EXPECT_TRUE(dialog && dialog.name() == "Error") << app().screen();
    // The alert shows the message of the unsupported operation alone; the row its printed form.
    EXPECT_TRUE(message && message.name() == kInstallHint) << (message ? message.name() : "(no message)");
    expectNamedControls("the error alert");
    clickInDialog("OK");
    EXPECT_TRUE(goneName("Error"));
    EXPECT_TRUE(statusShows(std::string("Unsupported operation: ") + kInstallHint, kErrorRed)) << statusText();
    EXPECT_FALSE(rowSwitch().hasState(ATSPI_STATE_CHECKED));

    // A helper that ends with an error after "ready": the client runs the cleanup.
    installHelper(fixtures() + "/helpers/ready-then-exit3", "/bin/bash");
    flip();
    EXPECT_TRUE(waitFor([&] { return journeyReadText(pkexecLog).find(helperPath() + " --cleanup") != std::string::npos; }, 15s))
        << journeyReadText(pkexecLog) << "\n"
        << app().output();
    EXPECT_TRUE(waitFor([&] { return journeyReadText(app().root() + "/helper-record.log").find("cleanup") != std::string::npos; }, 10s))
        << journeyReadText(app().root() + "/helper-record.log");
    EXPECT_TRUE(waitFor([&] { Node toggle = rowSwitch(); return toggle && !toggle.hasState(ATSPI_STATE_CHECKED); }, 10s));
    // An exit nobody asked for is a failure the row names, never a plain "Inactive".
    EXPECT_TRUE(statusShows("The tunnel helper stopped unexpectedly (exit code 3).", kErrorRed)) << statusText();
}

namespace {

namespace ht = kestrine::helper::testing;

// The helper that `cmake --install` puts in libexec (no test hooks: its own state folder, tools from
// the system folders only, /etc/resolv.conf), run as root inside the client namespace of a pair of
// our own, whose resolv.conf is /etc/netns/<name>/resolv.conf, so the machine's own is never touched.
class RealTunnelJourney : public ConnectJourney {
protected:
    ht::NetnsPair net;

    void SetUp() override
    {
        ConnectJourney::SetUp();
        if (HasFatalFailure())
            return;
        net.setUp(ht::ServerPeer::wireGuard);
    }
    void TearDown() override
    {
        // The app first: its helper ends with the end of its input and restores the namespace.
        ConnectJourney::TearDown();
        net.tearDown();
    }

    // The fake pkexec: records its arguments and runs them as root in the client namespace. With
    // refuseCleanup it answers the cleanup as Debian 12's pkexec answers a wrong password.
    void installNamespacePkexec(bool refuseCleanup = false)
    {
        std::filesystem::create_directories(app().root() + "/bin");
        std::string path = app().root() + "/bin/pkexec";
        std::string temporary = path + ".new";
        {
            std::ofstream out(temporary);
            out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << app().root() << "/pkexec.log'\n";
            if (refuseCleanup)
                out << "if [ \"$2\" = --cleanup ]; then printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been "
                       "reported.\\n' >&2; exit 127; fi\n";
            out << "exec '" << ht::systemTool("ip") << "' netns exec '" << net.client << "' \"$@\"\n";
        }
        std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
        std::filesystem::rename(temporary, path);
    }

    // The pid of the client's running helper ("<helper> --stdin"), 0 when none runs.
    int helperPid(const std::string& helper)
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string cmdline = ht::readFile(entry.path().string() + "/cmdline").value_or("");
            if (cmdline == helper + std::string("\0--stdin\0", 9))
                return std::stoi(name);
        }
        return 0;
    }

    // The server peer's configuration as the engine stores it for an imported .conf.
    void storeTunnelProfile()
    {
        app().writeDataFile(std::string("profiles/") + kWg0Id + ".json",
            std::string("{\"version\":1,\"id\":\"") + kWg0Id + "\",\"name\":\"wg0\",\"modules\":[{\"type\":\"WireGuard\",\"value\":{\"id\":\""
                + kWg0ModuleId + "\",\"configuration\":{\"interface\":{\"privateKey\":\"" + net.clientKey
                + "\",\"addresses\":[\"10.9.0.2/24\"],\"dns\":{\"id\":\"F4000000-0000-4000-8000-0000000000F4\",\"protocolType\":{\"type\":\"cleartext\"},\"servers\":[\"10.9.0.1\"]},\"mtu\":1380},\"peers\":[{\"publicKey\":\"" + net.serverPublic
                + "\",\"endpoint\":\"192.0.2.1:51820\",\"allowedIPs\":[\"0.0.0.0/0\"],\"keepAlive\":1}]}}}],\"activeModulesIds\":[\""
                + kWg0ModuleId + "\"]}");
    }

    std::string tunnelInterface() { return net.tunnelInterface(); }
};

} // namespace

TEST_F(RealTunnelJourney, J13_RealWireGuardTunnelThroughTheInstalledHelper)
{
    std::string helper = std::getenv("KESTRINE_TUNNEL_HELPER");
    ASSERT_EQ(helper.find("testhooks"), std::string::npos) << helper;
    std::string before = net.clientNetwork();
    storeTunnelProfile();
    installNamespacePkexec();
    app().startApp();
    ASSERT_TRUE(shownNamed("wg0", ATSPI_ROLE_LABEL)) << app().output();
    EXPECT_TRUE(waitFor([&] { return statusText() == "Inactive"; }, 10s)) << statusText();

    // On, with a real click: the row goes to its connected state over a real interface.
    flip();
    std::string name;
    EXPECT_TRUE(waitFor([&] { return statusText() == "Active" || receivedBytes(statusText()); }, 60s))
        << statusText() << "\n" << app().pkexecLog() << app().output();
    EXPECT_TRUE(nearColor(app().inkOf(status()), kConnectedGreen)) << statusText();
    EXPECT_TRUE(rowSwitch().hasState(ATSPI_STATE_CHECKED));
    EXPECT_TRUE(waitFor([&] { return !(name = tunnelInterface()).empty(); }, 10s)) << net.inClient({ "ip", "-o", "link", "show" });
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(app().pkexecLog(), helper + " --stdin\n");
    EXPECT_NE(ht::readFile(net.resolvConf).value_or("").find("nameserver 10.9.0.1"), std::string::npos) << ht::readFile(net.resolvConf).value_or("");

    // A ping crosses the tunnel and the row counts it; a second one makes the counts grow (the
    // interface counts what passes through it, not the keep-alives).
    std::optional<double> first, later;
    auto ping = net.pingThrough(name);
    EXPECT_EQ(ping.exitCode, 0) << ping.output << ping.errors;
    EXPECT_GT(net.latestHandshake(name), 0) << "no handshake";
    EXPECT_TRUE(waitFor([&] { return (first = receivedBytes(statusText())) && *first > 0; }, 15s)) << statusText();
    ping = net.pingThrough(name);
    EXPECT_EQ(ping.exitCode, 0) << ping.output << ping.errors;
    EXPECT_TRUE(waitFor([&] { return (later = receivedBytes(statusText())) && first && *later > *first; }, 15s))
        << "the counts grow: " << statusText();
    EXPECT_TRUE(nearColor(app().inkOf(status()), kConnectedGreen)) << statusText();
    saveScreenshot("J13-real-tunnel.png");

    // Off: the interface goes, the namespace's resolv.conf is back, nothing stays recorded.
    flip();
    EXPECT_TRUE(waitFor([&] { return statusText() == "Inactive"; }, 30s)) << statusText() << "\n" << app().output();
    EXPECT_FALSE(rowSwitch().hasState(ATSPI_STATE_CHECKED));
    EXPECT_TRUE(waitFor([&] { return tunnelInterface().empty(); }, 10s)) << net.inClient({ "ip", "-o", "link", "show" });
    EXPECT_EQ(ht::readFile(net.resolvConf), ht::NetnsPair::namespaceResolvConf);
    EXPECT_EQ(net.clientNetwork(), before);
    EXPECT_FALSE(ht::pathExists("/run/kestrine-tunnel/" + name + ".json")) << "the helper's record stayed";
    EXPECT_EQ(app().pkexecLog(), helper + " --stdin\n") << "the helper restored the network itself, with no cleanup run";
}

// kill -9 of the real helper while connected: the row names the failure instead of turning plain
// "Inactive"; the automatic restore is refused by pkexec, which the row says too (the namespace
// keeps the tunnel's DNS server); "Restore network" in the row's menu then restores it.
TEST_F(RealTunnelJourney, J15_AKilledHelperIsAFailureAndAFailedRestoreIsOfferedAgain)
{
    std::string helper = std::getenv("KESTRINE_TUNNEL_HELPER");
    // Whatever happens below, nothing the killed helper recorded outlives the journey.
    struct CleanupAtEnd {
        ht::NetnsPair& net;
        std::string helper;
        ~CleanupAtEnd() { net.inClient({ helper, "--cleanup" }); }
    } cleanupAtEnd { net, helper };
    storeTunnelProfile();
    installNamespacePkexec(true);
    app().startApp();
    ASSERT_TRUE(shownNamed("wg0", ATSPI_ROLE_LABEL)) << app().output();
    flip();
    EXPECT_TRUE(waitFor([&] { return statusText() == "Active" || receivedBytes(statusText()); }, 60s))
        << statusText() << "\n" << app().pkexecLog() << app().output();
    ASSERT_NE(ht::readFile(net.resolvConf).value_or("").find("nameserver 10.9.0.1"), std::string::npos);
    int pid = 0;
    ASSERT_TRUE(waitFor([&] { return (pid = helperPid(helper)) != 0; }, 10s));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    const std::string crashed = "The tunnel helper stopped unexpectedly (signal 9).";
    const std::string refused = crashed + " The network could not be restored: Authentication was refused or cancelled.";
    EXPECT_TRUE(statusShows(refused, kErrorRed)) << statusText() << "\n" << app().pkexecLog();
    EXPECT_FALSE(rowSwitch().hasState(ATSPI_STATE_CHECKED));
    EXPECT_NE(app().pkexecLog().find(helper + " --cleanup"), std::string::npos) << app().pkexecLog();
    EXPECT_NE(ht::readFile(net.resolvConf).value_or("").find("nameserver 10.9.0.1"), std::string::npos) << "nothing was restored";
    saveScreenshot("J15-restore-failed.png");

    // Now allowed: the row's menu offers the restore.
    installNamespacePkexec(false);
    // The pinned header's name is the tap area of the profile's menu.
    Node name = app().findShown([&](const Node& node) {
        if (node.name() != "wg0" || node.role() == ATSPI_ROLE_LABEL)
            return false;
        for (Node up(atspi_accessible_get_parent(node.get(), nullptr)); up; up = Node(atspi_accessible_get_parent(up.get(), nullptr)))
            if (up.id() == "home/header")
                return true;
        return false;
    }, 10s);
    ASSERT_TRUE(name && app().click(name)) << app().screen();
    Node restore = shownNamed("Restore network");
    ASSERT_TRUE(restore) << app().screen();
    saveScreenshot("J15-row-menu.png");
    ASSERT_TRUE(app().click(restore));
    EXPECT_TRUE(statusShows(crashed, kErrorRed)) << statusText() << "\n" << app().output();
    EXPECT_TRUE(waitFor([&] { return ht::readFile(net.resolvConf) == ht::NetnsPair::namespaceResolvConf; }, 15s))
        << ht::readFile(net.resolvConf).value_or("");
    EXPECT_TRUE(tunnelInterface().empty()) << net.inClient({ "ip", "-o", "link", "show" });
}
