// The media box's display-free rules: the size, the texts, the key tables and the choices.

#include "corvane_ui/media/box/MediaBoxRules.h"

#include "corvane_ui/kit/core/KeyboardScroll.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv;

namespace {
// Stands for a direction in which the parent sets no limit.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
}

// One finite bound gives the other side at 16:9: width 320 gives 320 * 9 / 16 = 180, and height 90
// gives 90 * 16 / 9 = 160. Two finite bounds are taken as they are, even 640 x 10, and with no
// finite bound the size is zero, not infinite.
TEST(MediaBoxRules, BothBoundsFiniteFillOtherwiseSixteenByNine)
{
    struct Case {
        double maxWidth, maxHeight;
        ui::Size size;
    };
    const Case cases[] = {
        { 320, kUnbounded, { 320, 180 } },
        { 200, 300, { 200, 300 } },
        { 640, 10, { 640, 10 } },
        { kUnbounded, 90, { 160, 90 } },
        { kUnbounded, kUnbounded, { 0, 0 } },
        { 0, kUnbounded, { 0, 0 } },
    };
    for (const auto& c : cases) {
        ui::BoxConstraints constraints;
        constraints.maxWidth = c.maxWidth;
        constraints.maxHeight = c.maxHeight;
        EXPECT_EQ(mediaBoxSize(constraints), c.size) << c.maxWidth << " x " << c.maxHeight;
    }
}

// Idle and loading share one text, so a box that has not begun to load already reads as loading.
TEST(MediaBoxRules, StatusTexts)
{
    const std::pair<CVPlaybackState, const char*> cases[] = {
        { CVPlaybackState::idle, "Loading" },
        { CVPlaybackState::loading, "Loading" },
        { CVPlaybackState::buffering, "Buffering" },
        { CVPlaybackState::paused, "Paused" },
        { CVPlaybackState::playing, "Playing" },
        { CVPlaybackState::stalled, "Stalled" },
        { CVPlaybackState::completed, "Finished" },
        { CVPlaybackState::failed, "Could not play" },
        { CVPlaybackState::disposed, "Closed" },
    };
    for (auto [state, text] : cases)
        EXPECT_EQ(playbackStatusText(state), text) << kPlaybackStateNames.name(state);
}

// An asset gets the "assets/" prefix and a network address is used as it stands, with its quotes
// escaped for JSON. File and stored targets leave the source out, so a local path does not show up
// in the identifier, while caption tracks are still listed.
TEST(MediaBoxRules, IdentifierOfEachSourceKind)
{
    struct Case {
        CVMediaTarget target;
        std::string identifier;
    };
    const Case cases[] = {
        { { CVImageSource::asset, "videos/intro.ogv", CVMediaKind::video, {} }, R"(corvane:video|{"src":"assets/videos/intro.ogv"})" },
        // The reference stays as it is, whatever it holds; the player's rules apply when it opens one.
        { { CVImageSource::network, "https://example.com/a b.ogv?x=\"1\"", CVMediaKind::video, {} },
            R"(corvane:video|{"src":"https://example.com/a b.ogv?x=\"1\""})" },
        { { CVImageSource::asset, "../outside.ogv", CVMediaKind::video, {} }, R"(corvane:video|{"src":"assets/../outside.ogv"})" },
        { { CVImageSource::file, "/home/u/clip.ogv", CVMediaKind::video, {} }, "corvane:video|{}" },
        { { CVImageSource::stored, "clip", CVMediaKind::audio, {} }, "corvane:audio|{}" },
        { { CVImageSource::file, "/home/u/clip.ogv", CVMediaKind::video, { { "en", "en", "English", "captions/en.vtt" } } },
            R"(corvane:video|{"tracks":[{"id":"en","language":"en","label":"English","src":"captions/en.vtt"}]})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mediaSemanticsIdentifier(c.target), c.identifier) << c.target.toString();
    // The missing "src" above comes from here: a file target has no address to publish, which is
    // told apart from an empty one.
    EXPECT_EQ(mediaSourceAddress({ CVImageSource::file, "/x", CVMediaKind::video, {} }), std::nullopt);
}

// Media keys mean the same in both columns, while select, enter and the left and right arrows gain
// a meaning with the directional flag. Up stays free in both.
TEST(MediaBoxRules, MediaKeysAndTheDirectionalKeysOnlyWithDirectional)
{
    struct Case {
        std::uint32_t key;
        std::optional<CVMediaKeyAction> plain;
        std::optional<CVMediaKeyAction> directional;
    };
    using A = CVMediaKeyAction;
    // Space and 'k' give nothing here even with the directional flag; they belong to the transport
    // table tested next.
    const Case cases[] = {
        { MediaKeys::playPause, A::togglePlay, A::togglePlay },
        { MediaKeys::play, A::play, A::play },
        { MediaKeys::pause, A::pause, A::pause },
        { MediaKeys::stop, A::stop, A::stop },
        { MediaKeys::forward, A::seekForward, A::seekForward },
        { MediaKeys::rewind, A::seekBackward, A::seekBackward },
        { ui::Keys::select, std::nullopt, A::togglePlay },
        { ui::Keys::enter, std::nullopt, A::togglePlay },
        { ui::Keys::numpadEnter, std::nullopt, A::togglePlay },
        { ui::Keys::gamepadA, std::nullopt, A::togglePlay },
        { ui::Keys::right, std::nullopt, A::seekForward },
        { ui::Keys::left, std::nullopt, A::seekBackward },
        { ui::Keys::up, std::nullopt, std::nullopt },
        { ui::Keys::space, std::nullopt, std::nullopt },
        { 'k', std::nullopt, std::nullopt },
    };
    // Both settings are checked for a key, so one that wrongly ignores the flag fails in exactly
    // one of the two lines.
    for (const auto& c : cases) {
        EXPECT_EQ(mediaKeyActionForKey(c.key, false), c.plain) << std::hex << c.key;
        EXPECT_EQ(mediaKeyActionForKey(c.key, true), c.directional) << std::hex << c.key;
    }
}

// The letter k works in either case. Enter and the play/pause media key are left to the other
// table, so one press is not claimed by both.
TEST(MediaBoxRules, TransportKeys)
{
    using T = CVTransportAction;
    const std::pair<std::uint32_t, std::optional<T>> cases[] = {
        { ui::Keys::space, T::togglePlay }, { 'k', T::togglePlay }, { 'K', T::togglePlay }, { 'l', T::seekForward },
        { 'j', T::seekBackward }, { 'm', T::toggleMute }, { 'c', T::cycleCaptions }, { 'x', std::nullopt },
        { ui::Keys::enter, std::nullopt }, { MediaKeys::playPause, std::nullopt },
    };
    for (auto [key, action] : cases)
        EXPECT_EQ(transportActionForKey(key), action) << std::hex << key;
}

// The answer is an index into the candidates. The last focus owner wins; without an owner, the
// first box in an active state does.
TEST(MediaBoxRules, TheMediaKeyGoesToTheLastFocusOwnerElseTheFirstActiveBox)
{
    using S = CVPlaybackState;
    struct Case {
        std::vector<CVMediaKeyCandidate> boxes;
        std::optional<std::size_t> chosen;
    };
    // In the fifth case the failed and disposed boxes are passed over and the paused one at index
    // 2 wins, although a later box is playing. Completed counts as active and idle does not, as
    // the sixth case shows.
    const Case cases[] = {
        { {}, std::nullopt },
        { { { false, S::playing }, { true, S::paused } }, 1 },
        { { { true, S::playing }, { true, S::paused } }, 1 },
        { { { false, S::idle }, { false, S::idle } }, std::nullopt },
        { { { false, S::failed }, { false, S::disposed }, { false, S::paused }, { false, S::playing } }, 2 },
        { { { false, S::idle }, { false, S::completed } }, 1 },
        // An owner is chosen whatever its state.
        { { { false, S::playing }, { true, S::failed } }, 1 },
    };
    // Counted by index so that a failure can name its case, because the candidate lists have no
    // text of their own.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(chooseMediaKeyBox(cases[i].boxes), cases[i].chosen) << "case " << i;
}

TEST(MediaBoxRules, ABoxTakesTransportKeysOnlyWithItsOwnFocusAndDirectionalKeysOnlyOnATelevision)
{
    // Defaults to a plain key press, so a call below names just what differs from it.
    auto key = [](std::uint32_t logical, ui::KeyEventKind kind = ui::KeyEventKind::down, bool control = false) {
        ui::KeyEvent event;
        event.kind = kind;
        event.logicalKey = logical;
        event.modifiers.control = control;
        return event;
    };
    // The second argument says whether the box itself has the focus, the third whether it is on a
    // television.
    EXPECT_EQ(decideMediaBoxKey(key('k'), true, false).transport, CVTransportAction::togglePlay);
    // A held Control key does not change the decision.
    EXPECT_EQ(decideMediaBoxKey(key('k', ui::KeyEventKind::down, true), true, false).transport, CVTransportAction::togglePlay);
    // Without its own focus the box must leave letters alone, as they may be meant for another
    // widget.
    EXPECT_FALSE(decideMediaBoxKey(key('k'), false, false).handled());
    // Auto-repeat is ignored, otherwise holding the key would keep toggling playback; ignoring the
    // release makes one press act once.
    EXPECT_FALSE(decideMediaBoxKey(key('k', ui::KeyEventKind::repeat), true, false).handled());
    EXPECT_FALSE(decideMediaBoxKey(key('k', ui::KeyEventKind::up), true, false).handled());
    // Directional keys: only on a television, never the media keys (the global handler's).
    EXPECT_FALSE(decideMediaBoxKey(key(ui::Keys::right), true, false).handled());
    // Unlike the transport keys, the arrows work here while the box itself lacks the focus.
    EXPECT_EQ(decideMediaBoxKey(key(ui::Keys::right), false, true).mediaKey, CVMediaKeyAction::seekForward);
    // Refused even with both flags set: the global handler answers media keys, and taking one here
    // as well could toggle twice.
    EXPECT_FALSE(decideMediaBoxKey(key(MediaKeys::playPause), true, true).handled());
    // A key found in neither table stays unhandled whatever the flags are.
    EXPECT_FALSE(decideMediaBoxKey(key('x'), true, true).handled());
}
