/*
 * Lets widget tests drive media boxes without a real player and then read back what the boxes
 * asked for. SetUp swaps the process-wide configuration and player factories for ones bound to the
 * fixture, so a mounted box gets a recording backend that is also kept in the fixture's list.
 * Tests act on the box, then inspect the recorded calls or send events through the backend.
 * TearDown undoes the global changes, which capture the fixture and must not outlive it.
 */
#pragma once
// The media box's widget tests: a recording backend (optionally offering frames), a player factory
// that hands them out, and a harness whose media configuration uses a focus of its own.

#include "corvane_ui/media/box/BackgroundVideo.h"
#include "corvane_ui/media/box/MediaBox.h"
#include "corvane_ui/media/control/AudioFocus.h"
#include "corvane_ui/media/control/MediaConfig.h"
#include "corvane_ui/media/control/MediaController.h"

#include "corvane_ui/kit/core/StyledBox.h"
#include "corvane_ui/kit/core/VideoFrameView.h"
#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace cv::testing {

using namespace std::chrono_literals;

// Records its calls in order: "open clip.ogv", "play", "pause", "seek 1 at 2500000" (µs),
// "volume 0.0", "dispose".
class RecordingBackend final : public CVMediaBackend {
public:
    // With frames offered, the holder exists from the start but contains no picture; without them
    // frames() returns null.
    explicit RecordingBackend(bool offersFrames) : m_frames(offersFrames ? std::make_shared<CVMediaFrames>(nullptr) : nullptr) { }

    std::vector<std::string> calls;

    void open(const CVMediaTarget& target, const CVMediaBackendConfig&) override { calls.push_back("open " + target.reference); }
    Task<void> play() override { return record("play"); }
    Task<void> pause() override { return record("pause"); }
    Task<void> seek(Duration position, std::int64_t number) override
    {
        return record("seek " + std::to_string(number) + " at " + std::to_string(position.count()));
    }
    Task<void> setVolume(double volume) override
    {
        char text[32];
        // One decimal keeps the text stable for comparison, but it rounds: 0.04 is recorded as
        // "volume 0.0" too.
        std::snprintf(text, sizeof text, "volume %.1f", volume);
        return record(text);
    }
    Broadcast<CVMediaBackendEvent>& events() override { return m_events; }
    std::shared_ptr<CVMediaFrames> frames() const override { return m_frames; }
    void dispose() override
    {
        // Recorded before the stream is closed, so the call is already in the list for anything
        // that reacts to the close.
        calls.push_back("dispose");
        m_events.close();
    }

    void emit(const CVMediaBackendEvent& event) { m_events.emit(event); }
    // Tells whether the exact text occurs, not when or how often; order has to be checked on the
    // list itself.
    bool called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    // The calls after open, joined with ", ".
    std::string after() const
    {
        std::string out;
        // For "open a.ogv", "play", "volume 0.0" the result is "play, volume 0.0". The prefix test
        // includes the space, so just the open calls are dropped.
        for (auto& call : calls)
            if (call.rfind("open ", 0) != 0)
                out += (out.empty() ? "" : ", ") + call;
        return out;
    }

private:
    static Task<void> done() { co_return; }
    // Not a coroutine itself, so the call is recorded at once, even if the caller never awaits the
    // task it gets back.
    Task<void> record(std::string call)
    {
        calls.push_back(std::move(call));
        return done();
    }
    std::shared_ptr<CVMediaFrames> m_frames;
    Broadcast<CVMediaBackendEvent> m_events;
};

class MediaBoxTest : public ui::gui::GuiTest {
protected:
    // A focus of the fixture's own keeps ownership from leaking between tests and lets them
    // compare owner() with a controller.
    std::shared_ptr<CVAudioFocus> focus = std::make_shared<CVAudioFocus>(std::make_shared<CVLinuxAudioFocusPlatform>());
    std::vector<std::shared_ptr<RecordingBackend>> backends;
    // Read when a backend is made, so a test has to change it before mounting the box.
    bool offerFrames = true;

    void SetUp() override
    {
        GuiTest::SetUp();
        // Saved before it is replaced, so that TearDown can put the earlier factory back.
        m_previousConfig = mediaConfigFactory();
        mediaConfigFactory() = [this] { return config(); };
        CVMediaBackends::registerPlayer([this](const CVMediaTarget&, CVMediaKind) {
            auto backend = std::make_shared<RecordingBackend>(offerFrames);
            // Kept in order of creation: backends[1] is the second player made. The list also
            // keeps a backend readable after its box has let go of it.
            backends.push_back(backend);
            return backend;
        });
    }
    void TearDown() override
    {
        // The base class tears down first, while the factories and the backends that its widgets
        // may use are still in place.
        GuiTest::TearDown();
        CVMediaBackends::registerPlayer({});
        ui::CVBackgroundVideo::install(nullptr);
        mediaConfigFactory() = m_previousConfig;
    }

    // A new configuration each time, but with the same focus object, so controllers made here and
    // by the boxes compete for one focus.
    CVMediaBackendConfig config()
    {
        CVMediaBackendConfig c;
        c.audioFocus = focus;
        return c;
    }
    static CVMediaTarget target(std::string reference = "clip.ogv")
    {
        return CVMediaTarget { CVImageSource::asset, std::move(reference), CVMediaKind::video, {} };
    }
    std::shared_ptr<CVMediaController> controller(std::string reference = "clip.ogv")
    {
        return std::make_shared<CVMediaController>(target(std::move(reference)), config());
    }
    static ui::ViewRef box(const std::shared_ptr<CVMediaController>& controller, std::string key, bool autoplay = true)
    {
        // The target is taken from the controller, so the box and the controller it is given
        // cannot disagree about the source.
        return ui::makeView<CVMediaBox>(
            CVMediaBox::Fields { .target = controller->source(), .autoplay = autoplay, .controller = controller, .key = ui::ViewKey(std::move(key)) });
    }
    // The backend a box state bound, as the recording kind.
    static RecordingBackend& recorded(const CVMediaBoxState& state)
    {
        // The cast gives null both for a box with no backend and for one of another kind, so
        // either ends in the exception instead of a null reference.
        auto* backend = dynamic_cast<RecordingBackend*>(state.boundBackend().get());
        if (!backend)
            throw std::runtime_error("the box bound no recording backend");
        return *backend;
    }
    // The semantics node of the box with the key.
    const ui::SemanticsNode* semanticsOf(const ui::SemanticsNode& root, const std::string& identifierStart)
    {
        // Depth first and parent before children, so the first match in tree order wins. The
        // result points into the given tree, which must outlive it; null means no match.
        if (root.identifier && root.identifier->rfind(identifierStart, 0) == 0)
            return &root;
        for (auto& child : root.children)
            if (auto* found = semanticsOf(child, identifierStart))
                return found;
        return nullptr;
    }

private:
    CVMediaConfigFactory m_previousConfig;
};

} // namespace cv::testing
