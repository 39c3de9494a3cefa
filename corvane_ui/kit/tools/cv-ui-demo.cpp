// cv-ui-demo: shows a demo view of the kit in a window, or writes a picture of it.
//
//   cv-ui-demo --view primitives [--size 480x640] [--png OUT.png] [--stay]
//   cv-ui-demo --studio PAGE.json [--size 1200x800] [--png OUT.png] [--stay]
//
//   cv-ui-demo --parse-keys mod+shift+k [--platform macOS]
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

namespace {

struct Options {
    std::string view = "primitives";
    int width = 480;
    int height = 640;
    std::optional<std::string> png;
    std::optional<std::string> studio;
    std::optional<std::string> parseKeys;
    std::optional<std::string> platform;
    bool stay = false;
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
    std::fprintf(out,
        "usage: cv-ui-demo --view NAME [--size WxH] [--png OUT.png] [--stay]\n"
        "       cv-ui-demo --studio PAGE.json [--size WxH] [--png OUT.png] [--stay]\n"
        "       cv-ui-demo --parse-keys TEXT [--platform android|fuchsia|iOS|linux|macOS|windows]\nviews: %s\n",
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
        } else if (arg == "--stay") {
            options.stay = true;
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
    cv::ui::ViewRef view;
    if (options->studio) {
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
    root->setView(view);
    gtk_widget_show_all(window);

    int status = 0;
    if (options->png) {
        // Let the first frames build, lay out and paint, then draw the window into the file.
        owner.addAfterFrame([] { });
        for (int i = 0; i < 200 && (owner.frameCount() < 2 || gtk_events_pending()); ++i)
            gtk_main_iteration_do(FALSE);
        gtk_container_check_resize(GTK_CONTAINER(window));
        int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        gtk_widget_draw(window, cr);
        cairo_destroy(cr);
        if (cairo_surface_write_to_png(surface, options->png->c_str()) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "cv-ui-demo: cannot write %s\n", options->png->c_str());
            status = 1;
        }
        cairo_surface_destroy(surface);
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
