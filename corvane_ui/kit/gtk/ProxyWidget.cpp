/*
 * Turns GTK pointer, key, focus and accessibility traffic into the callbacks held in a
 * ProxyBehaviour, through a container widget that adds only a focus ring to what its children
 * paint. While the behaviour asks for pointer input, the widget keeps an input-only window over
 * its allocation; realize, map, allocate, unmap and unrealize keep that window in step with the
 * widget. A companion accessible reads the same behaviour to answer ATK, so setting a new
 * behaviour also sends it change notices. A plainer box with its own input window shares the
 * window helpers, and a tracker on each registered toplevel prepares the key events that the
 * proxies hand on.
 */
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/TypedKeys.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using cv::ui::FocusNode;
using cv::ui::KeyEvent;
using cv::ui::KeyEventKind;
using cv::ui::ProxyBehaviour;

// Per-widget state with C++ members, held behind a pointer because GObject only zero-fills
// instance memory and runs no constructors. It is made in instance init and deleted in finalize.
struct CvProxyPrivate {
    ProxyBehaviour behaviour;
    // Null while the widget is unrealized or its behaviour wants no pointer input, so users of it
    // test for null first.
    GdkWindow* inputWindow = nullptr;
    // True from a primary press that armed a tap or long press until its release, or until the
    // widget is destroyed.
    bool pressed = false;
    // Set once the long press has run, so that the release ending the same hold does not count as
    // a tap too.
    bool longPressFired = false;
    // Zero means that no timer is pending.
    cv::TimerId longPressTimer = 0;
    bool hovering = false;
    // A lifetime token: the long-press timer holds only a weak reference to it, and deleting this
    // struct expires that reference, so a late timer returns before it touches the widget.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

// The macro also defines cv_proxy_widget_parent_class, through which the handlers below chain up.
G_DEFINE_TYPE(CvProxyWidget, cv_proxy_widget, cv_box_widget_get_type())

// A box widget with an input-only window of its own (see cvInputBoxNew).
struct CvInputBox {
    // Must stay the first member: GObject casts between a type and its parent by reusing the same
    // address.
    CvBoxWidget parent;
    GdkWindow* inputWindow;
};
struct CvInputBoxClass {
    CvBoxWidgetClass parentClass;
};

G_DEFINE_TYPE(CvInputBox, cv_input_box, cv_box_widget_get_type())

namespace {

constexpr double kFocusRingWidth = 2;
// #1D4ED8
constexpr double kFocusRingRed = 0x1D / 255.0, kFocusRingGreen = 0x4E / 255.0, kFocusRingBlue = 0xD8 / 255.0;

// Null before instance init and after finalize has freed the state. Code that can meet a widget at
// those times, such as the walks over parents and the accessible, tests the result before using
// it.
CvProxyPrivate* proxyPrivOf(GtkWidget* widget)
{
    return CV_PROXY_WIDGET(widget)->priv;
}

// One pointer callback or a cursor name is enough to need an input window. onPressWithin is not in
// the list: a proxy with that alone gets no window and hears of presses through notifyPressWithin,
// called from a proxy inside it.
bool wantsPointer(const ProxyBehaviour& b)
{
    return b.onTap || b.onSecondaryTap || b.onLongPress || b.onHover || b.onPointerDown || b.onPointerUp || !b.cursor.empty();
}

void cancelLongPress(CvProxyPrivate* priv)
{
    if (priv->longPressTimer) {
        cv::scheduler().cancel(priv->longPressTimer);
        priv->longPressTimer = 0;
    }
}

// Does nothing without an input window; createInputWindow calls it again once there is one, so a
// cursor set before realization is not lost.
void applyCursor(GtkWidget* widget)
{
    auto* priv = proxyPrivOf(widget);
    if (!priv->inputWindow)
        return;
    GdkCursor* cursor = nullptr;
    if (!priv->behaviour.cursor.empty())
        cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), priv->behaviour.cursor.c_str());
    // A null cursor, from an empty name or one that cannot be loaded, makes the window show its
    // parent's cursor. The window keeps its own reference, so the local one is dropped afterwards.
    gdk_window_set_cursor(priv->inputWindow, cursor);
    if (cursor)
        g_object_unref(cursor);
}

// The input-only window of a proxy or an input box; null for other widgets.
GdkWindow* ownInputWindow(GtkWidget* widget)
{
    if (CV_IS_PROXY_WIDGET(widget))
        return proxyPrivOf(widget) ? proxyPrivOf(widget)->inputWindow : nullptr;
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, cv_input_box_get_type()))
        return reinterpret_cast<CvInputBox*>(widget)->inputWindow;
    return nullptr;
}

// Input windows are siblings under the window of the toplevel: a proxy's (or an input box's) lies
// at the bottom, just above the one of the nearest enclosing proxy or input box, so nested ones get
// their own pointer input.
void placeInputWindow(GtkWidget* widget, GdkWindow* input)
{
    // Lowering comes first, so that a widget with no enclosing input window ends below all its
    // siblings. With A around B around C, C is put just above B, B just above A, and A at the
    // bottom, which gives A, B, C from bottom to top.
    gdk_window_lower(input);
    for (GtkWidget* p = gtk_widget_get_parent(widget); p; p = gtk_widget_get_parent(p)) {
        GdkWindow* outer = ownInputWindow(p);
        if (!outer)
            continue;
        // Only windows with the same parent can be ordered against each other. If a container
        // between the two widgets has a window of its own, the input window just stays at the
        // bottom inside that one.
        if (gdk_window_get_parent(outer) == gdk_window_get_parent(input))
            gdk_window_restack(input, outer, TRUE);
        // The nearest one is enough, because it is itself placed above the next one out.
        break;
    }
}

// The input window of a widget that is mapped: shown, in its place among its siblings.
void showInputWindow(GtkWidget* widget, GdkWindow* input)
{
    if (!input)
        return;
    // Showing a window also raises it to the top of its siblings, so it has to be placed after
    // this call, not before.
    gdk_window_show(input);
    placeInputWindow(widget, input);
}

void hideInputWindow(GdkWindow* input)
{
    if (input)
        gdk_window_hide(input);
}

// The allocation and the window position use the same origin, that of the parent window, so the
// numbers carry over unchanged. Before realization there is nothing to move: newInputWindow reads
// the current allocation when it creates the window.
void moveInputWindow(GtkWidget* widget, GdkWindow* input, const GtkAllocation* allocation)
{
    if (input && gtk_widget_get_realized(widget))
        gdk_window_move_resize(input, allocation->x, allocation->y, allocation->width, allocation->height);
}

// Takes the caller's field by reference and nulls it before the window goes, so nothing finds a
// dead window through it and a second call does nothing. The window is unregistered first, because
// it still points at the widget.
void destroyInputWindow(GtkWidget* widget, GdkWindow*& input)
{
    if (GdkWindow* window = std::exchange(input, nullptr)) {
        gtk_widget_unregister_window(widget, window);
        gdk_window_destroy(window);
    }
}

GdkWindow* newInputWindow(GtkWidget* widget, GdkEventMask events)
{
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    GdkWindowAttr attributes {};
    attributes.window_type = GDK_WINDOW_CHILD;
    // An input-only window receives events but paints nothing, so the content under it stays
    // visible.
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.x = allocation.x;
    attributes.y = allocation.y;
    attributes.width = allocation.width;
    attributes.height = allocation.height;
    attributes.event_mask = gtk_widget_get_events(widget) | events;
    // The parent is the window the widget sits in, not one of the widget's own, which is what
    // makes the input windows of nested widgets siblings that can be restacked.
    GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes, GDK_WA_X | GDK_WA_Y);
    // Registering makes GTK deliver this window's events to the widget.
    gtk_widget_register_window(widget, window);
    return window;
}

// Called both from realize and when the behaviour changes, since either can come last. It returns
// early until the widget is realized and wants input, and also when the window already exists, so
// repeated calls are harmless.
void createInputWindow(GtkWidget* widget)
{
    auto* priv = proxyPrivOf(widget);
    if (priv->inputWindow || !gtk_widget_get_realized(widget) || !wantsPointer(priv->behaviour))
        return;
    priv->inputWindow = newInputWindow(widget,
        GdkEventMask(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK | GDK_TOUCH_MASK));
    applyCursor(widget);
    // A widget that is already mapped gets no further map call, so a window created late must be
    // shown here.
    if (gtk_widget_get_mapped(widget))
        showInputWindow(widget, priv->inputWindow);
}

// Does not chain up: the proxy marks itself realized and shares its parent's window. It takes a
// reference on that window because GTK's unrealize drops one.
void cv_proxy_widget_realize(GtkWidget* widget)
{
    gtk_widget_set_realized(widget, TRUE);
    GdkWindow* parentWindow = gtk_widget_get_parent_window(widget);
    gtk_widget_set_window(widget, GDK_WINDOW(g_object_ref(parentWindow)));
    // Comes last, because it tests the realized flag set above.
    createInputWindow(widget);
}

void cv_proxy_widget_unrealize(GtkWidget* widget)
{
    // Goes before chaining up, while the widget still counts as realized.
    destroyInputWindow(widget, proxyPrivOf(widget)->inputWindow);
    GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->unrealize(widget);
}

void cv_proxy_widget_map(GtkWidget* widget)
{
    // Chaining up first maps the children; showing the own window afterwards and sinking it keeps
    // it beneath their input windows.
    GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->map(widget);
    showInputWindow(widget, proxyPrivOf(widget)->inputWindow);
}

void cv_proxy_widget_unmap(GtkWidget* widget)
{
    hideInputWindow(proxyPrivOf(widget)->inputWindow);
    GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->unmap(widget);
}

void cv_proxy_widget_size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->size_allocate(widget, allocation);
    moveInputWindow(widget, proxyPrivOf(widget)->inputWindow, allocation);
}

// The ring is painted after the children, so it lies over them. Returning FALSE lets other draw
// handlers run.
gboolean cv_proxy_widget_draw(GtkWidget* widget, cairo_t* cr)
{
    GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->draw(widget, cr);
    auto* priv = proxyPrivOf(widget);
    if (priv->behaviour.focusRing && gtk_widget_has_focus(widget)) {
        double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
        // A stroke is centred on its path, so moving the path in by half the line width keeps the
        // whole ring inside the widget. At width 100 the path runs from 1 to 99 and the stroke
        // covers 0 to 2 and 98 to 100.
        double inset = kFocusRingWidth / 2;
        // Radii given per corner win over the single radius.
        auto radii = priv->behaviour.focusRingRadii.value_or(cv::ui::CornerRadii::all(priv->behaviour.focusRingRadius));
        // Caps the radius at half the shorter side, then takes off the inset so that the outer
        // edge of the stroke has the wanted radius. In a 100 by 20 widget a radius of 16 becomes
        // min(16, 10) - 1 = 9, and a radius of 0 stays 0 instead of going to -1.
        auto corner = [&](double radius) { return std::max(0.0, std::min(radius, std::min(w, h) / 2) - inset); };
        double tl = corner(radii.topLeft), tr = corner(radii.topRight), br = corner(radii.bottomRight), bl = corner(radii.bottomLeft);
        double x0 = inset, y0 = inset, x1 = w - inset, y1 = h - inset;
        cairo_save(cr);
        // Starts without a current point, so cairo draws no stray line to the first arc. The four
        // arcs then run clockwise from the top right, and cairo joins them with the straight
        // sides.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x1 - tr, y0 + tr, tr, -M_PI / 2, 0);
        cairo_arc(cr, x1 - br, y1 - br, br, 0, M_PI / 2);
        cairo_arc(cr, x0 + bl, y1 - bl, bl, M_PI / 2, M_PI);
        cairo_arc(cr, x0 + tl, y0 + tl, tl, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, kFocusRingRed, kFocusRingGreen, kFocusRingBlue);
        cairo_set_line_width(cr, kFocusRingWidth);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    return FALSE;
}

// Event coordinates are relative to the window that got the event, and only the input window has
// the widget's origin and size. For other windows the comparison would mean nothing, so the point
// is taken as inside.
bool insideWidget(GtkWidget* widget, GdkWindow* window, double x, double y)
{
    if (window != proxyPrivOf(widget)->inputWindow)
        return true;
    return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) && y < gtk_widget_get_allocated_height(widget);
}

// An unset callback is skipped, so callers need not test for one.
void run(const char* what, const std::function<void()>& fn)
{
    if (fn)
        cv::ui::guardToolkitCallback(what, fn);
}

// The proxies from the pressed one outward that want to hear of presses inside them.
void notifyPressWithin(GtkWidget* widget)
{
    // The callbacks are copied before the first one runs, because a listener may change behaviours
    // or take widgets out of the tree while the parents are still being walked.
    std::vector<std::function<void()>> listeners;
    for (GtkWidget* p = widget; p; p = gtk_widget_get_parent(p))
        if (CV_IS_PROXY_WIDGET(p) && proxyPrivOf(p) && proxyPrivOf(p)->behaviour.onPressWithin)
            listeners.push_back(proxyPrivOf(p)->behaviour.onPressWithin);
    for (const auto& listener : listeners)
        run("handling a press", listener);
}

// Works in a fixed order: listeners for presses inside, then onPointerDown, which may claim the
// press, then the tap and long press, then the secondary tap. TRUE keeps the event from going on
// to the parent widget.
gboolean cv_proxy_widget_button_press(GtkWidget* widget, GdkEventButton* event)
{
    auto* priv = proxyPrivOf(widget);
    // GDK reports a double or triple click as an extra event on top of the plain presses. It is
    // swallowed where taps are handled and starts none, so a double click gives two taps, one for
    // each plain press and release.
    if (event->type != GDK_BUTTON_PRESS)
        return priv->behaviour.onTap ? TRUE : FALSE;
    notifyPressWithin(widget);
    // Copied out, so the function stays alive while it runs even if the handler installs a new
    // behaviour.
    if (auto onPointerDown = priv->behaviour.onPointerDown) {
        cv::ui::PointerPress press;
        press.button = event->button;
        // GDK's state holds the buttons as they were just before this event, so the button now
        // going down is added below. The bits are 1 for primary, 2 for secondary (GDK button 3)
        // and 4 for middle (GDK button 2): a secondary press with the primary held gives 1 | 2 =
        // 3.
        unsigned held = (event->state & GDK_BUTTON1_MASK ? 1u : 0u) | (event->state & GDK_BUTTON3_MASK ? 2u : 0u)
            | (event->state & GDK_BUTTON2_MASK ? 4u : 0u);
        press.buttons = held | (event->button == 1 ? 1u : event->button == 3 ? 2u : event->button == 2 ? 4u : 0u);
        press.control = event->state & GDK_CONTROL_MASK;
        press.meta = event->state & (GDK_META_MASK | GDK_SUPER_MASK);
        press.kind = cv::ui::pointerKindOf(reinterpret_cast<GdkEvent*>(event));
        press.position = cv::ui::toplevelPosition(reinterpret_cast<GdkEvent*>(event));
        // Stays false unless the handler returns true. A claimed press returns before the tap is
        // armed, so its release makes no tap.
        bool handled = false;
        cv::ui::guardToolkitCallback("handling a pointer press", [&] { handled = onPointerDown(press); });
        if (handled)
            return TRUE;
    }
    if (event->button == GDK_BUTTON_PRIMARY && (priv->behaviour.onTap || priv->behaviour.onLongPress)) {
        priv->pressed = true;
        priv->longPressFired = false;
        // Drops a timer left from an earlier press whose release never arrived here.
        cancelLongPress(priv);
        if (priv->behaviour.onLongPress) {
            std::weak_ptr<int> alive = priv->alive;
            priv->longPressTimer = cv::scheduler().schedule(priv->behaviour.longPressDelay, [alive, widget] {
                if (alive.expired())
                    return;
                auto* p = proxyPrivOf(widget);
                // The timer is spent, so its id is cleared before anything could try to cancel it.
                p->longPressTimer = 0;
                if (!p->pressed)
                    return;
                // Set before the callback, so the coming release already sees that this hold was a
                // long press.
                p->longPressFired = true;
                run("handling a long press", p->behaviour.onLongPress);
            });
        }
        return TRUE;
    }
    // The press is only claimed here; the action itself waits for the release.
    if (event->button == GDK_BUTTON_SECONDARY && priv->behaviour.onSecondaryTap)
        return TRUE;
    return FALSE;
}

// onPointerUp hears each button's release first, wherever the pointer is. The tap then needs an
// armed press, a release inside and no fired long press. With a press at (10, 10) in a 100 by 40
// proxy and a release at (120, 10), no tap runs, but the release is still consumed because the
// press was.
gboolean cv_proxy_widget_button_release(GtkWidget* widget, GdkEventButton* event)
{
    auto* priv = proxyPrivOf(widget);
    if (auto onPointerUp = priv->behaviour.onPointerUp)
        run("handling a pointer release", onPointerUp);
    bool inside = insideWidget(widget, event->window, event->x, event->y);
    if (event->button == GDK_BUTTON_PRIMARY && priv->pressed) {
        priv->pressed = false;
        cancelLongPress(priv);
        if (inside && !priv->longPressFired)
            run("handling a tap", priv->behaviour.onTap);
        return TRUE;
    }
    if (event->button == GDK_BUTTON_SECONDARY && priv->behaviour.onSecondaryTap) {
        if (inside)
            run("handling a secondary tap", priv->behaviour.onSecondaryTap);
        return TRUE;
    }
    return FALSE;
}

// Reports changes only, so the crossing handlers and the pointer tracking may both call it for one
// movement without repeating the callback. The new state is stored before the callback runs.
void setHovering(GtkWidget* widget, bool hovering)
{
    auto* priv = proxyPrivOf(widget);
    if (priv->hovering == hovering)
        return;
    priv->hovering = hovering;
    if (priv->behaviour.onHover) {
        auto onHover = priv->behaviour.onHover;
        cv::ui::guardToolkitCallback("handling hover", [&] { onHover(hovering); });
    }
}

// Whether a point of the root window lies inside the proxy's allocation.
bool containsRootPoint(GtkWidget* widget, double xRoot, double yRoot)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !gtk_widget_get_mapped(widget))
        return false;
    // Root coordinates minus the origin of the toplevel window minus the widget's offset in it
    // give a point local to the widget. With the origin at (200, 100), the widget at (30, 40) and
    // the pointer at (250, 150), the local point is (20, 10).
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int ox = 0, oy = 0, x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y))
        return false;
    double px = xRoot - ox - x, py = yRoot - oy - y;
    // The far edges are exclusive, so a point shared by two adjoining widgets belongs to just one
    // of them.
    return px >= 0 && py >= 0 && px < gtk_widget_get_allocated_width(widget) && py < gtk_widget_get_allocated_height(widget);
}

// Enclosing proxies that track hover follow the pointer through a nested proxy's input window.
void updateEnclosingHover(GtkWidget* widget, const GdkEventCrossing* event)
{
    for (GtkWidget* p = gtk_widget_get_parent(widget); p; p = gtk_widget_get_parent(p))
        if (CV_IS_PROXY_WIDGET(p) && proxyPrivOf(p) && proxyPrivOf(p)->behaviour.onHover && proxyPrivOf(p)->inputWindow)
            setHovering(p, containsRootPoint(p, event->x_root, event->y_root));
}

gboolean cv_proxy_widget_enter(GtkWidget* widget, GdkEventCrossing* event)
{
    // Acts only on crossings of the own input window. An inferior crossing is one to or from a
    // child window, where the pointer is still within this one.
    if (event->window == proxyPrivOf(widget)->inputWindow && event->detail != GDK_NOTIFY_INFERIOR) {
        setHovering(widget, true);
        updateEnclosingHover(widget, event);
    }
    return FALSE;
}

gboolean cv_proxy_widget_leave(GtkWidget* widget, GdkEventCrossing* event)
{
    if (event->window == proxyPrivOf(widget)->inputWindow && event->detail != GDK_NOTIFY_INFERIOR) {
        // Moving onto a nested proxy's input window leaves this one but stays over the proxy.
        if (!containsRootPoint(widget, event->x_root, event->y_root))
            setHovering(widget, false);
        updateEnclosingHover(widget, event);
    }
    return FALSE;
}

void cv_proxy_widget_set_focus_child(GtkContainer* container, GtkWidget* child)
{
    GtkWidget* widget = GTK_WIDGET(container);
    // Read before chaining up, which replaces the focus child. A direct change from one child to
    // another leaves both flags true and makes no callback.
    bool before = gtk_container_get_focus_child(container) != nullptr;
    GTK_CONTAINER_CLASS(cv_proxy_widget_parent_class)->set_focus_child(container, child);
    bool after = child != nullptr;
    auto* priv = proxyPrivOf(widget);
    if (before != after && priv && priv->behaviour.onFocusWithin) {
        auto onFocusWithin = priv->behaviour.onFocusWithin;
        cv::ui::guardToolkitCallback("handling focus within", [&] { onFocusWithin(after); });
    }
}

// Shared by press and release. FALSE, from a missing handler or one that did not take the key,
// lets the key travel on to the parent widgets.
gboolean handleKey(GtkWidget* widget, GdkEventKey* event)
{
    auto* priv = proxyPrivOf(widget);
    if (!priv->behaviour.onKey)
        return FALSE;
    KeyEvent key = cv::ui::currentKeyEvent(widget, event);
    auto onKey = priv->behaviour.onKey;
    bool handled = false;
    cv::ui::guardToolkitCallback("handling a key", [&] { handled = onKey(key); });
    return handled ? TRUE : FALSE;
}

gboolean cv_proxy_widget_key_press(GtkWidget* widget, GdkEventKey* event)
{
    return handleKey(widget, event);
}

gboolean cv_proxy_widget_key_release(GtkWidget* widget, GdkEventKey* event)
{
    return handleKey(widget, event);
}

// The widgets of the proxy's content, in layout order.
std::vector<GtkWidget*> childWidgets(GtkWidget* widget)
{
    std::vector<GtkWidget*> children;
    // The lambda captures nothing, so it converts to a C callback; the vector reaches it through
    // the user data pointer. Unlike foreach, forall also visits internal children.
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer out) { static_cast<std::vector<GtkWidget*>*>(out)->push_back(child); }, &children);
    return children;
}

// Moves the focus among the proxy's children: on from the child holding it, or into the first (the
// last going backward) that takes it.
bool focusInside(GtkWidget* widget, GtkDirectionType direction)
{
    std::vector<GtkWidget*> children = childWidgets(widget);
    // Backward, up and left reuse the forward loop on a reversed list.
    if (direction == GTK_DIR_TAB_BACKWARD || direction == GTK_DIR_UP || direction == GTK_DIR_LEFT)
        std::reverse(children.begin(), children.end());
    GtkWidget* current = gtk_container_get_focus_child(GTK_CONTAINER(widget));
    auto from = std::find(children.begin(), children.end(), current);
    // Starts at the child that holds the focus, so it can first move the focus within itself. With
    // A, B, C and the focus in B, forward tries B then C, and backward tries B then A. With no
    // focus child the search finds nothing and the loop starts at the first entry.
    for (auto it = from == children.end() ? children.begin() : from; it != children.end(); ++it)
        if (gtk_widget_child_focus(*it, direction))
            return true;
    return false;
}

// TRUE means the focus found a place here, FALSE that the parent should try the next widget. For a
// proxy holding A and B, Tab visits the proxy, A, B and then leaves, while Shift+Tab visits B, A,
// the proxy and then leaves.
gboolean cv_proxy_widget_focus(GtkWidget* widget, GtkDirectionType direction)
{
    FocusNode* node = cv::ui::cvProxyWidgetFocusNode(widget);
    if (node && node->skipTraversal()) {
        // Traversal passes over the node itself but still reaches what lies inside it.
        if (gtk_widget_has_focus(widget))
            return FALSE;
        return focusInside(widget, direction);
    }
    // A focus stop with controls inside it (a profile row and its switch, a tile and its edit
    // button): Tab reaches the proxy first and then what lies inside it, Shift+Tab the other way
    // round. GTK's containers that take the focus themselves never let it inside.
    bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
    if (tab && !childWidgets(widget).empty() && gtk_widget_get_can_focus(widget) && gtk_widget_is_sensitive(widget)) {
        bool forward = direction == GTK_DIR_TAB_FORWARD;
        // From the proxy itself, Tab goes inside. Shift+Tab leaves, since the content was visited
        // before the proxy.
        if (gtk_widget_has_focus(widget))
            return forward && focusInside(widget, direction);
        // The focus is inside: move on among the children while one of them takes it. After the
        // last, Tab leaves and Shift+Tab lands on the proxy itself.
        if (gtk_container_get_focus_child(GTK_CONTAINER(widget))) {
            if (focusInside(widget, direction))
                return TRUE;
            if (forward)
                return FALSE;
            gtk_widget_grab_focus(widget);
            return TRUE;
        }
        // The focus comes from outside: Shift+Tab tries the content first, last child to first,
        // and falls back to the proxy when none takes it.
        if (!forward && focusInside(widget, direction))
            return TRUE;
        gtk_widget_grab_focus(widget);
        return TRUE;
    }
    // Arrow keys, proxies without children and proxies that cannot take the focus get the
    // inherited handling.
    return GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->focus(widget, direction);
}

gboolean cv_proxy_widget_focus_in(GtkWidget* widget, GdkEventFocus* event)
{
    if (FocusNode* node = cv::ui::cvProxyWidgetFocusNode(widget))
        cv::ui::guardToolkitCallback("changing focus", [&] { node->setFocused(true); });
    // The ring depends on having the focus, so each change of focus needs a repaint.
    gtk_widget_queue_draw(widget);
    return GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->focus_in_event(widget, event);
}

gboolean cv_proxy_widget_focus_out(GtkWidget* widget, GdkEventFocus* event)
{
    if (FocusNode* node = cv::ui::cvProxyWidgetFocusNode(widget))
        cv::ui::guardToolkitCallback("changing focus", [&] { node->setFocused(false); });
    gtk_widget_queue_draw(widget);
    return GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->focus_out_event(widget, event);
}

// Runs when the last reference is gone. The node is told while the widget pointer still means
// something, and the state is nulled before chaining up so that proxyPrivOf gives null from then
// on.
void cv_proxy_widget_finalize(GObject* object)
{
    auto* self = CV_PROXY_WIDGET(object);
    cancelLongPress(self->priv);
    if (self->priv->behaviour.focusNode)
        self->priv->behaviour.focusNode->detach(GTK_WIDGET(object));
    delete self->priv;
    self->priv = nullptr;
    G_OBJECT_CLASS(cv_proxy_widget_parent_class)->finalize(object);
}

// A destroyed widget can live on while others hold references, so this only stops pending input
// and leaves the private state for finalize to delete.
void cv_proxy_widget_destroy(GtkWidget* widget)
{
    auto* priv = proxyPrivOf(widget);
    cancelLongPress(priv);
    priv->pressed = false;
    GTK_WIDGET_CLASS(cv_proxy_widget_parent_class)->destroy(widget);
}

} // namespace

static void cv_proxy_widget_class_init(CvProxyWidgetClass* klass)
{
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->finalize = cv_proxy_widget_finalize;
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->realize = cv_proxy_widget_realize;
    widgetClass->unrealize = cv_proxy_widget_unrealize;
    widgetClass->map = cv_proxy_widget_map;
    widgetClass->unmap = cv_proxy_widget_unmap;
    widgetClass->size_allocate = cv_proxy_widget_size_allocate;
    widgetClass->draw = cv_proxy_widget_draw;
    widgetClass->button_press_event = cv_proxy_widget_button_press;
    widgetClass->button_release_event = cv_proxy_widget_button_release;
    widgetClass->enter_notify_event = cv_proxy_widget_enter;
    widgetClass->leave_notify_event = cv_proxy_widget_leave;
    widgetClass->key_press_event = cv_proxy_widget_key_press;
    widgetClass->key_release_event = cv_proxy_widget_key_release;
    widgetClass->focus = cv_proxy_widget_focus;
    widgetClass->focus_in_event = cv_proxy_widget_focus_in;
    widgetClass->focus_out_event = cv_proxy_widget_focus_out;
    widgetClass->destroy = cv_proxy_widget_destroy;
    GTK_CONTAINER_CLASS(klass)->set_focus_child = cv_proxy_widget_set_focus_child;
    // GTK creates an object of this type when the widget's accessible is first asked for, which is
    // how the ATK overrides below come to answer for a proxy.
    gtk_widget_class_set_accessible_type(widgetClass, cv_proxy_accessible_get_type());
    gtk_widget_class_set_css_name(widgetClass, "cvproxy");
}

static void cv_proxy_widget_init(CvProxyWidget* self)
{
    // Running new applies the default member values, including the fresh lifetime token, which
    // zeroed memory would not have.
    self->priv = new CvProxyPrivate();
    cv::ui::cvBoxWidgetSetFilling(GTK_WIDGET(self));
}

// The input box ------------------------------------------------------------------------------------

namespace {

CvInputBox* inputBoxOf(GtkWidget* widget)
{
    return reinterpret_cast<CvInputBox*>(widget);
}

// Unlike the proxy, the box chains up and has its input window for as long as it is realized,
// whatever is inside it. It asks for no enter or leave events.
void input_box_realize(GtkWidget* widget)
{
    GTK_WIDGET_CLASS(cv_input_box_parent_class)->realize(widget);
    inputBoxOf(widget)->inputWindow = newInputWindow(widget,
        GdkEventMask(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_TOUCH_MASK));
}

void input_box_unrealize(GtkWidget* widget)
{
    destroyInputWindow(widget, inputBoxOf(widget)->inputWindow);
    GTK_WIDGET_CLASS(cv_input_box_parent_class)->unrealize(widget);
}

void input_box_map(GtkWidget* widget)
{
    GTK_WIDGET_CLASS(cv_input_box_parent_class)->map(widget);
    // Below the children's input, which was shown with them.
    showInputWindow(widget, inputBoxOf(widget)->inputWindow);
}

void input_box_unmap(GtkWidget* widget)
{
    hideInputWindow(inputBoxOf(widget)->inputWindow);
    GTK_WIDGET_CLASS(cv_input_box_parent_class)->unmap(widget);
}

void input_box_size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    GTK_WIDGET_CLASS(cv_input_box_parent_class)->size_allocate(widget, allocation);
    moveInputWindow(widget, inputBoxOf(widget)->inputWindow, allocation);
}

} // namespace

static void cv_input_box_class_init(CvInputBoxClass* klass)
{
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->realize = input_box_realize;
    widgetClass->unrealize = input_box_unrealize;
    widgetClass->map = input_box_map;
    widgetClass->unmap = input_box_unmap;
    widgetClass->size_allocate = input_box_size_allocate;
}

static void cv_input_box_init(CvInputBox* self)
{
    self->inputWindow = nullptr;
    cv::ui::cvBoxWidgetSetFilling(GTK_WIDGET(self));
}

// The accessible ----------------------------------------------------------------------------------

struct CvProxyAccessible {
    GtkContainerAccessible parent;
};
struct CvProxyAccessibleClass {
    GtkContainerAccessibleClass parentClass;
};

static void cv_proxy_accessible_action_init(AtkActionIface* iface);

G_DEFINE_TYPE_WITH_CODE(CvProxyAccessible, cv_proxy_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
    G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, cv_proxy_accessible_action_init))

namespace {

// Assistive technology can keep an accessible longer than its widget, so the lookup may give null.
// Each ATK handler that goes through it then falls back to the inherited answer, to an empty one
// or to a refusal.
GtkWidget* widgetOf(AtkObject* accessible)
{
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    return widget && CV_IS_PROXY_WIDGET(widget) && CV_PROXY_WIDGET(widget)->priv ? widget : nullptr;
}

// Points into the live behaviour, so it holds only until the next behaviour is set; use it at once
// and do not store it.
const cv::ui::Semantics* semanticsOf(AtkObject* accessible)
{
    GtkWidget* widget = widgetOf(accessible);
    return widget ? &proxyPrivOf(widget)->behaviour.semantics : nullptr;
}

// The texts of the labels below a widget, in order, joined by spaces.
void gatherTexts(GtkWidget* widget, std::string& out)
{
    if (GTK_IS_LABEL(widget)) {
        std::string text = gtk_label_get_text(GTK_LABEL(widget));
        if (!text.empty()) {
            if (!out.empty())
                out += " ";
            out += text;
        }
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l; l = l->next)
            gatherTexts(GTK_WIDGET(l->data), out);
        g_list_free(children);
    }
}

// An explicit label wins, then the merged texts of the children, then the inherited name. ATK
// callers do not free the result, so it is interned: GLib keeps one copy of each distinct string
// for the life of the process, which also outlasts the local merged string.
const gchar* accessible_get_name(AtkObject* accessible)
{
    const auto* semantics = semanticsOf(accessible);
    if (semantics && semantics->label)
        return g_intern_string(semantics->label->c_str());
    if (semantics && semantics->mergeChildren) {
        std::string merged;
        gatherTexts(widgetOf(accessible), merged);
        return g_intern_string(merged.c_str());
    }
    return ATK_OBJECT_CLASS(cv_proxy_accessible_parent_class)->get_name(accessible);
}

const gchar* accessible_get_description(AtkObject* accessible)
{
    const auto* semantics = semanticsOf(accessible);
    if (semantics && semantics->description)
        return g_intern_string(semantics->description->c_str());
    return ATK_OBJECT_CLASS(cv_proxy_accessible_parent_class)->get_description(accessible);
}

AtkRole accessible_get_role(AtkObject* accessible)
{
    const auto* semantics = semanticsOf(accessible);
    if (!semantics)
        return ATK_OBJECT_CLASS(cv_proxy_accessible_parent_class)->get_role(accessible);
    switch (semantics->role) {
    case cv::ui::SemanticsRole::button:
        // Tests whether checked has a value, not what it is, so a button that is currently off is
        // still a toggle button.
        return semantics->checked ? ATK_ROLE_TOGGLE_BUTTON : ATK_ROLE_PUSH_BUTTON;
    case cv::ui::SemanticsRole::heading:
        return ATK_ROLE_HEADING;
    case cv::ui::SemanticsRole::group:
        return ATK_ROLE_GROUPING;
    case cv::ui::SemanticsRole::image:
        return ATK_ROLE_IMAGE;
    case cv::ui::SemanticsRole::link:
        return ATK_ROLE_LINK;
    case cv::ui::SemanticsRole::text:
        return ATK_ROLE_STATIC;
    case cv::ui::SemanticsRole::progressBar:
        return ATK_ROLE_PROGRESS_BAR;
    case cv::ui::SemanticsRole::notification:
        return ATK_ROLE_NOTIFICATION;
    case cv::ui::SemanticsRole::none:
        break;
    }
    return ATK_ROLE_PANEL;
}

// ATK frees a set and its strings with g_free, so all three pieces are allocated through GLib.
AtkAttributeSet* addAttribute(AtkAttributeSet* set, const char* name, const std::string& value)
{
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(value.c_str());
    return g_slist_append(set, attribute);
}

AtkAttributeSet* accessible_get_attributes(AtkObject* accessible)
{
    AtkAttributeSet* set = ATK_OBJECT_CLASS(cv_proxy_accessible_parent_class)->get_attributes(accessible);
    const auto* semantics = semanticsOf(accessible);
    if (!semantics)
        return set;
    if (semantics->role == cv::ui::SemanticsRole::heading && semantics->headingLevel > 0)
        set = addAttribute(set, "level", std::to_string(semantics->headingLevel));
    // The live setting goes out under both names, with the same word for each; when it is off,
    // neither attribute is added.
    if (semantics->live != cv::ui::LiveRegion::off) {
        std::string politeness = semantics->live == cv::ui::LiveRegion::polite ? "polite" : "assertive";
        set = addAttribute(set, "live", politeness);
        set = addAttribute(set, "container-live", politeness);
    }
    return set;
}

// Asked by both child handlers so that the count and the lookup agree. Merged children are hidden
// because their texts already make up the proxy's name.
bool hidesChildren(AtkObject* accessible)
{
    const auto* semantics = semanticsOf(accessible);
    return semantics && (semantics->mergeChildren || semantics->excludeChildren);
}

gint accessible_get_n_children(AtkObject* accessible)
{
    if (hidesChildren(accessible))
        return 0;
    return ATK_OBJECT_CLASS(cv_proxy_accessible_parent_class)->get_n_children(accessible);
}

AtkObject* accessible_ref_child(AtkObject* accessible, gint index)
{
    if (hidesChildren(accessible))
        return nullptr;
    return ATK_OBJECT_CLASS(cv_proxy_accessible_parent_class)->ref_child(accessible, index);
}

bool isFocusStop(const cv::ui::ProxyBehaviour& behaviour)
{
    const auto& node = behaviour.focusNode;
    return node && !node->disposed() && !node->isScope() && node->canRequestFocus() && !node->skipTraversal();
}

// Starts from GTK's own states and corrects them from the behaviour; the caller owns the returned
// reference.
AtkStateSet* accessible_ref_state_set(AtkObject* accessible)
{
    AtkStateSet* states = ATK_OBJECT_CLASS(cv_proxy_accessible_parent_class)->ref_state_set(accessible);
    GtkWidget* widget = widgetOf(accessible);
    if (!widget)
        return states;
    const auto& behaviour = proxyPrivOf(widget)->behaviour;
    if (!behaviour.semantics.enabled) {
        atk_state_set_remove_state(states, ATK_STATE_ENABLED);
        atk_state_set_remove_state(states, ATK_STATE_SENSITIVE);
    }
    // Three cases: no value adds nothing, false adds only the checkable state, and true adds both
    // checkable and checked.
    if (behaviour.semantics.checked) {
        atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
        if (*behaviour.semantics.checked)
            atk_state_set_add_state(states, ATK_STATE_CHECKED);
    }
    // Only a focus stop is focusable: a scope never takes the focus, and a node that traversal skips
    // (a page's keyboard scroll, a shortcut layer) holds it for its keys alone, as no control.
    if (isFocusStop(behaviour))
        atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    else
        atk_state_set_remove_state(states, ATK_STATE_FOCUSABLE);
    if (behaviour.focusNode && gtk_widget_has_focus(widget))
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    return states;
}

// Whether the proxy's tap is an action of assistive technology: only a proxy that is a node of its
// own (a role, a name, a description or a focus stop) offers it. A bare tap area only widens a
// control inside it for the pointer (a form row around its switch), and a nameless panel offering
// "click" would be a control no one can tell.
bool offersTap(const cv::ui::ProxyBehaviour& behaviour)
{
    const auto& s = behaviour.semantics;
    return behaviour.onTap && (s.role != cv::ui::SemanticsRole::none || s.label || s.description || isFocusStop(behaviour));
}

// TRUE means that the tap has been queued, not that it has run.
gboolean action_do(AtkAction* action, gint index)
{
    GtkWidget* widget = widgetOf(ATK_OBJECT(action));
    if (!widget || index != 0 || !offersTap(proxyPrivOf(widget)->behaviour))
        return FALSE;
    // Actions arrive from the accessibility bus; run the tap on the loop, not inside the call.
    g_object_ref(widget);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* w = GTK_WIDGET(data);
            // Looks the callback up when the call runs, so it uses the behaviour in force then; if
            // that one has no onTap, run skips it.
            if (CV_PROXY_WIDGET(w)->priv)
                run("handling an accessibility action", proxyPrivOf(w)->behaviour.onTap);
            return G_SOURCE_REMOVE;
        },
        widget, g_object_unref);
    return TRUE;
}

gint action_get_n_actions(AtkAction* action)
{
    GtkWidget* widget = widgetOf(ATK_OBJECT(action));
    return widget && offersTap(proxyPrivOf(widget)->behaviour) ? 1 : 0;
}

const gchar* action_get_name(AtkAction* action, gint index)
{
    return index == 0 ? "click" : nullptr;
}

} // namespace

static void cv_proxy_accessible_class_init(CvProxyAccessibleClass* klass)
{
    auto* atkClass = ATK_OBJECT_CLASS(klass);
    atkClass->get_name = accessible_get_name;
    atkClass->get_description = accessible_get_description;
    atkClass->get_role = accessible_get_role;
    atkClass->get_attributes = accessible_get_attributes;
    atkClass->get_n_children = accessible_get_n_children;
    atkClass->ref_child = accessible_ref_child;
    atkClass->ref_state_set = accessible_ref_state_set;
}

static void cv_proxy_accessible_init(CvProxyAccessible*) { }

static void cv_proxy_accessible_action_init(AtkActionIface* iface)
{
    iface->do_action = action_do;
    iface->get_n_actions = action_get_n_actions;
    iface->get_name = action_get_name;
}

// The C++ side -------------------------------------------------------------------------------------

namespace cv::ui {

// Like other new GTK widgets, the result carries a floating reference, which the container it is
// added to takes over.
GtkWidget* cvProxyWidgetNew()
{
    return GTK_WIDGET(g_object_new(CV_TYPE_PROXY_WIDGET, nullptr));
}

void cvProxyWidgetSetBehaviour(GtkWidget* proxy, ProxyBehaviour behaviour)
{
    auto* priv = proxyPrivOf(proxy);
    auto node = std::move(behaviour.focusNode);
    // The comparisons need the old behaviour, so they come before the move below overwrites it.
    // Gaining or losing a checked value counts as a role change, because it switches between push
    // button and toggle button.
    bool roleChanged = priv->behaviour.semantics.role != behaviour.semantics.role
        || priv->behaviour.semantics.checked.has_value() != behaviour.semantics.checked.has_value();
    bool nameChanged = priv->behaviour.semantics.label != behaviour.semantics.label;
    bool checkedChanged = priv->behaviour.semantics.checked != behaviour.semantics.checked;
    bool cursorChanged = priv->behaviour.cursor != behaviour.cursor;
    priv->behaviour = std::move(behaviour);
    cvProxyWidgetSetFocusNode(proxy, std::move(node));
    // A pending timer would otherwise fire with no handler left, mark the hold as a long press and
    // so swallow the tap.
    if (!priv->behaviour.onLongPress)
        cancelLongPress(priv);
    if (wantsPointer(priv->behaviour))
        createInputWindow(proxy);
    else
        destroyInputWindow(proxy, priv->inputWindow);
    // A window just created already has the new cursor; this serves one that was kept from before.
    if (cursorChanged)
        applyCursor(proxy);
    // Reset without a callback, so a later onHover starts from not hovering and is told of the
    // next entry.
    if (!priv->behaviour.onHover)
        priv->hovering = false;
    if (AtkObject* accessible = gtk_widget_get_accessible(proxy)) {
        if (priv->behaviour.semantics.identifier)
            atk_object_set_accessible_id(accessible, priv->behaviour.semantics.identifier->c_str());
        // These notices make assistive technology ask again, as nothing else tells it that the
        // computed answers have changed.
        if (roleChanged)
            g_object_notify(G_OBJECT(accessible), "accessible-role");
        if (nameChanged)
            g_object_notify(G_OBJECT(accessible), "accessible-name");
        if (checkedChanged)
            atk_object_notify_state_change(accessible, ATK_STATE_CHECKED, priv->behaviour.semantics.checked.value_or(false));
    }
    gtk_widget_queue_draw(proxy);
}

const ProxyBehaviour& cvProxyWidgetBehaviour(GtkWidget* proxy)
{
    return proxyPrivOf(proxy)->behaviour;
}

void cvProxyWidgetSetFocusNode(GtkWidget* proxy, std::shared_ptr<FocusNode> node)
{
    auto* priv = proxyPrivOf(proxy);
    // The same node may have changed its own settings since it was attached, so its ability to
    // take the focus is read again.
    if (priv->behaviour.focusNode == node) {
        if (node)
            gtk_widget_set_can_focus(proxy, node->canRequestFocus() && !node->disposed());
        return;
    }
    if (priv->behaviour.focusNode)
        priv->behaviour.focusNode->detach(proxy);
    priv->behaviour.focusNode = node;
    if (node && !node->disposed()) {
        node->attach(proxy);
        gtk_widget_set_can_focus(proxy, node->canRequestFocus());
        // A proxy that already has the focus gets no new focus-in event, so the new node has to be
        // given the current state here.
        node->setFocused(gtk_widget_has_focus(proxy));
    } else {
        gtk_widget_set_can_focus(proxy, FALSE);
    }
}

PointerKind pointerKindOf(const GdkEvent* event)
{
    // Uses the physical source device, because the logical pointer device stands for mouse, touch
    // and pen alike.
    GdkDevice* device = gdk_event_get_source_device(event);
    if (!device)
        return PointerKind::mouse;
    switch (gdk_device_get_source(device)) {
    case GDK_SOURCE_MOUSE:
        return PointerKind::mouse;
    case GDK_SOURCE_TOUCHSCREEN:
        return PointerKind::touch;
    case GDK_SOURCE_PEN:
        return PointerKind::stylus;
    case GDK_SOURCE_ERASER:
        return PointerKind::invertedStylus;
    case GDK_SOURCE_TOUCHPAD:
        return PointerKind::touchpad;
    default:
        return PointerKind::unknown;
    }
}

Offset toplevelPosition(const GdkEvent* event)
{
    double x = 0, y = 0;
    gdk_event_get_coords(event, &x, &y);
    GdkWindow* window = event->any.window;
    if (!window)
        return { x, y };
    GdkWindow* top = gdk_window_get_toplevel(window);
    // Walk up to the toplevel adding each window's position in its parent.
    for (GdkWindow* w = window; w && w != top; w = gdk_window_get_parent(w)) {
        int wx = 0, wy = 0;
        gdk_window_get_position(w, &wx, &wy);
        x += wx;
        y += wy;
    }
    return { x, y };
}

// A disposed node counts as none. The pointer is borrowed from the behaviour, which keeps the
// shared ownership.
FocusNode* cvProxyWidgetFocusNode(GtkWidget* proxy)
{
    auto* priv = proxyPrivOf(proxy);
    return priv && priv->behaviour.focusNode && !priv->behaviour.focusNode->disposed() ? priv->behaviour.focusNode.get() : nullptr;
}

bool cvProxyWidgetHovering(GtkWidget* proxy)
{
    return proxyPrivOf(proxy)->hovering;
}

GdkWindow* cvProxyWidgetInputWindow(GtkWidget* proxy)
{
    return proxyPrivOf(proxy)->inputWindow;
}

GtkWidget* cvInputBoxNew()
{
    return GTK_WIDGET(g_object_new(cv_input_box_get_type(), nullptr));
}

// Gives switches and entries at least the size they need, even if that spills over the space
// offered; other children get the allocation as it is.
void allocateKitChild(GtkWidget* child, GtkAllocation* allocation)
{
    if (GTK_IS_SWITCH(child)) {
        GtkAllocation a = *allocation;
        int minWidth = 0, natWidth = 0;
        gtk_widget_get_preferred_width(child, &minWidth, &natWidth);
        int minHeight = 0, natHeight = 0;
        // The height is asked for at the width the switch will really get. If its minimum is 48 by
        // 24, an offer of 20 by 10 becomes 48 by 24.
        gtk_widget_get_preferred_height_for_width(child, std::max(a.width, minWidth), &minHeight, &natHeight);
        a.width = std::max(a.width, minWidth);
        a.height = std::max(a.height, minHeight);
        gtk_widget_size_allocate(child, &a);
        return;
    }
    if (GTK_IS_ENTRY(child)) {
        // A field squeezed below its margin, border and padding (a narrow window's toolbar) would
        // lay its text out at a negative width: it gets that much at least, its text none.
        GtkStyleContext* style = gtk_widget_get_style_context(child);
        GtkStateFlags state = gtk_style_context_get_state(style);
        GtkBorder margin {}, border {}, padding {};
        gtk_style_context_get_margin(style, state, &margin);
        gtk_style_context_get_border(style, state, &border);
        gtk_style_context_get_padding(style, state, &padding);
        GtkAllocation a = *allocation;
        // With no margin, a border of 1 and a padding of 8 on each side, the floor is 18: a width
        // of 10 becomes 18, and one of 200 stays.
        a.width = std::max(a.width, margin.left + margin.right + border.left + border.right + padding.left + padding.right);
        a.height = std::max(a.height, margin.top + margin.bottom + border.top + border.bottom + padding.top + padding.bottom);
        gtk_widget_size_allocate(child, &a);
        return;
    }
    gtk_widget_size_allocate(child, allocation);
}

// Does the walk of updateEnclosingHover for callers that have a pointer position but no crossing
// event of a proxy. It starts at the parent, so the widget passed in is not updated itself.
void cvProxyWidgetsTrackPointer(GtkWidget* below, double xRoot, double yRoot)
{
    for (GtkWidget* p = gtk_widget_get_parent(below); p; p = gtk_widget_get_parent(p))
        if (CV_IS_PROXY_WIDGET(p) && proxyPrivOf(p) && proxyPrivOf(p)->behaviour.onHover && proxyPrivOf(p)->inputWindow)
            setHovering(p, containsRootPoint(p, xRoot, yRoot));
}

// The nearest enclosing proxy that names a cursor wins; the result is empty when none does.
std::string cvProxyWidgetCursorAbove(GtkWidget* below)
{
    for (GtkWidget* p = gtk_widget_get_parent(below); p; p = gtk_widget_get_parent(p))
        if (CV_IS_PROXY_WIDGET(p) && proxyPrivOf(p) && !proxyPrivOf(p)->behaviour.cursor.empty())
            return proxyPrivOf(p)->behaviour.cursor;
    return {};
}

// Window key tracking ------------------------------------------------------------------------------

namespace {

// Key state of one toplevel, stored as data on the window object. The time, keycode and type
// identify the GDK event from which current was made.
struct WindowKeys {
    HeldKeys held;
    KeyEvent current;
    guint32 time = 0;
    guint16 keycode = 0;
    GdkEventType type = GDK_NOTHING;
};

std::uint32_t logicalKeyOf(GtkWidget* widget, const GdkEventKey* event)
{
    guint keyval = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
    // Translates the key with no modifiers but in the active layout group, so Shift+A still gives
    // the key for a. If the keymap has no entry, the event's own value is used.
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), event->group, &keyval, nullptr,
            nullptr, nullptr))
        return keyval;
    return event->keyval;
}

KeyEvent makeKeyEvent(GtkWidget* widget, const GdkEventKey* event, KeyEventKind kind)
{
    KeyEvent key;
    key.kind = kind;
    key.logicalKey = logicalKeyOf(widget, event);
    key.hardwareKey = event->hardware_keycode;
    key.modifiers = KeyModifiers::fromState(event->state);
    return key;
}

// GTK returns the topmost ancestor even when it is no window, so a widget outside a tracked window
// simply finds no data and gets null.
WindowKeys* windowKeys(GtkWidget* widget)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    return toplevel ? static_cast<WindowKeys*>(g_object_get_data(G_OBJECT(toplevel), "cv-window-keys")) : nullptr;
}

// Connected handlers run before the window's own key handling passes the event to the focused
// widget, so current is ready when a proxy asks for it. FALSE lets that delivery go on.
gboolean onWindowKey(GtkWidget* window, GdkEventKey* event, gpointer)
{
    guardToolkitCallback("tracking keys", [&] {
        auto* keys = windowKeys(window);
        if (!keys)
            return;
        KeyEventKind kind = event->type == GDK_KEY_PRESS ? keys->held.press(event->hardware_keycode) : keys->held.release(event->hardware_keycode);
        keys->current = makeKeyEvent(window, event, kind);
        keys->time = event->time;
        keys->keycode = event->hardware_keycode;
        keys->type = event->type;
    });
    return FALSE;
}

// Once the window loses the focus, key releases go elsewhere; without clearing, those keys would
// count as held for good.
gboolean onWindowFocusOut(GtkWidget* window, GdkEventFocus*, gpointer)
{
    if (auto* keys = windowKeys(window))
        keys->held.clear();
    return FALSE;
}

} // namespace

void trackWindowKeys(GtkWindow* window)
{
    // A second call must do nothing: with the handlers connected twice, each press would be
    // entered in the held keys twice.
    if (g_object_get_data(G_OBJECT(window), "cv-window-keys"))
        return;
    // The destroy function passed here deletes the state together with the window.
    g_object_set_data_full(G_OBJECT(window), "cv-window-keys", new WindowKeys(), [](gpointer data) { delete static_cast<WindowKeys*>(data); });
    mendTypedKeys(gtk_widget_get_display(GTK_WIDGET(window)));
    g_signal_connect(window, "key-press-event", G_CALLBACK(onWindowKey), nullptr);
    g_signal_connect(window, "key-release-event", G_CALLBACK(onWindowKey), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(onWindowFocusOut), nullptr);
}

// Reuses the tracked event when time, keycode and type all match, so the held keys are updated
// once however many proxies ask. For an untracked or different event the kind comes from the GDK
// type alone, as plain down or up.
KeyEvent currentKeyEvent(GtkWidget* widget, const GdkEventKey* event)
{
    if (auto* keys = windowKeys(widget); keys && keys->time == event->time && keys->keycode == event->hardware_keycode && keys->type == event->type)
        return keys->current;
    return makeKeyEvent(widget, event, event->type == GDK_KEY_PRESS ? KeyEventKind::down : KeyEventKind::up);
}

} // namespace cv::ui
