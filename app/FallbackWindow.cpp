#include "app/FallbackWindow.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootHost.h"

namespace kestrine {

std::shared_ptr<GtkRootView> makeFallbackView()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    auto view = std::make_shared<GtkRootView>(window);
    auto& root = view->rootHost();
    root.setTheme(std::make_shared<const cv::ui::ThemeData>(cv::ui::frameworkTheme(root.displaySettings().platformBrightness)));
    root.setView(cv::ui::makeView<cv::ui::CVBox>(cv::ui::makeView<cv::ui::LabelView>(kFallbackText)));
    return view;
}

} // namespace kestrine
