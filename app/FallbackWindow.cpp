#include "app/FallbackWindow.h"

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkFrameClock.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/kit/gtk/RootHost.h"

namespace kestrine {

namespace {

// The fallback window's views: frames on its GdkFrameClock, one CVBox with the text, on the
// framework theme of the desktop's brightness; the text is one CVText.
struct FallbackViews {
    explicit FallbackViews(GtkWidget* window)
        : owner(std::make_shared<cv::ui::GdkFrameClockSource>(window))
        , host(GTK_WINDOW(window), owner)
    {
        host.setTheme(std::make_shared<const cv::ui::ThemeData>(cv::ui::frameworkTheme(host.displaySettings().platformBrightness)));
        host.setView(cv::ui::makeView<cv::ui::CVBox>(cv::ui::makeView<cv::ui::CVText>(kFallbackText)));
    }
    cv::ui::BuildOwner owner;
    cv::ui::RootHost host;
};

} // namespace

std::shared_ptr<GtkRootView> makeFallbackView()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    return std::make_shared<GtkRootView>(window, std::make_shared<FallbackViews>(window));
}

} // namespace kestrine
