/*
 * Shows a view tree in a GTK window, with a content layer and any number of overlay layers above
 * it. Each layer is a ViewRoot drawing into its own box, and its view is wrapped in scopes
 * carrying the current settings, theme and text style. GTK signals lead to a fresh DisplaySettings
 * value; when it differs from the stored one, all layers get their views again with new scopes.
 * Keys and pointer presses are handed to handlers that subscribers register. Tear-down runs once,
 * from the window's destroy signal or the destructor, whichever comes first.
 */
#include "corvane_ui/kit/gtk/RootHost.h"

#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"
#include "corvane_ui/kit/gtk/Stylesheet.h"
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_ui/kit/core/GlobalKeyHandlers.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/VideoFrameView.h"

#include <cstring>

namespace cv::ui {

// Takes a reference on the window that only the destructor gives back, so m_window stays a valid
// pointer even after the window has been destroyed.
RootHost::RootHost(GtkWindow* window, BuildOwner& owner)
    : m_window(GTK_WINDOW(g_object_ref(window)))
    , m_owner(owner)
    , m_host(owner)
    , m_overlay(gtk_overlay_new())
    , m_theme(std::make_shared<const ThemeData>(frameworkTheme(Brightness::light)))
{
    // A decoder that is already set is kept, whether the app or an earlier host installed it.
    if (!defaultVideoFrameDecoder())
        setDefaultVideoFrameDecoder(std::make_shared<CairoFrameDecoder>());
    gtk_widget_set_name(m_overlay, "cv-root");
    placeOverlayChildrenByWidth(GTK_OVERLAY(m_overlay));
    // The host's own reference, beside the floating one that the container sinks when the overlay
    // is added. Without it, removing the overlay from its parent in tearDown would free it before
    // the last unref there.
    g_object_ref(m_overlay);
    // The mark that RootHost::of looks for; tearDown clears it so that no lookup returns a host
    // that has let go of its views.
    g_object_set_data(G_OBJECT(m_overlay), "cv-root-host", this);
    // A GtkBin holds a single child, so the old one has to go before the overlay can be added.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window)))
        gtk_container_remove(GTK_CONTAINER(window), old);
    gtk_container_add(GTK_CONTAINER(window), m_overlay);

    m_contentNode = std::make_unique<WidgetNode>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    m_contentNode->setExpandChildren(true);
    gtk_widget_set_name(m_contentNode->widget(), "cv-content");
    gtk_container_add(GTK_CONTAINER(m_overlay), m_contentNode->widget());
    m_content = std::make_unique<ViewRoot>(owner, m_host, *m_contentNode);
    gtk_widget_show_all(m_overlay);

    // Done before the key signals are connected, because onKey asks currentKeyEvent for the event
    // that this tracking produces.
    trackWindowKeys(window);
    // Each connection is recorded for tearDown. The GtkSettings object outlives the window, so a
    // handler left on it would later be called with a dead host.
    auto connect = [this](gpointer object, const char* signal, GCallback callback) {
        m_handlers.emplace_back(G_OBJECT(object), g_signal_connect(object, signal, callback, this));
    };
    connect(m_overlay, "size-allocate", G_CALLBACK(&RootHost::onAllocate));
    connect(window, "key-press-event", G_CALLBACK(&RootHost::onKey));
    connect(window, "key-release-event", G_CALLBACK(&RootHost::onKey));
    connect(window, "notify::scale-factor", G_CALLBACK(&RootHost::onSettingChanged));
    // The monitor the window is on: read when it is realised and whenever it moves.
    connect(window, "configure-event", G_CALLBACK(&RootHost::onConfigure));
    connect(window, "realize", G_CALLBACK(&RootHost::onRealize));
    connect(window, "destroy", G_CALLBACK(&RootHost::onWindowDestroy));
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    connect(settings, "notify::gtk-enable-animations", G_CALLBACK(&RootHost::onSettingChanged));
    connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(&RootHost::onSettingChanged));
    connect(settings, "notify::gtk-theme-name", G_CALLBACK(&RootHost::onSettingChanged));

    m_settings = readPlatformSettings();
    // The stock stylesheet waits for the first view or theme: an app that sets its theme before its
    // first view has it parsed once, not once for the framework's theme and again for its own.
}

// Installs the stylesheet on first need, from whichever of setView, insertOverlay or refresh comes
// first. With setTheme called before any of these, the flag is still false, so setTheme skips its
// own install and the refresh it ends with installs the new theme once.
void RootHost::ensureStylesheet()
{
    if (m_stylesheetInstalled)
        return;
    m_stylesheetInstalled = true;
    installStockStylesheet(gtk_widget_get_screen(GTK_WIDGET(m_window)), *m_theme);
}

RootHost::~RootHost()
{
    tearDown();
    g_object_unref(m_window);
}

// The order matters: input and signals are cut first, so no callback finds half-released state,
// then the views go, and the overlay widget last.
void RootHost::tearDown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    if (m_pressCapture)
        g_object_unref(m_pressCapture);
    m_pressCapture = nullptr;
    if (m_scrollCapture)
        g_object_unref(m_scrollCapture);
    m_scrollCapture = nullptr;
    // A window in destruction may already have dropped its handlers, and disconnecting one twice
    // makes GLib warn.
    for (auto& [object, handler] : m_handlers)
        if (g_signal_handler_is_connected(object, handler))
            g_signal_handler_disconnect(object, handler);
    m_handlers.clear();
    m_overlays.clear();
    // The ViewRoot was built on a reference to the content node, so it has to go before the node
    // does.
    m_content.reset();
    m_contentNode.reset();
    g_object_set_data(G_OBJECT(m_overlay), "cv-root-host", nullptr);
    // The root leaves the window, also from a container that wraps it there (the menu bar's box).
    GtkWidget* parent = gtk_widget_get_parent(m_overlay);
    // Skipped when the overlay has been moved to another toplevel, or when the window is being
    // destroyed and GTK takes its children apart itself.
    if (parent && gtk_widget_get_toplevel(m_overlay) == GTK_WIDGET(m_window) && !gtk_widget_in_destruction(GTK_WIDGET(m_window)))
        gtk_container_remove(GTK_CONTAINER(parent), m_overlay);
    g_object_unref(m_overlay);
}

// Only releases what the host holds; the host object lives on, and the destructor's later tearDown
// returns at once.
void RootHost::onWindowDestroy(GtkWidget*, gpointer self)
{
    guardToolkitCallback("closing the window", [&] { static_cast<RootHost*>(self)->tearDown(); });
}

// Searches the widget and its ancestors first, then falls back to the toplevel's child. The
// fallback finds the host for the window itself, which lies above the marked overlay. Gives null
// for a null widget or a toplevel without a host.
RootHost* RootHost::of(GtkWidget* widget)
{
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (auto* host = static_cast<RootHost*>(g_object_get_data(G_OBJECT(w), "cv-root-host")))
            return host;
    GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GtkWidget* child = toplevel && GTK_IS_BIN(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
    if (!child)
        return nullptr;
    if (auto* host = static_cast<RootHost*>(g_object_get_data(G_OBJECT(child), "cv-root-host")))
        return host;
    // The root may sit one level down, in a box that wraps the window's content (the menu bar's).
    RootHost* found = nullptr;
    if (GTK_IS_CONTAINER(child)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* item = children; item && !found; item = item->next)
            found = static_cast<RootHost*>(g_object_get_data(G_OBJECT(item->data), "cv-root-host"));
        // The list belongs to the caller, but the widgets in it do not, so only the list is freed.
        g_list_free(children);
    }
    return found;
}

// A null view stays null instead of becoming scopes around nothing. The scopes hold the values
// current at this call, which is why a change of theme or settings has to go through refresh.
ViewRef RootHost::wrap(const ViewRef& view) const
{
    if (!view)
        return nullptr;
    return makeView<DisplaySettingsScope>(m_settings, makeView<ThemeScope>(m_theme, makeView<DefaultTextStyleScope>(m_theme->textTheme.bodyMedium, view)));
}

void RootHost::refresh()
{
    ensureStylesheet();
    m_content->setView(wrap(m_contentView));
    for (auto& [id, overlay] : m_overlays)
        overlay.root->setView(wrap(overlay.view));
}

void RootHost::setView(ViewRef content)
{
    m_contentView = std::move(content);
    ensureStylesheet();
    m_content->setView(wrap(m_contentView));
}

// The same pointer, or null, changes nothing. A different object with equal values is stored and
// passed to the views, but the stylesheet is not parsed again for it.
void RootHost::setTheme(std::shared_ptr<const ThemeData> theme)
{
    if (!theme || theme == m_theme)
        return;
    bool restyle = !m_theme || *theme != *m_theme;
    m_theme = std::move(theme);
    if (restyle && m_stylesheetInstalled)
        installStockStylesheet(gtk_widget_get_screen(GTK_WIDGET(m_window)), *m_theme);
    refresh();
}

void RootHost::setDisableAnimations(bool disable)
{
    // Stored first, since readPlatformSettings copies this flag into the settings it returns.
    m_disableAnimations = disable;
    updateSettings(readPlatformSettings());
}

DisplaySettings RootHost::readPlatformSettings() const
{
    // Starts from the stored settings, so anything not read below carries over, such as the size
    // from the last allocation.
    DisplaySettings settings = m_settings;
    GtkSettings* gtkSettings = gtk_widget_get_settings(GTK_WIDGET(m_window));
    gboolean animations = TRUE, preferDark = FALSE;
    gchar* themeName = nullptr;
    g_object_get(gtkSettings, "gtk-enable-animations", &animations, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
        &themeName, nullptr);
    // Either sign is enough for dark: with the prefer-dark setting off, a theme named
    // "Adwaita-dark" still gives Brightness::dark.
    bool darkTheme = themeName && g_str_has_suffix(themeName, "-dark");
    g_free(themeName);
    // The app's own switch and the platform's stay apart. GTK's setting says whether animations
    // are enabled, hence the negation.
    settings.disableAnimations = m_disableAnimations;
    settings.platformDisableAnimations = !animations;
    settings.platformBrightness = preferDark || darkTheme ? Brightness::dark : Brightness::light;
    settings.scaleFactor = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    // Views built before the window is shown lay out for the size it will open at, not for 0 × 0
    // and again once it is shown.
    if (!m_allocated) {
        int width = 0, height = 0;
        gtk_window_get_size(m_window, &width, &height);
        settings.size = { double(width), double(height) };
    }
    // Before the window is realized, the monitor it most likely opens on, so that views built then
    // are not built again once it is.
    GdkMonitor* monitor = nullptr;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(m_window)))
        monitor = gdk_display_get_monitor_at_window(display, gdkWindow);
    else if (!(monitor = gdk_display_get_primary_monitor(display)) && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    // With no monitor found, screenSize keeps its earlier value.
    if (monitor) {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        settings.screenSize = { double(geometry.width), double(geometry.height) };
    }
    // GTK reports no display features.
    settings.displayFeatures.clear();
    return settings;
}

// Every settings change comes through here. The comparison keeps frequent signals cheap: dragging
// the window within one monitor sends many configure events, but they yield equal settings and
// rebuild nothing.
void RootHost::updateSettings(DisplaySettings next)
{
    if (next == m_settings)
        return;
    m_settings = std::move(next);
    refresh();
}

void RootHost::onAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    auto* self = static_cast<RootHost*>(data);
    guardToolkitCallback("reading the window size", [&] {
        // From now on readPlatformSettings leaves the size alone. After an allocation of 1280 ×
        // 720, a theme change keeps that size and does not ask the window again.
        self->m_allocated = true;
        DisplaySettings next = self->m_settings;
        next.size = { double(allocation->width), double(allocation->height) };
        self->updateSettings(std::move(next));
    });
}

void RootHost::onSettingChanged(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<RootHost*>(data);
    guardToolkitCallback("reading the display settings", [&] { self->updateSettings(self->readPlatformSettings()); });
}

gboolean RootHost::onConfigure(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<RootHost*>(data);
    guardToolkitCallback("reading the window's monitor", [&] { self->updateSettings(self->readPlatformSettings()); });
    // FALSE lets the event go on to the window's other handlers.
    return FALSE;
}

void RootHost::onRealize(GtkWidget*, gpointer data)
{
    auto* self = static_cast<RootHost*>(data);
    guardToolkitCallback("reading the window's monitor", [&] { self->updateSettings(self->readPlatformSettings()); });
}

// Offers the key to this host's handlers until one answers true, and to the global ones only if
// none did. Returning TRUE ends the signal there, so the window does not pass the key to the
// focused widget.
gboolean RootHost::onKey(GtkWidget* widget, GdkEventKey* event, gpointer data)
{
    auto* self = static_cast<RootHost*>(data);
    bool handled = false;
    guardToolkitCallback("running the hardware-key handlers", [&] {
        KeyEvent key = currentKeyEvent(widget, event);
        // A handler may delete the host. The token then expires, and it is tested before each
        // further use of self.
        std::weak_ptr<int> alive = self->m_alive;
        // Walks a copy, since handlers may add or remove entries. The count test below skips one
        // that was removed by an earlier handler for the same key.
        auto handlers = self->m_keyHandlers;
        for (auto& [id, handler] : handlers) {
            if (alive.expired() || !self->m_keyHandlers.count(id))
                continue;
            if (handler(key)) {
                handled = true;
                break;
            }
        }
        if (!handled && !alive.expired())
            handled = runGlobalHardwareKeyHandlers(key);
    });
    return handled ? TRUE : FALSE;
}

RootHost::OverlayId RootHost::insertOverlay(ViewRef view, bool passThrough)
{
    OverlayId id = ++m_nextOverlay;
    Overlay overlay;
    overlay.container = std::make_unique<WidgetNode>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    overlay.container->setExpandChildren(true);
    GtkWidget* box = overlay.container->widget();
    gtk_widget_set_name(box, ("cv-overlay-" + std::to_string(id)).c_str());
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), box);
    // With passThrough set, pointer input that the overlay's own children do not take reaches the
    // layers underneath.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_overlay), box, passThrough);
    gtk_widget_show(box);
    overlay.root = std::make_unique<ViewRoot>(m_owner, m_host, *overlay.container);
    overlay.view = std::move(view);
    ensureStylesheet();
    overlay.root->setView(wrap(overlay.view));
    m_overlays.emplace(id, std::move(overlay));
    return id;
}

void RootHost::removeOverlay(OverlayId id)
{
    auto found = m_overlays.find(id);
    if (found == m_overlays.end())
        return;
    // The view root goes before the container it was built on. An unknown id, or one already
    // removed, has returned above.
    found->second.root.reset();
    m_overlays.erase(found);
}

Subscription RootHost::addHardwareKeyHandler(std::function<bool(const KeyEvent&)> handler)
{
    auto id = ++m_nextKeyHandler;
    m_keyHandlers.emplace(id, std::move(handler));
    // A subscription can outlive the host; the weak token keeps its removal from touching freed
    // memory.
    std::weak_ptr<int> alive = m_alive;
    return Subscription([this, alive, id] {
        if (!alive.expired())
            m_keyHandlers.erase(id);
    });
}

void RootHost::notifyPointerDown(bool scroll)
{
    // GTK hands out a copy of the event, which has to be freed here. Without a current event there
    // is no position to report, so no handler runs.
    GdkEvent* event = gtk_get_current_event();
    if (!event)
        return;
    Offset position = toplevelPosition(event);
    gdk_event_free(event);
    // A handler may remove itself (or others) while the list is walked.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, handler] : m_pointerHandlers)
        ids.push_back(id);
    // Each id is looked up again, so a handler removed during the walk is not called, and one
    // added during it waits for the next press.
    for (auto id : ids)
        if (auto it = m_pointerHandlers.find(id); it != m_pointerHandlers.end()) {
            // Copied out so that a handler which drops its own subscription does not destroy the
            // function while it runs.
            auto handler = it->second;
            guardToolkitCallback("handling a pointer press", [&] { handler(position, scroll); });
        }
}

Subscription RootHost::addPointerDownHandler(std::function<void(Offset position, bool scroll)> handler)
{
    // The two controllers are created together with the first handler and stay until tearDown,
    // also when no handler is left.
    if (!m_pressCapture) {
        m_pressCapture = gtk_gesture_multi_press_new(GTK_WIDGET(m_window));
        // Button 0 stands for any button, so secondary and middle presses are reported too.
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(m_pressCapture), 0);
        // In the capture phase the window sees a press before its children, so presses that a
        // button or entry consumes are reported as well.
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(m_pressCapture), GTK_PHASE_CAPTURE);
        // Connected swapped, so the host arrives as the first argument and the signal's own
        // arguments are ignored; the position comes from the current event instead.
        g_signal_connect_swapped(m_pressCapture, "pressed", G_CALLBACK(+[](RootHost* self) { self->notifyPointerDown(false); }), this);
        m_scrollCapture = gtk_event_controller_scroll_new(GTK_WIDGET(m_window), GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
        gtk_event_controller_set_propagation_phase(m_scrollCapture, GTK_PHASE_CAPTURE);
        g_signal_connect_swapped(m_scrollCapture, "scroll", G_CALLBACK(+[](RootHost* self) { self->notifyPointerDown(true); }), this);
    }
    // Shares its counter with the key handlers. Ids then have gaps within each map but stay
    // unique, which is all the lookups need.
    auto id = ++m_nextKeyHandler;
    m_pointerHandlers.emplace(id, std::move(handler));
    std::weak_ptr<int> alive = m_alive;
    return Subscription([this, alive, id] {
        if (!alive.expired())
            m_pointerHandlers.erase(id);
    });
}

} // namespace cv::ui
