// The real-mode helper against fake ip, wg, wireguard-go and a fake sysfs placed first on PATH: the exact
// commands of a bring-up and teardown, keys only through pipes, the state file, and --cleanup.

#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace kestrine::helper::testing;

namespace {

const char* const fakeIp = R"SH(#!/bin/bash
echo "ip $*" >> "$FAKE_LOG"
if [ -n "$FAKE_FAIL" ] && [[ "ip $*" == $FAKE_FAIL ]]; then
  echo "RTNETLINK answers: Operation not permitted" >&2; exit 2
fi
case "$1 $2" in
  "link add")
    if [ -n "$FAKE_NO_KERNEL_WG" ]; then echo "Error: Unknown device type." >&2; exit 2; fi
    mkdir -p "$FAKE_SYS/$4/statistics"
    echo 1234 > "$FAKE_SYS/$4/statistics/rx_bytes"; echo 567 > "$FAKE_SYS/$4/statistics/tx_bytes" ;;
  "link del")
    if [ ! -d "$FAKE_SYS/$4" ]; then echo "Cannot find device \"$4\"" >&2; exit 1; fi
    rm -rf "$FAKE_SYS/$4" ;;
  "-j route")
    echo "[{\"dst\":\"$4\",\"gateway\":\"192.0.2.254\",\"dev\":\"eth9\",\"flags\":[],\"uid\":0,\"cache\":[]}]" ;;
esac
exit 0
)SH";

// Standard input is read and logged only if /dev/stdin is among the arguments, in a log apart from
// the command lines. "show" succeeds once the interface folder exists, which is what the helper
// polls for.
const char* const fakeWg = R"SH(#!/bin/bash
echo "wg $*" >> "$FAKE_LOG"
case " $* " in *" /dev/stdin "*) echo "stdin $(cat)" >> "$FAKE_STDIN_LOG" ;; esac
if [ "$1" = show ]; then
  [ -d "$FAKE_SYS/$2" ] || { echo "Unable to access interface: No such device" >&2; exit 1; }
  echo 51820
fi
exit 0
)SH";

// Notes its arguments, the foreground variable and where its three standard streams lead, then
// creates the interface folder. The exec keeps the process id, so the sleeping process is the one
// the helper started and signals reach it directly.
const char* const fakeWireGuardGo = R"SH(#!/bin/bash
fds=""; for fd in 0 1 2; do fds="$fds fd$fd=$(readlink /proc/$$/fd/$fd)"; done
{ echo "argv $*"; echo "foreground ${WG_PROCESS_FOREGROUND:-}"; echo "streams$fds"; } >> "$FAKE_WGGO_LOG"
mkdir -p "$FAKE_SYS/$1/statistics"
echo 10 > "$FAKE_SYS/$1/statistics/rx_bytes"; echo 20 > "$FAKE_SYS/$1/statistics/tx_bytes"
exec sleep 600
)SH";

const char* const fakeResolvectl = R"SH(#!/bin/bash
echo "resolvectl $*" >> "$FAKE_LOG"
exit 0
)SH";

// Teardown must bring back exactly these bytes; the tests compare the whole file.
const std::string originalResolvConf = "nameserver 192.0.2.53\nsearch home.example\n";

// A final newline adds no empty entry and empty text gives an empty list, so an untouched log
// compares as empty.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // cannot loop forever.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class FakeTools : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in order of declaration, and the paths
    // below are built from it.
    TempDir dir;
    std::string bin = dir / "bin";
    std::string log = dir / "tools.log";
    std::string stdinLog = dir / "stdin.log";
    std::string wireGuardGoLog = dir / "wireguard-go.log";
    std::string sys = dir / "sys";
    std::string state = dir / "state";
    std::string resolvConf = dir / "resolv.conf";
    // Passed to each helper process at its start, so a test has to change it before that to have
    // an effect.
    std::map<std::string, std::string> environment;

    void SetUp() override
    {
        writeFile(bin + "/ip", fakeIp, 0755);
        writeFile(bin + "/wg", fakeWg, 0755);
        writeFile(bin + "/wireguard-go", fakeWireGuardGo, 0755);
        writeFile(bin + "/resolvectl", fakeResolvectl, 0755);
        writeFile(log, "");
        // eth9 is the device that the fake ip names in its route answers.
        writeFile(sys + "/eth9/statistics/rx_bytes", "1\n");
        // Gives the helper a file to change and to put back, in place of the system's own.
        writeFile(resolvConf, originalResolvConf);
        // The fakes come first on PATH, but the system folders stay on it because the scripts need
        // cat, mkdir and sleep. The "resolved" folder is named here and not created, so DNS goes
        // through the resolv.conf file unless a test sets up a socket there.
        environment = {
            { "PATH", bin + ":/usr/bin:/bin" },
            { "FAKE_LOG", log },
            { "FAKE_STDIN_LOG", stdinLog },
            { "FAKE_WGGO_LOG", wireGuardGoLog },
            { "FAKE_SYS", sys },
            { "KESTRINE_TUNNEL_STATE_DIR", state },
            { "KESTRINE_TUNNEL_SYSFS_NET", sys },
            { "KESTRINE_TUNNEL_RESOLV_CONF", resolvConf },
            { "KESTRINE_TUNNEL_RESOLVED_DIR", dir / "resolved" },
            { "KESTRINE_TUNNEL_DATA_INTERVAL_MS", "20" },
            { "KESTRINE_TUNNEL_GRACE_MS", "500" },
        };
    }

    // The test profile, its interface holding the extra settings too.
    std::string configurationLine(const Json& extraInterface = Json::object()) const
    {
        Json ip = { { "type", "IP" },
            { "value",
                { { "id", "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D" },
                    { "ipv4",
                        { { "includedRoutes", { { { "destination", "203.0.113.0/24" } } } },
                            { "excludedRoutes", { { { "destination", "198.51.100.0/24" } } } } } } } } };
        Json profile = wireGuardProfile(
            { { "interface",
                  { { "privateKey", testPrivateKey }, { "addresses", { "10.9.0.2/24" } }, { "mtu", 1420 },
                      { "dns", { { "servers", { "10.9.0.1" } }, { "searchDomains", { "corp.example" } } } } } },
                { "peers",
                    { { { "publicKey", testPublicKey }, { "preSharedKey", testPresharedKey }, { "endpoint", "192.0.2.1:51820" },
                        { "allowedIPs", { "0.0.0.0/0" } }, { "keepAlive", 25 } } } } },
            { ip });
        // Settings with the same key are replaced and others added. The path has to match what
        // wireGuardProfile builds, since a missing key would be created silently.
        for (const auto& [key, value] : extraInterface.items())
            profile["modules"][0]["value"]["configuration"]["interface"][key] = value;
        // Without an indent argument dump puts everything on one line, which is how the helper is
        // sent its configuration.
        return profile.dump();
    }

    // The tool calls since the last call of this function.
    std::vector<std::string> takeLog()
    {
        auto text = readFile(log).value_or("");
        // The scripts append to the log, so emptying it is enough for a fresh start. Call this
        // while the helper runs no tools, such as after "ready" or its exit, or a line written
        // between the read and this write is lost.
        writeFile(log, "");
        return lines(text);
    }

    // Hidden files are listed too, so a leftover temporary file would also show. A folder that
    // does not exist gives an empty list.
    std::vector<std::string> stateFiles() const
    {
        std::vector<std::string> names;
        auto listing = runCommand({ "/bin/ls", "-A", state });
        for (auto& name : lines(listing.output))
            names.push_back(name);
        return names;
    }

    std::vector<std::string> expectedBringUp(const std::string& name) const
    {
        auto expected = std::vector<std::string> {
            "ip -j route get 192.0.2.1",
            "ip -j route get 198.51.100.0",
            "ip link add dev IF type wireguard",
            "wg set IF private-key /dev/stdin",
            "wg set IF peer " + std::string(testPublicKey)
                + " preshared-key /dev/stdin endpoint 192.0.2.1:51820 persistent-keepalive 25 allowed-ips 0.0.0.0/0",
            "ip address add 10.9.0.2/24 dev IF",
            "ip link set dev IF mtu 1420 up",
            "ip route add 192.0.2.1/32 via 192.0.2.254 dev eth9",
            "ip route add 198.51.100.0/24 via 192.0.2.254 dev eth9",
            "ip route add 0.0.0.0/1 dev IF",
            "ip route add 128.0.0.0/1 dev IF",
            "ip route add 203.0.113.0/24 dev IF",
        };
        for (auto& line : expected)
            line = replaceAll(line, "IF", name);
        return expected;
    }

    // The recorded changes in reverse. Keys, peers and the link's state have no line of their own,
    // as they go with the link.
    std::vector<std::string> expectedTeardown(const std::string& name) const
    {
        auto expected = std::vector<std::string> {
            "ip route del 203.0.113.0/24 dev IF",
            "ip route del 128.0.0.0/1 dev IF",
            "ip route del 0.0.0.0/1 dev IF",
            "ip route del 198.51.100.0/24 via 192.0.2.254 dev eth9",
            "ip route del 192.0.2.1/32 via 192.0.2.254 dev eth9",
            "ip address del 10.9.0.2/24 dev IF",
            "ip link del dev IF",
        };
        for (auto& line : expected)
            line = replaceAll(line, "IF", name);
        return expected;
    }
};

} // namespace

// One full run on the kernel path, checked at three points: after "ready", at the first data event
// and after "stop".
TEST_F(FakeTools, BringsUpWithArgvOnlyAndTearsDownInReverse)
{
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(configurationLine());
    auto ready = helper.waitFor("ready");
    ASSERT_TRUE(ready) << helper.errors();
    // The name comes from the helper's process id, without a suffix because nothing else uses it
    // here.
    std::string name = "kst" + std::to_string(helper.pid());
    EXPECT_EQ(takeLog(), expectedBringUp(name));

    // Keys went through wg's standard input only.
    EXPECT_EQ(lines(readFile(stdinLog).value_or("")),
        (std::vector<std::string> { std::string("stdin ") + testPrivateKey, std::string("stdin ") + testPresharedKey }));
    // Every change is on record, owner-only.
    struct stat info {};
    ASSERT_EQ(::stat((state + "/" + name + ".json").c_str(), &info), 0);
    // The mode is compared whole, so any right for group or others fails the test.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto record = Json::parse(readFile(state + "/" + name + ".json").value());
    EXPECT_EQ(record["changes"].size(), 8u) << record.dump(2); // link, address, five routes, DNS
    EXPECT_EQ(record["helperPid"], helper.pid());
    EXPECT_EQ(readFile(state + "/" + name + ".json")->find(testPrivateKey), std::string::npos);
    EXPECT_EQ(readFile(resolvConf)->find("nameserver 10.9.0.1\nsearch corp.example\n") != std::string::npos, true);

    // The figures are those the fake ip wrote into the counter files on "link add", which shows
    // that the helper read them from the redirected sysfs.
    auto data = helper.waitFor("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, (Json { { "type", "data" }, { "received", 1234 }, { "sent", 567 } }));

    helper.writeLine("stop");
    EXPECT_EQ(helper.wait(), 0) << helper.errors();
    EXPECT_EQ(takeLog(), expectedTeardown(name));
    EXPECT_EQ(readFile(resolvConf), originalResolvConf);
    // The state file and its lock are both gone after an orderly stop.
    EXPECT_TRUE(stateFiles().empty());
    auto restored = std::find_if(helper.seen().begin(), helper.seen().end(), [](const Json& e) { return e["type"] == "network"; });
    EXPECT_NE(restored, helper.seen().end());
    // The private key must not appear in the helper's error output or in the events it has sent so
    // far.
    EXPECT_EQ(helper.errors().find(testPrivateKey), std::string::npos);
    for (const auto& event : helper.seen())
        EXPECT_EQ(event.dump().find(testPrivateKey), std::string::npos);
}

TEST_F(FakeTools, FirewallMarkGoesToWgAndATableIsLoggedAsNotApplied)
{
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    // Both settings go into the profile's interface part. The mark ends up in the wg command; the
    // table setting just causes a log event.
    helper.writeLine(configurationLine({ { "fwMark", 51820 }, { "table", "off" } }));
    ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
    std::string name = "kst" + std::to_string(helper.pid());
    auto bringUp = takeLog();
    // The whole line is compared: the mark follows the key directly, since the profile gives no
    // listen port.
    EXPECT_NE(std::find(bringUp.begin(), bringUp.end(), "wg set " + name + " private-key /dev/stdin fwmark 51820"), bringUp.end());
    bool noted = std::any_of(helper.seen().begin(), helper.seen().end(), [](const Json& event) {
        return event["type"] == "log" && event.value("message", "").find("Table setting is not applied") != std::string::npos;
    });
    EXPECT_TRUE(noted);
    helper.writeLine("stop");
    EXPECT_EQ(helper.wait(), 0) << helper.errors();
}

// A failure in the middle of the routes, with four kinds of change already made or recorded before
// it is over.
TEST_F(FakeTools, FailedRouteUndoesWhatWasDoneAndExitsOne)
{
    // The pattern hits one of the two halves of the default route; the star stands for the device
    // part, whose name is not known before the helper runs.
    environment["FAKE_FAIL"] = "ip route add 128.0.0.0/1 *";
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(configurationLine());
    EXPECT_EQ(helper.wait(), 1);
    std::string name = "kst" + std::to_string(helper.pid());
    auto error = std::find_if(helper.seen().begin(), helper.seen().end(), [](const Json& e) { return e["type"] == "error"; });
    ASSERT_NE(error, helper.seen().end());
    EXPECT_EQ((*error)["code"], "RouteSetupFailed");
    EXPECT_EQ(std::count_if(helper.seen().begin(), helper.seen().end(), [](const Json& e) { return e["type"] == "ready"; }), 0);

    auto calls = takeLog();
    // The failing command is the eleventh of the bring-up, at index 10, so the undoing starts at
    // index 11. A change to the number or order of the commands before it moves this index.
    std::vector<std::string> undo(calls.begin() + 11, calls.end());
    EXPECT_EQ(undo,
        (std::vector<std::string> {
            "ip route del 0.0.0.0/1 dev " + name,
            "ip route del 198.51.100.0/24 via 192.0.2.254 dev eth9",
            "ip route del 192.0.2.1/32 via 192.0.2.254 dev eth9",
            "ip address del 10.9.0.2/24 dev " + name,
            "ip link del dev " + name,
        }))
        << "the failed route is not undone, and DNS was never touched";
    EXPECT_EQ(readFile(resolvConf), originalResolvConf);
    EXPECT_TRUE(stateFiles().empty());
}

// Covers the userspace path from start to crash: the fallback itself, the supervised process, and
// a later cleanup that has nothing but the state file to go by.
TEST_F(FakeTools, WireGuardGoFallbackRunsInTheForegroundAndCleanupUndoesAKilledRun)
{
    environment["FAKE_NO_KERNEL_WG"] = "1";
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(configurationLine());
    ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
    std::string name = "kst" + std::to_string(helper.pid());
    auto bringUp = takeLog();
    ASSERT_GE(bringUp.size(), 4u);
    // Calls 0 and 1 are the route lookups; the link attempt that fails comes next. wireguard-go
    // keeps its own log, so it does not appear here.
    EXPECT_EQ(bringUp[2], "ip link add dev " + name + " type wireguard");
    EXPECT_EQ(bringUp[3], "wg show " + name + " listen-port") << "waits for wireguard-go's interface";

    // wireguard-go stays a supervised child: foreground, no inherited pipes.
    EXPECT_EQ(lines(readFile(wireGuardGoLog).value_or("")),
        (std::vector<std::string> { "argv " + name, "foreground 1", "streams fd0=/dev/null fd1=/dev/null fd2=/dev/null" }));
    auto record = Json::parse(readFile(state + "/" + name + ".json").value());
    // The link is the first change recorded, so its process entry is found at index 0.
    ASSERT_EQ(record["changes"][0]["driver"], "userspace");
    pid_t daemon = record["changes"][0]["process"]["pid"];

    // A crash: the helper is killed, wireguard-go follows it, the rest stays recorded.
    helper.signal(SIGKILL);
    EXPECT_EQ(helper.wait(), 128 + SIGKILL);
    // Signal 0 sends nothing and just asks whether the process exists. The wait ends after at most
    // 500 steps of 10 ms, five seconds in all.
    for (int i = 0; i < 500 && ::kill(daemon, 0) == 0; ++i)
        usleep(10000);
    EXPECT_NE(::kill(daemon, 0), 0) << "wireguard-go ends with its helper";
    // The lock file outlives the killed helper along with the record; the cleanup below has to
    // remove both.
    ASSERT_EQ(stateFiles(), (std::vector<std::string> { name + ".json", name + ".lock" }));

    auto cleanup = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(cleanup.exitCode, 0) << cleanup.errors;
    auto undo = takeLog();
    // The interface folder is still there, because the killed process did not remove it, so
    // cleanup issues the same commands as an orderly stop.
    std::vector<std::string> expected = expectedTeardown(name);
    EXPECT_EQ(undo, expected);
    EXPECT_EQ(readFile(resolvConf), originalResolvConf);
    EXPECT_TRUE(stateFiles().empty());

    auto again = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(again.exitCode, 0) << "nothing left is success";
    EXPECT_TRUE(takeLog().empty());
}

// Works on a record written by hand, so that cleanup is tested without a bring-up. One undo step
// is made to fail and must stay recorded while the others go on.
TEST_F(FakeTools, CleanupOfAFakeRecordKeepsWhatFailedForTheNextRun)
{
    // Plays the recorded wireguard-go: a real process that cleanup can find and stop.
    ChildProcess standIn({ "/bin/sleep", "600" });
    auto startTime = [&] {
        std::ifstream file("/proc/" + std::to_string(standIn.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The process name in parentheses may hold blanks, so the text is cut after the last ")"
        // and the blank behind it. What is left begins with field 3.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        // Reads twenty fields, 3 to 22; the last one read is the start time in /proc's stat
        // format.
        for (int i = 3; i <= 22; ++i)
            rest >> field;
        return field;
    }();
    std::string written = "# Written by the tunnel helper\nnameserver 10.9.0.1\n";
    writeFile(resolvConf, written);
    auto netns = runCommand({ "/usr/bin/readlink", "/proc/self/ns/net" }).output;
    // Drops the newline that readlink prints, as the namespace is recorded without it.
    netns.pop_back();
    // The link entry carries the real id and start time of the sleeping process. "written" matches
    // the present resolv.conf and "backup" holds the text expected back.
    Json record = {
        { "version", 1 }, { "interface", "kst77" }, { "helperPid", 999999 }, { "helperStartTime", "1" }, { "netns", netns },
        { "changes",
            { { { "id", 1 }, { "kind", "link" }, { "interface", "kst77" }, { "driver", "userspace" },
                  { "process", { { "pid", standIn.pid() }, { "startTime", startTime } } } },
                { { "id", 2 }, { "kind", "address" }, { "interface", "kst77" }, { "address", "10.9.0.2/24" } },
                { { "id", 3 }, { "kind", "route" }, { "destination", "198.51.100.0/24" }, { "gateway", "192.0.2.254" },
                    { "device", "eth9" } },
                { { "id", 4 }, { "kind", "route" }, { "destination", "0.0.0.0/1" }, { "device", "kst77" } },
                { { "id", 5 }, { "kind", "dns" }, { "method", "file" }, { "path", resolvConf }, { "existed", true },
                    { "backup", originalResolvConf }, { "written", written } } } },
    };
    ::mkdir(state.c_str(), 0700);
    writeFile(state + "/kst77.json", record.dump(), 0600);

    // Hits the third of the five changes, so there are steps both before and after the failing one
    // to observe.
    environment["FAKE_FAIL"] = "ip route del 198.51.100.0/24 *";
    auto first = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_NE(first.errors.find("Cannot remove route 198.51.100.0/24: RTNETLINK answers: Operation not permitted"),
        std::string::npos)
        << first.errors;
    // The commands after the failed one are still issued. No folder exists for kst77, so the fake
    // ip answers "link del" with an error for an unknown device.
    EXPECT_EQ(takeLog(),
        (std::vector<std::string> {
            "ip route del 0.0.0.0/1 dev kst77",
            "ip route del 198.51.100.0/24 via 192.0.2.254 dev eth9",
            "ip address del 10.9.0.2/24 dev kst77",
            "ip link del dev kst77",
        }))
        << "a link that is already gone counts as undone";
    EXPECT_EQ(readFile(resolvConf), originalResolvConf);
    EXPECT_EQ(standIn.wait(), 128 + SIGTERM) << "the recorded wireguard-go was stopped";
    auto left = Json::parse(readFile(state + "/kst77.json").value());
    // The four changes that were undone are off the record; the failed route keeps its id.
    ASSERT_EQ(left["changes"].size(), 1u);
    EXPECT_EQ(left["changes"][0]["id"], 3);

    environment.erase("FAKE_FAIL");
    auto second = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    // The second run repeats just the step that was left, and then the record goes too.
    EXPECT_EQ(takeLog(), (std::vector<std::string> { "ip route del 198.51.100.0/24 via 192.0.2.254 dev eth9" }));
    EXPECT_TRUE(stateFiles().empty());
}

// Runs both builds with the same environment and the same record: one must ignore them, the other
// must act on them.
TEST_F(FakeTools, TheInstalledHelperIgnoresTheOverridesAndThePath)
{
    // The installed build holds not even the names of the overrides.
    for (const auto& [path, hooked] : { std::pair { installedHelperPath(), false }, std::pair { helperPath(), true } }) {
        auto binary = readFile(path);
        ASSERT_TRUE(binary) << path;
        // Searches the program file for the variable's name. The tests' own build must contain it,
        // which shows that the search would find it.
        EXPECT_EQ(binary->find("KESTRINE_TUNNEL_STATE_DIR") != std::string::npos, hooked) << path;
    }

    // A record in the overriding folder that the tests' build cleans up with the fake ip on PATH.
    auto netns = runCommand({ "/usr/bin/readlink", "/proc/self/ns/net" }).output;
    netns.pop_back();
    Json record = { { "version", 1 }, { "interface", "kst79" }, { "helperPid", 999999 }, { "netns", netns },
        { "changes", { { { "id", 1 }, { "kind", "link" }, { "interface", "kst79" }, { "driver", "kernel" } } } } };
    ::mkdir(state.c_str(), 0700);
    writeFile(state + "/kst79.json", record.dump(), 0600);
    // Creates the interface folder, so that the fake ip can delete kst79 without an error.
    writeFile(sys + "/kst79/statistics/rx_bytes", "1\n");

    // The installed helper looks at the real state folder; with nothing recorded there it does nothing.
    if (pathExists("/run/kestrine-tunnel")) {
        std::cout << "the installed helper's own state folder exists; its cleanup is not run\n";
    } else {
        auto installed = runCommand({ installedHelperPath(), "--cleanup" }, environment);
        EXPECT_EQ(installed.exitCode, 0) << installed.errors;
        EXPECT_TRUE(takeLog().empty()) << "the fake ip on PATH was run";
        EXPECT_TRUE(pathExists(state + "/kst79.json"));
        EXPECT_FALSE(pathExists("/run/kestrine-tunnel"));
    }

    // The counterpart: the tests' build does clean up this record, so the installed helper's
    // silence was not due to a record it could not use.
    auto hooked = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(hooked.exitCode, 0) << hooked.errors;
    EXPECT_EQ(takeLog(), (std::vector<std::string> { "ip link del dev kst79" }));
    EXPECT_FALSE(pathExists(state + "/kst79.json"));
}

// Interface names and routes belong to one network namespace, so undoing this record here could
// hit unrelated ones. Cleanup must exit with 1, run no tool and keep the file.
TEST_F(FakeTools, CleanupLeavesRecordsOfAnotherNetworkNamespace)
{
    Json record = { { "version", 1 }, { "interface", "kst78" }, { "helperPid", 999999 }, { "netns", "net:[1]" },
        { "changes", { { { "id", 1 }, { "kind", "link" }, { "interface", "kst78" }, { "driver", "kernel" } } } } };
    ::mkdir(state.c_str(), 0700);
    writeFile(state + "/kst78.json", record.dump(), 0600);
    auto result = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find("another network namespace"), std::string::npos);
    EXPECT_TRUE(takeLog().empty());
    EXPECT_TRUE(pathExists(state + "/kst78.json"));
}

// The helper is alive but stopped, so cleanup has to end it before undoing its changes.
TEST_F(FakeTools, CleanupStopsAHungHelperFirst)
{
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(configurationLine());
    ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
    std::string name = "kst" + std::to_string(helper.pid());
    // Discards the bring-up's commands, so that the later check sees those of the cleanup alone.
    takeLog();
    helper.signal(SIGSTOP); // hung: ignores stop, SIGTERM and the end of its input

    auto cleanup = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(cleanup.exitCode, 0) << cleanup.errors;
    // A stopped process does not act on SIGTERM until it is continued, but SIGKILL ends it; the
    // expected status is 128 + 9 = 137.
    EXPECT_EQ(helper.wait(), 128 + SIGKILL);
    EXPECT_EQ(takeLog(), expectedTeardown(name));
    EXPECT_EQ(readFile(resolvConf), originalResolvConf);
    EXPECT_TRUE(stateFiles().empty());
}

TEST_F(FakeTools, UsesResolvectlWhileSystemdResolvedAnswers)
{
    // The helper's own namespace stands in for the initial one, and a listening socket for resolved's.
    environment["KESTRINE_TUNNEL_INIT_NETNS"] = "/proc/self/ns/net";
    ::mkdir((dir / "resolved").c_str(), 0755);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = dir / "resolved/io.systemd.Resolve";
    // Strictly less leaves at least one byte of the zeroed field as the terminating NUL.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing accepts here: the kernel completes connections into the backlog by itself, which is
    // enough for a connection attempt to succeed.
    ASSERT_EQ(::listen(listener, 8), 0);

    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(configurationLine());
    ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
    std::string name = "kst" + std::to_string(helper.pid());
    auto bringUp = takeLog();
    ASSERT_GE(bringUp.size(), 2u);
    // DNS is the last step of the bring-up, so its two calls are at the end. "~." sends all names
    // to these servers and is expected because the profile takes the default route.
    EXPECT_EQ(std::vector<std::string>(bringUp.end() - 2, bringUp.end()),
        (std::vector<std::string> { "resolvectl dns " + name + " 10.9.0.1", "resolvectl domain " + name + " corp.example ~." }));
    EXPECT_EQ(readFile(resolvConf), originalResolvConf);

    helper.writeLine("stop");
    EXPECT_EQ(helper.wait(), 0) << helper.errors();
    auto teardown = takeLog();
    ASSERT_FALSE(teardown.empty());
    // DNS was set last, so it is reverted first.
    EXPECT_EQ(teardown.front(), "resolvectl revert " + name);
    EXPECT_TRUE(stateFiles().empty());
    ::close(listener);
}
