// A whole connection through the built helper stand-in (a fake pkexec adds --simulate), and the
// developer CLI's connect and network commands.

#include "app/tunnel/tests/tunnel/TunnelTestSupport.h"

#include "corvane_core/support/ChildProcess.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace {

// Drives whole tunnel connections, once through the controller in the test process and otherwise
// by running the CLI as a child. The environment selects the helper, and the tests compare the
// order of states, the helper's record and the logs. For CLI runs this coroutine gathers standard
// output until it closes, while runCli pumps the loop and waits. It writes through plain pointers,
// so the caller's list and flag must outlive it.
cv::Task<void> collectLines(std::shared_ptr<cv::ChildProcess> process, std::vector<std::string>* out, bool* done)
{
    for (;;) {
        auto next = process->readStdoutLine();
        auto line = co_await next;
        if (!line)
            break;
        out->push_back(*line);
    }
    *done = true;
}

class EndToEnd : public TunnelSandbox {
protected:
    Profile branchOffice()
    {
        std::string text = readText(fs::path(ENGINE_FIXTURES) / "branch-office.conf");
        // The import is not pumped: its result is read at once, so it has to be finished on
        // return.
        auto imported = tunnelController().importModuleText(text, std::string(kWireGuardTypeHint));
        Module module = imported.result();
        Profile profile = Profile::empty("Branch office").withModules({ module }, IdSet { module.id() });
        remember(profile);
        return profile;
    }

    // Runs the CLI to its end; answers its standard output lines. With a signal, sends it once the
    // helper has read its configuration line.
    std::vector<std::string> runCli(std::vector<std::string> arguments, int& exitCode, int signal = 0)
    {
        cv::ChildProcessOptions options;
        options.argv.push_back(TUNNEL_CLI);
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.stdinPipe = false;
        // The child's errors go to the test's own output and do not mix with the state lines being
        // compared.
        options.stderrMode = cv::ChildOutput::inherit;
        auto child = cv::ChildProcess::start(std::move(options));
        std::vector<std::string> lines;
        bool ended = false;
        cv::spawn(collectLines(child, &lines, &ended));
        if (signal) {
            // A signal sent earlier could hit the CLI before the helper runs, and the test would
            // then not cover a connect in progress. This relies on the record being empty
            // beforehand.
            EXPECT_TRUE(pumpUntil([&] { return !record().empty(); }));
            child->sendSignal(signal);
        }
        auto finished = child->finished();
        // Both conditions are needed: the exit can be noticed while the last lines are still
        // unread in the pipe.
        EXPECT_TRUE(pumpUntil([&] { return ended && finished.isDone(); }));
        // -1 marks a child that did not end in time, so it cannot be taken for success.
        exitCode = finished.isDone() ? finished.result() : -1;
        return lines;
    }

    // Cuts the word between "status: TunnelStatus." and the next comma, so "status:
    // TunnelStatus.connected, ..." gives "connected". A line without the marker gives an empty
    // string, which shows up as a wrong status in the comparisons.
    static std::string statusOf(const std::string& line)
    {
        auto at = line.find("status: TunnelStatus.");
        if (at == std::string::npos)
            return "";
        auto start = at + std::string("status: TunnelStatus.").size();
        return line.substr(start, line.find(',', start) - start);
    }
};

} // namespace

TEST_F(EndToEnd, SimulatedHelperConnectsReportsDataAndRestoresOnStop)
{
    useHelper("unused");
    host()->helperPath = SIMULATED_HELPER;
    usePkexec("simulate");
    // Frequent data reports keep the wait for nonzero counters short.
    environment.set("KESTRINE_TUNNEL_DATA_INTERVAL_MS", "20");
    environment.set("KESTRINE_TUNNEL_SETUP_DELAY_MS", "0");
    Profile profile = branchOffice();

    auto connect = connectTunnel(profile);
    ASSERT_TRUE(pumpUntilDone(connect));
    ASSERT_EQ(failureText(connect), "no error");
    ASSERT_TRUE(waitForState("Branch office:connected"));
    ASSERT_TRUE(pumpUntil([&] { return currentTunnelState().received > 0 && currentTunnelState().sent > 0; }));
    EXPECT_TRUE(currentTunnelState().connectedSince);

    auto disconnect = disconnectTunnel();
    ASSERT_TRUE(pumpUntilDone(disconnect));
    EXPECT_EQ(failureText(disconnect), "no error");
    EXPECT_EQ(now(), "-:disconnected");

    // Several states in a row can carry the same status, as when traffic counters change. Dropping
    // only neighbouring repeats keeps the order visible, and a fall back to an earlier status
    // would still show.
    std::vector<std::string> statuses;
    for (auto& state : published) {
        std::string status = enumName(state.status);
        if (statuses.empty() || statuses.back() != status)
            statuses.push_back(status);
    }
    EXPECT_EQ(statuses, (std::vector<std::string> { "connecting", "connected", "disconnecting", "disconnected" }));
    // The helper restored the network itself: no cleanup run.
    EXPECT_EQ(pkexecCalls(), (std::vector<std::string> { std::string(SIMULATED_HELPER) + " --stdin" }));
    auto logs = listTunnelLogs().result();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(readText(logs[0]).find("Tunnel helper exited (0)"), std::string::npos);
    EXPECT_EQ(host()->runningHelper, nullptr);
}

TEST_F(EndToEnd, CliConnectPrintsEveryStateAndLeavesOneLog)
{
    // The CLI is a separate process and gets its helper and library through the environment it
    // inherits.
    environment.set("LUMETRA_TUNNEL_HELPER", helper("by-profile-name"));
    environment.set("LUMETRA_LIBRARY", std::string(ENGINE_LIBRARY));
    Profile profile = testProfile("A");
    fs::path file = root / "profile.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the CLI reads it.
    std::ofstream(file) << cv::dumpValue(profile.json());

    int exitCode = -1;
    // Long enough for the fake helper to be up before the timer stops it.
    auto lines = runCli({ "connect", file.string(), "--seconds", "2" }, exitCode);
    EXPECT_EQ(exitCode, 0);
    std::vector<std::string> statuses;
    bool sawData = false;
    for (auto& line : lines) {
        EXPECT_EQ(line.rfind("TunnelState(", 0), 0u) << line;
        // Matches one exact pair of counters, so it is enough that a single printed state carries
        // them.
        sawData = sawData || line.find("received: 10, sent: 20") != std::string::npos;
        std::string status = statusOf(line);
        if (statuses.empty() || statuses.back() != status)
            statuses.push_back(status);
    }
    EXPECT_TRUE(sawData) << ::testing::PrintToString(lines);
    EXPECT_EQ(statuses, (std::vector<std::string> { "connecting", "connected", "disconnecting", "disconnected" }));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find(profile.id()), std::string::npos);
    EXPECT_EQ(listTunnelLogs().result().size(), 1u);
    // The last thing the helper recorded is the stop request: the timer ended the connection in
    // the orderly way.
    EXPECT_EQ(record().back(), "stdin: stop");

    // A start that fails prints its error record and exits 1.
    environment.set("LUMETRA_TUNNEL_HELPER", (root / "missing").string());
    lines = runCli({ "connect", file.string(), "--seconds", "0.1" }, exitCode);
    EXPECT_EQ(exitCode, 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Unsupported operation: " + std::string(kHelperInstallHint)), std::string::npos);
}

TEST_F(EndToEnd, CliNetworkPrintsTheCurrentNetwork)
{
    fs::copy_file(fixtureDirectory() / "nmcli/nmcli", root / "bin/nmcli");
    chmod((root / "bin/nmcli").c_str(), 0755);
    fs::create_directories(root / "answers");
    environment.set("KESTRINE_FAKE_NMCLI_DIR", (root / "answers").string());
    environment.set("KESTRINE_FAKE_NMCLI_LOG", (root / "nmcli.log").string());
    // The fake's answer files are named after the command's arguments joined by underscores, so
    // "-t -f DEVICE,TYPE,STATE device" reads this one. The name must change with the arguments the
    // program uses.
    std::ofstream(root / "answers/-t_-f_DEVICE,TYPE,STATE_device.out") << "wlan0:wifi:connected\n";
    // The active row "yes:Home" supplies the name in "wifi(Home)".
    std::ofstream(root / "answers/-t_-f_ACTIVE,SSID_device_wifi_list_ifname_wlan0_--rescan_no.out") << "yes:Home\n";

    int exitCode = -1;
    EXPECT_EQ(runCli({ "network" }, exitCode), (std::vector<std::string> { "wifi(Home)" }));
    EXPECT_EQ(exitCode, 0);

    // An .exit file makes the same query fail with that status. The CLI then prints "unknown" and
    // exits 1.
    std::ofstream(root / "answers/-t_-f_DEVICE,TYPE,STATE_device.exit") << 8;
    EXPECT_EQ(runCli({ "network" }, exitCode), (std::vector<std::string> { "unknown" }));
    EXPECT_EQ(exitCode, 1);
}

// The timer and the stop signals count from the start: a connect whose server never answers is
// cancelled, the helper gets "stop", and the CLI ends without an error.
TEST_F(EndToEnd, CliStopsAConnectThatIsStillWaiting)
{
    environment.set("LUMETRA_TUNNEL_HELPER", helper("never-ready"));
    environment.set("LUMETRA_LIBRARY", std::string(ENGINE_LIBRARY));
    Profile profile = testProfile("A");
    fs::path file = root / "profile.json";
    std::ofstream(file) << cv::dumpValue(profile.json());

    struct StopCase {
        std::vector<std::string> arguments;
        int signal;
    };
    // The first case ends by its own timer. The other two allow 600 s, far longer than the test
    // would wait, so only the signal can end them.
    const std::vector<StopCase> cases = {
        { { "connect", file.string(), "--seconds", "0.5" }, 0 },
        { { "connect", file.string(), "--seconds", "600" }, SIGTERM },
        { { "connect", file.string(), "--seconds", "600" }, SIGINT },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.arguments[3] + " signal " + std::to_string(c.signal));
        // runCli takes a nonempty record as the sign that the helper is up. A record left from the
        // previous case would make it send the signal too soon.
        fs::remove(root / "record.log");
        int exitCode = -1;
        auto lines = runCli(c.arguments, exitCode, c.signal);
        EXPECT_EQ(exitCode, 0);
        std::vector<std::string> statuses;
        for (auto& line : lines) {
            std::string status = statusOf(line);
            if (statuses.empty() || statuses.back() != status)
                statuses.push_back(status);
        }
        // "connected" must be absent, since the helper does not become ready.
        EXPECT_EQ(statuses, (std::vector<std::string> { "connecting", "disconnecting", "disconnected" }));
        ASSERT_FALSE(lines.empty());
        // Being stopped on request is no failure, so the last state carries no error.
        EXPECT_NE(lines.back().find("error: null"), std::string::npos) << lines.back();
        ASSERT_FALSE(record().empty());
        EXPECT_EQ(record().back(), "stdin: stop");
    }
}
