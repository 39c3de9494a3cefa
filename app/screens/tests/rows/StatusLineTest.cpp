// The status line's texts and colours, and its rebuild on every tunnel record.

#include "RowsFixtures.h"

#include "app/screens/home/TunnelStatusLine.h"

#include "app/model/Localization.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;
using namespace std::chrono_literals;

// Pins the unit steps, the rounding and the largest unit of the byte formatter.
TEST(StatusLineFormats, ByteCountsStepBy1000WithOneDecimalBelow100)
{
    // The scaled value picks the format before it is rounded: 99,960 bytes is 99.96 kB, still
    // below 100, so it keeps its decimal and prints as 100.0, while 100,000 prints as 100.
    // Likewise 999,600 rounds to 1000 kB without moving up to MB. Plain bytes have no decimal, and
    // TB is the last unit, so larger values just grow to 2500 TB.
    const std::pair<std::int64_t, const char*> cases[] = {
        { 0, "0 B" }, { 999, "999 B" }, { 1000, "1.0 kB" }, { 1536, "1.5 kB" }, { 99'940, "99.9 kB" }, { 99'960, "100.0 kB" },
        { 100'000, "100 kB" }, { 999'600, "1000 kB" }, { 1'000'000, "1.0 MB" }, { 2'500'000'000'000'000, "2500 TB" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatByteCount(bytes), text) << bytes;
}

TEST(StatusLineFormats, DurationsAreMinutesOrHoursAndNeverNegative)
{
    // Part seconds are cut off, not rounded: 59.9 s shows 0:59. From 3600 s an hours field
    // appears, and it does not wrap at a day: 90,189 s is 25 h, 3 min and 9 s. A negative
    // duration, as when the clock is behind the start time, shows as zero.
    const std::pair<std::chrono::microseconds, const char*> cases[] = {
        { 0s, "0:00" }, { 59'900ms, "0:59" }, { 3599s, "59:59" }, { 3600s, "1:00:00" }, { 90'189s, "25:03:09" }, { -5s, "0:00" },
    };
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(formatConnectedDuration(duration), text) << duration.count();
}

TEST(StatusLineText, ErrorThenTrafficThenTheWord)
{
    resolveAppLocale({ "en" });
    // A fixed present makes the durations in the table exact.
    const cv::SystemTime now = cv::SystemTime(std::chrono::seconds(1'800'000'000));
    // Builds Alpha's connected state from the two counts and an optional start time; without a
    // start time the line has no duration to show.
    auto connected = [&](std::int64_t rx, std::int64_t tx, std::optional<cv::SystemTime> since) {
        TunnelState state = tunnelOf(kIdA, TunnelStatus::connected);
        state.received = rx;
        state.sent = tx;
        state.connectedSince = since;
        return state;
    };
    // Has received bytes as well as an error, so its case proves that the error hides the traffic
    // text.
    TunnelState failing = tunnelOf(kIdA, TunnelStatus::connected, "Handshake failed");
    failing.received = 500;
    struct Case {
        const char* what;
        TunnelState state;
        std::string text;
        TunnelStatusTone tone;
    };
    // An error counts only for the profile it belongs to. Traffic needs one nonzero count: with
    // both at zero the word "Active" stands alone, even though a start time is known, while a
    // single received byte brings up both counts. In the last case 3725 s is 1 h, 2 min and 5 s.
    const Case cases[] = {
        { "another profile's error", tunnelOf(kIdB, TunnelStatus::disconnected, "Helper missing"), "Inactive", TunnelStatusTone::idle },
        { "no profile", TunnelState {}, "Inactive", TunnelStatusTone::idle },
        { "own error while connected", failing, "Handshake failed", TunnelStatusTone::error },
        { "own error after a failed connect", tunnelOf(kIdA, TunnelStatus::disconnected, "No pkexec"), "No pkexec", TunnelStatusTone::error },
        { "connecting", tunnelOf(kIdA, TunnelStatus::connecting), "Activating", TunnelStatusTone::changing },
        { "disconnecting", tunnelOf(kIdA, TunnelStatus::disconnecting), "Deactivating", TunnelStatusTone::changing },
        { "connected without traffic", connected(0, 0, now - 10s), "Active", TunnelStatusTone::connected },
        { "one byte received", connected(1, 0, std::nullopt), "↓1 B ↑0 B", TunnelStatusTone::connected },
        { "traffic and a duration", connected(1'500'000, 320'000, now - 3725s), "↓1.5 MB ↑320 kB · 1:02:05", TunnelStatusTone::connected },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tunnelStatusText(c.state, kIdA, now), c.text);
        EXPECT_EQ(tunnelStatusTone(c.state, kIdA), c.tone);
    }
}

namespace {

// The status colour is resolved from a ViewContext, which a view gets while it is being built.
// This view records the colours during its build and draws an empty box.
class ColourProbe final : public StatelessView {
public:
    explicit ColourProbe(std::vector<Color>* out) : m_out(out) { }
    ViewRef build(ViewContext& context) const override
    {
        // A view can be built more than once; clearing first keeps the list at five entries with
        // fixed positions.
        m_out->clear();
        // In order: an own error while connecting, connected, disconnecting, and an error that
        // belongs to another profile. The first shows that the error colour wins over the
        // connecting one.
        for (TunnelState state : { tunnelOf(kIdA, TunnelStatus::connecting, "x"), tunnelOf(kIdA, TunnelStatus::connected),
                 tunnelOf(kIdA, TunnelStatus::disconnecting), tunnelOf(kIdB, TunnelStatus::connected, "x") })
            m_out->push_back(tunnelStatusColor(context, state, kIdA));
        // The fifth entry is the theme's own colour, recorded from the same context so the test
        // can compare the fourth with it.
        m_out->push_back(themeOf(context).colorScheme.onSurfaceVariant);
        return makeView<CVBox>(CVBox::Fields {});
    }

private:
    // Not owned; the caller's vector has to exist whenever the probe is built.
    std::vector<Color>* m_out;
};

// Takes the result of a lookup directly, null included. The two marker strings tell a missing
// widget from a widget without a label, so a failed comparison says which it was.
std::string labelTextBelow(GtkWidget* widget)
{
    if (!widget)
        return "<none>";
    // The found widget may itself be the label; otherwise the first label below it is read.
    if (GTK_IS_LABEL(widget))
        return gtk_label_get_text(GTK_LABEL(widget));
    std::vector<GtkWidget*> labels;
    collectWidgetsOfType(widget, GTK_TYPE_LABEL, labels);
    return labels.empty() ? "<no label>" : gtk_label_get_text(GTK_LABEL(labels.front()));
}

} // namespace

TEST(StatusLineView, ColoursByStateAndRebuildsOnEveryTunnelRecord)
{
    resolveAppLocale({ "en" });
    startRecords({ makeProfile(kIdA, "Alpha") });
    const cv::SystemTime now = cv::SystemTime(std::chrono::seconds(1'800'000'000));
    // The line reads the time through this replaceable clock; holding it still keeps the duration
    // at 1:01 in both traffic checks below.
    setStatusLineClock([now] { return now; });
    ViewTester tester({ 300, 100 });

    std::vector<Color> colours;
    tester.mount(makeView<ColourProbe>(&colours));
    tester.settle();
    // Fatal on failure, because the checks below index into the list.
    ASSERT_EQ(colours.size(), 5u);
    EXPECT_EQ(colours[0], Color::fromRgb(255, 59, 48));
    EXPECT_EQ(colours[1], Color::fromRgb(0, 170, 0));
    EXPECT_EQ(colours[2], Color::fromRgb(255, 149, 0));
    EXPECT_EQ(colours[3], colours[4]) << "another profile's error is the secondary text colour";

    // Mounted while no tunnel is up, so the later texts can come only from a rebuild after a
    // published record.
    tester.mount(makeView<TunnelStatusLine>(kIdA));
    tester.settle();
    EXPECT_EQ(labelTextBelow(tester.find(std::string(kIdA) + "/status")), "Inactive");
    TunnelState up = tunnelOf(kIdA, TunnelStatus::connected);
    up.received = 2048;
    up.sent = 10;
    up.connectedSince = now - 61s;
    publishTunnelState(up);
    tester.settle();
    // 2048 bytes is 2.048 kB and shows as 2.0; 61 s shows as 1:01.
    EXPECT_EQ(labelTextBelow(tester.find(std::string(kIdA) + "/status")), "↓2.0 kB ↑10 B · 1:01");
    // A change of the counts alone still reaches the line that shows them.
    up.received = 4096;
    // Profile, status and start time are unchanged here, so a line that watched just those would
    // keep the old text.
    publishTunnelState(up);
    tester.settle();
    EXPECT_EQ(labelTextBelow(tester.find(std::string(kIdA) + "/status")), "↓4.1 kB ↑10 B · 1:01");

    // The clock is set outside the tester and would outlast this test, as would the records reset
    // below.
    setStatusLineClock(nullptr);
    appGlobals().resetForTesting();
}
