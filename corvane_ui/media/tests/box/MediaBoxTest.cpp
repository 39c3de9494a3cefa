// The media box in a real window, over recording backends: its size, binding, the global media-key
// handler, the transport keys, the layers and the semantics node.

#include "BoxTestSupport.h"

#include "corvane_ui/kit/core/GlobalKeyHandlers.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gdk/gdkkeysyms.h>

using namespace cv;
using namespace cv::testing;
using ui::makeView;

namespace {

// Only `children` is filled in, so everything else about the layout comes from the defaults of
// CVBox. It lets one window hold several media boxes at once.
ui::ViewRef column(std::vector<ui::ViewRef> children)
{
    return makeView<ui::CVBox>(ui::CVBox::Fields { .children = std::move(children) });
}

// An axis given as nullopt gets no fixed size from this wrapper. The first test uses that to set a
// width and leave the height to the media box itself.
ui::ViewRef sized(ui::ViewRef child, std::optional<double> width, std::optional<double> height)
{
    return makeView<ui::CVBox>(ui::CVBox::Fields { .child = std::move(child), .style = ui::CVBoxStyle({ .width = width, .height = height }) });
}

// Fills in the logical key alone. The kind keeps its default, and a test that needs a release or a
// repeat overwrites it afterwards.
ui::KeyEvent keyDown(std::uint32_t logicalKey)
{
    ui::KeyEvent event;
    event.logicalKey = logicalKey;
    return event;
}

} // namespace

TEST_F(MediaBoxTest, SixteenByNineUnderAnUnboundedHeightAndTheWholeOfABoundedArea)
{
    auto c = controller();
    // With only the width fixed, the height has to come from the aspect ratio: 320 * 9 / 16 = 180.
    t().mount(column({ sized(box(c, "media"), 320, std::nullopt) }));
    t().settle();
    auto wide = t().allocation("media");
    EXPECT_EQ(wide.width, 320);
    EXPECT_EQ(wide.height, 180);

    // Both axes are fixed now. At a width of 200 the ratio would give 112.5, so a height of 250
    // can only come from filling the area offered.
    t().mount(column({ sized(box(c, "media"), 200, 250) }));
    t().settle();
    auto bounded = t().allocation("media");
    EXPECT_EQ(bounded.width, 200);
    EXPECT_EQ(bounded.height, 250);
    // The streamed text is evaluated only when the expectation fails, so `front()` is not reached
    // while `errors` is empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(MediaBoxTest, MountingBindsARegisteredPlayerAttachesAndPlays)
{
    auto c = controller();
    t().mount(box(c, "media"));
    t().settle();
    // This has to stop the test on failure, because the next line takes the front of the list and
    // dereferences it.
    ASSERT_EQ(liveMediaBoxes().size(), 1u);
    auto& state = *liveMediaBoxes().front();
    EXPECT_EQ(state.currentController(), c);
    // The count is exact: a box that starts or stops listening to one of its controller's values
    // changes this number too.
    EXPECT_EQ(state.subscriptionCount(), 7u);
    ASSERT_EQ(backends.size(), 1u);
    EXPECT_EQ(state.boundBackend(), backends[0]);
    EXPECT_TRUE(c->isAttached());
    // `box` without its third argument plays by itself. The medium has to be opened before play is
    // sent, and the vector comparison pins that order as well as the absence of further calls.
    EXPECT_EQ(backends[0]->calls, (std::vector<std::string> { "open clip.ogv", "play" }));
    // The focus area does not take the focus by itself.
    EXPECT_FALSE(state.focusNode()->hasFocus());
}

TEST_F(MediaBoxTest, WithoutAutoplayTheBoxAttachesAndWaits)
{
    auto c = controller();
    t().mount(box(c, "media", false));
    t().settle();
    EXPECT_TRUE(c->isAttached());
    // Attaching does send an open to the backend, but `after()` leaves that call out. The empty
    // string therefore means that nothing followed the open, in particular no play.
    EXPECT_EQ(backends.at(0)->after(), "");
}

TEST_F(MediaBoxTest, WithoutAPlayerTheBoxBindsTheUnboundBackendAndDrawsNoVideo)
{
    // Clears the player slot. This must come before the mount, because mounting is what picks the
    // backend.
    CVMediaBackends::registerPlayer({});
    auto c = controller();
    t().mount(box(c, "media"));
    t().settle();
    // The cast gives null for a backend of another type, so the assertion below also proves which
    // fallback was chosen.
    auto* unbound = dynamic_cast<CVUnboundMediaBackend*>(liveMediaBoxes().at(0)->boundBackend().get());
    ASSERT_NE(unbound, nullptr);
    EXPECT_EQ(unbound->message(), "no media player is bound for this target; register one with CVMediaBackends.registerPlayer");
    EXPECT_EQ(t().find("cv-media-video"), nullptr);
    // Its failures (the play right after attaching) are dropped, never reported.
    EXPECT_TRUE(errors.empty());
}

TEST_F(MediaBoxTest, AnAttachedControllerIsNotBoundAgainAndAnEqualTargetChangesNothing)
{
    auto c = controller();
    t().mount(box(c, "media"));
    t().settle();
    // Another controller of an equal target: the box stays with its controller.
    auto other = controller();
    // Both controllers come from `controller()` with its default medium, so their targets are
    // equal although the objects differ. The box compares targets, not controller pointers.
    t().mount(box(other, "media"));
    t().settle();
    EXPECT_EQ(liveMediaBoxes().at(0)->currentController(), c);
    // The recorded backends grow by one with each binding. A size still at one shows that `other`
    // was never bound.
    EXPECT_EQ(backends.size(), 1u);
    // Another target: bound again (without playing, which would take the focus from the first).
    auto third = controller("other.ogv");
    t().mount(box(third, "media", false));
    t().settle();
    EXPECT_EQ(liveMediaBoxes().at(0)->currentController(), third);
    ASSERT_EQ(backends.size(), 2u);
    EXPECT_EQ(backends[1]->calls.front(), "open other.ogv");
    // The box never disposes or pauses a controller it leaves.
    EXPECT_FALSE(backends[0]->called("dispose"));
    EXPECT_FALSE(backends[0]->called("pause"));
}

TEST_F(MediaBoxTest, OneGlobalKeyHandlerWhileAnyBoxIsMounted)
{
    // The handler count is shared by the whole process, so the test compares against the value
    // found at the start instead of assuming zero.
    auto before = ui::globalHardwareKeyHandlerCount();
    auto a = controller("a.ogv"), b = controller("b.ogv");
    t().mount(column({ box(a, "a"), box(b, "b") }));
    t().settle();
    EXPECT_EQ(liveMediaBoxes().size(), 2u);
    EXPECT_TRUE(mediaKeyHandlerRegistered());
    EXPECT_EQ(ui::globalHardwareKeyHandlerCount(), before + 1);

    // Dropping the first child moves the view of `b` from second to first place. The one box left
    // must hold `b`, and the shared handler must stay because a box is still mounted.
    t().mount(column({ box(b, "b") }));
    t().settle();
    ASSERT_EQ(liveMediaBoxes().size(), 1u);
    EXPECT_EQ(liveMediaBoxes()[0]->currentController(), b);
    EXPECT_EQ(ui::globalHardwareKeyHandlerCount(), before + 1);
    // The first box's subscriptions are gone, its controller untouched.
    EXPECT_FALSE(a->state.isListeningToCell());
    // The recording backend reports no state of its own accord, so `a` is still idle even though
    // autoplay sent it a play. Any other value here would mean that unmounting had acted on the
    // controller.
    EXPECT_EQ(a->state.value(), CVPlaybackState::idle);
    EXPECT_FALSE(backends[0]->called("dispose"));

    // Takes the last media box out of the window. Now the handler has to go as well, bringing the
    // count back to its starting value.
    t().mount(makeView<ui::LabelView>("no media"));
    t().settle();
    EXPECT_TRUE(liveMediaBoxes().empty());
    EXPECT_FALSE(mediaKeyHandlerRegistered());
    EXPECT_EQ(ui::globalHardwareKeyHandlerCount(), before);
    EXPECT_FALSE(b->state.isListeningToCell());
}

TEST_F(MediaBoxTest, MediaKeysGoToTheBoxOwningTheAudioFocus)
{
    auto a = controller("a.ogv"), b = controller("b.ogv");
    // Autoplay is off for both, since a play would take the audio focus and spoil the case where
    // nobody owns it.
    t().mount(column({ box(a, "a", false), box(b, "b", false) }));
    t().settle();
    auto& first = *backends.at(0);
    auto& second = *backends.at(1);

    // Both idle and nobody owns the focus: not handled.
    EXPECT_FALSE(handleMediaKey(keyDown(MediaKeys::playPause)));
    t().sendKey(GDK_KEY_AudioPlay);
    t().settle();
    EXPECT_EQ(first.after(), "");
    EXPECT_EQ(second.after(), "");

    // Playing through the controller is what makes `b` the owner of the audio focus. The loop has
    // to settle before the owner can be checked.
    spawn(b->play());
    t().settle();
    second.emit(CVMediaStateChanged { CVPlaybackState::playing });
    // Leaves the first box paused, so there is a second box that could react to a play/pause key.
    // The key must still go to the owner and not to the first box mounted.
    first.emit(CVMediaStateChanged { CVPlaybackState::paused });
    ASSERT_EQ(focus->owner(), b.get());
    t().sendKey(GDK_KEY_AudioPlay);
    t().settle();
    // The play comes from the call on the controller above, the pause from the key.
    EXPECT_EQ(second.after(), "play, pause");
    EXPECT_EQ(first.after(), "");

    // Releases and key repeats do nothing.
    ui::KeyEvent up = keyDown(MediaKeys::playPause);
    up.kind = ui::KeyEventKind::up;
    EXPECT_FALSE(handleMediaKey(up));
    up.kind = ui::KeyEventKind::repeat;
    EXPECT_FALSE(handleMediaKey(up));
}

TEST_F(MediaBoxTest, MediaStopPausesAndRewinds)
{
    auto c = controller();
    t().mount(box(c, "media"));
    t().settle();
    auto& backend = *backends.at(0);
    backend.emit(CVMediaStateChanged { CVPlaybackState::playing });
    // Moves the position away from zero, so the stop has something to rewind.
    backend.emit(CVMediaPositionChanged { 12s });
    t().sendKey(GDK_KEY_AudioStop);
    t().settle();
    // The leading play is the autoplay. The stop key is turned into a pause followed by a seek to
    // 0; no separate stop call reaches the backend.
    EXPECT_EQ(backend.after(), "play, pause, seek 1 at 0");
}

TEST_F(MediaBoxTest, TransportKeysActOnlyWhileTheBoxItselfHasTheFocus)
{
    auto c = controller();
    t().mount(box(c, "media", false));
    t().settle();
    auto& backend = *backends.at(0);
    auto& state = *liveMediaBoxes().at(0);

    // Not focused: nothing.
    t().sendKey(GDK_KEY_space);
    t().settle();
    EXPECT_EQ(backend.after(), "");

    state.focusNode()->requestFocus();
    t().settle();
    ASSERT_TRUE(state.focusNode()->hasFocus());
    t().sendKey(GDK_KEY_space);
    t().settle();
    EXPECT_EQ(backend.after(), "play");
    // The backend only records calls, so the test has to report the new state itself. The toggle
    // decides by that state: without this event the next key would not find a playing medium to
    // pause.
    backend.emit(CVMediaStateChanged { CVPlaybackState::playing });
    t().sendKey(GDK_KEY_k);
    t().settle();
    EXPECT_EQ(backend.after(), "play, pause");
    backend.emit(CVMediaStateChanged { CVPlaybackState::paused });
    // Holding Control does not switch the key off: the paused medium gets a play, the third call
    // in the list.
    t().sendKey(GDK_KEY_k, GDK_CONTROL_MASK);
    t().settle();
    EXPECT_EQ(backend.after(), "play, pause, play");

    // A view inside the box with the focus under its own node: the box's keys do nothing.
    backend.emit(CVMediaCaptionText { std::string("Hello") });
    t().settle();
    GtkWidget* caption = t().require("cv-media-caption");
    std::vector<GtkWidget*> labels;
    ui::collectWidgetsOfType(caption, GTK_TYPE_LABEL, labels);
    ASSERT_FALSE(labels.empty());
    auto inner = std::make_shared<ui::FocusNode>("inside");
    // A GtkLabel does not take the keyboard focus by default. It has to be selectable and
    // focusable before the inner node can hold the focus.
    gtk_label_set_selectable(GTK_LABEL(labels[0]), TRUE);
    gtk_widget_set_can_focus(labels[0], TRUE);
    ui::setWidgetFocusNode(labels[0], inner);
    inner->requestFocus();
    t().settle();
    ASSERT_TRUE(inner->hasFocus());
    t().sendKey(GDK_KEY_k);
    t().settle();
    EXPECT_EQ(backend.after(), "play, pause, play");
    // The label stays in the window after this point, so it lets go of the node before the node is
    // disposed.
    ui::setWidgetFocusNode(labels[0], nullptr);
    inner->dispose();
}

TEST_F(MediaBoxTest, MuteSeekAndCaptionKeys)
{
    auto c = controller();
    t().mount(box(c, "media", false));
    t().settle();
    auto& backend = *backends.at(0);
    auto& state = *liveMediaBoxes().at(0);
    state.focusNode()->requestFocus();
    t().settle();

    t().sendKey(GDK_KEY_m);
    t().settle();
    EXPECT_TRUE(state.muted());
    t().sendKey(GDK_KEY_m);
    t().settle();
    EXPECT_FALSE(state.muted());
    // Muting is sent as volume 0 and unmuting as the earlier volume, 1.0, so each key press gives
    // one volume call.
    EXPECT_EQ(backend.after(), "volume 0.0, volume 1.0");
    // Empties the record so that the seek checks below start from nothing.
    backend.calls.clear();

    // The duration has to be known before the forward jump, as it is the upper limit for the
    // target.
    backend.emit(CVMediaDurationChanged { 60s });
    backend.emit(CVMediaPositionChanged { 3s });
    t().sendKey(GDK_KEY_j);
    t().settle();
    // From 3 s the jump back reaches the start, so the target is sent as 0 and not as a negative
    // time.
    EXPECT_EQ(backend.after(), "seek 1 at 0");
    backend.emit(CVMediaPositionChanged { 58s });
    t().sendKey(GDK_KEY_l);
    t().settle();
    // 63 s asked, limited by the session to the 60 s of the medium.
    EXPECT_EQ(backend.after(), "seek 1 at 0, seek 2 at 60000000");
    // Seek targets are in microseconds: 60 s is 60000000. The position already shows the target
    // although the backend has reported no new position since 58 s.
    EXPECT_EQ(c->position.value(), Duration(60s));

    backend.emit(CVMediaCaptionText { std::string("Hello") });
    t().settle();
    ASSERT_NE(t().find("cv-media-caption"), nullptr);
    t().sendKey(GDK_KEY_c);
    t().settle();
    // The key does more than hide the layer: the caption text held by the controller is cleared
    // too.
    EXPECT_EQ(c->captionText.value(), std::nullopt);
    EXPECT_EQ(t().find("cv-media-caption"), nullptr);
}

TEST_F(MediaBoxTest, LayersAndSemanticsFollowTheState)
{
    auto c = controller();
    t().mount(box(c, "media", false));
    t().settle();
    auto& backend = *backends.at(0);

    auto snapshot = t().semanticsSnapshot();
    // The lookup uses only the fixed start of the identifier. The JSON after the bar describes the
    // target and is compared in full below.
    auto* node = semanticsOf(snapshot, "corvane:video|");
    ASSERT_NE(node, nullptr) << snapshot.text();
    EXPECT_EQ(node->name, "Video player");
    EXPECT_EQ(node->description, "Loading");
    EXPECT_EQ(node->identifier, R"(corvane:video|{"src":"assets/clip.ogv"})");
    EXPECT_TRUE(node->focusable);
    ASSERT_NE(t().find("cv-media-video"), nullptr);

    backend.emit(CVMediaStateChanged { CVPlaybackState::playing });
    backend.emit(CVMediaCaptionText { std::string("Hello there") });
    t().settle();
    snapshot = t().semanticsSnapshot();
    // Has to be looked up again after each new snapshot, because the old pointer refers to the one
    // just replaced.
    node = semanticsOf(snapshot, "corvane:video|");
    EXPECT_EQ(node->description, "Playing");
    // The caption sits 16 px from the left, right and bottom edges.
    auto media = t().allocation("media");
    auto caption = t().allocation("cv-media-caption");
    EXPECT_EQ(caption.x - media.x, 16);
    EXPECT_EQ(media.x + media.width - (caption.x + caption.width), 16);
    EXPECT_EQ(media.y + media.height - (caption.y + caption.height), 16);

    // A failure takes the video layer away as well as changing the description.
    backend.emit(CVMediaFailed { "broken" });
    t().settle();
    EXPECT_EQ(t().find("cv-media-video"), nullptr);
    snapshot = t().semanticsSnapshot();
    node = semanticsOf(snapshot, "corvane:video|");
    EXPECT_EQ(node->description, "Could not play");

    // Disposing comes after the failure here, so the check also shows that being closed wins over
    // the failure text.
    c->dispose();
    t().settle();
    snapshot = t().semanticsSnapshot();
    node = semanticsOf(snapshot, "corvane:video|");
    EXPECT_EQ(node->description, "Closed");
    EXPECT_EQ(t().find("cv-media-video"), nullptr);
}
