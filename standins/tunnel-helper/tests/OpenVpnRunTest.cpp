// The real-mode helper running an OpenVPN profile against a scripted openvpn first on PATH: the
// management conversation (hold, credentials over the socket, state and byte counts), the failures
// with their codes, a reconnect, the stop escalation, and --cleanup after a killed helper.

#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

using namespace kestrine::helper::testing;

namespace {

const char* const openVpnRunIp = R"SH(#!/bin/bash
echo "ip $*" >> "$FAKE_LOG"
if [ "$1 $2" = "link del" ]; then
  if [ ! -d "$FAKE_SYS/$4" ]; then echo "Cannot find device \"$4\"" >&2; exit 1; fi
  rmdir "$FAKE_SYS/$4"
fi
exit 0
)SH";

const std::string openVpnRunPassword = "s3cret-Pass\"word";
const std::string openVpnRunResolvConf = "nameserver 192.0.2.53\n";
const std::string openVpnRunCa = "-----BEGIN CERTIFICATE-----\nMIIBhzCCAS2gAwIBAgIUe5bKZz1ke1v3injX\nzcOuY9SkLTUw==\n-----END CERTIFICATE-----\n";

std::vector<std::string> openVpnRunLines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

class OpenVpnRun : public ::testing::Test {
protected:
    TempDir dir;
    std::string bin = dir / "bin";
    std::string sys = dir / "sys";
    std::string state = dir / "state";
    std::string resolvConf = dir / "resolv.conf";
    std::string openVpnLog = dir / "openvpn.log";
    std::string commands = dir / "commands.log";
    std::map<std::string, std::string> environment;

    void SetUp() override
    {
        writeFile(bin + "/ip", openVpnRunIp, 0755);
        ASSERT_EQ(::symlink(fakeOpenVpnPath().c_str(), (bin + "/openvpn").c_str()), 0);
        writeFile(sys + "/eth0/keep", "");
        writeFile(resolvConf, openVpnRunResolvConf);
        writeFile(dir / "accepted-password", openVpnRunPassword + "\n");
        environment = {
            { "PATH", bin + ":/usr/bin:/bin" },
            { "FAKE_LOG", dir / "tools.log" },
            { "FAKE_SYS", sys },
            { "FAKE_OPENVPN_LOG", openVpnLog },
            { "FAKE_OPENVPN_COMMANDS", commands },
            { "FAKE_OPENVPN_PASSWORD_FILE", dir / "accepted-password" },
            { "KESTRINE_TUNNEL_STATE_DIR", state },
            { "KESTRINE_TUNNEL_SYSFS_NET", sys },
            { "KESTRINE_TUNNEL_RESOLV_CONF", resolvConf },
            { "KESTRINE_TUNNEL_RESOLVED_DIR", dir / "resolved" },
            { "KESTRINE_TUNNEL_DATA_INTERVAL_MS", "50" },
            { "KESTRINE_TUNNEL_GRACE_MS", "400" },
        };
    }

    static Json configuration()
    {
        return { { "remotes", { "192.0.2.1:UDP:1194" } }, { "ca", openVpnRunCa }, { "cipher", "AES-256-GCM" },
            { "authUserPass", true }, { "dnsServers", { "10.8.0.53" } } };
    }

    static std::string line(const Json& configuration, const std::string& password = openVpnRunPassword)
    {
        return openVpnProfile({ { "id", "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E" }, { "configuration", configuration },
                                  { "credentials", { { "username", "ada" }, { "password", password } } } })
            .dump();
    }

    std::vector<std::string> stateFiles() const { return openVpnRunLines(runCommand({ "/bin/ls", "-A", state }).output); }

    std::vector<std::string> statuses(const ChildProcess& helper) const
    {
        std::vector<std::string> result;
        for (const auto& event : helper.seen()) {
            if (event["type"] == "status")
                result.push_back(event["status"]);
            else if (event["type"] == "ready")
                result.push_back("ready");
        }
        return result;
    }

    static bool restored(const ChildProcess& helper)
    {
        return std::any_of(helper.seen().begin(), helper.seen().end(),
            [](const Json& e) { return e["type"] == "network" && e["state"] == "restored"; });
    }

    // Nothing of the run is left: no record, no configuration, no socket, no device, resolv.conf as before.
    void expectNothingLeft(const std::string& name)
    {
        EXPECT_TRUE(stateFiles().empty()) << ::testing::PrintToString(stateFiles());
        EXPECT_FALSE(pathExists(sys + "/" + name));
        EXPECT_EQ(readFile(resolvConf), openVpnRunResolvConf);
    }
};

} // namespace

TEST_F(OpenVpnRun, ConnectsOverTheManagementSocketAndStopsCleanly)
{
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    // Settings that are not applied are named in the log.
    Json withIgnored = configuration();
    withIgnored.update({ { "user", "nobody" }, { "deviceName", "corp0" } });
    helper.writeLine(line(withIgnored));
    auto ready = helper.waitFor("ready");
    ASSERT_TRUE(ready) << helper.errors();
    std::string name = "kst" + std::to_string(helper.pid()) + "o";
    EXPECT_TRUE(pathExists(sys + "/" + name));

    // The helper's own configuration, owner-only beside the record; the socket is owner-only too.
    struct stat info {};
    ASSERT_EQ(::stat((state + "/" + name + ".conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((state + "/" + name + ".sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto config = readFile(state + "/" + name + ".conf").value_or("");
    for (const char* expected : { "script-security 1", "management-hold", "management-query-passwords", "auth-user-pass" })
        EXPECT_NE(config.find(std::string("\n") + expected + "\n"), std::string::npos) << expected << "\n" << config;
    EXPECT_NE(config.find("\ndev " + name + "\n"), std::string::npos) << config;

    // openvpn's pid and start time are on record; the password is nowhere but on the socket.
    auto record = Json::parse(readFile(state + "/" + name + ".json").value());
    auto link = std::find_if(record["changes"].begin(), record["changes"].end(), [](const Json& c) { return c["kind"] == "link"; });
    ASSERT_NE(link, record["changes"].end()) << record.dump(2);
    EXPECT_EQ((*link)["driver"], "openvpn");
    EXPECT_GT((*link)["process"]["pid"].get<int>(), 0);
    EXPECT_FALSE((*link)["process"]["startTime"].get<std::string>().empty());
    for (const auto& file : stateFiles())
        EXPECT_EQ(readFile(state + "/" + file).value_or("").find("s3cret"), std::string::npos) << file;
    EXPECT_EQ(readFile(openVpnLog).value_or("").find("s3cret"), std::string::npos) << "argv, environment or configuration";
    auto received = openVpnRunLines(readFile(commands).value_or(""));
    EXPECT_EQ(received, (std::vector<std::string> { "state on", "bytecount 1", "log on", "hold release", "username \"Auth\" \"ada\"",
                            "password \"Auth\" \"s3cret-Pass\\\"word\"" }));

    std::vector<std::string> logs;
    for (const auto& event : helper.seen()) {
        if (event["type"] == "log")
            logs.push_back(event["message"]);
    }
    for (const char* expected : { "The OpenVPN setting user is not applied: openvpn runs as root until the helper stops it",
             "The OpenVPN setting deviceName is not applied: the helper names the interface" })
        EXPECT_NE(std::find(logs.begin(), logs.end(), expected), logs.end()) << expected;
    EXPECT_EQ(config.find("corp0"), std::string::npos);
    EXPECT_EQ(config.find("\nuser "), std::string::npos);

    // DNS: the configuration's own server, then what the server pushed.
    EXPECT_NE(readFile(resolvConf).value_or("").find("nameserver 10.8.0.53\nnameserver 10.8.0.1\nsearch corp.example\n"),
        std::string::npos)
        << readFile(resolvConf).value_or("");

    std::optional<Json> data;
    for (int i = 0; i < 100; ++i) {
        data = helper.waitFor("data");
        if (!data || (*data)["received"].get<long long>() > 0)
            break;
    }
    ASSERT_TRUE(data);
    EXPECT_GT((*data)["received"].get<long long>(), 0);
    EXPECT_EQ((*data)["received"].get<long long>(), 2 * (*data)["sent"].get<long long>());

    helper.writeLine("stop");
    EXPECT_EQ(helper.wait(), 0) << helper.errors();
    EXPECT_EQ(openVpnRunLines(readFile(commands).value_or("")).back(), "signal SIGTERM");
    EXPECT_EQ(statuses(helper), (std::vector<std::string> { "connecting", "ready", "connected", "disconnecting", "disconnected" }));
    EXPECT_TRUE(restored(helper));
    expectNothingLeft(name);
    EXPECT_EQ(helper.errors().find("s3cret"), std::string::npos);
}

TEST_F(OpenVpnRun, FailuresEndTheRunWithTheirCodesAndLeaveNothing)
{
    struct Case {
        const char* scenario;
        std::string password;
        Json cipher;
        const char* code;
        // The event's detail (its start): the helper's sentence and openvpn's own line, cut.
        const char* detail;
    };
    const Case cases[] = {
        { "ok", "wrong", "AES-256-GCM", "AuthenticationFailed", "The server refused the user name or password" },
        { "tls", openVpnRunPassword, "AES-256-GCM", "TlsHandshakeFailed",
            "The TLS handshake with the server failed: TLS Error: TLS key negotiation failed to occur within 60 seconds (check your net…" },
        { "unreachable", openVpnRunPassword, "AES-256-GCM", "ServerUnreachable",
            "The server cannot be reached: TCP: connect to [AF_INET]192.0.2.1:1194 failed: Connection refused" },
        { "silent", openVpnRunPassword, "AES-256-GCM", "ConnectionTimedOut", "The tunnel did not connect in time" },
        { "ok", openVpnRunPassword, "SEED-CBC", "InvalidCipher", "The cipher SEED-CBC is not one that openvpn offers" },
        { "fatal", openVpnRunPassword, "AES-256-GCM", "InterfaceSetupFailed",
            "openvpn stopped with a fatal error: Cannot open TUN/TAP dev /dev/net/tun: No such device (errno=19)" },
        { "refused", openVpnRunPassword, "AES-256-GCM", "InterfaceSetupFailed",
            "openvpn ended before the tunnel was connected: Options error: Unrecognized option or missing or extra parameter(s) in " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.code);
        auto env = environment;
        env["FAKE_OPENVPN_SCENARIO"] = c.scenario;
        // Only the silent openvpn is meant to run out of time; the others keep the long default.
        if (std::string(c.scenario) == "silent")
            env["KESTRINE_TUNNEL_OPENVPN_READY_TIMEOUT_MS"] = "500";
        writeFile(openVpnLog, "");
        Json configuration = OpenVpnRun::configuration();
        configuration["cipher"] = c.cipher;
        ChildProcess helper({ helperPath(), "--stdin" }, env);
        helper.writeLine(line(configuration, c.password));
        auto error = helper.waitFor("error");
        ASSERT_TRUE(error) << helper.errors();
        EXPECT_EQ((*error)["code"], c.code);
        std::string detail = error->value("detail", "");
        EXPECT_TRUE(detail.starts_with(c.detail) && detail.size() <= std::string(c.detail).size() + 80) << detail;
        EXPECT_EQ(helper.wait(), 1) << helper.errors();
        EXPECT_EQ(std::count_if(helper.seen().begin(), helper.seen().end(), [](const Json& e) { return e["type"] == "ready"; }), 0);
        expectNothingLeft("kst" + std::to_string(helper.pid()) + "o");
        if (std::string(c.code) == "InvalidCipher")
            EXPECT_EQ(readFile(openVpnLog).value_or(""), "") << "openvpn never ran";
    }
}

TEST_F(OpenVpnRun, AReconnectGoesBackToConnectingAndALostOpenvpnEndsTheRun)
{
    environment["FAKE_OPENVPN_SCENARIO"] = "reconnect";
    {
        ChildProcess helper({ helperPath(), "--stdin" }, environment);
        helper.writeLine(line(configuration()));
        ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
        for (int i = 0; i < 200 && statuses(helper).size() < 5; ++i)
            ASSERT_TRUE(helper.nextEvent()) << helper.errors();
        helper.writeLine("stop");
        EXPECT_EQ(helper.wait(), 0) << helper.errors();
        EXPECT_EQ(statuses(helper),
            (std::vector<std::string> { "connecting", "ready", "connected", "connecting", "connected", "disconnecting", "disconnected" }));
        expectNothingLeft("kst" + std::to_string(helper.pid()) + "o");
    }

    environment["FAKE_OPENVPN_SCENARIO"] = "lost";
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(line(configuration()));
    ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
    auto error = helper.waitFor("error");
    ASSERT_TRUE(error) << helper.errors();
    EXPECT_EQ((*error)["code"], "InterfaceLost");
    EXPECT_EQ(helper.wait(), 3) << helper.errors();
    EXPECT_TRUE(restored(helper));
    expectNothingLeft("kst" + std::to_string(helper.pid()) + "o");
}

TEST_F(OpenVpnRun, AnOpenvpnThatIgnoresTheStopIsKilledAfterTheGrace)
{
    environment["FAKE_OPENVPN_STUBBORN"] = "1";
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(line(configuration()));
    ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
    std::string name = "kst" + std::to_string(helper.pid()) + "o";
    auto record = Json::parse(readFile(state + "/" + name + ".json").value());
    pid_t openVpn = 0;
    for (const auto& change : record["changes"]) {
        if (change["kind"] == "link")
            openVpn = change["process"]["pid"].get<pid_t>();
    }
    ASSERT_GT(openVpn, 0);

    helper.signal(SIGTERM);
    EXPECT_EQ(helper.wait(), 0) << helper.errors();
    EXPECT_EQ(openVpnRunLines(readFile(commands).value_or("")).back(), "signal SIGTERM");
    EXPECT_NE(::kill(openVpn, 0), 0) << "openvpn was killed and reaped";
    EXPECT_TRUE(restored(helper));
    expectNothingLeft(name);
}

TEST_F(OpenVpnRun, CleanupAfterAKilledHelperStopsOpenvpnAndRestoresEverything)
{
    // A stubborn openvpn outlives its killed parent; the cleanup ends it from the record.
    environment["FAKE_OPENVPN_STUBBORN"] = "1";
    ChildProcess helper({ helperPath(), "--stdin" }, environment);
    helper.writeLine(line(configuration()));
    ASSERT_TRUE(helper.waitFor("ready")) << helper.errors();
    std::string name = "kst" + std::to_string(helper.pid()) + "o";
    ASSERT_NE(readFile(resolvConf), openVpnRunResolvConf);
    helper.signal(SIGKILL);
    EXPECT_EQ(helper.wait(), 128 + SIGKILL);
    EXPECT_FALSE(stateFiles().empty());

    auto cleanup = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(cleanup.exitCode, 0) << cleanup.errors;
    expectNothingLeft(name);
}

TEST_F(OpenVpnRun, CleanupRemovesOnlyTheRunsOwnFilesFromTheStateFolder)
{
    auto netns = runCommand({ "/usr/bin/readlink", "/proc/self/ns/net" }).output;
    netns.pop_back();
    std::string outside = dir / "victim.conf";
    writeFile(outside, "keep\n");
    ::mkdir(state.c_str(), 0700);
    writeFile(state + "/kst88o.conf", "remote 192.0.2.1\n", 0600);
    writeFile(state + "/other.txt", "keep\n", 0600);
    Json changes = Json::array();
    int id = 0;
    for (const std::string& path : { state + "/kst88o.conf", state + "/kst88o.sock", outside, state + "/../victim.conf",
             state + "/other.txt", state + "/kst88o.conf/.." }) {
        changes.push_back({ { "id", ++id }, { "kind", "file" }, { "path", path } });
    }
    Json record = { { "version", 1 }, { "interface", "kst88o" }, { "helperPid", 999999 }, { "helperStartTime", "1" },
        { "netns", netns }, { "changes", changes } };
    writeFile(state + "/kst88o.json", record.dump(), 0600);

    auto cleanup = runCommand({ helperPath(), "--cleanup" }, environment);
    EXPECT_EQ(cleanup.exitCode, 1) << cleanup.errors;
    EXPECT_FALSE(pathExists(state + "/kst88o.conf"));
    EXPECT_EQ(readFile(outside), "keep\n");
    EXPECT_EQ(readFile(state + "/other.txt"), "keep\n");
    auto left = Json::parse(readFile(state + "/kst88o.json").value());
    std::vector<int> kept;
    for (const auto& change : left["changes"])
        kept.push_back(change["id"]);
    EXPECT_EQ(kept, (std::vector<int> { 3, 4, 5, 6 })) << "refused changes stay recorded";
}
