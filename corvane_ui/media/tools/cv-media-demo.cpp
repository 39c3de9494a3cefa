// cv-media-demo --clip FILE [--seconds N] [--png OUT.png]: plays a clip behind a line of text in a
// window titled "cv-media-demo" (a CVBox whose style names the clip as an asset video, the asset
// root set to the clip's folder). Prints "state: <state>" on every change of the playback state.
// With --png the window is drawn into the file once video frames have been shown. The tool ends
// after N seconds when --seconds is given, else after writing the picture, else when the window is
// closed. The media keys reach the box: XF86AudioPlay pauses and plays it again.

#include "ToolLoop.h"

#include "corvane_ui/media/box/BackgroundVideo.h"
#include "corvane_ui/media/box/MediaBox.h"
#include "corvane_ui/media/capture/MediaRegistration.h"
#include "corvane_ui/media/control/MediaController.h"

#include "corvane_ui/kit/core/VideoFrameView.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Demo.h"
#include "corvane_ui/kit/gtk/GtkFrameClock.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace cv;

namespace {

struct DemoOptions {
    std::string clip;
    std::optional<long> seconds;
    std::optional<std::string> png;
};

void usage() { std::fprintf(stderr, "usage: cv-media-demo --clip FILE [--seconds N] [--png OUT.png]\n"); }

std::optional<DemoOptions> parseOptions(int argc, char** argv)
{
    DemoOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        std::string value = argv[++i];
        if (arg == "--clip") {
            options.clip = value;
        } else if (arg == "--seconds") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (!end || *end || n <= 0 || n > 24 * 3600) {
                std::fprintf(stderr, "cv-media-demo: --seconds takes a positive whole number\n");
                return std::nullopt;
            }
            options.seconds = n;
        } else if (arg == "--png") {
            options.png = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.clip.empty())
        return std::nullopt;
    return options;
}

ui::ViewRef demoBox(const std::string& clipName)
{
    ui::CVBoxStyle text({ .padding = ui::EdgeInsets { 24, 24, 24, 24 }, .color = ui::Color(0xFFFFFFFF), .fontSize = 28, .fontWeight = 700 });
    // The video fills the box's own area (inside its padding), so the padding goes on the text.
    ui::CVBoxStyle box({ .backgroundColor = ui::Color(0xFF000000),
        .width = 640,
        .height = 360,
        .backgroundVideo = backgroundVideoTarget(CVMediaTarget { CVImageSource::asset, clipName, CVMediaKind::video, {} }) });
    return ui::makeView<ui::CVBox>(ui::CVBox::Fields {
        .child = ui::makeView<ui::CVText>("Corvane media demo: the clip plays behind this line", text), .style = box });
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    std::error_code error;
    auto path = std::filesystem::absolute(options->clip, error);
    if (error || !std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "cv-media-demo: %s is not a file\n", options->clip.c_str());
        return 1;
    }
    setenv("CORVANE_ASSET_DIR", path.parent_path().c_str(), 1);
    // GDK names its hidden leader window after the program: a name apart from the title keeps
    // `xdotool search --name cv-media-demo` to the real window.
    g_set_prgname("corvane-media-tool");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cv-media-demo: cannot open a display (try xvfb-run -a cv-media-demo ...)\n");
        return 1;
    }
    try {
        if (!tools::waitFor(registerMediaBindings())) {
            std::fprintf(stderr, "cv-media-demo: GStreamer is not installed.\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cv-media-demo: %s\n", e.what());
        return 1;
    }
    installBackgroundVideo();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "cv-media-demo");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
    bool closed = false;
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return TRUE;
    }), &closed);

    int status = 0;
    {
        ui::BuildOwner owner(std::make_shared<ui::GdkFrameClockSource>(window));
        auto root = std::make_unique<ui::RootHost>(GTK_WINDOW(window), owner);
        root->setView(demoBox(path.filename().string()));
        gtk_widget_show_all(window);

        bool timedOut = false;
        if (options->seconds)
            g_timeout_add_seconds(guint(*options->seconds), +[](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            }, &timedOut);

        std::shared_ptr<CVMediaController> controller;
        Subscription states;
        std::optional<CVPlaybackState> printed;
        auto print = [&printed](CVPlaybackState state) {
            if (printed == state)
                return;
            printed = state;
            std::printf("state: %s\n", std::string(kPlaybackStateNames.name(state)).c_str());
            std::fflush(stdout);
        };
        bool pngWritten = false;
        gint64 framesSince = 0;
        while (!closed && !timedOut) {
            g_main_context_iteration(nullptr, TRUE);
            if (!controller && !liveMediaBoxes().empty() && liveMediaBoxes().front()->currentController()) {
                controller = liveMediaBoxes().front()->currentController();
                print(controller->state.value());
                states = controller->state.listen(print);
            }
            if (options->png && !pngWritten && controller) {
                auto backend = controller->followedSession()->backend();
                auto frames = backend ? backend->frames() : nullptr;
                if (frames && frames->value() && framesSince == 0)
                    framesSince = g_get_monotonic_time();
                // A few frames after the first one, so that it is decoded and painted.
                if (framesSince && g_get_monotonic_time() - framesSince > G_USEC_PER_SEC / 3) {
                    // Written beside the file and renamed into place, so the file is never seen half-written.
                    std::string partial = *options->png + ".part";
                    if (!ui::writeWindowPng(window, partial) || std::rename(partial.c_str(), options->png->c_str()) != 0) {
                        std::remove(partial.c_str());
                        std::fprintf(stderr, "cv-media-demo: cannot write %s\n", options->png->c_str());
                        status = 1;
                    }
                    pngWritten = true;
                    if (!options->seconds)
                        break;
                }
            }
            if (controller && controller->state.value() == CVPlaybackState::failed) {
                std::fprintf(stderr, "cv-media-demo: %s\n", controller->failureText.value().value_or("the clip could not be played").c_str());
                status = 1;
                break;
            }
        }
        if (options->png && !pngWritten) {
            std::fprintf(stderr, "cv-media-demo: no video frame was shown; the picture is not written\n");
            status = 1;
        }
        states.cancel();
        controller.reset();
        root.reset();
    }
    gtk_widget_destroy(window);
    return status;
}
