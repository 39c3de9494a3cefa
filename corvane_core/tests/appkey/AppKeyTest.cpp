/*
 * Checks the sealing of texts under a 32-byte application key and the stores that keep that key:
 * the key file, the Secret Service and the Android Keystore. Sealing tests run on plain values,
 * while store calls are tasks that a virtual scheduler drives, through run() when the result is
 * wanted, or by hand with result() when a failure is expected. TempHome points HOME and the
 * session bus address at throwaway values so that the key file store is chosen. The case without
 * libcrypto runs in a child process started by the last test.
 */
#include "corvane_core/appkey/AndroidKeystoreKeyStore.h"
#include "corvane_core/appkey/AppKey.h"
#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Files.h"

#include "corvane_core/support/RuntimeLibrary.h"
#include "corvane_core/tests/support/MissingLibrary.h"
#include "corvane_core/tests/support/TestFiles.h"
#include "corvane_core/tests/support/TestTasks.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace cv;
using cv::testing::run;
using cv::testing::modeOf;

namespace {

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The second argument is the source of nonces. Fixing it to zeros makes sealing repeatable, which
// known answers need.
CVAppKey zeroKeyWithZeroNonces() { return CVAppKey(zeros(32), [](std::size_t n) { return zeros(n); }); }

std::string hexOf(const std::string& sealed)
{
    // Skips the four characters of "cv1:" and decodes the rest; on failure the returned words show
    // up in the failed comparison.
    auto bytes = base64Decode(sealed.substr(4));
    return bytes ? hexEncode(*bytes) : "not base64";
}

class TempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/cv-appkey-XXXXXX";
        home = mkdtemp(pattern);
        const char* old = std::getenv("HOME");
        savedHome = old ? old : "";
        setenv("HOME", home.c_str(), 1);
        // No session bus: the probe says no and the key file is used.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Unset and empty are both kept as an empty string, and TearDown unsets the variable for
        // either.
        savedBus = bus ? bus : "";
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    }
    void TearDown() override
    {
        setenv("HOME", savedHome.c_str(), 1);
        if (savedBus.empty())
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
        std::filesystem::remove_all(home);
    }
    std::string home, savedHome, savedBus;
    ScopedVirtualScheduler loop;
};

} // namespace

// First in the file: the libraries stay open for the process once they were opened.
TEST(NoLibsecret, MissingLibsecretFallsBackQuietly)
{
    ScopedVirtualScheduler loop;
    // secretServiceLibraries() hands out the shared table itself, so the copy is put back at the
    // end for the tests that follow.
    auto saved = secretServiceLibraries();
    secretServiceLibraries().secret = "libsecret-does-not-exist.so.0";
    EXPECT_FALSE(run(isSecretServiceAvailable(), *loop));
    CVSecretServiceKeyStore store("corvane/kestrine", "kestrine");
    auto failing = store.read();
    loop->runUntilIdle();
    try {
        failing.result();
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "libsecret is not available on this machine.");
    }
    secretServiceLibraries() = saved;
}

TEST(SealedValues, KnownAnswersFixTheByteLayout)
{
    auto key = zeroKeyWithZeroNonces();
    auto empty = sealValue(key, "");
    // Even an empty text takes a 12-byte nonce and a 16-byte tag: 28 bytes are ten base64 groups,
    // 40 characters after the four of the prefix.
    EXPECT_EQ(empty.size(), 4u + 40u);
    EXPECT_EQ(hexOf(empty), "000000000000000000000000" "530f8afbc74536b9a963b4f1c4cb738b");
    auto sixteen = sealValue(key, std::string(16, '\0'));
    // The nonce comes first, then as many encrypted bytes as the text has, then the tag: 12 + 16 +
    // 16 = 44 bytes. Values already stored depend on this order, so a change here makes them
    // unreadable.
    EXPECT_EQ(hexOf(sixteen), "000000000000000000000000" "cea7403d4d606b6e074ec5d3baf39d18" "d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(openSealedValue(key, empty), "");
}

TEST(SealedValues, RoundTripWithFreshNonces)
{
    CVAppKey key(newAppKeyBytes());
    auto a = sealValue(key, "session token ✓");
    auto b = sealValue(key, "session token ✓");
    EXPECT_NE(a, b);
    EXPECT_EQ(openSealedValue(key, a), "session token ✓");
    EXPECT_EQ(openSealedValue(key, b), "session token ✓");
}

TEST(SealedValues, AnythingElseOpensToNone)
{
    CVAppKey key(newAppKeyBytes());
    CVAppKey other(newAppKeyBytes());
    auto sealed = sealValue(key, "secret");
    std::string flipped = sealed;
    // Position 10 is the seventh base64 character after the prefix, which lies in the nonce.
    // Choosing between A and B guarantees that the character really changes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string upper = "CV1:" + sealed.substr(4);
    // Sealed under the right key, so decryption succeeds and only the UTF-8 check can turn it
    // down.
    auto badUtf8 = sealValue(key, std::string("\xff\xfe"));
    // The lengths 12, 20 and 27 all fall short of the 28 bytes that nonce and tag need; 27 is the
    // nearest miss.
    std::vector<std::pair<std::string, std::string>> cases = {
        { "prefix alone", "cv1:" },
        { "nonce only", "cv1:" + base64Encode(zeros(12)) },
        { "too short for a tag", "cv1:" + base64Encode(zeros(20)) },
        { "27 bytes", "cv1:" + base64Encode(zeros(27)) },
        { "not base64", "cv1:%%%%" },
        { "another key", sealValue(other, "secret") },
        { "one changed byte", flipped },
        { "upper-case prefix", upper },
        { "plain text", "secret" },
        { "not UTF-8 inside", badUtf8 },
    };
    for (auto& [name, text] : cases)
        EXPECT_EQ(openSealedValue(key, text), std::nullopt) << name;
}

TEST(SealedValues, KeyMustBe32Bytes)
{
    // One byte to either side of the valid length. The error's value is that length, so the key
    // bytes stay out of the message.
    for (std::size_t n : { 31u, 33u }) {
        try {
            CVAppKey key(zeros(n));
            FAIL() << n;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), "An application key is 32 bytes.");
            EXPECT_EQ(e.name(), "key");
            EXPECT_EQ(e.value(), std::to_string(n));
        }
    }
}

TEST_F(TempHome, KeyFileIsOwnerOnlyAndReadBack)
{
    auto store = run(openAppKeyStore(), *loop);
    auto* file = dynamic_cast<CVKeyFileStore*>(store.get());
    ASSERT_NE(file, nullptr) << store->describe();
    EXPECT_EQ(file->path(), home + "/.corvane/keys/kestrine.key");
    // A key file that does not exist yet reads as none, not as a failure.
    EXPECT_EQ(run(store->read(), *loop), std::nullopt);

    Bytes key = newAppKeyBytes();
    run(store->write(key), *loop);
    EXPECT_EQ(modeOf(home + "/.corvane/keys"), 0700u);
    EXPECT_EQ(modeOf(file->path()), 0600u);
    EXPECT_EQ(run(store->read(), *loop), key);

    // An existing folder keeps its mode; a wider file ends owner-only.
    chmod((home + "/.corvane/keys").c_str(), 0750);
    // Widens the file on purpose: the next write must bring it back to 0600 although it already
    // exists.
    chmod(file->path().c_str(), 0644);
    run(store->write(key), *loop);
    EXPECT_EQ(modeOf(home + "/.corvane/keys"), 0750u);
    EXPECT_EQ(modeOf(file->path()), 0600u);

    // Whitespace around the base64 text is tolerated. Content that is not base64 or decodes to a
    // length other than 32, such as 16, reads as none instead of throwing.
    std::vector<std::pair<std::string, std::optional<Bytes>>> contents = {
        { base64Encode(key) + "\n", key },
        { "  " + base64Encode(key) + " \r\n", key },
        { base64Encode(zeros(16)), std::nullopt },
        { "not a key", std::nullopt },
        { "\xff\xfe", std::nullopt },
    };
    for (auto& [text, expected] : contents) {
        // The stream is a temporary, closed and flushed at the end of this statement, before the
        // store reads the file.
        std::ofstream(file->path(), std::ios::trunc) << text;
        EXPECT_EQ(run(store->read(), *loop), expected) << text;
    }
}

TEST_F(TempHome, AFailedWriteKeepsTheOldKey)
{
    CVKeyFileStore store(appKeyFilePath(home));
    Bytes first = newAppKeyBytes();
    run(store.write(first), *loop);
    // Armed after the first write, so the first key is in place and the second write is the one
    // that fails.
    failNextAtomicRenameForTesting();
    auto failing = store.write(newAppKeyBytes());
    loop->runUntilIdle();
    EXPECT_THROW(failing.result(), StateError);
    EXPECT_EQ(run(store.read(), *loop), first);
    // The key file alone gives one; a leftover temporary file would make it two.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(home + "/.corvane/keys"))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST_F(TempHome, WithoutAnAbsoluteHomeThereIsNoKeyFile)
{
    // Opening a store still succeeds for both values; the missing home shows up as a StateError
    // when a key is written.
    for (const char* value : { "", "relative/home" }) {
        setenv("HOME", value, 1);
        unsetenv("USERPROFILE");
        auto store = run(openAppKeyStore(), *loop);
        auto failing = store->write(newAppKeyBytes());
        loop->runUntilIdle();
        EXPECT_THROW(failing.result(), StateError) << value;
    }
    // An empty HOME joined with the key path would name a folder at the file system root, so
    // nothing may have appeared there.
    EXPECT_FALSE(fileExists("/.corvane/keys/kestrine.key"));
}

TEST(AndroidKeystore, FailsOnLinuxAndHelpersCheckLengths)
{
    ScopedVirtualScheduler loop;
    CVAndroidKeystoreKeyStore store("kestrine");
    // The length is checked before the platform: 31 bytes give an ArgumentError, while 32 bytes
    // get as far as the missing keystore. The results are read without turning the loop, so these
    // failures must be there as soon as the call returns.
    auto shortKey = store.write(zeros(31));
    EXPECT_THROW(shortKey.result(), ArgumentError);
    auto write = store.write(zeros(32));
    try {
        write.result();
        ADD_FAILURE();
    } catch (const CVAppKeyStoreUnavailable& e) {
        EXPECT_EQ(e.text(), "CVAppKeyStoreUnavailable: the Android Keystore cannot hold the application key: there is no Android Keystore on linux");
    }
    auto read = store.read();
    EXPECT_THROW(read.result(), CVAppKeyStoreUnavailable);
    // Status and cause each add their own parentheses; the message above, which has neither, ends
    // after the reason.
    EXPECT_EQ(CVAppKeyStoreUnavailable("s", "r", "7", "Bad state: x").text(),
        "CVAppKeyStoreUnavailable: s cannot hold the application key: r (status 7) (Bad state: x)");

    try {
        sealedKeyText(zeros(11), zeros(3));
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "nonce");
        EXPECT_EQ(e.message(), "a GCM nonce is 12 bytes");
    }
    try {
        sealedKeyText(zeros(12), zeros(32));
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "sealed");
        EXPECT_EQ(e.value(), "32");
    }
    // 48 bytes are the 32 of the key plus a 16-byte tag, which is why the bare 32 above are
    // refused. In base64, 12 and 48 bytes take 16 and 64 characters, together the 80; both divide
    // by three, so no padding arises.
    auto text = sealedKeyText(zeros(12), zeros(48));
    EXPECT_EQ(text.size(), 6u + 80u);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(keystoreAlias(""), "corvane.appkey.");
}

// Without libcrypto a sealed value is neither made nor judged: both calls fail with the library's
// sentence, so that no caller takes a good stored value for a damaged one. The key itself is still
// made (it needs only the system's random source) and written.
TEST(AppKeyWithoutLibcrypto, SealingAndOpeningFailWithTheLibrarysSentenceAndTheKeyIsStillMade)
{
    // Holds the name of the withheld library in the child process and nothing in an ordinary run,
    // where the test skips itself.
    auto missing = cv::testing::missingLibraryInChild();
    if (!missing)
        GTEST_SKIP() << "runs in the child of AppKeyMissingLibrary";
    CVAppKey key = zeroKeyWithZeroNonces();
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                (void)sealValue(key, "session token");
            else
                (void)openSealedValue(key, "cv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
            ADD_FAILURE() << "call " << call << " did not fail";
        } catch (const LibraryUnavailableError& error) {
            EXPECT_EQ(error.soname(), *missing);
            // rfind with position 0 matches only at the start, so this tests the beginning of the
            // message and leaves the loader's own wording open.
            EXPECT_EQ(error.message().rfind(*missing + " cannot be loaded: ", 0), 0u) << error.message();
        }
    }
    char pattern[] = "/tmp/cv-appkey-child-XXXXXX";
    std::string folder = mkdtemp(pattern);
    // The keys folder does not exist yet, so no key can be loaded and a new one has to be made.
    auto store = std::make_shared<CVKeyFileStore>(folder + "/keys/kestrine.key");
    ScopedVirtualScheduler loop;
    CVAppKey made = run(loadOrCreateAppKey(store), *loop);
    EXPECT_EQ(made.bytes().size(), 32u);
    std::filesystem::remove_all(folder);
}

TEST(AppKeyMissingLibrary, TheChildRunsWithoutLibcrypto)
{
    auto child = cv::testing::runWithoutLibrary("libcrypto.so.3", "AppKeyWithoutLibcrypto.*");
    EXPECT_EQ(child.status, 0) << child.output;
    // An exit status of 0 would also come from a filter that matches nothing or from a skipped
    // test, so the count of passed tests is checked too. It has to change when a test is added to
    // that suite.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}
