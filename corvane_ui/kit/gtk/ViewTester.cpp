#include "corvane_ui/kit/gtk/ViewTester.h"

#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include "corvane_core/support/Errors.h"

#include <cmath>

namespace cv::ui {

namespace {

void initGtkOnce()
{
    static bool ready = false;
    if (ready)
        return;
    if (!gtk_init_check(nullptr, nullptr))
        throw StateError("GTK cannot start: no display (run the widget tests under xvfb-run)");
    ready = true;
}

GtkWidget* findByName(GtkWidget* widget, const std::string& name)
{
    if (!widget)
        return nullptr;
    if (name == gtk_widget_get_name(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next)
        found = findByName(GTK_WIDGET(l->data), name);
    g_list_free(children);
    return found;
}

GdkDevice* pointerDevice()
{
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

GdkDevice* keyboardDevice()
{
    return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
}

} // namespace

ViewTester::ViewTester(Size size)
{
    initGtkOnce();
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(m_window);
    gtk_window_set_default_size(m_window, int(std::lround(size.width)), int(std::lround(size.height)));
    m_root = std::make_unique<RootHost>(m_window, m_owner);
}

ViewTester::~ViewTester()
{
    m_root.reset();
    gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
    iterate();
}

void ViewTester::mount(ViewRef view)
{
    m_root->setView(std::move(view));
    gtk_widget_show_all(GTK_WIDGET(m_window));
    // Make the window the active one, as the window manager would.
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_window))));
    focus->focus_change.in = TRUE;
    focus->focus_change.send_event = TRUE;
    gdk_event_set_device(focus, keyboardDevice());
    gtk_main_do_event(focus);
    gdk_event_free(focus);
    settle();
}

void ViewTester::iterate()
{
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void ViewTester::pump()
{
    bool frame = m_frames->takeRequest();
    if (frame)
        m_owner.beginFrame(m_clock->now());
    iterate();
    gtk_container_check_resize(GTK_CONTAINER(m_window));
    iterate();
    if (frame)
        m_owner.endFrame();
    m_clock->runUntilIdle();
    iterate();
}

void ViewTester::settle()
{
    pump();
    for (int i = 0; i < 100 && m_frames->requested(); ++i)
        pump();
}

void ViewTester::advance(Duration delta)
{
    m_clock->advance(delta);
    settle();
}

void ViewTester::resize(Size size)
{
    int width = int(std::lround(size.width)), height = int(std::lround(size.height));
    gtk_window_resize(m_window, width, height);
    // The new size arrives with the server's configure notification.
    for (int i = 0; i < 200; ++i) {
        iterate();
        gtk_container_check_resize(GTK_CONTAINER(m_window));
        GtkWidget* widget = GTK_WIDGET(m_window);
        if (gtk_widget_get_allocated_width(widget) == width && gtk_widget_get_allocated_height(widget) == height)
            break;
        gdk_display_sync(gtk_widget_get_display(widget));
        g_main_context_iteration(nullptr, FALSE);
    }
    settle();
}

GtkWidget* ViewTester::find(const std::string& key) const
{
    return findByName(GTK_WIDGET(m_window), key);
}

GtkWidget* ViewTester::require(const std::string& key) const
{
    GtkWidget* widget = find(key);
    if (!widget)
        throw StateError("No widget with the key " + key);
    return widget;
}

GtkWidget* ViewTester::focused() const
{
    return gtk_window_get_focus(m_window);
}

GdkRectangle ViewTester::allocation(const std::string& key) const
{
    GtkAllocation allocation;
    gtk_widget_get_allocation(require(key), &allocation);
    return allocation;
}

AtkObject* ViewTester::atk(const std::string& key) const
{
    return gtk_widget_get_accessible(require(key));
}

GdkWindow* ViewTester::pointerWindowOf(GtkWidget* widget, int* x, int* y) const
{
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    GdkWindow* window = nullptr;
    if (CV_IS_PROXY_WIDGET(widget) && cvProxyWidgetInputWindow(widget)) {
        window = cvProxyWidgetInputWindow(widget);
        *x = allocation.width / 2;
        *y = allocation.height / 2;
    } else {
        window = gtk_widget_get_window(widget);
        *x = (gtk_widget_get_has_window(widget) ? 0 : allocation.x) + allocation.width / 2;
        *y = (gtk_widget_get_has_window(widget) ? 0 : allocation.y) + allocation.height / 2;
    }
    return window;
}

void ViewTester::sendButton(GtkWidget* widget, GdkEventType type, guint button)
{
    int x = 0, y = 0;
    GdkWindow* window = pointerWindowOf(widget, &x, &y);
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = ++m_eventTime;
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    gdk_event_set_device(event, pointerDevice());
    gtk_main_do_event(event);
    gdk_event_free(event);
    iterate();
}

void ViewTester::sendCrossing(GtkWidget* widget, GdkEventType type)
{
    int x = 0, y = 0;
    GdkWindow* window = pointerWindowOf(widget, &x, &y);
    // An enter lands in the middle of the widget, a leave just outside its top-left corner.
    if (type == GDK_LEAVE_NOTIFY) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        x -= allocation.width / 2 + 1;
        y -= allocation.height / 2 + 1;
    }
    int rootX = 0, rootY = 0;
    gdk_window_get_root_coords(window, x, y, &rootX, &rootY);
    GdkEvent* event = gdk_event_new(type);
    event->crossing.window = GDK_WINDOW(g_object_ref(window));
    event->crossing.send_event = TRUE;
    event->crossing.time = ++m_eventTime;
    event->crossing.x = x;
    event->crossing.y = y;
    event->crossing.x_root = rootX;
    event->crossing.y_root = rootY;
    event->crossing.mode = GDK_CROSSING_NORMAL;
    event->crossing.detail = GDK_NOTIFY_ANCESTOR;
    gdk_event_set_device(event, pointerDevice());
    gtk_main_do_event(event);
    gdk_event_free(event);
    iterate();
}

void ViewTester::press(const std::string& key, guint button)
{
    sendButton(require(key), GDK_BUTTON_PRESS, button);
}

void ViewTester::release(const std::string& key, guint button)
{
    sendButton(require(key), GDK_BUTTON_RELEASE, button);
}

void ViewTester::tap(const std::string& key)
{
    press(key);
    release(key);
}

void ViewTester::secondaryTap(const std::string& key)
{
    press(key, GDK_BUTTON_SECONDARY);
    release(key, GDK_BUTTON_SECONDARY);
}

void ViewTester::hover(const std::string& key)
{
    sendCrossing(require(key), GDK_ENTER_NOTIFY);
}

void ViewTester::unhover(const std::string& key)
{
    sendCrossing(require(key), GDK_LEAVE_NOTIFY);
}

void ViewTester::scroll(const std::string& key, double dy)
{
    GtkWidget* widget = require(key);
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    int x = 0, y = 0;
    GdkWindow* window = pointerWindowOf(widget, &x, &y);
    // A scrolled window hears the wheel through its viewport's window.
    if (GTK_IS_SCROLLED_WINDOW(widget))
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && GTK_IS_VIEWPORT(child)) {
            window = gtk_viewport_get_bin_window(GTK_VIEWPORT(child));
            x = 1;
            y = 1;
        }
    event->scroll.window = GDK_WINDOW(g_object_ref(window));
    event->scroll.send_event = TRUE;
    event->scroll.time = ++m_eventTime;
    event->scroll.x = x;
    event->scroll.y = y;
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_y = dy;
    gdk_event_set_device(event, pointerDevice());
    gtk_main_do_event(event);
    gdk_event_free(event);
    iterate();
}

void ViewTester::sendKeyEvent(GdkEventType type, guint keyval, GdkModifierType state)
{
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_window))));
    event->key.send_event = TRUE;
    event->key.time = ++m_eventTime;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) && count > 0) {
        event->key.hardware_keycode = guint16(keys[0].keycode);
        event->key.group = guint8(keys[0].group);
    }
    g_free(keys);
    gunichar ch = gdk_keyval_to_unicode(keyval);
    gchar utf8[8] = {};
    if (ch)
        g_unichar_to_utf8(ch, utf8);
    event->key.string = g_strdup(utf8);
    event->key.length = gint(strlen(utf8));
    gdk_event_set_device(event, keyboardDevice());
    gtk_main_do_event(event);
    gdk_event_free(event);
    iterate();
}

void ViewTester::sendKey(guint keyval, GdkModifierType state, bool hold)
{
    sendKeyEvent(GDK_KEY_PRESS, keyval, state);
    if (!hold)
        sendKeyEvent(GDK_KEY_RELEASE, keyval, state);
}

void ViewTester::releaseKey(guint keyval, GdkModifierType state)
{
    sendKeyEvent(GDK_KEY_RELEASE, keyval, state);
}

void ViewTester::typeText(const std::string& text)
{
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        sendKey(gdk_unicode_to_keyval(g_utf8_get_char(p)));
}

SemanticsNode ViewTester::semanticsSnapshot() const
{
    ViewContext* content = m_root->contentContext();
    if (!content)
        return SemanticsNode { .role = "root" };
    return cv::ui::semanticsSnapshot(*content);
}

cairo_surface_t* ViewTester::screenshot() const
{
    GtkWidget* widget = GTK_WIDGET(m_window);
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

void collectWidgetsOfType(GtkWidget* widget, GType type, std::vector<GtkWidget*>& out)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        out.push_back(widget);
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next)
        collectWidgetsOfType(GTK_WIDGET(l->data), type, out);
    g_list_free(children);
}

} // namespace cv::ui
