// The stop escalation at its real durations: 5 s after "stop", then SIGTERM and 5 s more.
#include "app/tunnel/TunnelHelperProcess.h"

#include "app/tunnel/tests/fixtures/HelperFixture.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace {

// Stops a helper that ignores both the "stop" line and SIGTERM, and checks that the stop fails
// without killing it, leaving the network's recovery until the helper really ends.
class StopEscalation : public HelperSandbox { };

} // namespace

TEST_F(StopEscalation, AHelperThatIgnoresEverythingFailsTheStopAfterBothPeriods)
{
    // Default timings, so the real periods apply.
    auto host = hostFor("ignores-all", HelperTimings {});
    auto started = startTunnel(host, cv::Value::object(), {}, controllerFor(host));
    auto process = host->runningHelper;
    ASSERT_TRUE(pumpUntilDone(started));
    ASSERT_EQ(failureText(started), "no error");

    auto begun = std::chrono::steady_clock::now();
    auto stop = stopTunnelHelper(process);
    // The limit must stay well above the 10 s that the two periods take.
    ASSERT_TRUE(pumpUntilDone(stop, 60s));
    auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(failureText(stop), "Bad state: Helper did not stop; privileged cleanup required");
    EXPECT_GE(waited, 10s);
    EXPECT_FALSE(sawExitNotice());

    process->process->sendSignal(SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return sawExitNotice(); }));
    // The exit code follows the shell's rule for signals: 128 + 9 = 137.
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 128 + SIGKILL, true }));
    ASSERT_TRUE(pumpUntil([&] { return appLogHas("info Network restored"); }));
}
