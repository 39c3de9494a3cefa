/*
 * Calls the update bindings by name, as a caller of the registry would, and checks their results,
 * error texts and effects on the updater. Environment variables set the patch numbers and outcomes
 * the updater reports, and a temporary log file shows which updater calls were made. Both the
 * registry and the environment belong to the whole process, so the fixture resets them before each
 * test. Within a test a variable keeps its value until it is changed, so later steps build on
 * earlier ones.
 */
#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/updates/CodePushUpdater.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace cv;

namespace {

class Updates : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        for (auto name : { "CORVANE_UPDATER_CURRENT", "CORVANE_UPDATER_NEXT", "CORVANE_UPDATER_CHECK", "CORVANE_UPDATER_STATUS",
                 "CORVANE_UPDATER_MESSAGE", "CORVANE_UPDATER_NULL_RESULT" })
            unsetenv(name);
        // mkstemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal. It also creates the file, which lets log() read an empty text
        // before any updater call.
        char pattern[] = "/tmp/cv-updater-XXXXXX";
        int fd = mkstemp(pattern);
        close(fd);
        m_log = pattern;
        setenv("CORVANE_UPDATER_LOG", m_log.c_str(), 1);
        ASSERT_TRUE(registerUpdateBindings());
    }
    void TearDown() override
    {
        std::remove(m_log.c_str());
        unsetenv("CORVANE_UPDATER_LOG");
    }

    // The binding runs only when the scheduler does, and a failure inside it is thrown by
    // result(). Tests that expect a failure use failure() instead.
    Value call(const std::string& name, Value argument = nullptr)
    {
        auto task = callNativeBinding<Value>(name, std::move(argument));
        loop->runUntilIdle();
        return task.result();
    }
    std::string failure(const std::string& name, Value argument = nullptr)
    {
        auto task = callNativeBinding<Value>(name, std::move(argument));
        loop->runUntilIdle();
        try {
            task.result();
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return "no failure";
    }
    // The file is read from the start each time, so the text covers all updater calls of the test
    // so far.
    std::string log()
    {
        std::ifstream in(m_log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ScopedVirtualScheduler loop;
    std::string m_log;
};

} // namespace

TEST_F(Updates, RegistersTheThreeBindings)
{
    // The comparison is exact, so an additional binding or a different order fails as well.
    EXPECT_EQ(registeredBindingNames(), std::vector<std::string>({ "updates.apply", "updates.check", "updates.rollback" }));
}

TEST_F(Updates, ChannelsAreDerivedFromTheArgument)
{
    // Only "production" is renamed, to "stable"; "beta" passes through. An empty name, a number or
    // an argument that is no object gives no channel.
    EXPECT_EQ(updateChannel(Value { { "channel", "production" } }), "stable");
    EXPECT_EQ(updateChannel(Value { { "channel", "beta" } }), "beta");
    EXPECT_EQ(updateChannel(Value { { "channel", "" } }), std::nullopt);
    EXPECT_EQ(updateChannel(Value { { "channel", 3 } }), std::nullopt);
    EXPECT_EQ(updateChannel(Value("production")), std::nullopt);
    // A missing channel is not an error: the check still runs and is logged as "(none)".
    call("updates.check", Value { { "channel", "production" } });
    call("updates.check", Value { { "channel", "" } });
    call("updates.check", Value::array());
    EXPECT_EQ(log(), "check stable\ncheck (none)\ncheck (none)\n");
}

TEST_F(Updates, CheckAnswers)
{
    // With no next patch set, the next patch is reported as the current one, 4.
    setenv("CORVANE_UPDATER_CURRENT", "4", 1);
    setenv("CORVANE_UPDATER_CHECK", "false", 1);
    EXPECT_EQ(dumpValue(call("updates.check")),
        R"({"available":false,"metadata":{"provider":"driftpatch","currentPatch":"4","nextPatch":"4"}})");

    // The check alone makes an update available, but there is no patchId because next and current
    // are both still 4.
    setenv("CORVANE_UPDATER_CHECK", "true", 1);
    EXPECT_EQ(dumpValue(call("updates.check")),
        R"({"available":true,"metadata":{"provider":"driftpatch","currentPatch":"4","nextPatch":"4"}})");

    // Now the check finds nothing, yet patch 5 is already waiting behind running patch 4. That
    // counts as available, and it adds the patch id and the restart flag.
    setenv("CORVANE_UPDATER_CHECK", "false", 1);
    setenv("CORVANE_UPDATER_NEXT", "5", 1);
    EXPECT_EQ(dumpValue(call("updates.check")),
        R"({"available":true,"patchId":"5","metadata":{"provider":"driftpatch","currentPatch":"4","nextPatch":"5","restartRequired":"true"}})");
}

TEST_F(Updates, ApplyOutcomes)
{
    // Next patch 3 differs from running patch 2, so apply succeeds without a download.
    setenv("CORVANE_UPDATER_CURRENT", "2", 1);
    setenv("CORVANE_UPDATER_NEXT", "3", 1);
    EXPECT_EQ(call("updates.apply"), Value(true));
    EXPECT_EQ(log(), "") << "a staged patch needs no download";
    // Setting next equal to current removes the staged patch, so the cases below have to go
    // through the download.
    setenv("CORVANE_UPDATER_NEXT", "2", 1);

    struct Case {
        const char* status;
        const char* message;
        bool nullResult;
        std::string expected;
    };
    // A null message leaves the variable unset and shows the fallback text: status 7 becomes
    // "status 7", and status 3 becomes "it did not verify". In the last case the null result
    // counts as status -1, although the variable says 0.
    std::vector<Case> cases = {
        { "0", nullptr, false, "Bad state: The Driftpatch updater found no patch to install (running patch 2, next 2)." },
        { "3", "bad signature", false, "Bad state: The downloaded patch was rejected and not installed: bad signature." },
        { "3", nullptr, false, "Bad state: The downloaded patch was rejected and not installed: it did not verify." },
        { "7", "disk full", false, "Bad state: The Driftpatch updater could not install the patch: disk full." },
        { "7", nullptr, false, "Bad state: The Driftpatch updater could not install the patch: status 7." },
        { "0", nullptr, true, "Bad state: The Driftpatch updater could not install the patch: status -1." },
    };
    for (auto& c : cases) {
        setenv("CORVANE_UPDATER_STATUS", c.status, 1);
        if (c.message)
            setenv("CORVANE_UPDATER_MESSAGE", c.message, 1);
        else
            unsetenv("CORVANE_UPDATER_MESSAGE");
        setenv("CORVANE_UPDATER_NULL_RESULT", c.nullResult ? "true" : "false", 1);
        EXPECT_EQ(failure("updates.apply", Value { { "channel", "production" } }), c.expected);
    }
    // The argument said "production", so this shows that the renamed channel reaches the download.
    EXPECT_NE(log().find("download stable"), std::string::npos);
    setenv("CORVANE_UPDATER_NULL_RESULT", "false", 1);
    // Status 4 counts as success even though next still equals current.
    setenv("CORVANE_UPDATER_STATUS", "4", 1);
    EXPECT_EQ(call("updates.apply"), Value(true));
}

TEST_F(Updates, RollbackNeedsALowerNextPatch)
{
    // Equal patch numbers, 6 and 6, mean there is nothing to go back to, so the call fails with
    // both numbers in its text.
    setenv("CORVANE_UPDATER_CURRENT", "6", 1);
    setenv("CORVANE_UPDATER_NEXT", "6", 1);
    EXPECT_EQ(failure("updates.rollback"),
        "Bad state: Nothing has been rolled back for this release (running patch 6, next 6). A rollback is published for every "
        "device with `corvane updates rollback`; this device then drops the patch on its next check.");
    // Next patch 5 is below running patch 6, so rollback returns true; the log shows that it also
    // ran a check on the given channel.
    setenv("CORVANE_UPDATER_NEXT", "5", 1);
    EXPECT_EQ(call("updates.rollback", Value { { "channel", "beta" } }), Value(true));
    EXPECT_NE(log().find("check beta"), std::string::npos);
}
