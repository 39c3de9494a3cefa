/*
 * Holds the process-wide state that the desktop methods share: the cached probe, the hooks, the
 * record of registered names and the initial deep link. Registration passes through
 * registerMethod, which notes the name and hands the handler to the injected registrar or the
 * native registry; synchronous handlers are first wrapped into a task.
 */
#include "corvane_ui/desktop/DesktopContext.h"

#include "corvane_ui/desktop/Associations.h"
#include "corvane_ui/desktop/LoginItem.h"

#include "corvane_core/support/Environment.h"
#include "corvane_ui/desktop/Permissions.h"
#include "corvane_ui/kit/gtk/MainWindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

namespace cv {

DesktopCapabilities probeDesktopCapabilities()
{
    DesktopCapabilities out;
    GdkDisplay* display = gdk_display_get_default();
    out.gtkReady = display != nullptr;
    out.x11 = display && GDK_IS_X11_DISPLAY(display);
    auto bus = envValue("DBUS_SESSION_BUS_ADDRESS");
    // A value of blanks alone, such as " \t", counts as no bus.
    out.sessionBus = bus && bus->find_first_not_of(" \t\r\n") != std::string::npos;
    return out;
}

DesktopHooks withDesktopDefaults(DesktopHooks hooks)
{
    if (!hooks.registerDeviceBindings)
        hooks.registerDeviceBindings = [](const DesktopRegistrar& registrar) {
            // The flag belongs to the process and not to a context: after resetForTesting a second
            // run of the table does not register these methods again.
            static bool registered = false;
            if (registered)
                return;
            registered = true;
            registerAssociationBindings(registrar);
            registerLaunchAtLoginBindings(registrar);
        };
    if (!hooks.registerMediaBindings)
        hooks.registerMediaBindings = [] { return false; };
    if (!hooks.permissionGranted)
        hooks.permissionGranted = isKnownPermission;
    if (!hooks.shutdown)
        hooks.shutdown = [] {
            // Quitting without a running main loop is a GTK critical, hence the level check.
            if (gtk_main_level() > 0)
                gtk_main_quit();
        };
    return hooks;
}

const DesktopCapabilities& DesktopContext::capabilities()
{
    if (!m_capabilities)
        m_capabilities = probeDesktopCapabilities();
    return *m_capabilities;
}

_XDisplay* DesktopContext::xDisplay() const
{
    // Asks GDK at every call, so injected capabilities do not change this answer.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

void DesktopContext::registerMethod(const std::string& name, NativeBindingHandler handler)
{
    // Recorded before the handler is passed on, so the name stays listed even if the registrar
    // throws.
    m_registered.push_back(name);
    if (registrar)
        registrar(name, std::move(handler));
    else
        registerNativeBinding(name, std::move(handler));
}

namespace {
// A coroutine with by-value parameters: its frame owns the handler and the argument for as long as
// the task lives.
Task<Value> answerNow(NativeBindingSyncHandler handler, Value argument) { co_return handler(std::move(argument)); }
} // namespace

void DesktopContext::registerMethodSync(const std::string& name, NativeBindingSyncHandler handler)
{
    // The lambda is no coroutine itself; a coroutine lambda would reach its captures through the
    // closure, which may be gone before the task ends.
    registerMethod(name, [handler = std::move(handler)](Value argument) { return answerNow(handler, std::move(argument)); });
}

namespace {

std::unique_ptr<DesktopContext>& contextSlot()
{
    // The slot is never deleted, so code running during static destruction still finds a context.
    static auto* slot = new std::unique_ptr<DesktopContext>(std::make_unique<DesktopContext>());
    return *slot;
}

} // namespace

DesktopContext& desktopContext() { return *contextSlot(); }

void DesktopContext::resetForTesting()
{
    // Destroys the former context; references obtained from desktopContext() before this call
    // dangle.
    contextSlot() = std::make_unique<DesktopContext>();
    initialDeepLink().reset();
}

GtkWindow* findToplevelWindow()
{
    if (GtkWindow* registered = ui::mainWindow())
        return registered;
    GList* list = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = list; item && !found; item = item->next) {
        auto* window = static_cast<GtkWindow*>(item->data);
        // Windows transient for another, such as dialogs over a parent, are passed over.
        if (window && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !gtk_window_get_transient_for(window))
            found = window;
    }
    // The list cells belong to the caller, the windows in it do not.
    g_list_free(list);
    return found;
}

std::optional<std::string>& initialDeepLink()
{
    static std::optional<std::string> link;
    return link;
}

} // namespace cv
