#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/TrayHost.h"

#include "corvane_core/support/Firewall.h"
#include "corvane_ui/desktop/DesktopContext.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/kit/gtk/MainWindow.h"

namespace cv {

namespace {

constexpr const char* kHookedKey = "cv-desktop-close-hooked";

void onHookedWindowDestroy(GtkWidget* widget, gpointer)
{
    guardCallback([&] {
        // GTK takes a destroyed window out of its list only after the handlers ran, so the lookup still
        // sees it here. A window that is no longer the main window (a fallback took its place) ends nothing.
        if (findToplevelWindow() == GTK_WINDOW(widget))
            runDesktopShutdown();
    });
}

} // namespace

void hookWindowDelete(GtkWindow* window)
{
    if (!window || g_object_get_data(G_OBJECT(window), kHookedKey))
        return;
    g_signal_connect(window, "delete-event", G_CALLBACK(onMainWindowDelete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(onHookedWindowDestroy), nullptr);
    g_object_set_data(G_OBJECT(window), kHookedKey, GINT_TO_POINTER(1));
}

bool hookMainWindowDelete()
{
    GtkWindow* window = findToplevelWindow();
    if (!window)
        return false;
    hookWindowDelete(window);
    return true;
}

gboolean onMainWindowDelete(GtkWidget* window, GdkEvent*, gpointer)
{
    return guardCallbackOr<gboolean>(FALSE, [&]() -> gboolean {
        // Hidden into a tray that no desktop shows, the window could not be brought back: closing it
        // ends the application as under lastWindow.
        if (CVWindowing::exitPolicy != CVWindowExitPolicy::explicit_ || !trayHostPresent())
            return FALSE;
        gtk_widget_hide(window);
        return TRUE;
    });
}

void runDesktopShutdown()
{
    auto& context = desktopContext();
    if (context.shutdownRan)
        return;
    context.shutdownRan = true;
    runDesktopShutdownSteps();
    auto shutdown = context.hooks.shutdown;
    if (shutdown)
        shutdown();
}

void runDesktopShutdownSteps()
{
    auto& context = desktopContext();
    if (context.shutdownStepsRan)
        return;
    context.shutdownStepsRan = true;
    auto steps = context.shutdownSteps;
    for (auto& step : steps)
        guardCallback(step);
}

void registerWindowVisibilityBindings(DesktopContext& context)
{
    context.registerMethodSync("window.hide", [](Value) -> Value {
        GtkWindow* window = findToplevelWindow();
        if (!window)
            return false;
        hookMainWindowDelete();
        gtk_widget_hide(GTK_WIDGET(window));
        return true;
    });
    context.registerMethodSync("window.show", [](Value) -> Value {
        GtkWindow* window = findToplevelWindow();
        if (!window)
            return false;
        hookMainWindowDelete();
        gtk_widget_show(GTK_WIDGET(window));
        window = findToplevelWindow();
        if (!window)
            return false;
        hookMainWindowDelete();
        gtk_window_present(window);
        return true;
    });
    hookMainWindowDelete();
}

void installDesktopHooks(DesktopHooks hooks)
{
    auto& context = desktopContext();
    context.hooks = withDesktopDefaults(std::move(hooks));
    watchTrayHost();
    context.mainWindowHooking = ui::listenMainWindow([](GtkWindow* window) { hookWindowDelete(window); });
    hookWindowDelete(ui::mainWindow());
}

} // namespace cv
