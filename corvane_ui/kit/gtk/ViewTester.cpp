/*
 * Runs a view tree in a real GTK window for widget tests, feeds it input and reads back widgets,
 * accessibility data and pictures. Pointer input goes through the X server as fake events, so it
 * needs an X11 display, and each step then waits until the window has handled what it caused. Key
 * events are built here and handed straight to GTK. Frames advance only when pumped: settle pumps
 * until no more are requested, and mounting, resizing and moving the clock end in it. The server's
 * pointer outlives a tester, so buttons are released at both ends of its life.
 */
#include "corvane_ui/kit/gtk/ViewTester.h"

#include "corvane_ui/kit/gtk/GtkHost.h"

#include "corvane_core/support/Errors.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include <cmath>

namespace cv::ui {

namespace {

// The flag is set only after success, so after a failed start the next tester tries again and
// throws too.
void initGtkOnce()
{
    static bool ready = false;
    if (ready)
        return;
    if (!gtk_init_check(nullptr, nullptr))
        throw StateError("GTK cannot start: no display (run the widget tests under xvfb-run)");
    ready = true;
}

// GTK gives a widget without a name its type name, so a key such as "GtkLabel" would match the
// first unnamed label.
GtkWidget* findByName(GtkWidget* widget, const std::string& name)
{
    return firstWidgetBelow(widget, [&](GtkWidget* w) { return name == gtk_widget_get_name(w); });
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
    // GTK keeps its own reference to a toplevel until it is destroyed; this one keeps m_window
    // valid until the destructor drops it.
    g_object_ref_sink(m_window);
    gtk_window_set_default_size(m_window, int(std::lround(size.width)), int(std::lround(size.height)));
    m_root = std::make_unique<RootHost>(m_window, m_owner);
    // Asks for the property notifications that syncInput counts to learn that the input has been
    // handled.
    gtk_widget_add_events(GTK_WIDGET(m_window), GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(m_window, "property-notify-event", G_CALLBACK(&ViewTester::onPropertyNotify), this);
    // A pointer left over the window's place by an earlier test would hover what mounts under it.
    releaseHeldButtons();
    parkPointer();
}

ViewTester::~ViewTester()
{
    // Comes first because it ends in syncInput, which needs the window and the connected handler
    // to see its notification.
    releaseHeldButtons();
    g_signal_handlers_disconnect_by_data(m_window, this);
    // The host was built on the window and refers to m_owner, so it goes before the window does.
    m_root.reset();
    gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
    // Handles what the destruction left in the queue now, not in the middle of the next test.
    iterate();
}

void ViewTester::mount(ViewRef view)
{
    m_root->setView(std::move(view));
    // Showing the toplevel also realizes it, which gives it the GdkWindow that the focus event
    // below needs.
    gtk_widget_show_all(GTK_WIDGET(m_window));
    // Make the window the active one, as the window manager would.
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free drops a reference to the event's window, so the event has to be given one of
    // its own.
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_window))));
    focus->focus_change.in = TRUE;
    focus->focus_change.send_event = TRUE;
    gdk_event_set_device(focus, keyboardDevice());
    gtk_main_do_event(focus);
    gdk_event_free(focus);
    settle();
}

// Never blocks, and stops at the first round that dispatches nothing. The limit of 1000 rounds
// keeps a source that is always ready from holding the test forever.
void ViewTester::iterate()
{
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// One turn of the loop. The request is taken once at the start, so beginFrame and endFrame run as
// a pair or not at all.
void ViewTester::pump()
{
    bool frame = m_frames->takeRequest();
    if (frame)
        m_owner.beginFrame(m_clock->now());
    iterate();
    // Lays the window out now instead of waiting for GTK's own frame clock; the next iterate
    // handles what the layout queued.
    gtk_container_check_resize(GTK_CONTAINER(m_window));
    iterate();
    if (frame)
        m_owner.endFrame();
    // Work that is due on the test clock runs after the frame, and its effects on GTK are handled
    // before pump returns.
    m_clock->runUntilIdle();
    iterate();
}

// Pumps once, then up to 100 times more while frames are requested, so an endless animation ends
// after 101 pumps instead of hanging the test.
void ViewTester::settle()
{
    pump();
    for (int i = 0; i < 100 && m_frames->requested(); ++i)
        pump();
    // Content that needs more than the window has makes GTK ask the server for a larger window; the
    // allocation follows only with the server's configure notification, so wait for it.
    GtkWidget* widget = GTK_WIDGET(m_window);
    // Compares the allocation with the minimum size: with 400 px allocated and content that needs
    // 520, this stays false until the larger allocation arrives.
    auto fits = [widget] {
        GtkRequisition minimum {};
        gtk_widget_get_preferred_size(widget, &minimum, nullptr);
        return gtk_widget_get_allocated_width(widget) >= minimum.width && gtk_widget_get_allocated_height(widget) >= minimum.height;
    };
    for (int i = 0; i < 200 && !fits(); ++i) {
        // The round trip makes the server process the resize request, so that its notification can
        // be read by the next pump. After 200 rounds the wait ends without an error.
        gdk_display_sync(gtk_widget_get_display(widget));
        pump();
    }
}

// Moves the test clock only; no real time has to pass for delays and animations measured by it.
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
        // An exact match ends the wait early. If the window ends up at another size, for instance
        // because its content needs more, the rounds run out and settle goes on with that size.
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

// Throws instead of returning null, so callers can use the result unchecked.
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

// The rectangle is in window coordinates, not root coordinates; rootPointOf does that conversion.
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

namespace {

constexpr const char* kSyncProperty = "_CV_VIEW_TESTER_SYNC";

// This is the connection GDK itself uses, so fake input and the property change of syncInput reach
// the server in the order they are issued.
Display* xDisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// The first mapped label with text below the widget (the widget itself included).
GtkLabel* firstShownLabel(GtkWidget* widget)
{
    GtkWidget* label = firstWidgetBelow(
        widget, [](GtkWidget* w) { return GTK_IS_LABEL(w) && *gtk_label_get_text(GTK_LABEL(w)); }, gtk_widget_get_mapped);
    return label ? GTK_LABEL(label) : nullptr;
}

// A point of the widget's allocation in root coordinates.
Offset rootPointOf(GtkWidget* widget, int x, int y)
{
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    GdkWindow* window = gtk_widget_get_window(widget);
    // A widget with a window of its own starts at that window's origin; one without is drawn in
    // its parent's window at its allocation. For an allocation at (12, 40), the point (5, 5)
    // becomes (5, 5) in the first case and (17, 45) in the second.
    if (gtk_widget_get_has_window(widget)) {
        a.x = 0;
        a.y = 0;
    }
    int rx = 0, ry = 0;
    gdk_window_get_root_coords(window, a.x + x, a.y + y, &rx, &ry);
    return { double(rx), double(ry) };
}

} // namespace

// Goes through every scrolled window above the widget, the innermost first, since each of them may
// hide it.
void ViewTester::scrollIntoView(GtkWidget* widget)
{
    bool moved = false;
    for (GtkWidget* p = gtk_widget_get_parent(widget); p; p = gtk_widget_get_parent(p)) {
        if (!GTK_IS_SCROLLED_WINDOW(p))
            continue;
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(p));
        // A viewport is skipped to reach the content itself: positions measured in the content do
        // not change with scrolling and compare directly with the adjustment's value.
        GtkWidget* inner = content && GTK_IS_VIEWPORT(content) ? gtk_bin_get_child(GTK_BIN(content)) : content;
        int x = 0, y = 0;
        if (!inner || !gtk_widget_translate_coordinates(widget, inner, 0, 0, &x, &y))
            continue;
        // Scrolls as little as needed. With value 0 and page 100, a widget at 250 of length 30
        // gives min(250, 180) = 180, which puts its end at the page's end. With length 150 it
        // gives min(250, 300) = 250, so a widget longer than the page shows its start.
        auto bring = [&moved](GtkAdjustment* adjustment, int start, int length) {
            double value = gtk_adjustment_get_value(adjustment), page = gtk_adjustment_get_page_size(adjustment);
            double target = value;
            if (start < value)
                target = start;
            else if (start + length > value + page)
                target = std::min(double(start), start + length - page);
            if (target != value) {
                gtk_adjustment_set_value(adjustment, target);
                moved = true;
            }
        };
        bring(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(p)), y, gtk_widget_get_allocated_height(widget));
        bring(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(p)), x, gtk_widget_get_allocated_width(widget));
    }
    // Positions are read right after this call, so the layout has to catch up with the new scroll
    // values first.
    if (moved)
        settle();
}

void ViewTester::tapAt(const std::string& key, int x, int y, guint button)
{
    GtkWidget* widget = require(key);
    scrollIntoView(widget);
    // Worked out after the scrolling, which can change where the widget lies on the screen.
    movePointer(rootPointOf(widget, x, y));
    pointerButton(button, true);
    pointerButton(button, false);
}

// Prefers a shown label to the widget's middle: in a wide row with a short text at its start, the
// middle may lie far from the text.
Offset ViewTester::aimPoint(const std::string& key) const
{
    GtkWidget* widget = require(key);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    if (GtkLabel* label = firstShownLabel(widget)) {
        // The middle of the ink of the first line, in the coordinates of the label's window.
        int lx = 0, ly = 0;
        gtk_label_get_layout_offsets(label, &lx, &ly);
        PangoLayoutIter* iter = pango_layout_get_iter(gtk_label_get_layout(label));
        PangoRectangle ink {}, logical {};
        pango_layout_iter_get_line_extents(iter, &ink, &logical);
        pango_layout_iter_free(iter);
        // Pango measures in 1/1024 of a pixel. As the first argument the ink rectangle is rounded
        // outwards, so that no part of it is lost.
        pango_extents_to_pixels(&ink, nullptr);
        pango_extents_to_pixels(&logical, nullptr);
        // A line of spaces has no ink, so its logical rectangle is used.
        PangoRectangle& r = ink.width > 0 ? ink : logical;
        int x = lx + r.x + r.width / 2, y = ly + r.y + r.height / 2;
        // Clipped to the label's allocation (an ellipsised or cut-off line).
        GtkAllocation la;
        gtk_widget_get_allocation(GTK_WIDGET(label), &la);
        // The last pixel counts: an allocation at 10 of width 50 allows 10 to 59. The max keeps
        // the upper bound from falling below the lower one at width 0, which std::clamp does not
        // permit.
        x = std::clamp(x, la.x, la.x + std::max(la.width - 1, 0));
        y = std::clamp(y, la.y, la.y + std::max(la.height - 1, 0));
        int rx = 0, ry = 0;
        gdk_window_get_root_coords(gtk_widget_get_window(GTK_WIDGET(label)), x, y, &rx, &ry);
        return { double(rx), double(ry) };
    }
    return rootPointOf(widget, a.width / 2, a.height / 2);
}

bool ViewTester::waitFor(const std::function<bool()>& done)
{
    // Real time passes here: GDK holds pointer events back while its own frame clock paints, so
    // they arrive when it says, not at once. A wake-up source keeps the wait from blocking forever.
    auto deadline = std::chrono::steady_clock::now() + m_inputDeadline;
    guint wake = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Tested before the first blocking round, so a condition that already holds costs no wait.
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(wake);
    iterate();
    return met;
}

void ViewTester::syncInput()
{
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
    // Before the first mount there may be no window to put the property on, so a plain round trip
    // to the server has to do.
    if (!window) {
        XSync(xDisplay(), False);
        iterate();
        return;
    }
    // A property change on the window after the fake input: its notification comes behind every
    // event the input caused, in order, so once it has been handled they have been too.
    Display* display = xDisplay();
    Atom atom = XInternAtom(display, kSyncProperty, False);
    // Xlib takes data of format 32 as an array of long, even where long has 64 bits. The number is
    // not read back; the handler just counts notifications.
    long stamp = ++m_syncSent;
    XChangeProperty(display, gdk_x11_window_get_xid(window), atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&stamp), 1);
    XFlush(display);
    // Each change brings one notification, so after the third sync m_syncSent is 3 and the wait
    // ends once three have been seen.
    if (!waitFor([this] { return m_syncSeen >= m_syncSent; }))
        throw StateError("The X server did not deliver the pointer input in time");
}

gboolean ViewTester::onPropertyNotify(GtkWidget*, GdkEventProperty* event, gpointer self)
{
    // Other properties of the window change too, by the window manager for example, and must not
    // count as a sync.
    if (event->atom == gdk_atom_intern_static_string(kSyncProperty))
        ++static_cast<ViewTester*>(self)->m_syncSeen;
    return FALSE;
}

void ViewTester::waitUntilViewable()
{
    // The window is mapped asynchronously; input before that would go to the root window.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (window && !waitFor([window] { return gdk_window_is_viewable(window) != FALSE; }))
        throw StateError("The test window was not mapped in time");
}

// The screen number -1 stands for the screen the pointer is on.
void ViewTester::movePointer(Offset root)
{
    waitUntilViewable();
    XTestFakeMotionEvent(xDisplay(), -1, int(std::lround(root.dx)), int(std::lround(root.dy)), CurrentTime);
    syncInput();
}

// Acts wherever the pointer is, so callers move it first.
void ViewTester::pointerButton(guint button, bool down)
{
    XTestFakeButtonEvent(xDisplay(), button, down ? True : False, CurrentTime);
    syncInput();
}

void ViewTester::releaseHeldButtons()
{
    // A press without its release (a test that ends mid-press) keeps the server's button down, and
    // the server ignores another press of a held button.
    Display* display = xDisplay();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return;
    // Ordered by button number, so button 3 is tested with masks[2].
    const unsigned masks[] = { Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask };
    for (unsigned button = 1; button <= 5; ++button)
        if (mask & masks[button - 1])
            XTestFakeButtonEvent(display, button, False, CurrentTime);
    syncInput();
}

void ViewTester::parkPointer()
{
    GdkRectangle window {};
    if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(m_window)))
        gdk_window_get_frame_extents(own, &window);
    Display* display = xDisplay();
    // The last pixel of the screen: on a 1280 by 1024 display this is (1279, 1023). Without a
    // window the rectangle stays empty and the test below fails, so the corner is used.
    int x = DisplayWidth(display, DefaultScreen(display)) - 1, y = DisplayHeight(display, DefaultScreen(display)) - 1;
    // Beside the window when it covers the corner.
    if (x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height)
        x = std::max(0, window.x - 1);
    XTestFakeMotionEvent(xDisplay(), -1, x, y, CurrentTime);
    syncInput();
}

// Leaves the button held, so that dragTo or release can follow.
void ViewTester::press(const std::string& key, guint button)
{
    scrollIntoView(require(key));
    movePointer(aimPoint(key));
    pointerButton(button, true);
}

void ViewTester::release(const std::string& key, guint button)
{
    // After a drag the pointer already stands at the drop point, and moving it back to the key's
    // widget would drop there instead. The flag is cleared so that the next release aims again.
    if (!m_dragging)
        movePointer(aimPoint(key));
    m_dragging = false;
    pointerButton(button, false);
}

// Only moves the pointer; a press has to come before it for the motion to be a drag.
void ViewTester::dragTo(const std::string& key)
{
    Offset to = aimPoint(key);
    gint x = 0, y = 0;
    gdk_device_get_position(pointerDevice(), nullptr, &x, &y);
    // Steps, so that the drag threshold is crossed by motion as a hand would.
    for (int step = 1; step <= 8; ++step)
        movePointer({ x + (to.dx - x) * step / 8, y + (to.dy - y) * step / 8 });
    m_dragging = true;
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
    scrollIntoView(require(key));
    movePointer(aimPoint(key));
}

void ViewTester::unhover(const std::string& key)
{
    // Just outside the widget's top-left corner while that is in the window, else off the window.
    GtkWidget* widget = require(key);
    Offset corner = rootPointOf(widget, -1, -1);
    int wx = 0, wy = 0;
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(m_window));
    gdk_window_get_origin(top, &wx, &wy);
    // A widget at the window's origin puts the corner one pixel outside it, so the pointer is
    // parked instead.
    if (corner.dx >= wx && corner.dy >= wy)
        movePointer(corner);
    else
        parkPointer();
}

void ViewTester::scroll(const std::string& key, double dy)
{
    // Wheel clicks through the X server (buttons 4 and 5) with the pointer over the widget, so the
    // window under the pointer gets them, as with a real wheel.
    GtkWidget* widget = require(key);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    movePointer(rootPointOf(widget, a.width / 2, a.height / 2));
    // The sign picks the direction and the rounded size the number of clicks, at least one: -2.6
    // gives three clicks up, 0.2 one click down, and 0 also one down.
    guint button = dy < 0 ? 4 : 5;
    int clicks = std::max(1, int(std::lround(std::abs(dy))));
    for (int i = 0; i < clicks; ++i) {
        pointerButton(button, true);
        pointerButton(button, false);
    }
}

// Goes to GTK without passing through the X server, so no syncInput is needed; the window must
// have been shown, since the event takes its GdkWindow.
void ViewTester::sendKeyEvent(GdkEventType type, guint keyval, GdkModifierType state)
{
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_window))));
    event->key.send_event = TRUE;
    // A counter instead of real time gives each event a later time than the one before.
    event->key.time = ++m_eventTime;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The first keymap entry supplies the keycode and group that GTK uses when it matches key
    // bindings. A keyval that the layout lacks leaves both at 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) && count > 0) {
        event->key.hardware_keycode = guint16(keys[0].keycode);
        event->key.group = guint8(keys[0].group);
    }
    g_free(keys);
    gunichar ch = gdk_keyval_to_unicode(keyval);
    gchar utf8[8] = {};
    // Keys without a character, such as the arrows, keep an empty string. UTF-8 takes at most 6
    // bytes here, so the zeroed buffer stays terminated.
    if (ch)
        g_unichar_to_utf8(ch, utf8);
    event->key.string = g_strdup(utf8);
    event->key.length = gint(strlen(utf8));
    gdk_event_set_device(event, keyboardDevice());
    gtk_main_do_event(event);
    gdk_event_free(event);
    iterate();
}

// With hold the key stays down until releaseKey is called with the same keyval.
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

// Steps by character, not by byte, so "é" is one key press. The text must be valid UTF-8, and
// capitals are sent as their own keyval without a shift state.
void ViewTester::typeText(const std::string& text)
{
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        sendKey(gdk_unicode_to_keyval(g_utf8_get_char(p)));
}

SemanticsNode ViewTester::semanticsSnapshot() const
{
    // With nothing mounted the result is a bare root node instead of an error.
    ViewContext* content = m_root->contentContext();
    if (!content)
        return SemanticsNode { .role = "root" };
    // Qualified because the member of the same name would hide the free function here.
    return cv::ui::semanticsSnapshot(*content);
}

// The caller owns the surface and has to destroy it. A window that is not shown leaves it
// transparent, as GTK draws only mapped widgets.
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

// Adds to out without clearing it, each widget before its children; derived types match as well.
// Internal children, which GTK leaves out of the list, are not visited.
void collectWidgetsOfType(GtkWidget* widget, GType type, std::vector<GtkWidget*>& out)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        out.push_back(widget);
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next)
        collectWidgetsOfType(GTK_WIDGET(l->data), type, out);
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    g_list_free(children);
}

} // namespace cv::ui
