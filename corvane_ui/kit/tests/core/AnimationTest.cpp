/*
 * Checks easing curves against reference values, then runs frame requests, animation controllers
 * and a ticker on virtual time. The fixture's owner takes its frames from a 10 ms clock on a
 * virtual scheduler, so time moves when a test advances it and each frame falls on a predictable
 * millisecond. A test starts something, advances the clock, then compares values, frame times and
 * the timers left over.
 */
#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/BuildOwner.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace cv::ui;
using namespace std::chrono_literals;

TEST(CurveTest, KnownValuesAndExactEnds)
{
    struct Row {
        const char* name;
        Curve curve;
        double at25, at50, at75;
    };
    // Reference values of the cubic Béziers, solved independently to high precision.
    std::vector<Row> rows = {
        { "linear", Curves::linear, 0.25, 0.5, 0.75 },
        { "easeOutCubic", Curves::easeOutCubic, 0.6003000532, 0.8750941163, 0.9760240238 },
        { "easeInOut", Curves::easeInOut, 0.1291619310, 0.5, 0.8708380690 },
        { "easeOut", Curves::easeOut, 0.3781381308, 0.6846431874, 0.9065353493 },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(row.curve.transform(0.25), row.at25, 1e-7);
        EXPECT_NEAR(row.curve.transform(0.5), row.at50, 1e-7);
        EXPECT_NEAR(row.curve.transform(0.75), row.at75, 1e-7);
        // The ends are compared exactly, unlike the solved values above, and input outside 0 to 1
        // is clamped: -3 gives 0.0 and 7 gives 1.0.
        EXPECT_EQ(row.curve.transform(0), 0.0);
        EXPECT_EQ(row.curve.transform(1), 1.0);
        EXPECT_EQ(row.curve.transform(-3), 0.0);
        EXPECT_EQ(row.curve.transform(7), 1.0);
        double previous = 0;
        for (int i = 1; i <= 100; ++i) {
            double value = row.curve.transform(i / 100.0);
            // A curve may stay level between two samples but must not fall.
            EXPECT_GE(value, previous);
            previous = value;
        }
    }
}

class FrameClockTest : public ::testing::Test {
protected:
    // Declared before the owner, so the virtual scheduler is in place when the frame clock is made
    // and outlives the owner at teardown.
    cv::ScopedVirtualScheduler clock;
    BuildOwner owner { std::make_shared<SchedulerFrameClock>(10ms) };
};

TEST_F(FrameClockTest, RequestsCoalesceAndFramesKeepTheirInterval)
{
    owner.requestFrame();
    owner.requestFrame();
    clock->runUntilIdle();
    EXPECT_EQ(owner.frameCount(), 1u);
    auto first = owner.frameTime();

    // The next frame comes no sooner than one interval after the last.
    owner.requestFrame();
    // Runs due work without moving time, so the third request is still waiting here.
    clock->runUntilIdle();
    EXPECT_EQ(owner.frameCount(), 1u);
    clock->advance(10ms);
    EXPECT_EQ(owner.frameCount(), 2u);
    EXPECT_EQ(owner.frameTime() - first, 10ms);
}

TEST_F(FrameClockTest, VirtualClockDrivesAnEaseOutCubicToItsExactEnd)
{
    AnimationController controller(owner, 180ms, Curves::easeOutCubic, 0);
    std::vector<std::pair<long, double>> steps;
    auto start = clock->now();
    auto subscription = controller.changes().listen([&](const double& value) {
        auto at = std::chrono::duration_cast<std::chrono::milliseconds>(owner.frameTime() - start).count();
        steps.emplace_back(at, value);
    });

    controller.animateTo(250);
    clock->advance(90ms);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().first, 90);
    // 90 of 180 ms is progress 0.5, so the value is 250 times about 0.8751, or roughly 218.77.
    EXPECT_DOUBLE_EQ(steps.back().second, 250 * Curves::easeOutCubic.transform(0.5));
    EXPECT_TRUE(controller.animating());

    // Goes on to 290 ms, yet the last step stays at 180 ms.
    clock->advance(200ms);
    EXPECT_EQ(steps.back().first, 180);
    EXPECT_EQ(steps.back().second, 250.0);
    EXPECT_EQ(controller.value(), 250.0);
    EXPECT_FALSE(controller.animating());
    // One step per frame from 0 to 180 ms, and no frames once it has ended.
    EXPECT_EQ(steps.size(), 19u);
    EXPECT_EQ(clock->pendingTimers(), 0u);
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_GT(steps[i].second, steps[i - 1].second);
}

TEST_F(FrameClockTest, ReversingMidwayStartsFromTheCurrentValue)
{
    AnimationController controller(owner, 100ms, Curves::linear, 0);
    controller.forward();
    clock->advance(50ms);
    EXPECT_DOUBLE_EQ(controller.value(), 0.5);
    // The reversal counts from the next frame (60 ms), so at 100 ms it is 40 % of the way back.
    controller.reverse();
    clock->advance(50ms);
    // The way back from 0.5 takes the full 100 ms again, so 40 ms in leaves 0.5 - 0.5 * 0.4 = 0.3.
    EXPECT_DOUBLE_EQ(controller.value(), 0.3);
    clock->advance(100ms);
    EXPECT_EQ(controller.value(), 0.0);
}

TEST_F(FrameClockTest, ZeroDurationJumpsWithoutFrames)
{
    AnimationController controller(owner, 0ms, Curves::easeInOut, 3);
    int changes = 0;
    auto subscription = controller.changes().listen([&](const double&) { ++changes; });
    // With no duration, the value is set and the listener told once, inside this call.
    controller.animateTo(9);
    EXPECT_EQ(controller.value(), 9.0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(FrameClockTest, TickerCountsFromItsFirstFrameAndStops)
{
    std::vector<long> ticks;
    Ticker ticker(owner, [&](cv::Duration elapsed) { ticks.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()); });
    // Starting at 3 ms puts the frames at 3, 13 and 23 ms, reported as 0, 10 and 20. The stop at
    // 28 ms comes before a fourth.
    clock->advance(3ms);
    ticker.start();
    clock->advance(25ms);
    ticker.stop();
    clock->advance(50ms);
    EXPECT_EQ(ticks, (std::vector<long> { 0, 10, 20 }));
}
