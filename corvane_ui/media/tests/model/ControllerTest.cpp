/*
 * Drives media controllers through a fake backend that records its calls, and checks the media
 * keys, targets, configuration and diagnostics around them. Controller tests attach a backend,
 * call operations that return tasks, pump the scheduler where work is still waiting, and compare
 * the recorded calls and the task outcomes. Events sent by the fake travel the other way, into the
 * session's cells and from there to the controller's value streams. Audio focus, the player slot
 * and the availability flag are shared between controllers or across the process, so tests count
 * focus releases and put back what they set.
 */
#include "ModelTestSupport.h"

#include "corvane_ui/media/control/MediaKeys.h"

#include "corvane_core/diagnostics/DiagnosticCatalogue.h"
#include "corvane_core/diagnostics/FrameworkEnumerations.h"

using namespace cv;
using namespace cv::testing;

using MediaController = MediaModelTest;

// The calls themselves do not throw; each returns a task that carries the error. The request count
// shows that play checks for a backend before it asks for audio focus.
TEST_F(MediaController, WithoutABackendEveryOperationSaysSo)
{
    CVMediaController controller(target(), config());
    const std::string expected
        = "Bad state: This media controller is not attached to a backend; mount the box that owns it first.";
    auto play = controller.play();
    auto pause = controller.pause();
    auto seek = controller.seek(1s);
    auto volume = controller.setVolume(0.5);
    EXPECT_EQ(outcome(play), expected);
    EXPECT_EQ(outcome(pause), expected);
    EXPECT_EQ(outcome(seek), expected);
    EXPECT_EQ(outcome(volume), expected);
    // Nothing was asked of the focus.
    EXPECT_EQ(platform->requests, 0);
}

TEST_F(MediaController, AttachRefusesASecondBackendAndAFollower)
{
    std::shared_ptr<FakeBackend> backend;
    // Attaches a backend during setup, so the attach below is the second one and must be refused.
    auto controller = attached(backend);
    try {
        controller->attach(std::make_shared<FakeBackend>());
        FAIL() << "attached twice";
    } catch (const StateError& e) {
        EXPECT_EQ(e.text(), "Bad state: This controller is already attached to a backend.");
    }

    CVMediaController follower(target(), config());
    // Following lends the controller another one's session. It has none of its own afterwards,
    // which is why it counts as not attached and yet can play.
    follower.follow(*controller);
    EXPECT_FALSE(follower.isAttached());
    try {
        follower.attach(std::make_shared<FakeBackend>());
        FAIL() << "a follower attached";
    } catch (const StateError& e) {
        EXPECT_EQ(e.text(), "Bad state: This controller follows another player; it has no session of its own to attach.");
    }
    // A follower's operations act on the followed session.
    auto play = follower.play();
    EXPECT_EQ(outcome(play), "");
    // The call arrives at the backend of the followed controller, the only one attached here.
    EXPECT_EQ(backend->calls, (std::vector<std::string> { "play" }));
}

// The play comes first so that the controller holds audio focus, and the seek is left unsettled,
// so that dispose has both a focus to release and a waiting task to end.
TEST_F(MediaController, DisposeIsFinal)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    auto play = controller->play();
    pump();
    auto seek = controller->seek(3s);
    pump();
    std::vector<CVPlaybackState> states;
    auto listening = controller->state.listen([&](CVPlaybackState s) { states.push_back(s); });

    controller->dispose();
    pump();
    // A seek still waiting is ended with an error, so whoever awaits it is not left hanging.
    EXPECT_EQ(outcome(seek), "Bad state: This media controller has been disposed.");
    EXPECT_EQ(controller->state.value(), CVPlaybackState::disposed);
    // The listener joined after play and seek and hears one change, disposed. Dispose passes
    // through no paused or idle state on the way.
    EXPECT_EQ(states, (std::vector<CVPlaybackState> { CVPlaybackState::disposed }));
    EXPECT_EQ(focus->owner(), nullptr);
    EXPECT_EQ(platform->releases, 1);
    // Seeks are numbered from 1 and recorded in microseconds, so 3 s reads 3000000. The backend is
    // told to dispose without a pause before it.
    EXPECT_EQ(backend->calls, (std::vector<std::string> { "play", "seek 1 at 3000000", "dispose" }));
    EXPECT_TRUE(controller->state.isClosed());

    const std::string disposed = "Bad state: This media controller has been disposed.";
    auto pause = controller->pause();
    auto again = controller->play();
    auto seekAgain = controller->seek(1s);
    auto volume = controller->setVolume(1);
    EXPECT_EQ(outcome(pause), disposed);
    EXPECT_EQ(outcome(again), disposed);
    EXPECT_EQ(outcome(seekAgain), disposed);
    EXPECT_EQ(outcome(volume), disposed);
    // Attach and clearCaptions return no task to carry the error, so they throw directly, unlike
    // the four operations above.
    EXPECT_THROW(controller->attach(std::make_shared<FakeBackend>()), StateError);
    EXPECT_THROW(controller->clearCaptions(), StateError);

    // Later reports and a second dispose change nothing.
    backend->setState(CVPlaybackState::playing);
    controller->dispose();
    EXPECT_EQ(controller->state.value(), CVPlaybackState::disposed);
    // The second dispose reaches neither the backend nor the focus; both counts stay at one.
    EXPECT_EQ(backend->count("dispose"), 1u);
    EXPECT_EQ(platform->releases, 1);
}

// Focus is released only by the controller that owns it. Here the second one plays and owns it, so
// disposing the first must not silence it.
TEST_F(MediaController, DisposeLeavesAnotherOwnersFocusAlone)
{
    std::shared_ptr<FakeBackend> firstBackend, secondBackend;
    auto first = attached(firstBackend);
    auto second = attached(secondBackend);
    auto play = second->play();
    pump();
    first->dispose();
    EXPECT_EQ(focus->owner(), second.get());
    EXPECT_EQ(platform->releases, 0);
}

TEST_F(MediaController, ValueStreamsListenToTheirCellOnlyWhileTheyHaveListeners)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    // The cell in the session holds the value; the controller's stream only passes it on, which
    // lets the test count the stream's own subscription.
    auto& cell = controller->ownSession()->position;
    EXPECT_EQ(cell.changes().listenerCount(), 0u);

    std::vector<Duration> seenA, seenB;
    auto a = controller->position.listen([&](Duration d) { seenA.push_back(d); });
    auto b = controller->position.listen([&](Duration d) { seenB.push_back(d); });
    // Two listeners share one subscription to the cell. It ends with the last of them, not the
    // first: the count is still 1 after a leaves and 0 after b does.
    EXPECT_EQ(cell.changes().listenerCount(), 1u);
    backend->emit(CVMediaPositionChanged { 1s });
    a.cancel();
    EXPECT_EQ(cell.changes().listenerCount(), 1u);
    backend->emit(CVMediaPositionChanged { 2s });
    b.cancel();
    EXPECT_EQ(cell.changes().listenerCount(), 0u);
    EXPECT_FALSE(controller->position.isListeningToCell());
    backend->emit(CVMediaPositionChanged { 3s });
    EXPECT_EQ(seenA, (std::vector<Duration> { 1s }));
    EXPECT_EQ(seenB, (std::vector<Duration> { 1s, 2s }));
    // Reading the value needs no listener: the 3 s sent while nobody listened is still the current
    // position.
    EXPECT_EQ(controller->position.value(), Duration(3s));

    // A new first listener subscribes again.
    auto c = controller->position.listen([](Duration) { });
    EXPECT_EQ(cell.changes().listenerCount(), 1u);
}

using MediaKeys = MediaModelTest;

// Pause is chosen for playing and also for buffering and stalled, where playback was asked for and
// is only held up. Loading counts as not yet playing, so the key plays.
TEST_F(MediaKeys, TogglePlayPausesActiveMediaAndPlaysTheRest)
{
    struct Case {
        CVPlaybackState state;
        const char* call;
    };
    const Case cases[] = {
        { CVPlaybackState::idle, "play" },
        { CVPlaybackState::loading, "play" },
        { CVPlaybackState::buffering, "pause" },
        { CVPlaybackState::paused, "play" },
        { CVPlaybackState::playing, "pause" },
        { CVPlaybackState::stalled, "pause" },
        { CVPlaybackState::completed, "play" },
        { CVPlaybackState::failed, "play" },
    };
    for (const auto& c : cases) {
        // Every case gets a new backend and controller, so the counts below belong to that case
        // alone.
        std::shared_ptr<FakeBackend> backend;
        auto controller = attached(backend);
        backend->setState(c.state);
        auto task = runMediaKeyAction(CVMediaKeyAction::togglePlay, *controller);
        EXPECT_EQ(outcome(task), "") << kPlaybackStateNames.print(c.state);
        EXPECT_EQ(backend->count(c.call), 1u) << kPlaybackStateNames.print(c.state);
        // The opposite call must not have been made, so a toggle that did both would fail here.
        EXPECT_EQ(backend->count(std::string(c.call) == "play" ? "pause" : "play"), 0u);
    }
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    controller->dispose();
    // Toggling a disposed controller gives the same error as calling it directly, through the
    // task.
    auto task = runMediaKeyAction(CVMediaKeyAction::togglePlay, *controller);
    EXPECT_EQ(outcome(task), "Bad state: This media controller has been disposed.");
}

TEST_F(MediaKeys, SeekKeysMoveTenSecondsWithinTheMedium)
{
    struct Case {
        CVMediaKeyAction action;
        Duration at;
        Duration duration;
        const char* call;
    };
    // Backward stops at the start: 4 s less 10 s would be -6 s and becomes 0, while 25 s gives 15
    // s. A duration of 0 means the length is not known and sets no upper limit, so 4 s forward
    // gives 14 s; with a length of 12 s the same step ends at 12 s.
    const Case cases[] = {
        { CVMediaKeyAction::seekBackward, 4s, 0s, "seek 1 at 0" },
        { CVMediaKeyAction::seekBackward, 25s, 0s, "seek 1 at 15000000" },
        { CVMediaKeyAction::seekForward, 4s, 0s, "seek 1 at 14000000" },
        { CVMediaKeyAction::seekForward, 4s, 12s, "seek 1 at 12000000" },
    };
    for (const auto& c : cases) {
        std::shared_ptr<FakeBackend> backend;
        auto controller = attached(backend);
        // Both values come in as backend events, the way the controller learns them in use; the
        // key action then works out its target from them.
        backend->emit(CVMediaDurationChanged { c.duration });
        backend->emit(CVMediaPositionChanged { c.at });
        auto task = runMediaKeyAction(c.action, *controller);
        EXPECT_EQ(outcome(task), "");
        EXPECT_EQ(backend->calls, (std::vector<std::string> { c.call })) << kMediaKeyActionNames.print(c.action);
    }
}

TEST_F(MediaKeys, StopPausesThenSeeksToZero)
{
    std::shared_ptr<FakeBackend> backend;
    auto controller = attached(backend);
    backend->emit(CVMediaPositionChanged { 30s });
    auto task = runMediaKeyAction(CVMediaKeyAction::stop, *controller);
    EXPECT_EQ(outcome(task), "");
    // The order is part of the contract: first pause, then the seek to the start.
    EXPECT_EQ(backend->calls, (std::vector<std::string> { "pause", "seek 1 at 0" }));
    EXPECT_EQ(controller->position.value(), Duration(0));
}

TEST(MediaBackends, ThePlayerSlotAnswersNoneUntilAFactoryIsRegistered)
{
    // The slot belongs to the whole process, so it is emptied before the test and again at its
    // end; a factory left by another test would otherwise answer here, and this one would answer
    // later tests.
    CVMediaBackends::registerPlayer(nullptr);
    CVMediaTarget target { CVImageSource::network, "https://example.org/a.ogv", CVMediaKind::audio, {} };
    EXPECT_EQ(CVMediaBackends::playerFor(target), nullptr);

    std::vector<std::string> asked;
    CVMediaBackends::registerPlayer([&](const CVMediaTarget& t, CVMediaKind kind) -> std::shared_ptr<CVMediaBackend> {
        asked.push_back(t.reference + " " + kMediaKindNames.print(kind));
        return std::make_shared<FakeBackend>();
    });
    EXPECT_NE(CVMediaBackends::playerFor(target), nullptr);
    // The target is audio, yet the factory is asked for video: without a kind of its own, the call
    // does not take the target's.
    EXPECT_EQ(asked, (std::vector<std::string> { "https://example.org/a.ogv CVMediaKind.video" }));
    CVMediaBackends::registerPlayer(nullptr);
}

TEST(MediaBackends, TheUnboundBackendFailsWithItsMessage)
{
    ScopedVirtualScheduler loop;
    CVUnboundMediaBackend backend;
    const std::string expected
        = "Bad state: no media player is bound for this target; register one with CVMediaBackends.registerPlayer";
    Task<void> tasks[] = { backend.play(), backend.pause(), backend.seek(1s, 1), backend.setVolume(1) };
    for (auto& task : tasks) {
        ASSERT_TRUE(task.isDone());
        try {
            task.result();
            ADD_FAILURE() << "succeeded";
        } catch (const StateError& e) {
            EXPECT_EQ(e.text(), expected);
        }
    }
}

TEST(MediaTargets, EqualWhenAllFourFieldsAgree)
{
    const CVMediaTarget base { CVImageSource::asset, "a.ogv", CVMediaKind::video, { { "en", "en", "English", "en.vtt" } } };
    // Changes a copy, so the base stays as it was and each variant differs from it in one place
    // only.
    auto with = [&](auto change) {
        CVMediaTarget t = base;
        change(t);
        return t;
    };
    EXPECT_TRUE(mediaTargetEquals(base, with([](CVMediaTarget&) { })));
    const CVMediaTarget different[] = {
        with([](CVMediaTarget& t) { t.source = CVImageSource::file; }),
        with([](CVMediaTarget& t) { t.reference = "b.ogv"; }),
        with([](CVMediaTarget& t) { t.kind = CVMediaKind::audio; }),
        with([](CVMediaTarget& t) { t.captionTracks.clear(); }),
        with([](CVMediaTarget& t) { t.captionTracks[0].label = "Anglais"; }),
    };
    // The last variant differs only in the label of a caption track, which shows that tracks are
    // compared by content and not just by number.
    for (const auto& t : different)
        EXPECT_FALSE(mediaTargetEquals(base, t)) << t.toString();
}

TEST(MediaTextForms, PlaybackStatesFollowTheFrameworkNames)
{
    auto* names = findFrameworkEnumeration("CVPlaybackState");
    ASSERT_NE(names, nullptr);
    // Sizes are compared first, as the loop indexes both lists by the same position. The names
    // must also agree in order, not only as a set.
    ASSERT_EQ(names->values.size(), kPlaybackStateNames.entries.size());
    for (std::size_t i = 0; i < names->values.size(); ++i)
        EXPECT_EQ(names->values[i].name, kPlaybackStateNames.entries[i].second);
    EXPECT_EQ(kPlaybackStateNames.print(CVPlaybackState::stalled), "CVPlaybackState.stalled");
    EXPECT_EQ(kMediaKeyActionNames.print(CVMediaKeyAction::seekBackward), "CVMediaKeyAction.seekBackward");
}

TEST(MediaConfig, TheDefaultConfigurationReadsTheProcessValues)
{
    setMediaAvailable(false);
    // The first call gives the factory and the second builds a configuration from the process
    // values of that moment. The flag is therefore set before each call.
    auto before = mediaConfigFactory()();
    EXPECT_FALSE(before.mediaAvailable);
    EXPECT_EQ(before.timeout, Duration(3s));
    EXPECT_EQ(before.audioFocus, processAudioFocus());
    EXPECT_EQ(before.appLifecycle, &appLifecycle());
    EXPECT_EQ(before.mediaCache, nullptr);
    EXPECT_TRUE(static_cast<bool>(before.diagnostic));
    // A new configuration sees the changed flag without a new factory being registered.
    setMediaAvailable(true);
    EXPECT_TRUE(mediaConfigFactory()().mediaAvailable);
    // Puts the process-wide flag back, so that later tests do not find media available.
    setMediaAvailable(false);
}

TEST(MediaDiagnostics, TheLoggedMediaCodesSayWhatHappens)
{
    struct Case {
        const char* code;
        const char* summary;
        const char* level;
    };
    const Case cases[] = {
        { "CV-MEDIA-001", "a medium failed to open or play; GStreamer's message says why", "error" },
        { "CV-MEDIA-002",
            "a media target was refused before opening (not an http or https address, or an asset outside the asset root)",
            "warning" },
        { "CV-MEDIA-003", "no audio sink reached READY; audio went to a fake sink", "info" },
        { "CV-MEDIA-004", "GStreamer is not installed; media is not played", "warning" },
        { "CV-MEDIA-101", "the capture and recording probes ran; the message lists what this machine supports", "debug" },
        { "CV-MEDIA-102", "the camera list could not be read; no cameras are reported", "warning" },
    };
    for (const auto& c : cases) {
        auto entry = findDiagnosticCode(c.code);
        // Stops here if the code is not in the catalogue, since the lines below read the entry.
        ASSERT_TRUE(entry) << c.code;
        EXPECT_EQ(entry->summary, c.summary);
        EXPECT_EQ(entry->level, c.level);
    }
    // Counts the whole catalogue, not just the media codes, so adding or removing a code in
    // another area changes this number as well.
    EXPECT_EQ(diagnosticCatalogue().size(), 320u);
}
