/*
 * Checks what the player asks of GStreamer and what it reports back, mostly without GStreamer
 * itself. The fixture puts three recording functions in a library table, wraps it in a loader and
 * gives the player a made-up pipeline, so each operation leaves a line of text in a shared record.
 * A test sets the answers in that record, calls the player, then compares the lines, the settled
 * seeks and the task results. The plain tests at the end use their own loaders, and one of them
 * needs an installed GStreamer to set the volume of a real playbin.
 */
#include "corvane_ui/media/gstreamer/GStreamerPlayer.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace cv;
using namespace std::chrono_literals;

namespace {

// Recording fakes for the table: the player's operations are tested through it.
struct Recorded {
    std::vector<std::string> calls;
    gboolean seekAnswer = TRUE;
    gboolean queryAnswer = TRUE;
    gint64 position = 0;
};
// Global because the table holds plain function pointers, which cannot capture a fixture. SetUp
// resets it, or calls and answers would leak from one test into the next.
Recorded recorded;

gboolean fakeSeek(GstElement*, GstFormat format, GstSeekFlags flags, gint64 position)
{
    recorded.calls.push_back("seek format " + std::to_string(format) + " flags " + std::to_string(flags) + " at "
        + std::to_string(position));
    return recorded.seekAnswer;
}

// Writes the position even when it answers FALSE, so a player that ignored the answer would be
// caught using the value.
gboolean fakeQueryPosition(GstElement*, GstFormat format, gint64* out)
{
    recorded.calls.push_back("position format " + std::to_string(format));
    *out = recorded.position;
    return recorded.queryAnswer;
}

GstStateChangeReturn fakeSetState(GstElement*, GstState state)
{
    recorded.calls.push_back("state " + std::to_string(state));
    return GST_STATE_CHANGE_SUCCESS;
}

// Only has to be non-null, as the fakes ignore their element. Nothing may dereference it, so it
// must not reach a real GStreamer function.
GstElement* const kFakePipeline = reinterpret_cast<GstElement*>(0x10);

class GStreamerPlayerOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorded = {};
        // Only the functions these tests reach are filled in. A test that makes the player call
        // another one needs a fake for it here.
        GStreamerLibrary table;
        table.gst_element_seek_simple = fakeSeek;
        table.gst_element_query_position = fakeQueryPosition;
        table.gst_element_set_state = fakeSetState;
        loader = GStreamerLoader::holding(table);
        player = std::make_shared<CVGStreamerPlayer>(true, loader.get());
        player->adoptPipelineForTesting(kFakePipeline);
        events = player->events().listen([this](const CVMediaBackendEvent& e) {
            // Only settled seeks are kept; other events pass by. The local pointer hides the
            // member of the same name, hence the explicit this below.
            if (auto* settled = std::get_if<CVMediaSeekSettled>(&e))
                this->settled.push_back({ settled->seekNumber, settled->position });
        });
    }
    // Runs before the members are destroyed, so the player no longer holds the made-up address
    // when its destructor runs.
    void TearDown() override { player->adoptPipelineForTesting(nullptr); }

    // Folds a task into one string: "pending" while it is not done, empty on success, otherwise
    // the error's text. Success and an unfinished task can therefore not be confused.
    static std::string failure(Task<void>& task)
    {
        if (!task.isDone())
            return "pending";
        try {
            task.result();
            return "";
        } catch (const Error& e) {
            return e.text();
        }
    }

    // Members are destroyed in reverse order: the subscription goes first, while the list its
    // listener fills still exists, then the player, then the loader it points to, and the
    // scheduler last.
    ScopedVirtualScheduler loop;
    std::unique_ptr<GStreamerLoader> loader;
    std::shared_ptr<CVGStreamerPlayer> player;
    std::vector<std::pair<std::int64_t, Duration>> settled;
    Subscription events;
};

} // namespace

TEST_F(GStreamerPlayerOperations, AnAcceptedSeekAsksForNanosecondsAndWaits)
{
    auto seek = player->seek(2500ms, 4);
    EXPECT_EQ(failure(seek), "");
    // 2500 ms is 2,500,000,000 ns. Format 3 is GStreamer's time format, and flags 3 joins flush
    // (1) and accurate (2).
    EXPECT_EQ(recorded.calls, (std::vector<std::string> { "seek format 3 flags 3 at 2500000000" }));
    // The task is done once the pipeline accepts the seek, but the seek itself stays pending under
    // its number until it settles.
    EXPECT_EQ(player->pendingSeekNumber(), std::optional<std::int64_t>(4));
    EXPECT_EQ(player->lastSettledSeekNumber(), 0);
    EXPECT_TRUE(settled.empty());
}

TEST_F(GStreamerPlayerOperations, ARefusedSeekSettlesAtOnceWhereThePipelineStands)
{
    struct Case {
        gboolean queryAnswer;
        gint64 position;
        Duration settledAt;
    };
    // 1,200,000,000 ns settles at 1200 ms. A failed query and a position of -1 both settle at 0,
    // so a refused seek gets its answer even when the position is unknown.
    const Case cases[] = { { TRUE, 1'200'000'000, 1200ms }, { FALSE, 0, 0ms }, { TRUE, -1, 0ms } };
    for (const auto& c : cases) {
        recorded.seekAnswer = FALSE;
        recorded.queryAnswer = c.queryAnswer;
        recorded.position = c.position;
        // All cases share one player and one listener, so the previous case's event has to go
        // before the count is checked.
        settled.clear();
        auto seek = player->seek(5s, 7);
        EXPECT_EQ(failure(seek), "");
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0], std::make_pair(std::int64_t(7), c.settledAt)) << c.position;
        EXPECT_EQ(player->pendingSeekNumber(), std::nullopt);
        EXPECT_EQ(player->lastSettledSeekNumber(), 7);
    }
}

// Nanoseconds are cut, not rounded, to microseconds: 1999 gives 1. A negative position has to be
// caught before the division, because -1 / 1000 is 0 in C++ and would pass for the start of the
// medium.
TEST_F(GStreamerPlayerOperations, PositionsAreWholeMicrosecondsOrNone)
{
    const std::tuple<gboolean, gint64, std::optional<Duration>> cases[] = {
        { TRUE, -1, std::nullopt },
        { TRUE, 1999, Duration(1) },
        { TRUE, 0, Duration(0) },
        { TRUE, 3'000'000'999, Duration(3'000'000) },
        { FALSE, 5000, std::nullopt },
    };
    for (auto [answer, value, expected] : cases) {
        recorded.queryAnswer = answer;
        recorded.position = value;
        EXPECT_EQ(player->queryPosition(), expected) << value;
    }
    EXPECT_EQ(recorded.calls.front(), "position format 3");
}

TEST_F(GStreamerPlayerOperations, PlayAndPauseMoveThePipeline)
{
    auto play = player->play();
    auto pause = player->pause();
    EXPECT_EQ(failure(play), "");
    EXPECT_EQ(failure(pause), "");
    // In GStreamer's numbering 4 is PLAYING and 3 is PAUSED.
    EXPECT_EQ(recorded.calls, (std::vector<std::string> { "state 4", "state 3" }));
}

TEST_F(GStreamerPlayerOperations, EmitStopsWithTheEventsStream)
{
    std::vector<int> seen;
    auto listening = player->events().listen([&](const CVMediaBackendEvent& e) { seen.push_back(int(e.index())); });
    player->emit(CVMediaPositionChanged { 1s });
    player->dispose();
    player->emit(CVMediaPositionChanged { 2s });
    // Only the event sent before dispose arrives; the later one is dropped without an error.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(player->events().isClosed());
}

TEST(GStreamerPlayer, ANeverOpenedPlayerSaysSoBeforeLookingForGStreamer)
{
    ScopedVirtualScheduler loop;
    GStreamerLibraryNames missing;
    // A name that cannot be found makes the load fail even on a machine that has GStreamer.
    missing.gstreamer = "libcv-no-such-gstreamer.so.0";
    GStreamerLoader loader(missing);
    CVGStreamerPlayer player(true, &loader);
    Task<void> tasks[] = { player.play(), player.pause(), player.seek(1s, 1), player.setVolume(0.5) };
    for (auto& task : tasks) {
        ASSERT_TRUE(task.isDone());
        // The inner catch checks the text and throws again, so that the outer macro can still
        // check the type.
        EXPECT_THROW(
            {
                try {
                    task.result();
                } catch (const StateError& e) {
                    EXPECT_EQ(e.text(), "Bad state: This GStreamer player is not open.");
                    throw;
                }
            },
            StateError);
    }
    // Not even the loader was asked.
    EXPECT_FALSE(loader.attempted());

    // An open player without GStreamer says that instead.
    player.adoptPipelineForTesting(kFakePipeline);
    auto play = player.play();
    ASSERT_TRUE(play.isDone());
    try {
        play.result();
        ADD_FAILURE() << "played";
    } catch (const StateError& e) {
        EXPECT_EQ(e.text(), "Bad state: GStreamer is not installed.");
    }
    player.adoptPipelineForTesting(nullptr);
}

TEST(GStreamerPlayer, TheFactorysVideoFlagComesFromTheKind)
{
    CVMediaTarget target { CVImageSource::asset, "clip.ogv", CVMediaKind::video, {} };
    // The target says video in both rounds, so the audio round shows that the flag follows the
    // factory's second argument and not the target's own kind.
    for (auto [kind, video] : { std::pair { CVMediaKind::video, true }, std::pair { CVMediaKind::audio, false } }) {
        auto backend = gstreamerPlayerFactory(target, kind);
        auto* player = dynamic_cast<CVGStreamerPlayer*>(backend.get());
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->video(), video);
        EXPECT_EQ(player->audioSinks(), (std::vector<std::string> { "pipewiresink", "pulsesink", "alsasink" }));
        EXPECT_EQ(player->busInterval(), Duration(50ms));
        EXPECT_EQ(player->frameInterval(), Duration(15ms));
        ASSERT_NE(player->frames(), nullptr);
        // The frame cell exists for audio as well; it merely holds no frame yet.
        EXPECT_EQ(player->frames()->value(), nullptr);
    }
}

TEST(GStreamerPlayer, SetVolumeReadsBackOnARealPipeline)
{
    ScopedVirtualScheduler loop;
    GStreamerLoader loader;
    ASSERT_TRUE(loader.load());
    const auto& gst = *loader.library();
    GstElement* playbin = gst.gst_element_factory_make("playbin", "volume-check");
    ASSERT_NE(playbin, nullptr);

    setGStreamerVolume(gst, playbin, 0.35);
    // Starts at a value no volume has, so a read that wrote nothing cannot pass.
    double volume = -1;
    gst.g_object_get_pointer(playbin, "volume", &volume, nullptr);
    EXPECT_DOUBLE_EQ(volume, 0.35);

    CVGStreamerPlayer player(true, &loader);
    player.adoptPipelineForTesting(playbin);
    auto set = player.setVolume(0.8);
    ASSERT_TRUE(set.isDone());
    set.result();
    gst.g_object_get_pointer(playbin, "volume", &volume, nullptr);
    EXPECT_DOUBLE_EQ(volume, 0.8);
    // The test made the playbin and releases it itself. The player has to let go of it first, or
    // it would be left holding an element that is gone.
    player.adoptPipelineForTesting(nullptr);
    gst.gst_object_unref(playbin);
}
