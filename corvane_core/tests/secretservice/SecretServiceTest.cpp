/*
 * Checks the application key stores against a real Secret Service, and the fall back to a key file
 * where the session bus has none. The Keyring tests are skipped unless CV_KEYRING_RUNNING is set,
 * and they leave their entries in the keyring, so each uses a service name of its own. Tasks are
 * driven to their result by run() on a virtual scheduler.
 */
#include "corvane_core/appkey/AppKey.h"
#include "corvane_core/support/Bytes.h"
#include "corvane_core/tests/logging/LoggingTestSupport.h"
#include "corvane_core/tests/support/TestEnvironment.h"

#include "corvane_core/tests/support/TestTasks.h"
#include <gtest/gtest.h>

#include <cstdlib>

using namespace cv;
using cv::testing::run;

namespace {

class Keyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running at all.
        if (!std::getenv("CV_KEYRING_RUNNING"))
            GTEST_SKIP() << "no keyring daemon on this machine";
    }
    ScopedVirtualScheduler loop;
};

} // namespace

TEST_F(Keyring, StoreIsTheSecretServiceAndKeepsTheKey)
{
    EXPECT_TRUE(run(isSecretServiceAvailable(), *loop));
    auto store = run(openAppKeyStore(), *loop);
    // The pointer form of the cast gives null for another kind of store, so the assertion can
    // print which one was opened.
    auto* secret = dynamic_cast<CVSecretServiceKeyStore*>(store.get());
    ASSERT_NE(secret, nullptr) << store->describe();
    EXPECT_EQ(secret->service(), "corvane/kestrine");
    Bytes key = newAppKeyBytes();
    run(store->write(key), *loop);
    EXPECT_EQ(run(store->read(), *loop), key);
}

TEST_F(Keyring, ASecretThatIsNotAKeyReadsAsNone)
{
    // Planted with the command-line client under the same attributes.
    int rc = std::system("printf 'not base64!' | secret-tool store --label=planted service corvane/planted account kestrine");
    if (rc != 0)
        GTEST_SKIP() << "secret-tool is not available";
    CVSecretServiceKeyStore store("corvane/planted", "kestrine");
    // Text that does not decode to a key is answered like an entry that does not exist, without
    // throwing.
    EXPECT_EQ(run(store.read(), *loop), std::nullopt);
    CVSecretServiceKeyStore empty("corvane/nothing-here", "kestrine");
    EXPECT_EQ(run(empty.read(), *loop), std::nullopt);
}

TEST_F(Keyring, AnEmptyEntryTakesOverTheKeyFilesKeyAndKeepsTheFile)
{
    cv::testing::TemporaryDirectory home("cv-takeover");
    // Points the key file lookup inside loadOrCreateAppKey at the temporary home, where the file
    // written below lies.
    cv::testing::ScopedEnv homeEnv("HOME", home.path());
    cv::testing::CapturedRoot captured;
    CVKeyFileStore file(appKeyFilePath(home.path()));
    Bytes key = newAppKeyBytes();
    run(file.write(key), *loop);

    auto entry = std::make_shared<CVSecretServiceKeyStore>("corvane/takeover", "kestrine");
    ASSERT_EQ(run(entry->read(), *loop), std::nullopt);
    EXPECT_EQ(run(loadOrCreateAppKey(entry), *loop).bytes(), key);
    EXPECT_EQ(run(entry->read(), *loop), key);
    EXPECT_EQ(run(file.read(), *loop), key);
    std::vector<std::string> messages;
    for (auto& record : captured.sink->records)
        messages.push_back(record->message);
    EXPECT_EQ(messages, std::vector<std::string> { "The application key was taken over from the key file." });

    // From then on the entry's own key is used; the file is not read again.
    run(file.write(newAppKeyBytes()), *loop);
    // The file now holds a different key, so equal bytes show that the entry won.
    EXPECT_EQ(run(loadOrCreateAppKey(entry), *loop).bytes(), key);
}

TEST(NoSecretService, ABusWithoutTheServiceFallsBackToTheKeyFile)
{
    // Run on a private session bus that has no Secret Service: the probe makes a real round trip
    // and says no, so the key file is chosen.
    ScopedVirtualScheduler loop;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus";
    EXPECT_FALSE(run(isSecretServiceAvailable(), *loop));
    auto store = run(openAppKeyStore(), *loop);
    EXPECT_NE(dynamic_cast<CVKeyFileStore*>(store.get()), nullptr);
}
