// X25519 keys through the exported functions: the RFC 7748 vectors, clamping, rejected texts, and
// agreement with wireguard-tools' `wg` where it is installed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "standins/engine/tests/EngineLibrary.h"

namespace lumetra::testing {
namespace {

// Reads the first 64 hex digits as 32 bytes, two digits at a time, so "77" becomes 0x77. Shorter
// text makes substr or stoi throw; digits after the 64th are ignored.
std::string base64OfHex(const std::string& hex)
{
    unsigned char bytes[32];
    for (size_t i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    // 32 bytes encode to 44 characters, and EVP_EncodeBlock adds a zero byte, so 45 of the 64 are
    // used and the result can be read as a C string.
    unsigned char out[64] = {};
    EVP_EncodeBlock(out, bytes, 32);
    return reinterpret_cast<char*>(out);
}

// Searches the PATH folders in order and takes the first executable match. Empty entries are
// passed over, so the current folder is not searched through them.
std::optional<std::string> pathOf(const char* program)
{
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + program;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Runs a program with the input on its stdin and answers its stdout; none when it fails.
std::optional<std::string> run(const std::string& program, std::vector<std::string> args, const std::string& input)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must drop its own copy of in[1]. While it held one, the program would wait on
        // stdin without ever seeing the end of input.
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        std::vector<char*> argv { const_cast<char*>(program.c_str()) };
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves without running the test process's exit
        // handlers, and 127 makes the parent answer none.
        _exit(127);
    }
    close(in[0]);
    // The parent's copy of the write end has to go before the read loop, or read would not report
    // the end after the child exits.
    close(out[1]);
    (void)!write(in[1], input.data(), input.size());
    // Closing tells the program that its input is complete. The whole input is written before any
    // output is read, which suits short texts such as a 45-byte key line.
    close(in[1]);
    std::string output;
    char buffer[256];
    ssize_t count;
    while ((count = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(count));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal counts as a failure just as a non-zero exit code does.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    // Tools end their line with a newline; without it the output compares equal to a bare key.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(EngineKeys, PublicKeysMatchTheRfc7748Vectors)
{
    struct Vector {
        const char* privateKey;
        const char* publicKey;
    };
    const Vector vectors[] = {
        { "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a", "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a" },
        { "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb", "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f" },
    };
    for (const auto& vector : vectors) {
        std::string privateKey = base64OfHex(vector.privateKey);
        EXPECT_EQ(engine().pubkey(privateKey.c_str()), base64OfHex(vector.publicKey)) << vector.privateKey;
        // White space around a pasted key (a trailing newline) does not matter.
        EXPECT_EQ(engine().pubkey((" " + privateKey + "\n").c_str()), base64OfHex(vector.publicKey));
    }
}

TEST(EngineKeys, GeneratedKeysAreClampedFreshAndDerivable)
{
    auto first = engine().genkey();
    auto second = engine().genkey();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& key : { *first, *second }) {
        ASSERT_EQ(key.size(), 44u) << key;
        unsigned char bytes[48];
        // EVP_DecodeBlock counts the padding as a zero byte: 44 characters are 11 groups of 3
        // bytes, hence 33 and not 32.
        ASSERT_EQ(EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(key.data()), 44), 33); // 32 bytes and the padding
        // X25519 clamping clears the low three bits of the first byte, clears the top bit of the
        // last and sets the bit below it, so the last byte lies between 64 and 127.
        EXPECT_EQ(bytes[0] & 7, 0);
        EXPECT_EQ(bytes[31] & 128, 0);
        EXPECT_EQ(bytes[31] & 64, 64);
        auto publicKey = engine().pubkey(key.c_str());
        ASSERT_TRUE(publicKey);
        EXPECT_EQ(publicKey->size(), 44u);
        EXPECT_NE(*publicKey, key);
    }
}

TEST(EngineKeys, TextsThatAreNoKeyAnswerNull)
{
    const char* notKeys[] = {
        "",
        "not a key",
        "d8JCKzcpIsU6E1rGX8KT7cuvNOd+p2ESnNKMxbBmkQ",    // 42 characters, no padding
        "d8JCKzcpIsU6E1rGX8KT7cuvNOd+p2ESnNKMxbBmkQ==",  // 31 bytes
        "d8JCKzcpIsU6E1rGX8KT7cuvNOd+p2ESnNKMxbBmkQk=A", // trailing garbage
        "d8JCKzcpIsU6E1rGX8KT7cuvNOd+p2ESnNKMxbBmk*k=",  // outside the alphabet
        "d8JCKzcpIsU6E1rGX8KT7cuvNOd+p2ESnNKMxbBmkQk=d8JCKzcpIsU6E1rGX8KT7cuvNOd+p2ESnNKMxbBmkQk=",
    };
    for (const char* text : notKeys)
        EXPECT_EQ(engine().pubkey(text), std::nullopt) << text;
    // The raw symbol takes a null pointer and shows the pointer that comes back, where the wrapper
    // answers an optional.
    auto* pubkey = engine().symbol<decltype(lumetra_wireguard_pubkey)>("lumetra_wireguard_pubkey");
    EXPECT_EQ(pubkey(nullptr), nullptr);
}

TEST(EngineKeys, AgreesWithWireGuardTools)
{
    auto wg = pathOf("wg");
    if (!wg)
        GTEST_SKIP() << "wireguard-tools is not installed";
    for (int round = 0; round < 3; ++round) {
        // Our key, their derivation.
        auto ours = engine().genkey();
        ASSERT_TRUE(ours);
        EXPECT_EQ(run(*wg, { "pubkey" }, *ours + "\n"), engine().pubkey(ours->c_str()));
        // Their key, our derivation.
        auto theirs = run(*wg, { "genkey" }, "");
        ASSERT_TRUE(theirs);
        // run has removed the newline from the generated key, so it is put back for the tool's
        // stdin.
        EXPECT_EQ(engine().pubkey(theirs->c_str()), run(*wg, { "pubkey" }, *theirs + "\n"));
    }
}

}
}
