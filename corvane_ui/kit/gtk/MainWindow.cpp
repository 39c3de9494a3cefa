#include "corvane_ui/kit/gtk/MainWindow.h"

#include <gtk/gtk.h>

namespace cv::ui {

namespace {

struct MainWindowState {
    GWeakRef window;
    Broadcast<GtkWindow*> changes;
    MainWindowState() { g_weak_ref_init(&window, nullptr); }
};

MainWindowState& state()
{
    // Never destroyed: windows may still go while the process exits.
    static MainWindowState* s = new MainWindowState();
    return *s;
}

} // namespace

void setMainWindow(GtkWindow* window)
{
    g_weak_ref_set(&state().window, window);
    state().changes.emit(window);
}

GtkWindow* mainWindow()
{
    gpointer object = g_weak_ref_get(&state().window);
    if (!object)
        return nullptr;
    // The toplevel list keeps the window alive while it is not destroyed; hand out a borrowed pointer.
    g_object_unref(object);
    return GTK_WINDOW(object);
}

Subscription listenMainWindow(std::function<void(GtkWindow*)> listener) { return state().changes.listen(std::move(listener)); }

} // namespace cv::ui
