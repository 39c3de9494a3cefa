// The engine's start: its paths, the worker call into the library, the answer, and the one shared
// start per process.

#include "app/tunnel/RemotePcsAutostart.h"
#include "app/tunnel/RemotePcsEngine.h"

#include "RemotePcsTestSupport.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kestrine;
using namespace kestrine::test;

namespace {

// Checks where the engine library and its data directory are looked for, how the start's answer is
// decoded, and how one start is shared, kept or repeated. The fixture installs a virtual
// scheduler, so work that remotePcsEngine() hands on completes when a test calls runUntilIdle();
// some failures and a kept start are there at once. An environment variable picks the library,
// mostly a fake whose counters FakeEngine reads back. The shared start belongs to the process, so
// it is dropped before and after each fixture test. The path and decoding tests need neither loop
// nor fixture.
class EngineStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRemotePcsEngineForTesting();
        env.set("XDG_DATA_HOME", data.path());
        // Keeps the autostart entry, which one of the tests writes, out of the user's own
        // configuration.
        env.set("XDG_CONFIG_HOME", data / "config");
        // The fake reads this with getenv when it is started and pastes it unquoted into its JSON,
        // so it has to be a number.
        env.set("FAKE_RPC_PORT", "4321");
    }
    void TearDown() override
    {
        // Pending work ends while this test's library path and directories are still in place.
        // Dropping the shared start first would let a late worker answer arrive after the reset.
        loop->runUntilIdle();
        resetRemotePcsEngineForTesting();
    }
    void useLibrary(const std::string& path) { env.set(std::string(kRemotePcsLibraryVariable), path); }

    // Members are destroyed in reverse order: the temporary directory goes first, then the
    // environment is restored, and the scheduler goes last.
    cv::ScopedVirtualScheduler loop;
    ScopedEnvironment env;
    RpcTempDir data;
};

const std::string kMissingText = "Bad state: " + std::string(kRemotePcsEngineMissing);

} // namespace

TEST(RemotePcsPaths, DataDirectoryFromTheDataHome)
{
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    // The last row shows two things: the trailing slash of "/data/" does not end up doubled in the
    // result, and a missing HOME does not matter while XDG_DATA_HOME is usable.
    const std::vector<Case> cases {
        { "/data", "/home/u", "/data/CorvaneVPN/remote-pcs" },
        { std::nullopt, "/home/u", "/home/u/.local/share/CorvaneVPN/remote-pcs" },
        // Empty, "/" and relative values count as unset.
        { "", "/home/u", "/home/u/.local/share/CorvaneVPN/remote-pcs" },
        { "/", "/home/u", "/home/u/.local/share/CorvaneVPN/remote-pcs" },
        { "data", "/home/u", "/home/u/.local/share/CorvaneVPN/remote-pcs" },
        { "/data/", std::nullopt, "/data/CorvaneVPN/remote-pcs" },
    };
    for (const auto& c : cases) {
        // Made anew for each row, so one row's variables are undone before the next row sets its
        // own.
        ScopedEnvironment env;
        // Cleared so that a value inherited from the surrounding shell cannot affect the result.
        env.unset("USERPROFILE");
        c.xdg ? env.set("XDG_DATA_HOME", *c.xdg) : env.unset("XDG_DATA_HOME");
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        EXPECT_EQ(remotePcsDataDir(), c.expected) << c.xdg.value_or("(unset)");
    }
}

TEST(RemotePcsPaths, NoDataHomeNamesHome)
{
    ScopedEnvironment env;
    env.unset("USERPROFILE");
    env.set("XDG_DATA_HOME", "");
    env.unset("HOME");
    // With no usable variable the call must throw and not answer a relative path. The message has
    // to name HOME, the variable a user can set.
    try {
        remotePcsDataDir();
        FAIL() << "no failure";
    } catch (const cv::StateError& error) {
        EXPECT_NE(error.message().find("HOME"), std::string::npos) << error.message();
    }
}

TEST(RemotePcsPaths, LibraryBesideTheExecutableNeverTheWorkingDirectory)
{
    ScopedEnvironment env;
    std::string here = *cv::executableDirectory();
    env.unset(std::string(kRemotePcsLibraryVariable));
    EXPECT_EQ(remotePcsLibraryPath(), here + "/libcorvane_remote_pcs.so");
    env.set(std::string(kRemotePcsLibraryVariable), "/opt/engines/libx.so");
    EXPECT_EQ(remotePcsLibraryPath(), "/opt/engines/libx.so");
    // A relative override is joined to the executable's directory, so "engines/libx.so" gives the
    // same file whatever directory the process was started from.
    env.set(std::string(kRemotePcsLibraryVariable), "engines/libx.so");
    EXPECT_EQ(remotePcsLibraryPath(), here + "/engines/libx.so");
    // An override of nothing but spaces counts as unset and gives the default name again.
    env.set(std::string(kRemotePcsLibraryVariable), "  ");
    EXPECT_EQ(remotePcsLibraryPath(), here + "/libcorvane_remote_pcs.so");
}

TEST(RemotePcsAnswer, DecodesAnObjectAndFailsOnItsError)
{
    // A null error means success. The object comes back whole and in its original key order,
    // including "version", a key the other answers here lack.
    auto status = decodeRemotePcsStartAnswer(R"({"port":4321,"controlToken":"t","error":null,"version":"x"})");
    EXPECT_EQ(status.dump(), R"({"port":4321,"controlToken":"t","error":null,"version":"x"})");

    struct Case {
        std::string answer;
        std::string failure;
    };
    // An error that is not null fails the start whatever its type: a string is used as it is, an
    // object is written as compact JSON, and false is reported as "false", not taken for "no
    // error". Valid JSON that is no object fails by naming its type.
    const std::vector<Case> cases {
        { R"({"error":"address in use"})", "Bad state: address in use" },
        { R"({"port":1,"error":{"code":98}})", R"(Bad state: {"code":98})" },
        { R"({"error":false})", "Bad state: false" },
        { "[1,2]", "Format error: Remote PCs engine answered List, not a JSON object." },
        { "\"text\"", "Format error: Remote PCs engine answered String, not a JSON object." },
    };
    for (const auto& c : cases) {
        try {
            decodeRemotePcsStartAnswer(c.answer);
            ADD_FAILURE() << c.answer << ": no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(cv::errorText(error), c.failure) << c.answer;
        }
    }
    EXPECT_THROW(decodeRemotePcsStartAnswer("{not json"), cv::FormatError);
}

TEST_F(EngineStart, MissingLibraryFailsAtOnceAndIsCheckedAgain)
{
    std::string path = data / "engines/libcorvane_remote_pcs.so";
    useLibrary(path);
    // The file does not exist yet, nor does its "engines" folder.
    auto first = remotePcsEngine();
    // Failed before any worker could have answered: nothing has run on the loop yet.
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(rpcFailureText(first), kMissingText);

    // The second call must look at the disk again. If the first failure were kept, the library
    // copied here would go unnoticed until the process ended.
    copyExecutable(FAKE_RPC_OK, path);
    auto second = remotePcsEngine();
    loop->runUntilIdle();
    EXPECT_EQ(rpcFailureText(second), "no failure");
    EXPECT_EQ(second.result().value("port", 0), 4321);
    EXPECT_EQ(FakeEngine(path).starts(), 1);
}

TEST_F(EngineStart, MissingDefaultLibraryBesideTheTestExecutable)
{
    env.unset(std::string(kRemotePcsLibraryVariable));
    // Guards the premise: with a library beside the test executable, the call below would load it
    // instead of failing.
    ASSERT_FALSE(std::filesystem::exists(remotePcsLibraryPath()));
    auto start = remotePcsEngine();
    ASSERT_TRUE(start.isDone());
    EXPECT_EQ(rpcFailureText(start), kMissingText);
}

TEST_F(EngineStart, SuccessfulStartGetsTheDataDirectoryAndFreesItsAnswer)
{
    // The directory need not exist, as the fake just records the string it is given.
    env.set("XDG_DATA_HOME", "/data");
    useLibrary(FAKE_RPC_OK);
    auto start = remotePcsEngine();
    loop->runUntilIdle();
    ASSERT_EQ(rpcFailureText(start), "no failure");
    EXPECT_EQ(start.result().dump(), R"({"port":4321,"controlToken":"fake-token","error":null})");

    FakeEngine engine(FAKE_RPC_OK);
    EXPECT_EQ(engine.lastDataDir(), "/data/CorvaneVPN/remote-pcs");
    EXPECT_EQ(engine.lastNumber(), 32189u);
    EXPECT_EQ(engine.starts(), 1);
    EXPECT_EQ(engine.frees(), 1);
    // The answer was allocated inside the library, so the very same pointer has to go back to the
    // library's own free function.
    EXPECT_TRUE(engine.freedOwnAnswer());
}

TEST_F(EngineStart, ConcurrentCallersShareOneStartKeptForTheProcess)
{
    useLibrary(FAKE_RPC_OK);
    auto a = remotePcsEngine();
    auto b = remotePcsEngine();
    // The loop has not run, so the first start is still pending when b asks and b has to join it.
    // A start of its own would make the count at the end 2.
    EXPECT_FALSE(a.isDone());
    loop->runUntilIdle();
    auto c = remotePcsEngine();
    // The kept start answers at once, without the loop.
    ASSERT_TRUE(c.isDone());
    for (auto* task : { &a, &b, &c })
        EXPECT_EQ(task->result().value("controlToken", ""), "fake-token");
    EXPECT_EQ(FakeEngine(FAKE_RPC_OK).starts(), 1);
}

TEST_F(EngineStart, ErrorAnswerFailsAndTheNextRequestStartsAgain)
{
    useLibrary(FAKE_RPC_ERR);
    auto a = remotePcsEngine();
    auto b = remotePcsEngine();
    loop->runUntilIdle();
    EXPECT_EQ(rpcFailureText(a), "Bad state: address in use");
    EXPECT_EQ(rpcFailureText(b), "Bad state: address in use");
    FakeEngine engine(FAKE_RPC_ERR);
    EXPECT_EQ(engine.starts(), 1);

    // A failed start is not kept. The two callers above shared one start; this request makes the
    // second, and both error answers have been freed by then.
    auto again = remotePcsEngine();
    loop->runUntilIdle();
    EXPECT_EQ(rpcFailureText(again), "Bad state: address in use");
    EXPECT_EQ(engine.starts(), 2);
    EXPECT_EQ(engine.frees(), 2);
}

TEST_F(EngineStart, NullAndMalformedAnswersFailAndAreFreedOnce)
{
    struct Case {
        const char* library;
        std::string failure;
    };
    const std::vector<Case> cases {
        { FAKE_RPC_NULL, "Bad state: Remote PCs engine gave no answer." },
        { FAKE_RPC_BADUTF8, "Bad state: Remote PCs engine answered text that is not UTF-8." },
    };
    for (const auto& c : cases) {
        // Each row begins without a shared start, so the library chosen next is the one that gets
        // loaded.
        resetRemotePcsEngineForTesting();
        useLibrary(c.library);
        auto start = remotePcsEngine();
        loop->runUntilIdle();
        EXPECT_EQ(rpcFailureText(start), c.failure);
        FakeEngine engine(c.library);
        EXPECT_EQ(engine.starts(), 1) << c.library;
        // A null answer is handed back too. The fake counts that call, finds null equal to its
        // last answer, and free(NULL) does nothing.
        EXPECT_EQ(engine.frees(), 1) << c.library;
        EXPECT_TRUE(engine.freedOwnAnswer()) << c.library;
    }
}

TEST_F(EngineStart, LibraryWithoutItsFreeFunctionIsNeverStarted)
{
    useLibrary(FAKE_RPC_NOFREE);
    auto start = remotePcsEngine();
    loop->runUntilIdle();
    EXPECT_NE(rpcFailureText(start).find("corvane_remote_pcs_free"), std::string::npos) << rpcFailureText(start);
    // A count of 0 shows that the free function is looked up before the start is called, so no
    // answer can arrive that could not be released.
    EXPECT_EQ(FakeEngine(FAKE_RPC_NOFREE).starts(), 0);
}

TEST_F(EngineStart, FileThatIsNoLibraryFailsWithTheLoadersError)
{
    std::string path = data / "libcorvane_remote_pcs.so";
    // The file exists, so the check for a missing library passes and the failure comes from
    // loading it. The loader's text names the path.
    std::ofstream(path) << "not an ELF file";
    useLibrary(path);
    auto start = remotePcsEngine();
    loop->runUntilIdle();
    EXPECT_NE(rpcFailureText(start).find(path), std::string::npos) << rpcFailureText(start);
    EXPECT_NE(rpcFailureText(start), kMissingText);
}

TEST_F(EngineStart, StartupStartsTheEngineOnlyWithTheAutostartEntry)
{
    useLibrary(FAKE_RPC_ERR);
    // Opened before any start, so the count can be read even if the client does not load the
    // library.
    FakeEngine engine(FAKE_RPC_ERR);
    auto without = startRemotePcsEngineAtStartup();
    loop->runUntilIdle();
    EXPECT_EQ(rpcFailureText(without), "no failure");
    EXPECT_EQ(engine.starts(), 0);

    setRemotePcsExecutablePathForTesting("/opt/corvane/kestrine");
    auto write = writeRemotePcsAutostartEntry();
    // The loop is not run after the write, so this also requires the write to be finished on
    // return; otherwise the text would be "not finished".
    ASSERT_EQ(rpcFailureText(write), "no failure");
    auto with = startRemotePcsEngineAtStartup();
    loop->runUntilIdle();
    // The failing start is ignored here; the pages report it.
    EXPECT_EQ(rpcFailureText(with), "no failure");
    EXPECT_EQ(engine.starts(), 1);
    setRemotePcsExecutablePathForTesting(std::nullopt);
}

TEST_F(EngineStart, StandInEngineStartsWithPortAndToken)
{
    useLibrary(RPCS_STANDIN_LIBRARY);
    env.set("CORVANE_REMOTE_PCS_EPHEMERAL_PORT", "1");
    auto start = remotePcsEngine();
    loop->runUntilIdle();
    ASSERT_EQ(rpcFailureText(start), "no failure");
    auto status = start.result();
    ASSERT_TRUE(status["port"].is_number_integer()) << status.dump();
    EXPECT_GT(status["port"].get<int>(), 0);
    EXPECT_EQ(status["controlToken"].get<std::string>().size(), 64u);
    EXPECT_TRUE(std::filesystem::is_directory(data / "CorvaneVPN/remote-pcs"));
}
