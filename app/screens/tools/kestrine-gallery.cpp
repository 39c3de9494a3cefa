// kestrine-gallery: one named view of the app screens in a real window under the app theme, with
// canned app-wide records and no tunnel helper (the module views use the stand-in engine).
//
//   kestrine-gallery --view NAME [--theme light|dark] [--size WxH] (--png OUT.png | --stay)
//   kestrine-gallery --list
//
// --png pumps frames until the window is idle and writes it as a PNG; --stay keeps the window open
// (on the accessibility bus) until the process is ended. Needs a display: xvfb-run -a without one.

#include "GalleryRegistry.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppStateLoading.h"
#include "app/model/ProfilesState.h"
#include "app/screens/routes/AppView.h"

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/gtk/GtkFrameClock.h"
#include "corvane_ui/kit/gtk/Demo.h"
#include "corvane_ui/kit/gtk/RootHost.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

struct Options {
    std::string view;
    cv::ui::Brightness theme = cv::ui::Brightness::light;
    // The view's own size, else 480 × 640, unless --size is given.
    std::optional<std::pair<int, int>> size;
    std::optional<std::string> png;
    bool stay = false;
    bool list = false;
};

void printNames(FILE* out)
{
    for (const auto& view : kestrine::gallery::galleryViews())
        std::fprintf(out, "%s\n", view.name.c_str());
}

void usage(FILE* out)
{
    std::fprintf(out, "usage: kestrine-gallery --view NAME [--theme light|dark] [--size WxH] (--png OUT.png | --stay)\n"
                      "       kestrine-gallery --list\n");
}

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--view") {
            auto name = value();
            if (!name)
                return std::nullopt;
            options.view = *name;
        } else if (arg == "--theme") {
            auto name = value();
            if (name == "light")
                options.theme = cv::ui::Brightness::light;
            else if (name == "dark")
                options.theme = cv::ui::Brightness::dark;
            else
                return std::nullopt;
        } else if (arg == "--size") {
            auto size = value();
            int width = 0, height = 0;
            if (!size || std::sscanf(size->c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 || width > 8192 || height > 8192)
                return std::nullopt;
            options.size = std::pair { width, height };
        } else if (arg == "--png") {
            options.png = value();
            if (!options.png)
                return std::nullopt;
        } else if (arg == "--stay") {
            options.stay = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.list)
        return options;
    if (options.view.empty() || (!options.png && !options.stay))
        return std::nullopt;
    return options;
}

// The records the app's views read, as a fresh start has them, the profiles loaded.
void registerCannedRecords()
{
    kestrine::registerAppState();
    kestrine::ProfilesState profiles;
    profiles.loaded = true;
    kestrine::globalInstanceOf<kestrine::ProfilesState>(std::move(profiles));
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    if (!options) {
        usage(stderr);
        return 2;
    }
    if (options->list) {
        printNames(stdout);
        return 0;
    }
    const auto* entry = kestrine::gallery::findGalleryView(options->view);
    if (!entry) {
        std::fprintf(stderr, "unknown view: %s\n", options->view.c_str());
        printNames(stderr);
        return 2;
    }
    g_set_prgname("kestrine-gallery");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "kestrine-gallery: cannot open a display (try xvfb-run -a kestrine-gallery ...)\n");
        return 1;
    }
    registerCannedRecords();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ("kestrine-gallery: " + options->view).c_str());
    auto [width, height] = options->size.value_or(entry->size.value_or(std::pair { 480, 640 }));
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);

    cv::ui::BuildOwner owner(std::make_shared<cv::ui::GdkFrameClockSource>(window));
    auto root = std::make_unique<cv::ui::RootHost>(GTK_WINDOW(window), owner);
    auto installer = std::make_unique<kestrine::AppThemeInstaller>(*root);
    installer->apply(options->theme);
    root->setView(entry->make());
    gtk_widget_show_all(window);

    int status = 0;
    if (options->png) {
        // Frames until nothing has been pending for a while, then the window drawn into the file.
        // The loop waits for the frame clock (a wake-up source keeps it from blocking), so a busy
        // machine that is slow to give frames still gets what opens after the first ones (a
        // dialog, a page); an animation that never ends stops it after some seconds.
        owner.addAfterFrame([] { });
        guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        gint64 start = g_get_monotonic_time(), quietSince = start;
        for (;;) {
            gtk_main_iteration_do(TRUE);
            gint64 now = g_get_monotonic_time();
            if (owner.frameCount() < 1 || owner.dirtyCount() > 0 || owner.afterFrameCount() > 0 || gtk_events_pending())
                quietSince = now;
            if (now - quietSince > G_USEC_PER_SEC / 4 || now - start > 5 * G_USEC_PER_SEC)
                break;
        }
        g_source_remove(wake);
        if (!cv::ui::writeWindowPng(window, *options->png)) {
            std::fprintf(stderr, "kestrine-gallery: cannot write %s\n", options->png->c_str());
            status = 1;
        }
    }
    if (options->stay) {
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_main();
    }
    installer.reset();
    root.reset();
    if (!options->stay)
        gtk_widget_destroy(window);
    return status;
}
