// cv-media-play FILE [--seconds N]: plays a file headless as an asset (the asset root set to its
// folder) and prints each state change, the first frame's size and the number of frames.

#include "ToolLoop.h"

#include "corvane_ui/media/capture/MediaRegistration.h"
#include "corvane_ui/media/control/MediaController.h"

#include "corvane_core/support/Scheduler.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

using namespace cv;

// Plays one clip without a window by turning the default GLib main context until an end condition
// holds. The path is checked and the media bindings are registered before a controller is built
// for the clip and a player backend is chosen for the same target. The state and frame listeners
// are in place before the backend is attached and play is called, so early changes are seen. Usage
// errors exit with 2 and failures with 1, while reaching the time limit without a failed state
// exits with 0.
int main(int argc, char** argv)
{
    std::string file;
    std::optional<long> seconds;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            // Text left after the digits is refused, so "5s" fails on *end, while "0" and an empty
            // argument parse as 0 and fail the range test.
            if (!end || *end || *seconds <= 0) {
                std::cerr << "cv-media-play: --seconds takes a positive whole number\n";
                return 2;
            }
        } else if (file.empty() && !arg.empty() && arg[0] != '-') {
            file = arg;
        } else {
            std::cerr << "usage: cv-media-play FILE [--seconds N]\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: cv-media-play FILE [--seconds N]\n";
        return 2;
    }
    std::error_code error;
    auto path = std::filesystem::absolute(file, error);
    if (error || !std::filesystem::is_regular_file(path, error)) {
        std::cerr << "cv-media-play: " << file << " is not a file\n";
        return 1;
    }
    // The target below carries just the file name, so the root has to be the clip's folder:
    // /clips/a.mp4 gives root /clips and name a.mp4. The last argument replaces a value inherited
    // from the environment.
    setenv("CORVANE_ASSET_DIR", path.parent_path().c_str(), 1);
    try {
        if (!tools::waitFor(registerMediaBindings())) {
            std::cerr << "cv-media-play: GStreamer is not installed.\n";
            return 1;
        }
        CVMediaTarget target { CVImageSource::asset, path.filename().string(), CVMediaKind::video, {} };
        CVMediaController controller(target, mediaConfigFactory()());
        auto backend = CVMediaBackends::playerFor(target);
        bool ended = false;
        auto states = controller.state.listen([&](CVPlaybackState state) {
            std::cout << "state: " << kPlaybackStateNames.name(state) << std::endl;
            if (state == CVPlaybackState::completed || state == CVPlaybackState::failed)
                ended = true;
        });
        std::size_t frames = 0;
        Subscription counting;
        // Without a frame notifier the subscription stays empty and the final count is 0.
        if (auto notifier = backend->frames()) {
            counting = notifier->changes().listen([&](const std::shared_ptr<const cv::ui::VideoFrame>& frame) {
                if (!frame)
                    return;
                // The old count is tested, so the size is printed for the first non-null frame
                // alone.
                if (frames++ == 0)
                    std::cout << "frame: " << controller.videoSize.value()->width << "x"
                              << controller.videoSize.value()->height << std::endl;
            });
        }
        controller.attach(backend);
        bool timedOut = false;
        if (seconds)
            scheduler().schedule(std::chrono::seconds(*seconds), [&] { timedOut = true; });
        auto play = controller.play();
        // A play task that finishes without an error does not end the wait; a completed or failed
        // state or the time limit must follow. A task error ends it even if no state change comes.
        tools::iterateUntil([&] { return ended || timedOut || (play.isDone() && play.hasError()); });
        if (play.isDone() && play.hasError())
            play.result();
        bool failed = controller.state.value() == CVPlaybackState::failed;
        if (failed)
            std::cerr << "cv-media-play: " << controller.failureText.value().value_or("the medium failed") << "\n";
        std::cout << "frames: " << frames << std::endl;
        // Cancelled before the controller is disposed, so a state change during disposal is not
        // printed after the frame count.
        states.cancel();
        controller.dispose();
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "cv-media-play: " << e.what() << "\n";
        return 1;
    }
}
