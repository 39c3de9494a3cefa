// The library as a binary: what it exports, the version it keeps, and that it writes nothing to the
// process's standard streams.
#include <cstdio>
#include <set>
#include <unistd.h>

#include "standins/engine/tests/EngineLibrary.h"

namespace lumetra::testing {
namespace {

// The loader test and the symbol listing both compare against this set, so a new export has to be
// added here.
const std::set<std::string> sevenFunctions {
    "lumetra_init", "lumetra_version", "lumetra_wireguard_genkey", "lumetra_wireguard_pubkey",
    "lumetra_import_module", "lumetra_import_profile", "lumetra_export_module",
};

TEST(EngineAbi, ExportsExactlyTheSevenFunctions)
{
    for (const auto& name : sevenFunctions)
        EXPECT_NE(engine().symbol<void()>(name.c_str()), nullptr) << name;

    FILE* listing = popen("nm -D --defined-only '" LUMETRA_TEST_LIBRARY "' 2>/dev/null", "r");
    ASSERT_NE(listing, nullptr);
    std::set<std::string> exported;
    char line[1024];
    while (fgets(line, sizeof line, listing)) {
        std::stringstream fields(line);
        std::string address, type, name;
        // A line reads "address type name". Capital types are global symbols; "A" is left out
        // because absolute symbols, such as version names, are no functions.
        if (fields >> address >> type >> name && type.size() == 1 && isupper(type[0]) && type != "A")
            exported.insert(name);
    }
    int status = pclose(listing);
    // Skips only if the command failed and listed nothing; a successful but empty listing fails
    // the comparison below.
    if (status != 0 && exported.empty())
        GTEST_SKIP() << "nm is not available";
    EXPECT_EQ(exported, sevenFunctions);
}

TEST(EngineAbi, VersionIsKeptByTheLibrary)
{
    const char* first = engine().version();
    ASSERT_NE(first, nullptr);
    EXPECT_STRNE(first, "");
    // The same pointer every time: the text is the library's, never the caller's to free.
    EXPECT_EQ(engine().version(), first);
}

TEST(EngineAbi, NothingIsWrittenToStdoutOrStderr)
{
    const std::string config = readFixture("home.conf");
    const std::string refused = config + "PostUp = iptables -A FORWARD -j ACCEPT\n";

    // Empties the buffers first, or earlier test output would land in the capture.
    fflush(stdout);
    fflush(stderr);
    FILE* capture = tmpfile();
    ASSERT_NE(capture, nullptr);
    // Redirecting the descriptors also catches writes that bypass stdio. The saved ones are put
    // back before the expectations, so that failures still reach the terminal.
    int savedOut = dup(1), savedErr = dup(2);
    dup2(fileno(capture), 1);
    dup2(fileno(capture), 2);

    auto key = engine().genkey();
    auto publicKey = engine().pubkey(key.value_or("").c_str());
    auto module = engine().importModule(config.c_str());
    auto refusal = engine().importModule(refused.c_str());
    auto profile = engine().importProfile(readFixture("router.ovpn").c_str(), "Router");
    auto exported = engine().exportModule(Json::parse(module.value_or("{}"))["payload"].dump());
    auto nothing = engine().importModule("garbage");

    // Pushes out what the calls left in the buffers while the descriptors still point to the
    // capture; later it would go unseen.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    fseek(capture, 0, SEEK_END);
    long written = ftell(capture);
    fclose(capture);

    EXPECT_TRUE(key && publicKey && module && refusal && profile && exported);
    EXPECT_FALSE(nothing);
    EXPECT_EQ(written, 0);
}

}
}
