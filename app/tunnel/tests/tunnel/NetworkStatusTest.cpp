// The current network from a fake nmcli first on PATH, which answers from files per argument set and
// records its arguments and LC_ALL.

#include "app/tunnel/NetworkStatus.h"

#include "app/tunnel/tests/fixtures/HelperFixture.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

// Runs readNetworkStatus against scripted nmcli answers and checks both the network it reports and
// the exact commands it issued. A test stores output under a key made of the arguments joined by
// underscores, then calls read, which pumps the task to its end, and may compare the logged calls
// afterwards. Answers must exist before read is called. The last test needs no process: it checks
// the splitting of terse output lines directly.
const std::string kDevices = "-t_-f_DEVICE,TYPE,STATE_device";

std::string wifiList(const std::string& device) { return "-t_-f_ACTIVE,SSID_device_wifi_list_ifname_" + device + "_--rescan_no"; }

// SetUp exports a German locale, so this line matches only if the reader sets LC_ALL=C for its
// child; the state words it compares are translated in other locales.
std::string devicesCall() { return "LC_ALL=C [-t] [-f] [DEVICE,TYPE,STATE] [device]"; }

// Brackets mark where each argument starts and ends, so a device name split at a space would give
// a different line.
std::string wifiCall(const std::string& device)
{
    return "LC_ALL=C [-t] [-f] [ACTIVE,SSID] [device] [wifi] [list] [ifname] [" + device + "] [--rescan] [no]";
}

class NetworkStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrine-nmcli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "answers");
        fs::copy_file(fixtureDirectory() / "nmcli/nmcli", root / "bin/nmcli");
        chmod((root / "bin/nmcli").c_str(), 0755);
        // The system directories stay behind the fake so ordinary commands can still be found.
        environment.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
        environment.set("LC_ALL", "de_DE.UTF-8");
        environment.set("KESTRINE_FAKE_NMCLI_DIR", (root / "answers").string());
        environment.set("KESTRINE_FAKE_NMCLI_LOG", (root / "calls.log").string());
    }

    void TearDown() override
    {
        environment.restore();
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void answer(const std::string& key, const std::string& output, int exitCode = 0)
    {
        std::ofstream(root / "answers" / (key + ".out"), std::ios::binary) << output;
        if (exitCode != 0)
            std::ofstream(root / "answers" / (key + ".exit")) << exitCode;
    }

    std::optional<CurrentNetwork> read()
    {
        auto task = readNetworkStatus();
        EXPECT_TRUE(pumpUntilDone(task));
        return task.result();
    }

    std::vector<std::string> calls() const { return readLines(root / "calls.log"); }

    fs::path root;
    EnvironmentGuard environment;
};

} // namespace

TEST_F(NetworkStatus, WifiBehindAnExternallyConnectedLoopbackAsksForItsSsid)
{
    // The state must be exactly "connected": "connected (externally)" does not count, so lo is
    // passed over and wlp2s0 is chosen.
    answer(kDevices, "lo:loopback:connected (externally)\nwlp2s0:wifi:connected\neth0:ethernet:unavailable\n");
    // The inactive row is skipped. The active one holds Caf\:e\\Bar once C++ escapes are resolved,
    // which unescapes to Caf:e\Bar.
    answer(wifiList("wlp2s0"), "no:Neighbour\nyes:Caf\\:e\\\\Bar\n");
    auto network = read();
    ASSERT_TRUE(network);
    EXPECT_EQ(*network, (CurrentNetwork { NetworkKind::wifi, "Caf:e\\Bar" }));
    EXPECT_EQ(calls(), (std::vector<std::string> { devicesCall(), wifiCall("wlp2s0") }));
}

TEST_F(NetworkStatus, DeviceListsGiveTheirKind)
{
    struct Case {
        std::string output;
        std::optional<CurrentNetwork> network;
    };
    // Empty output from a successful run means offline, not an unknown network. Connected bridge
    // and wireguard rows are passed over until enp3s0 gives ethernet, while infiniband counts as
    // other. A row with two fields is ignored, and "connecting" is not yet connected.
    const std::vector<Case> cases = {
        { "eth0:ethernet:unavailable\n", CurrentNetwork { NetworkKind::offline } },
        { "", CurrentNetwork { NetworkKind::offline } },
        { "eth0:ethernet:connected (externally)\n", CurrentNetwork { NetworkKind::offline } },
        { "br0:bridge:connected\nwg0:wireguard:connected\nenp3s0:ethernet:connected\n", CurrentNetwork { NetworkKind::ethernet } },
        { "cdc-wdm0:gsm:connected\n", CurrentNetwork { NetworkKind::mobile } },
        { "ib0:infiniband:connected\n", CurrentNetwork { NetworkKind::other } },
        { "short:line\nenp3s0:ethernet:connecting (getting IP configuration)\n", CurrentNetwork { NetworkKind::offline } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.output);
        answer(kDevices, c.output);
        EXPECT_EQ(read(), c.network);
    }
    // No run but the device list for anything that is not Wi-Fi.
    for (auto& call : calls())
        EXPECT_EQ(call, devicesCall());
}

TEST_F(NetworkStatus, FailingOrMissingNmcliGivesNone)
{
    // The row alone would mean ethernet; exit code 8 makes the reader discard it and report
    // nothing, which differs from offline.
    answer(kDevices, "enp3s0:ethernet:connected\n", 8);
    EXPECT_EQ(read(), std::nullopt);

    // Replaces PATH entirely with a folder that holds no nmcli, so the program cannot be started
    // at all.
    environment.set("PATH", (root / "answers").string());
    EXPECT_EQ(read(), std::nullopt);
    // The runner itself turns a failed start into an empty result instead of an exception.
    auto direct = runNmcli({ "general" });
    ASSERT_TRUE(pumpUntilDone(direct));
    EXPECT_EQ(direct.result(), std::nullopt);
}

TEST_F(NetworkStatus, WifiWithoutAReadableSsid)
{
    answer(kDevices, "wlan0:wifi:connected\n");
    // The failed list costs only the name: the kind stays wifi, and the "Home" it printed is not
    // used.
    answer(wifiList("wlan0"), "yes:Home\n", 10);
    EXPECT_EQ(read(), (CurrentNetwork { NetworkKind::wifi, std::nullopt }));
    answer(wifiList("wlan0"), "no:Home\nyes:\n");
    EXPECT_EQ(read(), (CurrentNetwork { NetworkKind::wifi, std::nullopt }));
}

// The device name travels as one argument, whatever it holds.
TEST_F(NetworkStatus, DeviceNameIsOneArgumentNeverShellText)
{
    // Holds spaces, quotes and shell syntax but no colon or slash, so it stays one terse field and
    // also works in an answer's file name.
    const std::string device = "w l;$(echo x) 'q'";
    answer(kDevices, device + ":wifi:connected\n");
    answer(wifiList(device), "yes:Office\n");
    EXPECT_EQ(read(), (CurrentNetwork { NetworkKind::wifi, "Office" }));
    EXPECT_EQ(calls().back(), wifiCall(device));
}

TEST(TerseFields, EscapesAndEmptyFields)
{
    // A backslash is dropped and the character after it kept as it is, even an ordinary one: a\b
    // gives ab.
    EXPECT_EQ(nmcli::splitTerseFields("a\\b:c"), (std::vector<std::string> { "ab", "c" }));
    EXPECT_EQ(nmcli::splitTerseFields("a:"), (std::vector<std::string> { "a", "" }));
    // The escaped colon stays in the field; the doubled backslash yields one backslash, so the
    // colon after it separates again.
    EXPECT_EQ(nmcli::splitTerseFields("x\\:y\\\\:z"), (std::vector<std::string> { "x:y\\", "z" }));
}
