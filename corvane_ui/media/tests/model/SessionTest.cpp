/*
 * Checks how a media controller turns its own calls into backend calls, and backend events into
 * the values it publishes. The groups cover seeking, playing and volume, audio focus shared
 * between controllers, and event reporting. Their fixture names are aliases of one class, so they
 * differ only in the group name shown by the test runner. The fixture tests work on a fake backend
 * and pump the loop before they look at results that need it.
 */
#include "ModelTestSupport.h"

using namespace cv;
using namespace cv::testing;

using MediaSeek = MediaModelTest;

// The lower bound holds at all times, the upper one only once a duration is known, and a duration
// of zero counts as unknown. So -3s becomes 0s, and 600s becomes 240s in a medium of 240s but
// stays 600s when the duration is 0s.
TEST_F(MediaSeek, TargetsAreClampedToZeroAndToAKnownDuration)
{
    struct Case {
        Duration target;
        Duration duration;
        Duration asked;
    };
    const Case cases[] = {
        { -3s, 0s, 0s },
        { -3s, 240s, 0s },
        { 600s, 240s, 240s },
        { 600s, 0s, 600s },
        { 100s, 240s, 100s },
    };
    for (const auto& c : cases) {
        // A new controller for each case starts the seek numbers at 1 again, which the expected
        // text relies on.
        std::shared_ptr<FakeBackend> backend;
        auto controller = attached(backend);
        backend->emit(CVMediaDurationChanged { c.duration });
        auto seek = controller->seek(c.target);
        pump();
        // Stops the test before the index below could reach into an empty list.
        ASSERT_EQ(backend->calls.size(), 1u);
        EXPECT_EQ(backend->calls[0], "seek 1 at " + micros(c.asked)) << micros(c.target) << " of " << micros(c.duration);
        EXPECT_EQ(controller->position.value(), c.asked);
    }
}

TEST_F(MediaSeek, SeeksAreNumberedAndShowTheirTargetAtOnce)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    backend->emit(CVMediaCaptionText { "hello" });
    auto first = controller->seek(5s);
    auto second = controller->seek(8s);
    // Before the loop has run at all, the cell shows the newest target and the caption is gone.
    EXPECT_EQ(controller->position.value(), Duration(8s));
    EXPECT_EQ(controller->captionText.value(), std::nullopt);
    pump();
    // The second seek does not replace the first: both reach the backend, in order, with rising
    // numbers.
    EXPECT_EQ(backend->calls, (std::vector<std::string> { "seek 1 at 5000000", "seek 2 at 8000000" }));
    // The backend has accepted the call, but a seek finishes only when a settled event arrives,
    // and none was sent here.
    EXPECT_EQ(outcome(first), "pending");
    EXPECT_EQ(controller->ownSession()->pendingSeekCount(), 2u);
}

TEST_F(MediaSeek, ASettledSeekSettlesEveryEarlierOne)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    auto first = controller->seek(5s);
    auto second = controller->seek(8s);
    auto third = controller->seek(9s);
    pump();

    // An older seek settling does not move the cell away from the newest target.
    backend->emit(CVMediaSeekSettled { 1, 4900ms });
    // Number 1 completes the first seek alone. Its reported 4.9s is not shown, because seeks 2 and
    // 3 are still waiting.
    EXPECT_EQ(outcome(first), "");
    EXPECT_EQ(outcome(second), "pending");
    EXPECT_EQ(controller->position.value(), Duration(9s));

    // Number 3 also completes seek 2, which gets no event of its own. As nothing newer is waiting,
    // the cell now takes the 8.95s that was reached in place of the 9s that was asked for.
    backend->emit(CVMediaSeekSettled { 3, 8950ms });
    EXPECT_EQ(outcome(second), "");
    EXPECT_EQ(outcome(third), "");
    EXPECT_EQ(controller->position.value(), Duration(8950ms));
    EXPECT_EQ(controller->ownSession()->pendingSeekCount(), 0u);
}

TEST_F(MediaSeek, AFailingBackendSeekFailsOnlyItsOwnResult)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    auto first = controller->seek(5s);
    // Set between the two seeks: the first has already been answered without failure, so only the
    // second is hit.
    backend->failing = { "seek" };
    auto second = controller->seek(6s);
    EXPECT_EQ(outcome(second), "Bad state: seek failed");
    EXPECT_EQ(outcome(first), "pending");
    // The failed seek has left the waiting list, while the first still waits for its settled
    // event.
    EXPECT_EQ(controller->ownSession()->pendingSeekCount(), 1u);
}

TEST_F(MediaSeek, AFailedMediumFailsTheWaitingSeeks)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    auto seek = controller->seek(5s);
    pump();
    backend->emit(CVMediaFailed { "Internal data stream error." });
    // The task wraps the text in a state error, hence the "Bad state: " prefix; the failureText
    // cell below keeps the text as the backend sent it.
    EXPECT_EQ(outcome(seek), "Bad state: Internal data stream error.");
    EXPECT_EQ(controller->state.value(), CVPlaybackState::failed);
    EXPECT_EQ(controller->failureText.value(), std::optional<std::string>("Internal data stream error."));
}

using MediaPlay = MediaModelTest;

// Restarting is a seek to zero sent ahead of the play call. No settled event is emitted here and
// play still succeeds, so play does not wait for that seek to settle.
TEST_F(MediaPlay, ACompletedMediumRestartsFromZeroAPausedOneOnlyPlays)
{
    struct Case {
        CVPlaybackState state;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        { CVPlaybackState::completed, { "seek 1 at 0", "play" } },
        { CVPlaybackState::paused, { "play" } },
    };
    for (const auto& c : cases) {
        std::shared_ptr<FakeBackend> backend;
        auto controller = attached(backend);
        backend->setState(c.state);
        auto play = controller->play();
        EXPECT_EQ(outcome(play), "");
        EXPECT_EQ(backend->calls, c.calls) << kPlaybackStateNames.print(c.state);
        // The wish to play is kept in the session apart from the state, which the fake never moves
        // to playing.
        EXPECT_TRUE(controller->ownSession()->wantsPlay());
    }
}

TEST_F(MediaPlay, BackendFailuresReachTheCaller)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    backend->failing = { "play", "pause", "volume" };
    // The three calls are started before the loop is pumped, so this also shows that each failure
    // stays with its own task and does not stop the calls after it.
    auto play = controller->play();
    auto pause = controller->pause();
    auto volume = controller->setVolume(0.5);
    EXPECT_EQ(outcome(play), "Bad state: play failed");
    EXPECT_EQ(outcome(pause), "Bad state: pause failed");
    EXPECT_EQ(outcome(volume), "Bad state: volume failed");
}

TEST_F(MediaPlay, VolumeIsClampedToTheUnitRange)
{
    const std::pair<double, double> cases[] = { { 1.7, 1.0 }, { -0.2, 0.0 }, { 0.35, 0.35 } };
    for (auto [asked, sent] : cases) {
        std::shared_ptr<FakeBackend> backend;
        auto controller = attached(backend);
        auto task = controller->setVolume(asked);
        EXPECT_EQ(outcome(task), "");
        // Both sides go through std::to_string, which prints six decimals: 1.7 is sent as "volume
        // 1.000000" and 0.35 as "volume 0.350000".
        EXPECT_EQ(backend->calls, (std::vector<std::string> { "volume " + std::to_string(sent) })) << asked;
    }
}

using MediaFocus = MediaModelTest;

TEST_F(MediaFocus, TheOwnersRequestAsksThePlatformOnce)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    auto first = controller->play();
    // Made before the loop is pumped, yet it must not lead to a second platform request.
    auto second = controller->play();
    EXPECT_EQ(outcome(first), "");
    EXPECT_EQ(outcome(second), "");
    EXPECT_EQ(platform->requests, 1);
    // The focus identifies its owner by the controller's address.
    EXPECT_EQ(focus->owner(), controller.get());
    EXPECT_TRUE(focus->held());
}

TEST_F(MediaFocus, ASecondControllerTakesTheFocusAndPausesTheFirstWithoutARelease)
{
    std::shared_ptr<FakeBackend> firstBackend, secondBackend;
    auto first = attached(firstBackend);
    auto second = attached(secondBackend);
    auto play1 = first->play();
    // Lets the first controller finish playing and own the focus before the second one asks for
    // it.
    pump();
    auto play2 = second->play();
    EXPECT_EQ(outcome(play2), "");
    EXPECT_EQ(firstBackend->calls, (std::vector<std::string> { "play", "pause" }));
    EXPECT_FALSE(first->ownSession()->wantsPlay());
    EXPECT_EQ(focus->owner(), second.get());
    // The focus changes hands inside the process. The platform's grant is kept throughout, so it
    // sees neither a second request nor a release.
    EXPECT_EQ(platform->requests, 1);
    EXPECT_EQ(platform->releases, 0);
}

TEST_F(MediaFocus, AReleaseByANonOwnerChangesNothing)
{
    std::shared_ptr<FakeBackend> firstBackend, secondBackend;
    auto first = attached(firstBackend);
    auto second = attached(secondBackend);
    auto play = first->play();
    pump();
    // The second controller never owned the focus. Its pause still succeeds, but must not take the
    // focus from the first.
    auto pause = second->pause();
    EXPECT_EQ(outcome(pause), "");
    EXPECT_EQ(focus->owner(), first.get());
    EXPECT_TRUE(focus->held());
    EXPECT_EQ(platform->releases, 0);
    // The owner's own pause gives the focus back.
    auto ownPause = first->pause();
    EXPECT_EQ(outcome(ownPause), "");
    EXPECT_EQ(focus->owner(), nullptr);
    EXPECT_EQ(platform->releases, 1);
}

TEST_F(MediaFocus, APlatformLossPausesTheOwner)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    auto play = controller->play();
    pump();
    focus->onPlatformLoss();
    // The pause that follows the loss may need the loop to run before it reaches the backend.
    pump();
    EXPECT_EQ(backend->calls, (std::vector<std::string> { "play", "pause" }));
    EXPECT_EQ(focus->owner(), nullptr);
    EXPECT_FALSE(focus->held());
    // The platform has already taken the focus away, so nothing is given back to it.
    EXPECT_EQ(platform->releases, 0);
}

// Focus is settled before the backend is touched: a refusal leaves the call list empty, the wish
// to play unset and the focus without an owner.
TEST_F(MediaFocus, ARefusedFocusFailsPlayAndChangesNothing)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    platform->grant = false;
    auto play = controller->play();
    EXPECT_EQ(outcome(play), "CVAudioFocusRefused: the platform did not grant audio focus");
    EXPECT_TRUE(backend->calls.empty());
    EXPECT_FALSE(controller->ownSession()->wantsPlay());
    EXPECT_EQ(focus->owner(), nullptr);
    EXPECT_FALSE(focus->held());
}

TEST(MediaFocusLinux, ThePlatformGrantsEveryRequestAndReleasesQuietly)
{
    ScopedVirtualScheduler loop;
    CVLinuxAudioFocusPlatform platform;
    auto request = platform.request();
    auto release = platform.release();
    // Both tasks are finished without a pump, since this platform has nothing to wait for.
    ASSERT_TRUE(request.isDone());
    EXPECT_TRUE(request.result());
    EXPECT_TRUE(release.isDone());
}

using MediaEvents = MediaModelTest;

TEST_F(MediaEvents, BackendReportsBecomeTheCells)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    std::vector<CVPlaybackState> states;
    auto listening = controller->state.listen([&](CVPlaybackState s) { states.push_back(s); });
    backend->setState(CVPlaybackState::loading);
    backend->setState(CVPlaybackState::paused);
    backend->setState(CVPlaybackState::paused);
    backend->emit(CVMediaDurationChanged { 4s });
    backend->emit(CVMediaPositionChanged { 1500ms });
    backend->emit(CVMediaVideoSizeChanged { { 320, 240 } });
    backend->emit(CVMediaTracksChanged { { { "video", "", "" }, { "audio", "en", "English" } } });
    // Three state events give two entries: a repeated paused does not notify again, and listening
    // does not replay the value held before.
    EXPECT_EQ(states, (std::vector<CVPlaybackState> { CVPlaybackState::loading, CVPlaybackState::paused }));
    EXPECT_EQ(controller->duration.value(), Duration(4s));
    EXPECT_EQ(controller->position.value(), Duration(1500ms));
    EXPECT_EQ(controller->videoSize.value(), std::optional<CVVideoSize>(CVVideoSize { 320, 240 }));
    ASSERT_EQ(controller->tracks.value().size(), 2u);
    EXPECT_EQ(controller->tracks.value()[1].language, "en");
}

TEST_F(MediaEvents, AttachingOpensTheOwnersTarget)
{
    // Built by hand because attached() would clear the open call this test looks for.
    auto controller = std::make_unique<CVMediaController>(target("videos/intro.ogv"), config());
    auto backend = std::make_shared<FakeBackend>();
    EXPECT_FALSE(controller->isAttached());
    controller->attach(backend);
    EXPECT_TRUE(controller->isAttached());
    // The exact list also shows that attaching sends nothing besides the open call.
    EXPECT_EQ(backend->calls, (std::vector<std::string> { "open videos/intro.ogv" }));
}

TEST_F(MediaEvents, ClearCaptionsEmptiesTheCaptionCells)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    backend->emit(CVMediaCaptionText { "line" });
    EXPECT_EQ(controller->captionText.value(), std::optional<std::string>("line"));
    // Takes effect at once, with no pump in between.
    controller->clearCaptions();
    EXPECT_EQ(controller->captionText.value(), std::nullopt);
    EXPECT_EQ(controller->selectedCaptionTrack.value(), std::nullopt);
}
