#pragma once
// CvProxyWidget: a single-child container that gives its content behaviour — pointer taps, long
// presses, hover, a cursor, a focus node with a focus ring, key handling — and a custom accessible
// (role, name, heading level, live region, merged or excluded children, a press action).
//
// Pointer input arrives through an input-only window below the child, so windowed children
// (entries, buttons) keep their own clicks.

#include "corvane_ui/kit/gtk/BoxWidget.h"

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/KeyEvent.h"

#include "corvane_core/support/Scheduler.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cv::ui {

class FocusNode;

enum class SemanticsRole { none, button, heading, group, image, link, text, progressBar, notification };
enum class LiveRegion { off, polite, assertive };

struct Semantics {
    SemanticsRole role = SemanticsRole::none;
    std::optional<std::string> label;
    std::optional<std::string> description;
    // 1 to 6 for headings.
    int headingLevel = 0;
    LiveRegion live = LiveRegion::off;
    // The subtree is one node: no children, the label (or the texts below) as its name.
    bool mergeChildren = false;
    // The subtree is left out of the accessibility tree.
    bool excludeChildren = false;
    bool enabled = true;
    // An on/off control (a segment of a layout toggle): a button with it is a toggle button,
    // pressed while true.
    std::optional<bool> checked;
    // The accessible id in place of the view key (the widget name stays the view key).
    std::optional<std::string> identifier;
};

enum class PointerKind { mouse, touch, stylus, invertedStylus, touchpad, unknown };

// A pointer press as a proxy saw it.
struct PointerPress {
    // 1 primary, 2 secondary (right), 3 middle, as GDK numbers them.
    unsigned button = 1;
    // The buttons held with this one: 1 primary, 2 secondary, 4 middle.
    unsigned buttons = 1;
    bool control = false;
    bool meta = false;
    PointerKind kind = PointerKind::mouse;
    // In the toplevel's coordinates.
    Offset position;
};

// The kind of the device that sent a GDK event (mouse without one).
PointerKind pointerKindOf(const GdkEvent* event);
// An event's position in its toplevel's coordinates.
Offset toplevelPosition(const GdkEvent* event);

struct ProxyBehaviour {
    std::function<void()> onTap;
    std::function<void()> onSecondaryTap;
    std::function<void()> onLongPress;
    // Every press, before taps are told apart; answering true handles it (no tap follows).
    std::function<bool(const PointerPress&)> onPointerDown;
    // Every release of a button pressed on the proxy (handled or not).
    std::function<void()> onPointerUp;
    // Once per enter and leave. A proxy counts as hovered while the pointer is over it, also when a
    // nested proxy's input lies on top.
    std::function<void(bool hovering)> onHover;
    // A button went down on the proxy or on a proxy inside it, before that one handles the press.
    std::function<void()> onPressWithin;
    // The keyboard focus entered (true) or left (false) the subtree below the proxy.
    std::function<void(bool inside)> onFocusWithin;
    // Answers true when it handled the event; unhandled events go on to the enclosing regions.
    std::function<bool(const KeyEvent&)> onKey;
    // A cursor name ("pointer"), or empty for the parent's.
    std::string cursor;
    std::shared_ptr<FocusNode> focusNode;
    bool focusRing = false;
    double focusRingRadius = 0;
    // Per-corner radii of the ring; when set, focusRingRadius is not used.
    std::optional<CornerRadii> focusRingRadii;
    Semantics semantics;
    Duration longPressDelay = std::chrono::milliseconds(500);
};

} // namespace cv::ui

G_BEGIN_DECLS

#define CV_TYPE_PROXY_WIDGET (cv_proxy_widget_get_type())
#define CV_PROXY_WIDGET(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), CV_TYPE_PROXY_WIDGET, CvProxyWidget))
#define CV_IS_PROXY_WIDGET(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), CV_TYPE_PROXY_WIDGET))

// A box widget (BoxWidget.h) filled by its content: a box built as the content is a group of the
// proxy, not a widget of its own.
struct CvProxyPrivate;
struct CvProxyWidget {
    CvBoxWidget parent;
    CvProxyPrivate* priv;
};
struct CvProxyWidgetClass {
    CvBoxWidgetClass parentClass;
};

GType cv_proxy_widget_get_type(void);
GType cv_proxy_accessible_get_type(void);

G_END_DECLS

namespace cv::ui {

GtkWidget* cvProxyWidgetNew();
void cvProxyWidgetSetBehaviour(GtkWidget* proxy, ProxyBehaviour behaviour);
const ProxyBehaviour& cvProxyWidgetBehaviour(GtkWidget* proxy);
void cvProxyWidgetSetFocusNode(GtkWidget* proxy, std::shared_ptr<FocusNode> node);
FocusNode* cvProxyWidgetFocusNode(GtkWidget* proxy);
bool cvProxyWidgetHovering(GtkWidget* proxy);
// The input-only window pointer events arrive on (none before realising or without pointer use).
GdkWindow* cvProxyWidgetInputWindow(GtkWidget* proxy);

// A box widget (see BoxWidget.h) filled by its content, with an input-only window over its
// allocation below the input of what is inside it (the input windows of proxies inside it stay above
// its own however often it is hidden and shown): event controllers on it see presses anywhere inside
// it, also where no child takes them.
GtkWidget* cvInputBoxNew();

// The pointer is over a window that lies above the proxies' input windows (a selectable label's),
// at a root position: the enclosing proxies that track hover follow it as over their own window.
void cvProxyWidgetsTrackPointer(GtkWidget* below, double xRoot, double yRoot);
// The cursor of the nearest enclosing proxy that sets one ("" for none).
std::string cvProxyWidgetCursorAbove(GtkWidget* below);

// Allocates a child of a kit container. A GTK switch must get at least its minimum size, or GTK
// warns about its gadget on every allocation; a box that animates its height to nothing clips it
// instead.
void allocateKitChild(GtkWidget* child, GtkAllocation* allocation);

// The key event a window's handler made of the GDK event now being delivered (down, repeat or up,
// from the window's held keys). Handlers of one delivery all see the same event.
KeyEvent currentKeyEvent(GtkWidget* widget, const GdkEventKey* event);
// Connects the window's key tracking (RootHost does this); idempotent.
void trackWindowKeys(GtkWindow* window);

} // namespace cv::ui
