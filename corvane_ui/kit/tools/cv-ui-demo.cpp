// cv-ui-demo: shows a demo view of the kit in a window, or writes a picture of it.
//
//   cv-ui-demo --view primitives [--size 480x640] [--png OUT.png] [--stay]
//   cv-ui-demo --studio PAGE.json [--size 1200x800] [--png OUT.png] [--stay]
//   cv-ui-demo --view long-page [--theme light|dark] [--press End]... [--png OUT.png]
//
// --theme installs the framework theme of that brightness (light when not given). Each --press
// sends a press and release of the key GDK knows by that name after the first frames, then runs
// the loop until no frame is asked for (at most 2 s).
//
//   cv-ui-demo --parse-keys mod+shift+k [--platform macOS]
//
//   cv-ui-demo --image SOURCE:REFERENCE [--fit FIT] [--size 400x300] [--png OUT.png] [--stay]
//
// --image shows one CVImageView filling the window (SOURCE is network, asset, file or stored; FIT
// one of the BoxFit names, cover by default); with --png it waits for the picture's load to end
// (at most 10 s) before drawing.
//
// --studio shows a studio page document as the catch-all studio route shows it; a document that
// does not parse prints the error and exits with status 1. --parse-keys needs no display: it prints
// the canonical text of a shortcut key text (or the error, with status 1).
//
// With --png the window is drawn once into the file and the tool exits; without it (or with
// --stay) the window stays open until it is closed. Needs a display: run it under xvfb-run when
// there is none.

#include "corvane_ui/kit/gtk/Demo.h"
#include "corvane_ui/kit/gtk/GtkFrameClock.h"
#include "corvane_ui/kit/gtk/RootHost.h"

#include "corvane_ui/navigation/gtk/PageStatesDemo.h"
#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/gtk/ImageView.h"
#include "corvane_ui/navigation/gtk/Links.h"
#include "corvane_ui/navigation/studio/StudioDemo.h"

#include "corvane_ui/kit/core/Shortcuts.h"

#include "corvane_core/support/Errors.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string view = "primitives";
    int width = 480;
    int height = 640;
    std::optional<std::string> png;
    std::optional<std::string> studio;
    std::optional<std::string> parseKeys;
    std::optional<std::string> platform;
    std::optional<cv::ui::CVImage> image;
    std::optional<cv::ui::BoxFit> fit;
    bool stay = false;
    bool dark = false;
    std::vector<guint> presses;
};

// Studio documents are small; anything larger is refused before it is read.
constexpr std::streamoff kMaxStudioDocumentBytes = 16 << 20;

std::optional<std::string> readDocument(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxStudioDocumentBytes)
        return std::nullopt;
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void usage(FILE* out)
{
    std::string names;
    for (auto& name : cv::ui::demoViewNames())
        names += (names.empty() ? "" : ", ") + name;
    names += ", shortcut-help";
    for (auto& name : cv::ui::pageStateDemoViewNames())
        names += ", " + name;
    std::fprintf(out,
        "usage: cv-ui-demo --view NAME [--size WxH] [--theme light|dark] [--press KEYNAME]... [--png OUT.png] [--stay]\n"
        "       cv-ui-demo --studio PAGE.json [--size WxH] [--png OUT.png] [--stay]\n"
        "       cv-ui-demo --image SOURCE:REFERENCE [--fit FIT] [--size WxH] [--png OUT.png] [--stay]\n"
        "       cv-ui-demo --parse-keys TEXT [--platform android|fuchsia|iOS|linux|macOS|windows]\n"
        "sources: network, asset, file, stored; fits: fill, contain, cover, fitWidth, fitHeight, none, scaleDown\nviews: %s\n",
        names.c_str());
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
        if (arg == "--view") {
            auto v = value();
            if (!v)
                return std::nullopt;
            options.view = *v;
        } else if (arg == "--size") {
            auto v = value();
            int w = 0, h = 0;
            char tail = 0;
            if (!v || std::sscanf(v->c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192)
                return std::nullopt;
            options.width = w;
            options.height = h;
        } else if (arg == "--png") {
            options.png = value();
            if (!options.png)
                return std::nullopt;
        } else if (arg == "--studio") {
            options.studio = value();
            if (!options.studio)
                return std::nullopt;
        } else if (arg == "--parse-keys") {
            options.parseKeys = value();
            if (!options.parseKeys)
                return std::nullopt;
        } else if (arg == "--platform") {
            options.platform = value();
            if (!options.platform || !cv::ui::kTargetPlatformNames.parse(*options.platform))
                return std::nullopt;
        } else if (arg == "--image") {
            auto v = value();
            auto colon = v ? v->find(':') : std::string::npos;
            if (colon == std::string::npos || colon + 1 >= v->size())
                return std::nullopt;
            auto source = cv::ui::kImageSourceNames.parse(v->substr(0, colon));
            if (!source)
                return std::nullopt;
            options.image = cv::ui::CVImage { *source, v->substr(colon + 1) };
        } else if (arg == "--fit") {
            auto v = value();
            auto fit = v ? cv::ui::kBoxFitNames.parse(*v) : std::nullopt;
            if (!fit)
                return std::nullopt;
            options.fit = fit;
        } else if (arg == "--stay") {
            options.stay = true;
        } else if (arg == "--theme") {
            auto v = value();
            if (!v || (*v != "light" && *v != "dark"))
                return std::nullopt;
            options.dark = *v == "dark";
        } else if (arg == "--press") {
            auto v = value();
            guint keyval = v ? gdk_keyval_from_name(v->c_str()) : GDK_KEY_VoidSymbol;
            if (keyval == GDK_KEY_VoidSymbol || keyval == 0) {
                std::fprintf(stderr, "cv-ui-demo: no key named %s\n", v ? v->c_str() : "");
                return std::nullopt;
            }
            options.presses.push_back(keyval);
        } else {
            return std::nullopt;
        }
    }
    if (options.platform && !options.parseKeys)
        return std::nullopt;
    return options;
}

int parseKeys(const Options& options)
{
    auto platform = cv::ui::kTargetPlatformNames.parseOr(options.platform.value_or("linux"), cv::ui::TargetPlatform::linux);
    try {
        std::printf("%s\n", cv::ui::parseKeyCombination(*options.parseKeys, platform).canonicalText().c_str());
        return 0;
    } catch (const cv::ArgumentError& error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
}

void sendKey(GtkWidget* window, GdkEventType type, guint keyval)
{
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) && count > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    event->key.string = g_strdup("");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr)
        gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Runs the loop until no frame came for 100 ms and nothing is pending, at most 2 s.
void runUntilStill(cv::ui::BuildOwner& owner)
{
    gint64 start = g_get_monotonic_time(), still = start;
    auto frames = owner.frameCount();
    while (g_get_monotonic_time() - start < 2 * G_USEC_PER_SEC) {
        if (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
            continue;
        }
        if (owner.frameCount() != frames) {
            frames = owner.frameCount();
            still = g_get_monotonic_time();
        } else if (g_get_monotonic_time() - still > 100000) {
            return;
        }
        g_usleep(2000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    if (!options) {
        usage(stderr);
        return 2;
    }
    if (options->parseKeys)
        return parseKeys(*options);
    cv::ui::registerLinkDemoViews();
    cv::ui::ViewRef view;
    if (options->image) {
        view = cv::ui::makeView<cv::ui::CVImageView>(*options->image, options->fit);
        options->view = "image " + options->image->text();
    } else if (options->studio) {
        auto text = readDocument(*options->studio);
        if (!text) {
            std::fprintf(stderr, "cv-ui-demo: cannot read %s (missing, unreadable or over 16 MiB)\n", options->studio->c_str());
            return 1;
        }
        try {
            view = cv::ui::studioDocumentDemoView(*text);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "cv-ui-demo: %s: %s\n", options->studio->c_str(), cv::errorText(error).c_str());
            return 1;
        }
        options->view = "studio " + *options->studio;
    } else if (options->view == "shortcut-help") {
        view = cv::ui::shortcutHelpDemoView();
    } else {
        view = cv::ui::demoView(options->view);
        if (!view)
            view = cv::ui::pageStateDemoView(options->view);
    }
    if (!view) {
        std::fprintf(stderr, "cv-ui-demo: no view named %s\n", options->view.c_str());
        usage(stderr);
        return 2;
    }
    g_set_prgname("cv-ui-demo");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cv-ui-demo: cannot open a display (try xvfb-run -a cv-ui-demo ...)\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ("cv-ui-demo: " + options->view).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options->width, options->height);

    cv::ui::BuildOwner owner(std::make_shared<cv::ui::GdkFrameClockSource>(window));
    auto root = std::make_unique<cv::ui::RootHost>(GTK_WINDOW(window), owner);
    if (options->dark)
        root->setTheme(std::make_shared<const cv::ui::ThemeData>(cv::ui::frameworkTheme(cv::ui::Brightness::dark)));
    root->setView(view);
    gtk_widget_show_all(window);
    if (!options->presses.empty()) {
        runUntilStill(owner);
        for (guint keyval : options->presses) {
            sendKey(window, GDK_KEY_PRESS, keyval);
            sendKey(window, GDK_KEY_RELEASE, keyval);
            runUntilStill(owner);
        }
    }

    int status = 0;
    if (options->png) {
        // Let the first frames build, lay out and paint, then draw the window into the file.
        owner.addAfterFrame([] { });
        for (int i = 0; i < 200 && (owner.frameCount() < 2 || gtk_events_pending()); ++i)
            gtk_main_iteration_do(FALSE);
        // Pictures still loading are waited for, at most 10 s.
        gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (cv::ui::ImageCache::instance().pendingLoads() > 0 && g_get_monotonic_time() < limit)
            gtk_main_iteration_do(FALSE);
        gint64 settle = g_get_monotonic_time() + G_USEC_PER_SEC / 5;
        while (g_get_monotonic_time() < settle)
            if (!gtk_main_iteration_do(FALSE))
                g_usleep(2000);
        if (!cv::ui::writeWindowPng(window, *options->png)) {
            std::fprintf(stderr, "cv-ui-demo: cannot write %s\n", options->png->c_str());
            status = 1;
        }
    }
    if (!options->png || options->stay) {
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_main();
    }
    root.reset();
    if (options->png && !options->stay)
        gtk_widget_destroy(window);
    return status;
}
