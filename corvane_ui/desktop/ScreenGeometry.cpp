#include "corvane_ui/desktop/ScreenGeometry.h"

#include "corvane_ui/desktop/DesktopContext.h"

#include <X11/Xlib.h>

#include <memory>

namespace cv {

Value screenGeometry(DesktopContext& context)
{
    // Never Xlib on a desktop that is not X11 (Wayland without XWayland).
    if (!context.capabilities().x11)
        return nullptr;
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return nullptr;
    int screen = XDefaultScreen(display.get());
    Value out = Value::object();
    out["width"] = XDisplayWidth(display.get(), screen);
    out["height"] = XDisplayHeight(display.get(), screen);
    out["screen"] = screen;
    return out;
}

} // namespace cv
