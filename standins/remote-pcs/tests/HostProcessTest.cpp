// The engine in remote-pcs-host child processes: its store across two processes, corrupt stores,
// failed writes, the preferred port and the connecting state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace rpcstest {
namespace {

namespace fs = std::filesystem;

// Runs the engine in child processes, each with a data directory of its own under the test's
// temporary root, so a test can restart it, plant files before the start or vary its environment.
// These two settings serve most of the tests: a port picked by the system, so that hosts do not
// collide, and no delay before a connection is up. The host's start answer holds either a port,
// after which the test talks to the API, or an error, and stop() gives the exit status: 0 after a
// normal run, 1 after a failed start.
const std::vector<std::string> kEphemeral = {"CORVANE_REMOTE_PCS_EPHEMERAL_PORT=1", "CORVANE_REMOTE_PCS_CONNECT_DELAY_MS=0"};

class HostProcessTest : public ::testing::Test {
protected:
    // Runs after the test body has ended, so the HostProcess objects local to it are destroyed
    // before their directories are removed.
    void TearDown() override { fs::remove_all(root); }

    // Plants a file where the engine will look, creating the missing parents first, because
    // ofstream does not create directories and would fail silently.
    static void write(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << content;
    }

    std::string root = makeTemporaryDirectory();
};

TEST_F(HostProcessTest, TheHostPrintsTheStartAnswerAndTheStoreOutlivesTheProcess)
{
    const std::string dataDir = root + "/share/CorvaneVPN/remote-pcs";
    std::string pairingToken;
    std::string firstControlToken;
    {
        // With no umask at all, every mode comes from the engine itself.
        HostProcess host(dataDir, kEphemeral, std::nullopt, 0);
        ASSERT_TRUE(host.answer().contains("port")) << host.answer().dump();
        EXPECT_EQ(host.answer()["version"], "standin-0.1");
        firstControlToken = host.answer()["controlToken"];
        Api api = host.api();
        ASSERT_EQ(api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {"10.0.0.0/8"})).status, 201);
        ASSERT_EQ(api.post("/v1/connections", tailscaleBody("ts-1", "Lab PC", {"10.1.0.0/16"}, "tskey-1", true)).status, 201);
        // Created only to be deleted, so the restart also shows that a deletion reaches the store.
        ASSERT_EQ(api.post("/v1/connections", wireguardBody("pc-2", "Gone PC", {})).status, 201);
        ASSERT_EQ(api.remove("/v1/connections/pc-2").status, 200);
        pairingToken = api.get("/v1/pairing").json()["token"];
        // The process must have ended before the files are examined and a second one starts on the
        // same directory.
        EXPECT_EQ(host.stop(), 0);
    }
    // None of these three existed before the start, so each level is the engine's work. The root
    // is left out because the test made it.
    for (const std::string& dir : std::vector<std::string>{root + "/share", root + "/share/CorvaneVPN", dataDir})
        EXPECT_EQ(modeOf(dir), 0700) << dir;
    EXPECT_EQ(modeOf(dataDir + "/connections.json"), 0600);
    EXPECT_EQ(modeOf(dataDir + "/pairing.json"), 0600);
    EXPECT_EQ(directoryEntries(dataDir), (std::vector<std::string>{"connections.json", "pairing.json"}));

    HostProcess again(dataDir, kEphemeral);
    ASSERT_TRUE(again.answer().contains("port")) << again.answer().dump();
    EXPECT_NE(again.answer()["controlToken"], firstControlToken);  // a fresh token per start
    Api api = again.api();
    Json list = api.get("/v1/connections").json();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "pc-1");
    EXPECT_EQ(list[0]["state"], "disconnected");
    EXPECT_EQ(list[0]["conflicts"], Json::array({"Lab PC"}));
    EXPECT_EQ(list[1]["id"], "ts-1");
    EXPECT_EQ(list[1]["state"], "connected");  // autoConnect connects when the engine starts
    EXPECT_GT(list[1]["port"].get<int>(), 0);
    // Unlike the control token, the pairing token survives a restart, so a client paired earlier
    // stays paired.
    EXPECT_EQ(api.get("/v1/pairing").json()["token"], pairingToken);
    // IDs read from the store count as taken, just like those created in this process.
    EXPECT_EQ(api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {})).status, 409);
}

TEST_F(HostProcessTest, ACorruptStoreFailsTheStartWithASentence)
{
    // A complete and valid entry, so that listing it twice breaks nothing but the uniqueness of
    // the ID.
    const std::string entry = R"({"id":"pc-1","name":"Office PC","kind":"tailscale","routes":[],"config":"","authKey":"","autoConnect":false})";
    struct Case {
        std::string file;
        std::string content;
        std::string expected;  // part of the error sentence
    };
    // An empty file is corrupt, while a missing one is not: the pairing.json cases have no
    // connections.json and still fail over the token. Stored entries are refused with the
    // sentences of the create request. The forty nested brackets are well-formed JSON and a list,
    // so their sentence comes from a limit on depth.
    const std::vector<Case> cases = {
        {"connections.json", "", "connections.json is not valid JSON"},
        {"connections.json", "[{", "connections.json is not valid JSON"},
        {"connections.json", "{}", "connections.json does not hold a list"},
        {"connections.json", "[1]", "The request body must be a JSON object."},
        {"connections.json", R"([{"id":"PC-1","name":"x","kind":"tailscale"}])", "Connection IDs use lowercase"},
        {"connections.json", R"([{"id":"pc-1","name":"x","kind":"tailscale","routes":["bad route"]}])", "Each route"},
        {"connections.json", R"([{"id":"pc-1","name":"x","kind":"wireguard","config":""}])", "WireGuard"},
        {"connections.json", "[" + entry + "," + entry + "]", "holds the ID pc-1 twice"},
        {"connections.json", std::string(40, '[') + std::string(40, ']'), "connections.json is not valid JSON"},
        {"pairing.json", "[]", "pairing.json holds no token"},
        {"pairing.json", R"({"token":""})", "pairing.json holds no token"},
        {"pairing.json", "not json", "pairing.json is not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.content);
        // The loop variable is a reference into the vector, so the subtraction gives its index, 0
        // to 11, and each case gets a directory of its own.
        std::string dataDir = root + "/" + std::to_string(&c - cases.data());
        write(dataDir + "/" + c.file, c.content);
        HostProcess host(dataDir, kEphemeral);
        ASSERT_TRUE(host.answer().contains("error")) << host.answer().dump();
        std::string error = host.answer()["error"];
        EXPECT_EQ(error.rfind("The Remote PCs store is corrupt: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_FALSE(host.answer().contains("port"));
        EXPECT_EQ(host.stop(), 1);
        // Nothing was changed or written.
        EXPECT_EQ(directoryEntries(dataDir), std::vector<std::string>{c.file});
    }
}

TEST_F(HostProcessTest, ADataDirectoryThatCannotBeMadeFailsTheStart)
{
    // A regular file in the middle of the path blocks the creation for any user, whereas
    // permission bits would not stop root.
    write(root + "/file", "x");
    HostProcess host(root + "/file/remote-pcs", kEphemeral);
    ASSERT_TRUE(host.answer().contains("error")) << host.answer().dump();
    EXPECT_EQ(host.answer()["error"], "The Remote PCs data directory cannot be created: " + root + "/file is not a directory.");
    EXPECT_EQ(host.stop(), 1);

    HostProcess empty("", kEphemeral);
    EXPECT_EQ(empty.answer()["error"], "The Remote PCs data directory is not set.");
}

TEST_F(HostProcessTest, AFailedStoreWriteIsReportedAndChangesNothing)
{
    const std::string dataDir = root + "/data";
    HostProcess host(dataDir, kEphemeral);
    Api api = host.api();
    ASSERT_EQ(api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {})).status, 201);

    // A directory where the store should be makes every replacement fail.
    fs::remove(dataDir + "/connections.json");
    // A file cannot be renamed over a directory, so the write gets as far as its temporary file
    // and fails at the last step.
    write(dataDir + "/connections.json/keep", "x");

    HttpReply created = api.post("/v1/connections", wireguardBody("pc-2", "New PC", {}));
    EXPECT_EQ(created.status, 500);
    // Only the beginning is compared, because the system's own error text follows.
    EXPECT_EQ(created.body.rfind("The Remote PCs store could not be written: connections.json: rename: ", 0), 0u)
        << created.body;
    // Deleting has to write the store as well. If that fails, the connection must stay in the
    // list, as checked next.
    HttpReply deleted = api.remove("/v1/connections/pc-1");
    EXPECT_EQ(deleted.status, 500);

    Json list = api.get("/v1/connections").json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "pc-1");
    // The temporary files went away with their failures.
    EXPECT_EQ(directoryEntries(dataDir), std::vector<std::string>{"connections.json"});

    fs::remove_all(dataDir + "/connections.json");
    // A 201 and not a 409 shows that the failed attempt left no trace of pc-2. The list of two
    // shows that pc-1 was kept in memory while its file was gone.
    EXPECT_EQ(api.post("/v1/connections", wireguardBody("pc-2", "New PC", {})).status, 201);
    EXPECT_EQ(api.get("/v1/connections").json().size(), 2u);
}

TEST_F(HostProcessTest, ThePreferredPortIsTakenWhenFreeAndAnEphemeralOneOtherwise)
{
    // A port with a listener of the test's own.
    int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the system choose one, and getsockname then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t busyPort = ntohs(address.sin_port);

    // A name without an equals sign stands for a variable the child must not have, so this host
    // does try its preferred port.
    const std::vector<std::string> preferring = {"CORVANE_REMOTE_PCS_EPHEMERAL_PORT"};
    HostProcess displaced(root + "/a", preferring, busyPort);
    ASSERT_TRUE(displaced.answer().contains("port")) << displaced.answer().dump();
    // A busy port is no reason to fail the start: the engine moves to another one and reports it
    // in its answer.
    EXPECT_NE(displaced.answer()["port"], busyPort);
    EXPECT_EQ(displaced.api().get("/v1/connections").status, 200);
    ::close(busy);

    uint16_t freePort = unusedPort();
    HostProcess preferred(root + "/b", preferring, freePort);
    EXPECT_EQ(preferred.answer()["port"], freePort);

    // The test-only variable takes an ephemeral port even when the preferred one is free.
    uint16_t another = unusedPort();
    HostProcess forced(root + "/c", kEphemeral, another);
    EXPECT_NE(forced.answer()["port"], another);
}

TEST_F(HostProcessTest, AWireGuardConnectionIsConnectingUntilItsDelayHasPassed)
{
    // 3600000 ms is one hour, far longer than the test runs, so the connecting state is seen
    // without any race against the clock.
    HostProcess host(root + "/data", {"CORVANE_REMOTE_PCS_EPHEMERAL_PORT=1", "CORVANE_REMOTE_PCS_CONNECT_DELAY_MS=3600000"});
    Api api = host.api();
    ASSERT_EQ(api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {})).status, 201);
    Json connecting = api.post("/v1/connections/pc-1/connect").json();
    EXPECT_EQ(connecting["state"], "connecting");
    EXPECT_EQ(connecting["enabled"], false);
    EXPECT_EQ(connecting["port"], 0);
    EXPECT_EQ(api.post("/v1/connections/pc-1/connect").json()["state"], "connecting");
    // Disconnecting must also work halfway, without waiting for the delay to pass.
    EXPECT_EQ(api.post("/v1/connections/pc-1/disconnect").json()["state"], "disconnected");

    // The sign-in route is for tests only.
    HostProcess production(root + "/other", {"CORVANE_REMOTE_PCS_EPHEMERAL_PORT=1", "CORVANE_TEST_MODE"});
    Api other = production.api();
    ASSERT_EQ(other.post("/v1/connections", tailscaleBody("ts-1", "Lab PC", {}, "")).status, 201);
    // Shows that the connection exists and is waiting for sign-in, so the 404 below can only mean
    // that the route itself is absent.
    EXPECT_EQ(other.post("/v1/connections/ts-1/connect").json()["state"], "needsLogin");
    EXPECT_EQ(other.post("/v1/_standin/connections/ts-1/login").status, 404);
}

}  // namespace
}  // namespace rpcstest
