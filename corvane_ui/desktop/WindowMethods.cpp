/*
 * Registers the bindings that act on the main window's title, size and state, and supplies the
 * full-screen step the kiosk lock awaits. Handlers keep no window pointer: each looks the main
 * window up when it is called and answers false when there is none. Arguments are checked before
 * that lookup, so a bad size is an error even while no window exists.
 */
#include "corvane_ui/desktop/WindowMethods.h"

#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"

#include <gtk/gtk.h>

#include <limits>

namespace cv {

namespace {

// One GTK call on the main window; false without one.
template<typename Action>
NativeBindingSyncHandler onMainWindow(Action action)
{
    // The action is captured by value because the returned handler outlives this call.
    return [action](Value) -> Value {
        GtkWindow* window = findToplevelWindow();
        if (!window)
            return false;
        action(window);
        return true;
    };
}

Value setTitle(Value argument)
{
    // Checked before the lookup, like every argument.
    std::string title = sanitizeUtf8(textOr(argMap(argument), "title"));
    GtkWindow* window = findToplevelWindow();
    if (!window)
        return false;
    gtk_window_set_title(window, title.c_str());
    return true;
}

Value setSize(Value argument)
{
    Value map = argMap(argument);
    auto width = integerOnly(map, "width");
    auto height = integerOnly(map, "height");
    // Larger than GTK's int can hold is no size either.
    constexpr std::int64_t kMaxSide = std::numeric_limits<gint>::max();
    // The upper bound has to be tested on the 64-bit value: a width of 3000000000 is above
    // 2147483647 and is rejected here, where the cast to gint below would change it.
    if (!width || !height || *width <= 0 || *height <= 0 || *width > kMaxSide || *height > kMaxSide) {
        // An absent key is shown as null, so a call without a height reports "height=null".
        auto shown = [&](const char* key) { return map.contains(key) ? valueTextForm(map[key]) : std::string("null"); };
        throw argumentError("window.setSize",
            "window.setSize needs positive integer width and height, got width=" + shown("width") + " height=" + shown("height") + ".");
    }
    GtkWindow* window = findToplevelWindow();
    if (!window)
        return false;
    gtk_window_resize(window, static_cast<gint>(*width), static_cast<gint>(*height));
    return true;
}

} // namespace

Task<bool> kioskFullscreenHandler()
{
    GtkWindow* window = findToplevelWindow();
    if (!window)
        co_return false;
    gtk_window_fullscreen(window);
    co_return true;
}

// Row 6 of the table.
void registerWindowMethodBindings(DesktopContext& context)
{
    context.registerMethodSync("window.setTitle", setTitle);
    context.registerMethodSync("window.setSize", setSize);
    context.registerMethodSync("window.maximize", onMainWindow(gtk_window_maximize));
    context.registerMethodSync("window.minimize", onMainWindow(gtk_window_iconify));
    context.registerMethodSync("window.restore", onMainWindow(gtk_window_unmaximize));
    context.registerMethodSync("display.enterFullscreen", onMainWindow(gtk_window_fullscreen));
    context.registerMethodSync("display.exitFullscreen", onMainWindow(gtk_window_unfullscreen));
}

} // namespace cv
