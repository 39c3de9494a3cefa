/*
 * Lets the media model be tested without a real player or a real audio system. A test calls a
 * CVMediaController, pumps the virtual loop, and then compares three things: the calls the fake
 * backend wrote down as text, the values the controller publishes, and the outcome of each
 * returned task. Backend events are sent by hand, so the test itself plays the part of the player
 * and decides when, or whether, something settles.
 */
#pragma once
// A recording fake backend and a recording audio-focus platform for the media model's tests.

#include "corvane_ui/media/control/AudioFocus.h"
#include "corvane_ui/media/control/MediaController.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace cv::testing {

using namespace std::chrono_literals;

// Duration counts microseconds, so 5s becomes "5000000"; seek texts use this form.
inline std::string micros(Duration d) { return std::to_string(d.count()); }

// Records its calls in order ("open", "play", "pause", "seek 1 at 2500000", "volume 1.000000",
// "dispose"); a call named in failing fails with "<call> failed".
class FakeBackend final : public CVMediaBackend {
public:
    std::vector<std::string> calls;
    // Holds kinds, not full call texts: "seek" fails seeks of every number and position. It is
    // read when a call is made, so a later change leaves earlier calls as they were.
    std::vector<std::string> failing;

    void open(const CVMediaTarget& target, const CVMediaBackendConfig&) override { calls.push_back("open " + target.reference); }
    Task<void> play() override { return record("play"); }
    Task<void> pause() override { return record("pause"); }
    Task<void> seek(Duration position, std::int64_t number) override
    {
        return record("seek " + std::to_string(number) + " at " + micros(position), "seek");
    }
    Task<void> setVolume(double volume) override { return record("volume " + std::to_string(volume), "volume"); }
    Broadcast<CVMediaBackendEvent>& events() override { return m_events; }
    void dispose() override
    {
        calls.push_back("dispose");
        m_events.close();
    }

    void emit(const CVMediaBackendEvent& event) { m_events.emit(event); }
    void setState(CVPlaybackState state) { emit(CVMediaStateChanged { state }); }
    // Compares the full text, so count("seek") does not find "seek 1 at 0".
    std::size_t count(const std::string& call) const
    {
        std::size_t n = 0;
        for (auto& c : calls)
            n += c == call;
        return n;
    }

private:
    // The throw sits inside a coroutine, so the failure travels in the returned task instead of
    // leaving play() or seek() directly. The text is taken by value because the coroutine frame
    // needs its own copy.
    static Task<void> answer(bool fail, std::string call)
    {
        if (fail)
            throw StateError(call + " failed");
        co_return;
    }
    // Not a coroutine itself, so the call is in the list before the task exists, even when it is
    // going to fail. Without a kind the whole call is the kind.
    Task<void> record(std::string call, std::string kind = {})
    {
        calls.push_back(call);
        if (kind.empty())
            kind = call;
        bool fail = std::find(failing.begin(), failing.end(), kind) != failing.end();
        return answer(fail, kind);
    }
    Broadcast<CVMediaBackendEvent> m_events;
};

class RecordingFocusPlatform final : public CVAudioFocusPlatform {
public:
    int requests = 0;
    int releases = 0;
    bool grant = true;
    Task<bool> request() override
    {
        // A refused request is counted as well.
        ++requests;
        return answer(grant);
    }
    Task<void> release() override
    {
        ++releases;
        return done();
    }

private:
    static Task<bool> answer(bool value) { co_return value; }
    static Task<void> done() { co_return; }
};

// A virtual loop, a focus over a recording platform and a configuration that uses it.
class MediaModelTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the scheduler outlives the
    // focus, and the platform exists before the focus takes it.
    ScopedVirtualScheduler loop;
    std::shared_ptr<RecordingFocusPlatform> platform = std::make_shared<RecordingFocusPlatform>();
    std::shared_ptr<CVAudioFocus> focus = std::make_shared<CVAudioFocus>(platform);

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
    // A controller attached to a fresh fake backend.
    std::unique_ptr<CVMediaController> attached(std::shared_ptr<FakeBackend>& backend)
    {
        auto controller = std::make_unique<CVMediaController>(target(), config());
        backend = std::make_shared<FakeBackend>();
        controller->attach(backend);
        // Attaching records "open clip.ogv"; dropping it lets a test compare the whole list with
        // the calls it caused itself.
        backend->calls.clear();
        return controller;
    }
    void pump() { loop->runUntilIdle(); }

    // The failure text of a finished task, or "" when it succeeded; "pending" when not finished.
    template<typename T>
    std::string outcome(Task<T>& task)
    {
        // Pumping here also moves every other waiting task on, not just the one asked about.
        pump();
        if (!task.isDone())
            return "pending";
        try {
            // A failed task throws its failure from result(), which is where the text comes from;
            // a value is dropped.
            task.result();
            return "";
        } catch (const Error& e) {
            return e.text();
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

} // namespace cv::testing
