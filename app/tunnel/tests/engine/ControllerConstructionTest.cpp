// tunnelController(): the paths from the environment, the library found beside the executable and
// never through the working directory, and a failed construction tried again at the next use.

#include "app/tunnel/LinuxTunnelController.h"

#include "corvane_core/support/Environment.h"

#include "EngineTestSupport.h"

using namespace kestrine;
using namespace kestrine::testing;
namespace fs = std::filesystem;

namespace {

class ControllerConstruction : public ::testing::Test {
protected:
    void SetUp() override { resetTunnelControllerForTesting(); }
    void TearDown() override { resetTunnelControllerForTesting(); }

    std::string executableDirectory() const { return cv::executableDirectory().value(); }
    std::string defaultLibrary() const
    {
        return (fs::path(executableDirectory()) / kDefaultEngineLibraryPath).lexically_normal().string();
    }

    ScopedEnv m_library { "LUMETRA_LIBRARY", std::nullopt };
    ScopedEnv m_helper { "LUMETRA_TUNNEL_HELPER", std::nullopt };
};

std::string constructionFailure()
{
    try {
        tunnelController();
    } catch (const EngineLoadError& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(EngineLibraryPath, RelativePathsAreTakenFromTheDirectory)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* resolved;
    };
    const Case cases[] = {
        { "/usr/lib/liblumetra.so", "/opt/kestrine/app", "/usr/lib/liblumetra.so" },
        { "../lumetra/bin/linux-x86_64/lumetra/lib/liblumetra.so", "/opt/kestrine/app",
            "/opt/kestrine/lumetra/bin/linux-x86_64/lumetra/lib/liblumetra.so" },
        { "liblumetra.so", "/opt/kestrine/app", "/opt/kestrine/app/liblumetra.so" },
        { "./engines/../liblumetra.so", "/opt/kestrine/app", "/opt/kestrine/app/liblumetra.so" },
        { "../../../../liblumetra.so", "/opt/app", "/liblumetra.so" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveEngineLibraryPath(c.path, c.directory), c.resolved) << c.path;
}

TEST_F(ControllerConstruction, PathsFromTheEnvironment)
{
    auto paths = tunnelControllerPathsFromEnvironment();
    EXPECT_EQ(paths.helperPath, "/usr/local/libexec/kestrine/lumetra-tunnel");
    EXPECT_EQ(paths.libraryPath, defaultLibrary());

    m_helper.set("/opt/kestrine/lumetra-tunnel");
    m_library.set("/opt/engines/liblumetra.so");
    paths = tunnelControllerPathsFromEnvironment();
    EXPECT_EQ(paths.helperPath, "/opt/kestrine/lumetra-tunnel");
    EXPECT_EQ(paths.libraryPath, "/opt/engines/liblumetra.so");

    // Blank counts as unset.
    m_helper.set("  ");
    m_library.set("");
    paths = tunnelControllerPathsFromEnvironment();
    EXPECT_EQ(paths.helperPath, "/usr/local/libexec/kestrine/lumetra-tunnel");
    EXPECT_EQ(paths.libraryPath, defaultLibrary());

    m_library.set("engines/liblumetra.so");
    EXPECT_EQ(tunnelControllerPathsFromEnvironment().libraryPath, executableDirectory() + "/engines/liblumetra.so");
}

TEST_F(ControllerConstruction, FailureIsTriedAgainAtTheNextUse)
{
    if (fs::exists(defaultLibrary()))
        GTEST_SKIP() << "an engine lies at the default path beside the test: " << defaultLibrary();

    // A library at the default path relative to the working directory must not be loaded: it is
    // not where the program is installed.
    TempDir temp;
    fs::create_directories(temp.path() / "app");
    fs::path planted = temp.path() / kDefaultEngineLibraryPath.substr(3);
    fs::create_directories(planted.parent_path());
    fs::copy_file(FAKE_ECHO_LIBRARY, planted);
    ScopedWorkingDirectory inApp(temp.path() / "app");
    ASSERT_TRUE(fs::exists(kDefaultEngineLibraryPath));

    std::string failure = constructionFailure();
    EXPECT_NE(failure.find(defaultLibrary()), std::string::npos) << failure;
    EXPECT_EQ(failure.find(temp.path().string()), std::string::npos) << failure;
    // Every operation that needs the controller fails with that error, and tries again.
    std::string keyFailure = failureOf(generateWireGuardPrivateKey());
    EXPECT_NE(keyFailure.find(defaultLibrary()), std::string::npos) << keyFailure;

    m_library.set(ENGINE_LIBRARY);
    LinuxTunnelController& controller = tunnelController();
    EXPECT_EQ(controller.abi().libraryPath(), ENGINE_LIBRARY);
    EXPECT_EQ(controller.helperPath(), "/usr/local/libexec/kestrine/lumetra-tunnel");
    EXPECT_EQ(valueOf(generateWireGuardPrivateKey()).size(), 44u);

    // Made once: later changes of the environment do not matter.
    m_library.set("/nonexistent/liblumetra.so");
    m_helper.set("/elsewhere");
    EXPECT_EQ(&tunnelController(), &controller);
    EXPECT_EQ(tunnelController().helperPath(), "/usr/local/libexec/kestrine/lumetra-tunnel");
}

TEST_F(ControllerConstruction, RelativeLibraryIsFoundFromTheExecutable)
{
    TempDir temp;
    ScopedWorkingDirectory elsewhere(temp.path());
    fs::path relative = fs::path(ENGINE_LIBRARY).lexically_relative(executableDirectory());
    ASSERT_TRUE(relative.is_relative());
    m_library.set(relative.string());
    EXPECT_EQ(tunnelController().abi().libraryPath(), fs::path(ENGINE_LIBRARY).lexically_normal().string());
    EXPECT_NE(valueOf(tunnelController().engineVersion()), "Unknown");
}

TEST_F(ControllerConstruction, BareLibraryNameIsNotSearchedFor)
{
    // A bare name would otherwise go through the loader's own search; it is a file beside the
    // executable, and the one in the working directory is not it.
    TempDir temp;
    fs::copy_file(FAKE_ECHO_LIBRARY, temp.path() / "liblumetra-planted.so");
    ScopedWorkingDirectory inTemp(temp.path());
    m_library.set("liblumetra-planted.so");
    std::string failure = constructionFailure();
    EXPECT_NE(failure.find(executableDirectory() + "/liblumetra-planted.so"), std::string::npos) << failure;
}
