/*
 * Implements the kit's basic render views on GTK widgets: proxy boxes, labels, text fields,
 * scrolled windows, icons and linear boxes. A view creates a node that holds the widget, and later
 * views push their values into that same node, mostly through the apply step that creation used.
 * Labels are a GtkLabel subclass that caps lines, hands presses to surrounding regions and keeps
 * one selection per toplevel, found through a weak reference stored on the toplevel. Text nodes
 * flag their own writes so these are not reported as typing. Scroll controllers remember their
 * offset while detached and restore it on the next attach.
 */
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_ui/kit/core/AssetRoot.h"
#include "corvane_ui/kit/core/LabelText.h"

#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"
#include "corvane_ui/kit/gtk/SelectionRegion.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

#include <gtk/gtk-a11y.h>

#include <map>
#include <set>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// The LabelText of a label whose laid-out text differs from its own.
static constexpr const char* kLabelTextKey = "cv-label-text";

// A label that shows at most a number of lines and clips the rest, or fades the last line's end
// (the clip and fade overflow modes; GtkLabel limits lines only when it ellipsizes).
struct CvLineLabel {
    // Must stay the first member: GObject and the casts in this code treat a pointer to the label
    // and a pointer to its parent as the same address.
    GtkLabel parent;
    // Zero means no cap, and then measuring and drawing are left to GtkLabel.
    int capLines;
    gboolean fade;
};
struct CvLineLabelClass {
    GtkLabelClass parentClass;
};

// Generates the type getter and the parent class pointer used for chaining up, and expects the
// class_init and init functions defined further down.
G_DEFINE_TYPE(CvLineLabel, cv_line_label, GTK_TYPE_LABEL)

// The label's accessible. GTK's answers no state set once its label is gone (a row a list
// released), and the accessibility bridge, asked by a reader that still holds it, then trips over
// the missing set; this one answers that it is defunct.
struct CvLineLabelAccessible {
    GtkLabelAccessible parent;
};
struct CvLineLabelAccessibleClass {
    GtkLabelAccessibleClass parentClass;
};
G_DEFINE_TYPE(CvLineLabelAccessible, cv_line_label_accessible, GTK_TYPE_LABEL_ACCESSIBLE)

static AtkStateSet* line_label_accessible_ref_state_set(AtkObject* accessible)
{
    // The accessible can outlive its widget; GTK then answers null here. The new set is handed to
    // the caller, who owns it, as with the parent's result.
    if (!gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible))) {
        AtkStateSet* states = atk_state_set_new();
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    return ATK_OBJECT_CLASS(cv_line_label_accessible_parent_class)->ref_state_set(accessible);
}

static void cv_line_label_accessible_class_init(CvLineLabelAccessibleClass* klass)
{
    ATK_OBJECT_CLASS(klass)->ref_state_set = line_label_accessible_ref_state_set;
}

static void cv_line_label_accessible_init(CvLineLabelAccessible*) { }

namespace {

constexpr int kFadeWidth = 32;

// The height of the first `lines` lines of the label's text laid out at a width.
int linesHeight(GtkWidget* widget, int width, int lines, int* lastLine)
{
    // A copy, so that trying another width does not disturb the layout the label draws with.
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(widget)));
    // Pango measures in its own units, PANGO_SCALE to a pixel; -1 turns wrapping off when there is
    // no usable width.
    pango_layout_set_width(layout, width > 0 ? width * PANGO_SCALE : -1);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    int height = 0, last = 0, count = 0;
    // Runs at least once and stops at the cap or at the last line, whichever comes first. Example:
    // three lines of 18 pixels with a cap of 2 give 18 after the first pass and 36 after the
    // second, where count reaches 2; the result is 36 and the last line is 18 high.
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        last = PANGO_PIXELS_CEIL(logical.height);
        height = PANGO_PIXELS_CEIL(logical.y + logical.height);
    } while (++count < lines && pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    if (lastLine)
        *lastLine = last;
    return height;
}

// The cap can lower GtkLabel's answer but not raise it, so a text with fewer lines keeps its
// height. With five lines of 18 pixels and a cap of 2, a natural height of 90 becomes 36.
void line_label_get_preferred_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural)
{
    GTK_WIDGET_CLASS(cv_line_label_parent_class)->get_preferred_height_for_width(widget, width, minimum, natural);
    auto* self = reinterpret_cast<CvLineLabel*>(widget);
    if (self->capLines <= 0)
        return;
    int cap = linesHeight(widget, width, self->capLines, nullptr);
    *minimum = std::min(*minimum, cap);
    *natural = std::min(*natural, cap);
}

// A wrapping or ellipsizing label lays its text out at its allocated width, and Pango breaks a line
// whose text is exactly as wide as the layout ("Three" becomes "Thre-" "e"). GtkLabel rounds its
// natural width up to whole pixels, which leaves no room when the text's width is whole already, so
// the natural width gets one pixel of slack.
void line_label_wrapped_widths(GtkWidget* widget, int* minimum, int* natural);

void line_label_get_preferred_width(GtkWidget* widget, int* minimum, int* natural)
{
    GtkLabel* label = GTK_LABEL(widget);
    // Short texts keep GtkLabel's own measure; long wrapped ones are measured in one pass.
    constexpr int kLongText = 256;
    // The one-pass measure knows nothing of widths set in characters, so labels that use them stay
    // with GtkLabel. The length compared is in bytes, not characters.
    if (gtk_label_get_line_wrap(label) && gtk_label_get_line_wrap_mode(label) == PANGO_WRAP_WORD_CHAR && gtk_label_get_width_chars(label) < 0
        && gtk_label_get_max_width_chars(label) < 0 && std::strlen(gtk_label_get_text(label)) > std::size_t(kLongText))
        line_label_wrapped_widths(widget, minimum, natural);
    else
        GTK_WIDGET_CLASS(cv_line_label_parent_class)->get_preferred_width(widget, minimum, natural);
    // The slack applies whichever way the width was measured, and leaves the minimum and a zero
    // width alone.
    if (*natural > 0 && (gtk_label_get_line_wrap(label) || gtk_label_get_ellipsize(label) != PANGO_ELLIPSIZE_NONE))
        *natural += 1;
}

// A height asked without a width is the height at the natural width. Going through the function
// above applies the line cap here too.
void line_label_get_preferred_height(GtkWidget* widget, int* minimum, int* natural)
{
    int minWidth = 0, natWidth = 0;
    gtk_widget_get_preferred_width(widget, &minWidth, &natWidth);
    line_label_get_preferred_height_for_width(widget, natWidth, minimum, natural);
}

// GtkLabel draws its full text whatever the cap, so a capped label is clipped to its allocation.
// In fade mode the text is drawn once into a group and painted twice: unchanged, and through a
// gradient over the end of the last line.
gboolean line_label_draw(GtkWidget* widget, cairo_t* cr)
{
    auto* self = reinterpret_cast<CvLineLabel*>(widget);
    auto chain = [&] { return GTK_WIDGET_CLASS(cv_line_label_parent_class)->draw(widget, cr); };
    if (self->capLines <= 0)
        return chain();
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    if (!self->fade) {
        chain();
        cairo_restore(cr);
        return FALSE;
    }
    int lastLine = 0;
    linesHeight(widget, w, self->capLines, &lastLine);
    // Example: 100 wide and 36 high with a last line of 18 gives lastTop 18 and a fade from x 68
    // to 100. A label narrower than the fade width fades across its whole last line, and the max
    // keeps lastTop from going negative when the box is lower than one line.
    int lastTop = std::max(0, h - lastLine), fade = std::min(kFadeWidth, w);
    // What is drawn until the pop lands in an off-screen group, which the two paints below can
    // share.
    cairo_push_group(cr);
    chain();
    cairo_pattern_t* content = cairo_pop_group(cr);
    // Everything but the end of the last line as it is; that end fades out.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, lastTop);
    // Both rectangles belong to one path, so the clip is their union: the lines above, and the
    // last line up to the fade.
    cairo_rectangle(cr, 0, lastTop, w - fade, h - lastTop);
    cairo_clip(cr);
    cairo_set_source(cr, content);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_rectangle(cr, w - fade, lastTop, fade, h - lastTop);
    cairo_clip(cr);
    cairo_set_source(cr, content);
    // Only the alpha of the stops counts in a mask: full at the left edge of the fade, none at the
    // right edge of the label.
    cairo_pattern_t* mask = cairo_pattern_create_linear(w - fade, 0, w, 0);
    cairo_pattern_add_color_stop_rgba(mask, 0, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(mask, 1, 0, 0, 0, 0);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
    cairo_restore(cr);
    // The popped group belongs to this function. Each save above has its restore, so the caller
    // gets the context back as it was.
    cairo_pattern_destroy(content);
    cairo_restore(cr);
    return FALSE;
}

} // namespace


namespace {

constexpr const char* kSelectionHolderKey = "cv-selection-holder";

// The label of a toplevel that holds its selection (a weak reference kept on the toplevel).
GtkLabel* selectionHolder(GtkWidget* toplevel)
{
    // The weak reference yields a strong one, which is dropped at once; the result is borrowed,
    // for use right away and not for keeping.
    auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(toplevel), kSelectionHolderKey));
    if (!ref)
        return nullptr;
    GObject* label = static_cast<GObject*>(g_weak_ref_get(ref));
    if (label)
        g_object_unref(label);
    return label ? GTK_LABEL(label) : nullptr;
}

void setSelectionHolder(GtkWidget* toplevel, GtkLabel* label)
{
    auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(toplevel), kSelectionHolderKey));
    if (!ref) {
        // Allocated on first use and freed with the toplevel. A GWeakRef must not move once it
        // points at an object, since the object records its address, so it gets a heap block of
        // its own. A null label empties it.
        ref = g_new0(GWeakRef, 1);
        g_weak_ref_init(ref, nullptr);
        g_object_set_data_full(G_OBJECT(toplevel), kSelectionHolderKey, ref, +[](gpointer data) {
            g_weak_ref_clear(static_cast<GWeakRef*>(data));
            g_free(data);
        });
    }
    g_weak_ref_set(ref, label);
}

std::string labelSelection(GtkLabel* label)
{
    int start = 0, end = 0;
    // Equal ends are just a caret and count as no selection.
    if (!gtk_label_get_selectable(label) || !gtk_label_get_selection_bounds(label, &start, &end) || start == end)
        return {};
    return cv::ui::labelSourceText(label, start, end);
}

// One value for the whole process, not one per window: it holds what listeners were last told.
std::string& lastReportedSelection()
{
    static std::string text;
    return text;
}

// Selecting by drag notifies for both ends of the selection, and texts that equal the last report
// are dropped here. The new text is stored before the emission, so a listener that causes another
// report compares with the current value.
void reportSelection(const std::string& text)
{
    if (text == lastReportedSelection())
        return;
    lastReportedSelection() = text;
    cv::ui::selectionChanges().emit(text);
}

GtkWidget* toplevelOf(GtkWidget* widget)
{
    // Answers the topmost ancestor even for a widget outside a window, so the result is checked
    // and such a widget gets null.
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return gtk_widget_is_toplevel(top) ? top : nullptr;
}

// Clears the selection of the toplevel's holder when it is another label; true when it did.
bool clearOtherSelection(GtkWidget* toplevel, GtkLabel* label)
{
    GtkLabel* holder = selectionHolder(toplevel);
    if (!holder || holder == label)
        return false;
    // Forgotten before its selection is cleared: clearing triggers onLabelSelectionMoved for the
    // old holder, which would otherwise still find itself registered and report an empty
    // selection.
    setSelectionHolder(toplevel, nullptr);
    gtk_label_select_region(holder, 0, 0);
    return true;
}

// Follows both ends of a label's selection. A selection with text makes the label the toplevel's
// holder and reports the text; an empty one is reported only when it comes from the current
// holder, so other labels losing theirs stay silent.
void onLabelSelectionMoved(GObject* object, GParamSpec*, gpointer)
{
    GtkLabel* label = GTK_LABEL(object);
    GtkWidget* toplevel = toplevelOf(GTK_WIDGET(label));
    if (!toplevel || !gtk_label_get_selectable(label))
        return;
    std::string text = labelSelection(label);
    if (!text.empty()) {
        // In this order listeners hear of the new text once, with no empty report between the old
        // selection and the new one.
        clearOtherSelection(toplevel, label);
        setSelectionHolder(toplevel, label);
        reportSelection(text);
    } else if (selectionHolder(toplevel) == label) {
        setSelectionHolder(toplevel, nullptr);
        reportSelection({});
    }
}

// Runs before GtkLabel's own handler, which ends the emission.
// Text that is selectable only because its page has a selection region gives its presses to a tap region
// around it: otherwise a click on a row's or a text button's words would start a selection, not a tap.
bool givesPressesToTapRegion(GtkWidget* label)
{
    // Text made selectable by its own style has no region attached and keeps its presses.
    if (!g_object_get_data(G_OBJECT(label), "cv-selection-region"))
        return false;
    // Climbs through all ancestors, past proxies without a tap handler, since the region that
    // wants the tap may lie further out.
    for (GtkWidget* parent = gtk_widget_get_parent(label); parent; parent = gtk_widget_get_parent(parent)) {
        if (!G_TYPE_CHECK_INSTANCE_TYPE(parent, CV_TYPE_PROXY_WIDGET))
            continue;
        const cv::ui::ProxyBehaviour& behaviour = cv::ui::cvProxyWidgetBehaviour(parent);
        if (behaviour.onTap || behaviour.onLongPress || behaviour.onSecondaryTap)
            return true;
    }
    return false;
}

// Whether a region around the label opens a menu of its own on a secondary press: that press is
// the region's, as a primary one is a tap region's, and the text's menu stays shut.
bool givesSecondaryPressesToRegion(GtkWidget* label)
{
    for (GtkWidget* parent = gtk_widget_get_parent(label); parent; parent = gtk_widget_get_parent(parent))
        if (G_TYPE_CHECK_INSTANCE_TYPE(parent, CV_TYPE_PROXY_WIDGET) && cv::ui::cvProxyWidgetBehaviour(parent).onSecondaryTap)
            return true;
    return false;
}

// Asks GDK which press opens a menu instead of comparing buttons, because platforms differ in
// that. The type test leaves out releases and the extra events of a double click.
bool isSecondaryPress(GdkEventButton* event)
{
    return event->type == GDK_BUTTON_PRESS && gdk_event_triggers_context_menu(reinterpret_cast<GdkEvent*>(event));
}

// Mirrors the press handler: a release whose press went up to a region must go there as well, or
// the region would wait for the end of its tap. FALSE lets the event travel on to the parents.
gboolean line_label_button_release(GtkWidget* widget, GdkEventButton* event)
{
    if (givesPressesToTapRegion(widget) || (event->button == GDK_BUTTON_SECONDARY && givesSecondaryPressesToRegion(widget)))
        return FALSE;
    return GTK_WIDGET_CLASS(cv_line_label_parent_class)->button_release_event(widget, event);
}

gboolean line_label_button_press(GtkWidget* widget, GdkEventButton* event)
{
    // Handed on unhandled, the press goes up to the region, which hears the release too.
    if (isSecondaryPress(event) && givesSecondaryPressesToRegion(widget))
        return FALSE;
    if (givesPressesToTapRegion(widget)) {
        // Primary presses and double clicks go up to the tap region unhandled.
        if (event->type != GDK_BUTTON_PRESS || !gdk_event_triggers_context_menu(reinterpret_cast<GdkEvent*>(event)))
            return FALSE;
        // A secondary press: the regions around hear it first (a link records itself for the menu),
        // then the label opens the page's text menu, which offers what they recorded.
        for (GtkWidget* p = gtk_widget_get_parent(widget); p && !gtk_widget_is_toplevel(p); p = gtk_widget_get_parent(p))
            if (gtk_widget_get_realized(p) && gtk_widget_event(p, reinterpret_cast<GdkEvent*>(event)))
                break;
        // Called whether or not a region handled the press. TRUE then stops GTK's own propagation,
        // since the loop has already sent the event to the regions and they would otherwise hear
        // it twice.
        GTK_WIDGET_CLASS(cv_line_label_parent_class)->button_press_event(widget, event);
        return TRUE;
    }
    // A press that will start work in this label ends the selection held by another one in the
    // same toplevel, and listeners hear that before GtkLabel handles the press.
    if (GtkWidget* toplevel = toplevelOf(widget); toplevel && gtk_label_get_selectable(GTK_LABEL(widget)))
        if (clearOtherSelection(toplevel, GTK_LABEL(widget)))
            reportSelection({});
    return GTK_WIDGET_CLASS(cv_line_label_parent_class)->button_press_event(widget, event);
}

// The label's own window lies above the input windows of the regions around it: hover and the
// cursor follow the pointer onto the text as they do onto the region's padding.
gboolean line_label_crossing(GtkWidget* widget, GdkEventCrossing* event)
{
    // An inferior crossing means the pointer went to or came from a child window and is still
    // inside, so hover does not change. Root coordinates are passed because the regions around
    // have other origins than this label.
    if (event->detail != GDK_NOTIFY_INFERIOR)
        cv::ui::guardToolkitCallback("tracking the pointer", [&] { cv::ui::cvProxyWidgetsTrackPointer(widget, event->x_root, event->y_root); });
    if (event->type == GDK_ENTER_NOTIFY && givesPressesToTapRegion(widget)) {
        std::string name = cv::ui::cvProxyWidgetCursorAbove(widget);
        // The label's window would keep a text cursor over words that act as a button. It takes
        // the cursor of the region above instead; null makes it inherit from the window below. The
        // window holds its own reference, so ours is released.
        GdkCursor* cursor = name.empty() ? nullptr : gdk_cursor_new_from_name(gtk_widget_get_display(widget), name.c_str());
        gdk_window_set_cursor(event->window, cursor);
        if (cursor)
            g_object_unref(cursor);
    }
    auto* parent = GTK_WIDGET_CLASS(cv_line_label_parent_class);
    // A parent class may leave these handlers unset, hence the null check before the call.
    auto chain = event->type == GDK_ENTER_NOTIFY ? parent->enter_notify_event : parent->leave_notify_event;
    return chain ? chain(widget, event) : FALSE;
}

gboolean line_label_motion(GtkWidget* widget, GdkEventMotion* event)
{
    cv::ui::guardToolkitCallback("tracking the pointer", [&] { cv::ui::cvProxyWidgetsTrackPointer(widget, event->x_root, event->y_root); });
    auto chain = GTK_WIDGET_CLASS(cv_line_label_parent_class)->motion_notify_event;
    return chain ? chain(widget, event) : FALSE;
}

// Copies what the selection shows of the label's own text (LabelText maps the laid-out text back).
void line_label_copy_clipboard(GtkLabel* label)
{
    int start = 0, end = 0;
    // With nothing selected the clipboard is left as it was.
    if (!gtk_label_get_selectable(label) || !gtk_label_get_selection_bounds(label, &start, &end) || start == end)
        return;
    std::string text = cv::ui::labelSourceText(label, start, end);
    gtk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(label), GDK_SELECTION_CLIPBOARD), text.c_str(), gint(text.size()));
}

// A wrapping label is as narrow as its widest character (it breaks words at any character when it
// must). GtkLabel finds that width by laying the text out at width 0, a line per character, in time
// quadratic in the text's length; one unwrapped line and its clusters give the same width in one pass.
void line_label_wrapped_widths(GtkWidget* widget, int* minimum, int* natural)
{
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(widget)));
    // The copied layout may still carry the label's width and ellipsis; both are removed so that
    // the whole text is measured on unwrapped lines.
    pango_layout_set_width(layout, -1);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    int widest = 0;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoRectangle cluster;
        // A cluster is the smallest piece that a line break cannot split, such as a letter with
        // its accent, so the widest one bounds how narrow the label can be.
        pango_layout_iter_get_cluster_extents(iter, nullptr, &cluster);
        widest = std::max(widest, cluster.width);
    } while (pango_layout_iter_next_cluster(iter));
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    GtkBorder padding, border, margin;
    GtkStateFlags state = gtk_style_context_get_state(style);
    gtk_style_context_get_padding(style, state, &padding);
    gtk_style_context_get_border(style, state, &border);
    gtk_style_context_get_margin(style, state, &margin);
    // GTK expects widths that include the CSS box. Example: text 3000 pixels wide, a widest
    // cluster of 9 and 4 pixels of padding on both sides give natural 3008 and minimum 17; the
    // caller then adds its one pixel of slack to the natural width.
    int extra = padding.left + padding.right + border.left + border.right + margin.left + margin.right;
    *natural = PANGO_PIXELS_CEIL(logical.width) + extra;
    *minimum = std::min(*natural, PANGO_PIXELS_CEIL(widest) + extra);
}

} // namespace

static void cv_line_label_class_init(CvLineLabelClass* klass)
{
    // Replaces GtkLabel's copy, which would put the laid-out text on the clipboard instead of the
    // text the label was given.
    GTK_LABEL_CLASS(klass)->copy_clipboard = line_label_copy_clipboard;
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->get_preferred_width = line_label_get_preferred_width;
    widgetClass->get_preferred_height_for_width = line_label_get_preferred_height_for_width;
    widgetClass->get_preferred_height = line_label_get_preferred_height;
    widgetClass->draw = line_label_draw;
    widgetClass->button_press_event = line_label_button_press;
    widgetClass->button_release_event = line_label_button_release;
    widgetClass->enter_notify_event = line_label_crossing;
    widgetClass->leave_notify_event = line_label_crossing;
    widgetClass->motion_notify_event = line_label_motion;
    // Keeps the CSS name of a plain GtkLabel, so theme rules written for labels still match this
    // subclass.
    gtk_widget_class_set_css_name(widgetClass, "label");
    // Gives these labels the accessible above, with its answer for a label that is gone.
    gtk_widget_class_set_accessible_type(widgetClass, cv_line_label_accessible_get_type());
}

static void cv_line_label_init(CvLineLabel* self)
{
    self->capLines = 0;
    self->fade = FALSE;
    // The selection window hears the pointer come and go (see line_label_crossing).
    gtk_widget_add_events(GTK_WIDGET(self), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    // A selection has two ends and either can move alone, so both properties are watched.
    g_signal_connect(self, "notify::selection-bound", G_CALLBACK(onLabelSelectionMoved), nullptr);
    g_signal_connect(self, "notify::cursor-position", G_CALLBACK(onLabelSelectionMoved), nullptr);
}

namespace cv::ui {

// Selections -----------------------------------------------------------------------------------

Broadcast<std::string>& selectionChanges()
{
    // Shared by every label in the process; reportSelection() is what emits on it.
    static Broadcast<std::string> changes;
    return changes;
}

namespace {

GtkWidget* firstPageText(GtkWidget* widget)
{
    // A label must be visible and belong to a selection region, since the region is what supplies
    // the entries of the page's text menu.
    return firstWidgetBelow(widget, [](GtkWidget* w) {
        return G_TYPE_CHECK_INSTANCE_TYPE(w, cv_line_label_get_type()) && gtk_widget_get_mapped(w)
            && g_object_get_data(G_OBJECT(w), "cv-selection-region");
    });
}

} // namespace

bool openTextMenuWithin(GtkWidget* within)
{
    // When the event being handled landed on a label inside the widget, that label's own press
    // handler deals with the menu, and true is returned without asking for a second one. The event
    // is a copy that must be freed; its target is read first.
    if (GdkEvent* current = gtk_get_current_event()) {
        GtkWidget* target = gtk_get_event_widget(current);
        gdk_event_free(current);
        if (target && G_TYPE_CHECK_INSTANCE_TYPE(target, cv_line_label_get_type()) && (target == within || gtk_widget_is_ancestor(target, within)))
            return true;
    }
    GtkWidget* label = firstPageText(within);
    if (!label)
        return false;
    gboolean shown = FALSE;
    // Same signal as the keyboard's menu key. It answers whether a handler took it, and that
    // becomes the result.
    g_signal_emit_by_name(label, "popup-menu", &shown);
    return shown;
}

// Reads the holder's selection as it is now, per window, rather than the last reported text, which
// may come from another window.
std::string selectedText(GtkWindow* window)
{
    GtkLabel* holder = selectionHolder(GTK_WIDGET(window));
    return holder ? labelSelection(holder) : std::string();
}

// ProxyView ------------------------------------------------------------------------------------

ProxyView::ProxyView(ProxyBehaviour behaviour, ViewRef child, std::optional<ViewKey> key)
    : RenderView(std::move(key))
    , m_behaviour(std::move(behaviour))
{
    // A missing child is left out, so the list holds no null entry.
    if (child)
        m_children.push_back(std::move(child));
}

std::unique_ptr<RenderNode> ProxyView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<BoxWidgetNode>(cvProxyWidgetNew());
    cvProxyWidgetSetBehaviour(node->widget(), m_behaviour);
    return node;
}

void ProxyView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    // The behaviour is replaced as a whole on each update, so the widget calls the handlers of the
    // newest view and drops what older closures captured.
    cvProxyWidgetSetBehaviour(WidgetNode::of(node).widget(), m_behaviour);
}

// LabelView ------------------------------------------------------------------------------------

namespace {

// Runs at creation and on every update, so each step either overwrites the earlier value or
// compares with it first. Style fields of zero or empty leave the matching attribute to the
// widget's own style.
void applyLabel(GtkLabel* label, const std::string& text, const LabelStyle& style)
{
    // Text is shown literally: characters such as an ampersand, an angle bracket or an underscore
    // have no special meaning.
    gtk_label_set_use_markup(label, FALSE);
    gtk_label_set_use_underline(label, FALSE);
    auto* shown = static_cast<cv::ui::LabelText*>(g_object_get_data(G_OBJECT(label), kLabelTextKey));
    // Compares with the text that was given, not with the one laid out, because LabelText may have
    // altered the latter. Setting text resets a label's selection, so an unchanged text is not set
    // again and a rebuild leaves the selection alone.
    if (shown ? text != shown->source() : text != gtk_label_get_text(label)) {
        auto laidOut = std::make_unique<cv::ui::LabelText>(text);
        gtk_label_set_text(label, laidOut->shown().c_str());
        // The mapping is kept only when the two texts differ, and the label then owns it.
        // Otherwise an older mapping is removed, since it would translate offsets against the
        // wrong text.
        if (laidOut->changed())
            g_object_set_data_full(G_OBJECT(label), kLabelTextKey, laidOut.release(), [](gpointer data) { delete static_cast<cv::ui::LabelText*>(data); });
        else
            g_object_set_data(G_OBJECT(label), kLabelTextKey, nullptr);
    }
    // Built afresh each time, so an attribute missing from the new style disappears.
    PangoAttrList* attributes = pango_attr_list_new();
    if (!style.fontFamily.empty())
        pango_attr_list_insert(attributes, pango_attr_family_new(style.fontFamily.c_str()));
    // Absolute sizes are in Pango units and do not depend on the font resolution: 14.5 becomes
    // 14.5 * 1024 = 14848.
    if (style.fontSize > 0)
        pango_attr_list_insert(attributes, pango_attr_size_new_absolute(int(std::lround(style.fontSize * PANGO_SCALE))));
    if (style.fontWeight > 0)
        pango_attr_list_insert(attributes, pango_attr_weight_new(PangoWeight(style.fontWeight)));
    if (style.color) {
        auto c = *style.color;
        // Stretches 8-bit channels to the 16 bits Pango takes: 255 * 257 = 65535 and 128 * 257 =
        // 32896, so full stays full. An opaque color needs no alpha attribute.
        pango_attr_list_insert(attributes, pango_attr_foreground_new(guint16(c.red() * 257), guint16(c.green() * 257), guint16(c.blue() * 257)));
        if (c.alpha() != 255)
            pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(guint16(c.alpha() * 257)));
    }
    if (style.letterSpacing != 0)
        pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(int(std::lround(style.letterSpacing * PANGO_SCALE))));
    if (style.lineHeight > 0)
        pango_attr_list_insert(attributes, pango_attr_line_height_new(style.lineHeight));
    if (style.decoration == TextDecoration::underline)
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (style.decoration == TextDecoration::lineThrough)
        pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    gtk_label_set_attributes(label, attributes);
    pango_attr_list_unref(attributes);
    gtk_label_set_line_wrap(label, style.wrap);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // An ellipsis uses GtkLabel's own line limit; clip and fade use the cap of this subclass. The
    // overflow has one value, so the two limits are not active together.
    bool ellipsis = style.maxLines > 0 && style.overflow == TextOverflow::ellipsis;
    gtk_label_set_lines(label, ellipsis ? style.maxLines : -1);
    gtk_label_set_ellipsize(label, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    auto* lines = reinterpret_cast<CvLineLabel*>(label);
    bool capped = style.maxLines > 0 && (style.overflow == TextOverflow::clip || style.overflow == TextOverflow::fade);
    int cap = capped ? style.maxLines : 0;
    gboolean fade = capped && style.overflow == TextOverflow::fade;
    // GTK knows nothing of these two fields, so a change has to ask for a new measure, and an
    // unchanged pair avoids a needless layout pass.
    if (lines->capLines != cap || lines->fade != fade) {
        lines->capLines = cap;
        lines->fade = fade;
        gtk_widget_queue_resize(GTK_WIDGET(label));
    }
    gtk_label_set_xalign(label, float(style.xalign));
    // Text starts at the top of its box when a layout gives it more height than it needs.
    gtk_label_set_yalign(label, 0);
    bool selectable = style.selectable || style.selectionRegion;
    if (gtk_label_get_selectable(label) != gboolean(selectable))
        gtk_label_set_selectable(label, selectable);
    // GtkLabel makes itself focusable when it becomes selectable; this takes that back so Tab does
    // not stop at plain text. It must follow the call above.
    if (selectable)
        gtk_widget_set_can_focus(GTK_WIDGET(label), FALSE);
    // The label owns a heap copy of the shared pointer, so the region lives at least as long as
    // the label refers to it. Storing a new one runs the deleter of the old. The presence of this
    // key also decides who gets the presses.
    if (style.selectionRegion)
        g_object_set_data_full(G_OBJECT(label), "cv-selection-region", new std::shared_ptr<SelectionRegion>(style.selectionRegion),
            [](gpointer data) { delete static_cast<std::shared_ptr<SelectionRegion>*>(data); });
    else
        g_object_set_data(G_OBJECT(label), "cv-selection-region", nullptr);
}

void onLabelPopulatePopup(GtkLabel* label, GtkMenu* menu, gpointer)
{
    auto* region = static_cast<std::shared_ptr<SelectionRegion>*>(g_object_get_data(G_OBJECT(label), "cv-selection-region"));
    if (!region || !*region || !(*region)->populateMenu)
        return;
    // Copied before the call: the callback may lead to an update of this label, which would delete
    // the stored pointer that region points at.
    auto populate = (*region)->populateMenu;
    guardToolkitCallback("building a text menu", [&] { populate(label, menu); });
}

} // namespace

LabelView::LabelView(std::string text, LabelStyle style, std::optional<ViewKey> key)
    : RenderView(std::move(key))
    , m_text(std::move(text))
    , m_style(std::move(style))
{
}

std::unique_ptr<RenderNode> LabelView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<WidgetNode>(GTK_WIDGET(g_object_new(cv_line_label_get_type(), nullptr)));
    // Connected once for the life of the widget. The handler looks up the region when a menu
    // opens, so updates need no reconnecting.
    g_signal_connect(node->widget(), "populate-popup", G_CALLBACK(onLabelPopulatePopup), nullptr);
    applyLabel(GTK_LABEL(node->widget()), m_text, m_style);
    return node;
}

void LabelView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    applyLabel(GTK_LABEL(WidgetNode::of(node).widget()), m_text, m_style);
}

// Does not test whether the label is selectable as labelSelection() does; a label without a
// selection just has no bounds.
std::string labelSelectedText(GtkLabel* label)
{
    gint start = 0, end = 0;
    if (!gtk_label_get_selection_bounds(label, &start, &end) || start == end)
        return "";
    return labelSourceText(label, start, end);
}

// Offsets count characters and may come in either order. Without a stored mapping they are clamped
// to the text, then turned into byte positions: for "héllo", 4 and 1 become characters 1 to 4,
// which are bytes 1 to 5, and the result is "éll".
std::string labelSourceText(GtkLabel* label, int from, int to)
{
    if (auto* shown = static_cast<const LabelText*>(g_object_get_data(G_OBJECT(label), kLabelTextKey)))
        return shown->sourceOf(from, to);
    const char* text = gtk_label_get_text(label);
    long length = g_utf8_strlen(text, -1);
    const char* a = g_utf8_offset_to_pointer(text, std::clamp<long>(std::min(from, to), 0, length));
    const char* b = g_utf8_offset_to_pointer(text, std::clamp<long>(std::max(from, to), 0, length));
    return std::string(a, b);
}

std::string labelText(GtkLabel* label)
{
    // A stored mapping means that the label shows an altered text; callers get the one that was
    // given.
    if (auto* shown = static_cast<const LabelText*>(g_object_get_data(G_OBJECT(label), kLabelTextKey)))
        return shown->source();
    return gtk_label_get_text(label);
}

// Looks for lost text in several ways, since each overflow mode hides it differently: an ellipsis,
// more lines than the cap, then a box smaller than the label's minimum. An unmapped label gives
// false, as it has no current box to judge.
bool labelTextCutOff(GtkLabel* label)
{
    GtkWidget* widget = GTK_WIDGET(label);
    if (!gtk_widget_get_mapped(widget))
        return false;
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    PangoLayout* layout = gtk_label_get_layout(label);
    if (gtk_label_get_ellipsize(label) != PANGO_ELLIPSIZE_NONE && pango_layout_is_ellipsized(layout))
        return true;
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, cv_line_label_get_type())) {
        int cap = reinterpret_cast<CvLineLabel*>(label)->capLines;
        // The capped height is also the label's minimum, so the size test below could not notice
        // the missing lines; they are counted instead. With a cap of 2, a text that wraps to 3
        // lines at this width is cut off.
        if (cap > 0) {
            PangoLayout* copy = pango_layout_copy(layout);
            pango_layout_set_width(copy, width > 0 ? width * PANGO_SCALE : -1);
            bool over = pango_layout_get_line_count(copy) > cap;
            g_object_unref(copy);
            if (over)
                return true;
        }
    }
    int minWidth = 0, natWidth = 0;
    gtk_widget_get_preferred_width(widget, &minWidth, &natWidth);
    if (width < minWidth)
        return true;
    int minHeight = 0, natHeight = 0;
    // The minimum height is asked for the actual width, because a narrower box wraps into more
    // lines and needs more height.
    gtk_widget_get_preferred_height_for_width(widget, width, &minHeight, &natHeight);
    return height < minHeight;
}

namespace {

// Counts the shown labels with text below the widget; stops at the first one cut off.
bool walkShownLabels(GtkWidget* widget, int& labels)
{
    // True means that nothing cut off was found so far. Hidden widgets, with all they contain,
    // neither count nor fail.
    if (!gtk_widget_get_mapped(widget))
        return true;
    if (GTK_IS_LABEL(widget)) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (!text || !*text)
            return true;
        // Counted before it is judged, so a label that is cut off is part of the count as well.
        ++labels;
        return !labelTextCutOff(GTK_LABEL(widget));
    }
    if (!GTK_IS_CONTAINER(widget))
        return true;
    bool whole = true;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // Once the result is false the rest is skipped, and the count is then partial. The list is
    // freed here; the widgets in it are borrowed.
    for (GList* l = children; l && whole; l = l->next)
        whole = walkShownLabels(GTK_WIDGET(l->data), labels);
    g_list_free(children);
    return whole;
}

} // namespace

bool showsWholeText(GtkWidget* widget)
{
    int labels = 0;
    // The order matters: the walk fills the count that the last test reads. A missing widget, or
    // one that shows no text at all, gives false.
    return widget && walkShownLabels(widget, labels) && labels > 0;
}

// EntryView ------------------------------------------------------------------------------------

namespace {

constexpr gunichar kObscuringCharacter = 0x2022;

// The field's accessible name and description, as the props give them (an empty one keeps what
// the toolkit has).
void nameAccessible(GtkWidget* widget, const EntryProps& props)
{
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (!accessible)
        return;
    if (!props.label.empty())
        atk_object_set_name(accessible, props.label.c_str());
    if (!props.description.empty())
        atk_object_set_description(accessible, props.description.c_str());
}

// Holds a copy of the latest props, and its signal handlers read that copy when they fire, so
// updates change the callbacks without reconnecting. m_applying separates text written by apply()
// from text typed by the user.
class EntryNode final : public WidgetNode {
public:
    EntryNode() : WidgetNode(gtk_entry_new())
    {
        g_signal_connect(widget(), "changed", G_CALLBACK(&EntryNode::onChanged), this);
        g_signal_connect(widget(), "activate", G_CALLBACK(&EntryNode::onActivate), this);
    }
    ~EntryNode() override
    {
        setWidgetFocusNode(widget(), nullptr);
        // The text leaves with the field: GTK's entry buffer overwrites what it deletes.
        m_applying = true;
        // The flag set above stays set, so this last change does not reach the callback while the
        // node is going away.
        gtk_entry_set_text(GTK_ENTRY(widget()), "");
    }

    void apply(const EntryProps& props)
    {
        m_props = props;
        GtkEntry* entry = GTK_ENTRY(widget());
        // A parent that echoes the typed text back passes through here without a write, which
        // leaves the caret and selection alone.
        if (props.text != gtk_entry_get_text(entry)) {
            int caret = gtk_editable_get_position(GTK_EDITABLE(entry));
            m_applying = true;
            gtk_entry_set_text(entry, props.text.c_str());
            m_applying = false;
            int length = int(g_utf8_strlen(props.text.c_str(), -1));
            // Replacing the text moves the caret, so the old place is restored within the new
            // length: a caret at 7 in a text now 4 long goes to 4. Positions count characters,
            // which is why the length above is not taken in bytes.
            gtk_editable_set_position(GTK_EDITABLE(entry), std::min(caret, length));
        }
        gtk_entry_set_placeholder_text(entry, props.placeholder.empty() ? nullptr : props.placeholder.c_str());
        gtk_entry_set_visibility(entry, !props.obscured);
        gtk_entry_set_invisible_char(entry, kObscuringCharacter);
        gtk_editable_set_editable(GTK_EDITABLE(entry), props.editable);
        // Compared first so that an unchanged frame does not touch the entry's style.
        if (gtk_entry_get_has_frame(entry) != gboolean(props.frame))
            gtk_entry_set_has_frame(entry, props.frame);
        if (props.fontSize > 0 || !props.fontFamily.empty()) {
            PangoAttrList* attributes = pango_attr_list_new();
            if (!props.fontFamily.empty())
                pango_attr_list_insert(attributes, pango_attr_family_new(props.fontFamily.c_str()));
            if (props.fontSize > 0)
                pango_attr_list_insert(attributes, pango_attr_size_new_absolute(int(std::lround(props.fontSize * PANGO_SCALE))));
            gtk_entry_set_attributes(entry, attributes);
            pango_attr_list_unref(attributes);
        }
        gtk_entry_set_input_purpose(entry, props.inputPurpose);
        gtk_entry_set_input_hints(entry, props.inputHints);
        setWidgetFocusNode(widget(), props.focusNode);
        nameAccessible(widget(), props);
    }

private:
    static void onChanged(GtkEditable* editable, gpointer data)
    {
        auto* self = static_cast<EntryNode*>(data);
        if (self->m_applying || !self->m_props.onChanged)
            return;
        std::string text = gtk_entry_get_text(GTK_ENTRY(editable));
        // Text and callback are copied to locals before the call, because the callback may trigger
        // an update that replaces m_props while it runs.
        auto onChanged = self->m_props.onChanged;
        guardToolkitCallback("handling a text change", [&] { onChanged(text); });
    }
    static void onActivate(GtkEntry* entry, gpointer data)
    {
        auto* self = static_cast<EntryNode*>(data);
        if (!self->m_props.onSubmitted)
            return;
        std::string text = gtk_entry_get_text(entry);
        // Copied for the same reason as in onChanged.
        auto onSubmitted = self->m_props.onSubmitted;
        guardToolkitCallback("handling a submit", [&] { onSubmitted(text); });
    }

    EntryProps m_props;
    bool m_applying = false;
};

// The multi-line counterpart of EntryNode, with the same props copy and applying flag. Its text
// and change signal belong to the GtkTextBuffer, not to the widget.
class TextAreaNode final : public WidgetNode {
public:
    TextAreaNode() : WidgetNode(gtk_text_view_new())
    {
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(widget()), GTK_WRAP_WORD_CHAR);
        g_signal_connect(buffer(), "changed", G_CALLBACK(&TextAreaNode::onChanged), this);
        // The line height follows the font the widget gets from its style.
        g_signal_connect_swapped(widget(), "style-updated", G_CALLBACK(+[](TextAreaNode* self) { self->updateMinHeight(); }), this);
    }

    // Asks for room for the minimum number of lines in the current font. Runs when that number
    // changes and when the style does, because a new font changes the line height.
    void updateMinHeight()
    {
        if (m_minLines <= 0) {
            // Minus one withdraws an earlier request, so the view returns to its own measure.
            gtk_widget_set_size_request(widget(), -1, -1);
            return;
        }
        // One line in the widget's font is measured: at 18 pixels a line, a minimum of 3 asks for
        // 54. The width is left open.
        PangoLayout* layout = gtk_widget_create_pango_layout(widget(), "X");
        int lineHeight = 0;
        pango_layout_get_pixel_size(layout, nullptr, &lineHeight);
        g_object_unref(layout);
        gtk_widget_set_size_request(widget(), -1, lineHeight * m_minLines);
    }
    ~TextAreaNode() override
    {
        // The buffer is an object of its own and may outlive the view, so its handler, which
        // points at this node, is removed explicitly.
        g_signal_handlers_disconnect_by_data(buffer(), this);
        setWidgetFocusNode(widget(), nullptr);
    }

    void apply(const EntryProps& props)
    {
        m_props = props;
        GtkTextBuffer* b = buffer();
        if (props.text != textOf(b)) {
            GtkTextIter iter;
            gtk_text_buffer_get_iter_at_mark(b, &iter, gtk_text_buffer_get_insert(b));
            // Kept as a number because replacing the text invalidates iterators.
            int caret = gtk_text_iter_get_offset(&iter);
            m_applying = true;
            gtk_text_buffer_set_text(b, props.text.c_str(), -1);
            m_applying = false;
            // An offset past the end gives the end of the text, so unlike in EntryNode no limit is
            // needed for a shorter text.
            gtk_text_buffer_get_iter_at_offset(b, &iter, caret);
            gtk_text_buffer_place_cursor(b, &iter);
        }
        gtk_text_view_set_editable(GTK_TEXT_VIEW(widget()), props.editable);
        gtk_text_view_set_monospace(GTK_TEXT_VIEW(widget()), props.fontFamily == "monospace");
        setWidgetFocusNode(widget(), props.focusNode);
        // The first apply() with a positive minimum also passes here, since the member starts at
        // zero.
        if (props.minLines != m_minLines) {
            m_minLines = props.minLines;
            updateMinHeight();
        }
        nameAccessible(widget(), props);
    }

private:
    GtkTextBuffer* buffer() const { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget())); }
    static std::string textOf(GtkTextBuffer* b)
    {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(b, &start, &end);
        // The string belongs to the caller, hence the copy and the free. FALSE leaves out text
        // that is marked invisible.
        gchar* text = gtk_text_buffer_get_text(b, &start, &end, FALSE);
        std::string out = text;
        g_free(text);
        return out;
    }
    static void onChanged(GtkTextBuffer* b, gpointer data)
    {
        auto* self = static_cast<TextAreaNode*>(data);
        if (self->m_applying || !self->m_props.onChanged)
            return;
        std::string text = textOf(b);
        auto onChanged = self->m_props.onChanged;
        guardToolkitCallback("handling a text change", [&] { onChanged(text); });
    }

    EntryProps m_props;
    bool m_applying = false;
    int m_minLines = 0;
};

} // namespace

EntryView::EntryView(EntryProps props, std::optional<ViewKey> key) : RenderView(std::move(key)), m_props(std::move(props)) { }

std::unique_ptr<RenderNode> EntryView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<EntryNode>();
    node->apply(m_props);
    return node;
}

void EntryView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    // The cast relies on the node being one that createRenderNode above made.
    static_cast<EntryNode&>(node).apply(m_props);
}

TextAreaView::TextAreaView(EntryProps props, std::optional<ViewKey> key) : RenderView(std::move(key)), m_props(std::move(props)) { }

std::unique_ptr<RenderNode> TextAreaView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<TextAreaNode>();
    node->apply(m_props);
    return node;
}

void TextAreaView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    static_cast<TextAreaNode&>(node).apply(m_props);
}

// ScrollView -----------------------------------------------------------------------------------

ScrollController::~ScrollController()
{
    // Passing its own adjustment makes the call take effect when one is attached. The signal
    // handler holds a pointer to this controller, so it must not stay connected.
    detach(m_adjustment);
}

// Without an adjustment this is the remembered offset: a starting value, or the place where the
// last one was detached.
double ScrollController::offset() const
{
    return m_adjustment ? gtk_adjustment_get_value(m_adjustment) : m_initial;
}

double ScrollController::maxOffset() const
{
    if (!m_adjustment)
        return 0;
    // Example: content of 1000 in a viewport of 300 can scroll to 700; content of 200 in the same
    // viewport would give -100, so the result is held at 0.
    return std::max(0.0, gtk_adjustment_get_upper(m_adjustment) - gtk_adjustment_get_page_size(m_adjustment));
}

double ScrollController::viewportExtent() const
{
    return m_adjustment ? gtk_adjustment_get_page_size(m_adjustment) : 0;
}

void ScrollController::jumpTo(double offset)
{
    // With no content yet the upper limit is unknown, so just negative values are cut off and the
    // offset waits for attach().
    if (!m_adjustment) {
        m_initial = std::max(0.0, offset);
        return;
    }
    gtk_adjustment_set_value(m_adjustment, std::clamp(offset, 0.0, maxOffset()));
}

// Attaching the same adjustment again does nothing, so it can be called on every update. For
// another one, detach() first saves the current offset, which then carries over to the new
// adjustment.
void ScrollController::attach(GtkAdjustment* adjustment)
{
    if (adjustment == m_adjustment)
        return;
    detach(m_adjustment);
    // Holds a reference, so the adjustment stays valid until detach() even if the scrolled window
    // replaces it.
    m_adjustment = GTK_ADJUSTMENT(g_object_ref(adjustment));
    m_handler = g_signal_connect(adjustment, "value-changed", G_CALLBACK(&ScrollController::onChanged), this);
    // Follows the connection, so listeners also hear about the restored offset. The adjustment
    // limits the value to its own range.
    if (m_initial > 0)
        gtk_adjustment_set_value(adjustment, m_initial);
}

void ScrollController::detach(GtkAdjustment* adjustment)
{
    // A call with an adjustment that is no longer current is ignored, so a scrolled window cannot
    // break off a connection made since by another one.
    if (!m_adjustment || adjustment != m_adjustment)
        return;
    // Saved for offset() and for the next attach(), and read before the reference is released.
    m_initial = gtk_adjustment_get_value(m_adjustment);
    g_signal_handler_disconnect(m_adjustment, m_handler);
    g_object_unref(m_adjustment);
    m_adjustment = nullptr;
    m_handler = 0;
}

void ScrollController::onChanged(GtkAdjustment* adjustment, gpointer data)
{
    auto* self = static_cast<ScrollController*>(data);
    double value = gtk_adjustment_get_value(adjustment);
    guardToolkitCallback("reporting a scroll", [&] { self->m_changes.emit(value); });
}

namespace {

// The scroll position of a scrolled window along its axis, over the adjustment GTK holds now.
class AdjustmentScrollPosition final : public ScrollPosition {
public:
    AdjustmentScrollPosition(BuildOwner& owner, GtkScrolledWindow* scrolled) : ScrollPosition(owner), m_scrolled(scrolled) { }
    void setAxis(ScrollAxis axis) { m_axis = axis; }
    ScrollAxis axis() const override { return m_axis; }
    double offset() const override { return gtk_adjustment_get_value(adjustment()); }
    double minOffset() const override { return gtk_adjustment_get_lower(adjustment()); }
    double maxOffset() const override
    {
        GtkAdjustment* a = adjustment();
        // Not below the lower bound even when the content is shorter than the viewport.
        // setOffset() depends on this, because std::clamp needs its limits in order.
        return std::max(gtk_adjustment_get_lower(a), gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
    }
    double viewportExtent() const override { return gtk_adjustment_get_page_size(adjustment()); }
    void setOffset(double offset) override { gtk_adjustment_set_value(adjustment(), std::clamp(offset, minOffset(), maxOffset())); }

private:
    GtkAdjustment* adjustment() const
    {
        // Looked up on each call instead of stored, so a change of axis or adjustment takes effect
        // at once.
        return m_axis == ScrollAxis::vertical ? gtk_scrolled_window_get_vadjustment(m_scrolled) : gtk_scrolled_window_get_hadjustment(m_scrolled);
    }
    GtkScrolledWindow* m_scrolled;
    ScrollAxis m_axis = ScrollAxis::vertical;
};

class ScrollNode final : public WidgetNode {
public:
    explicit ScrollNode(BuildOwner& owner)
        : WidgetNode(gtk_scrolled_window_new(nullptr, nullptr))
        , m_position(owner, GTK_SCROLLED_WINDOW(widget()))
    {
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget()), FALSE);
        // No focus stop of its own (GTK's scrolled windows take the focus when nothing inside does):
        // the page's keyboard scroll moves it, and an empty stop would tell a screen reader nothing.
        gtk_widget_set_can_focus(widget(), FALSE);
        // The page's keyboard scroll owns the scroll keys: GTK's own bindings would swallow them
        // below it whenever the focus lies inside the scrolled window.
        g_signal_connect(widget(), "scroll-child", G_CALLBACK(&ScrollNode::onScrollChild), nullptr);
    }
    ~ScrollNode() override
    {
        // An animation would go on writing offsets to this position, so it is stopped before
        // anything else is taken apart.
        m_position.stopAnimation();
        // Binding to no controller detaches the current one, which keeps its offset for a later
        // node.
        bind(nullptr, ScrollAxis::vertical);
    }
    ScrollPosition* scrollPosition() override { return &m_position; }

    static gboolean onScrollChild(GtkScrolledWindow* scrolled, GtkScrollType, gboolean, gpointer)
    {
        // Runs ahead of GtkScrolledWindow's default handler and ends the emission, so the binding
        // does not scroll. FALSE reports that no scrolling took place.
        g_signal_stop_emission_by_name(scrolled, "scroll-child");
        return FALSE;
    }

    void apply(const ScrollView& view)
    {
        auto* scrolled = GTK_SCROLLED_WINDOW(widget());
        bool vertical = view.axis() == ScrollAxis::vertical;
        // Neither policy shows a bar across the axis. EXTERNAL still lets the window be smaller
        // than its content there, while NEVER makes it take at least the content's minimum size.
        GtkPolicyType cross = view.fitsCrossAxis() ? GTK_POLICY_EXTERNAL : GTK_POLICY_NEVER;
        gtk_scrolled_window_set_policy(scrolled, vertical ? cross : GTK_POLICY_AUTOMATIC, vertical ? GTK_POLICY_AUTOMATIC : cross);
        // The content's natural size across the axis is passed on only when the window is not
        // meant to fit that axis.
        gtk_scrolled_window_set_propagate_natural_width(scrolled, vertical && !view.fitsCrossAxis());
        gtk_scrolled_window_set_propagate_natural_height(scrolled, !vertical && !view.fitsCrossAxis());
        bind(view.controller(), view.axis());
        m_position.setAxis(view.axis());
    }

private:
    void bind(std::shared_ptr<ScrollController> controller, ScrollAxis axis)
    {
        auto* scrolled = GTK_SCROLLED_WINDOW(widget());
        GtkAdjustment* adjustment = axis == ScrollAxis::vertical ? gtk_scrolled_window_get_vadjustment(scrolled) : gtk_scrolled_window_get_hadjustment(scrolled);
        // The old controller lets go when either it or the adjustment changes. Example: turning a
        // view at offset 120 from vertical to horizontal keeps the controller but changes the
        // adjustment, so 120 is saved and then tried on the horizontal one.
        if (m_controller && (m_controller != controller || adjustment != m_adjustment))
            m_controller->detach(m_adjustment);
        m_controller = std::move(controller);
        m_adjustment = adjustment;
        if (m_controller)
            m_controller->attach(adjustment);
    }

    AdjustmentScrollPosition m_position;
    std::shared_ptr<ScrollController> m_controller;
    // Not owned; it tells which adjustment the controller was last attached to.
    GtkAdjustment* m_adjustment = nullptr;
};

} // namespace

ScrollView::ScrollView(ViewRef child, ScrollAxis axis, std::shared_ptr<ScrollController> controller, std::optional<ViewKey> key, bool fitsCrossAxis)
    : RenderView(std::move(key))
    , m_axis(axis)
    , m_controller(std::move(controller))
    , m_fitsCrossAxis(fitsCrossAxis)
{
    if (child)
        m_children.push_back(std::move(child));
}

std::unique_ptr<RenderNode> ScrollView::createRenderNode(RenderHost& host) const
{
    // The scroll position needs the build owner, which is reached through the GTK host.
    auto node = std::make_unique<ScrollNode>(GtkRenderHost::of(host).owner());
    node->apply(*this);
    return node;
}

void ScrollView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    static_cast<ScrollNode&>(node).apply(*this);
}

// IconView -------------------------------------------------------------------------------------

int themeIconPixelSize(const std::string& name, int size)
{
    // Asked per name and size; the theme's own lookups are cached by GTK too.
    static std::map<std::pair<std::string, int>, int> chosen;
    auto key = std::make_pair(name, size);
    // An answer is kept for the rest of the process, including the one that found no fitting
    // raster.
    if (auto found = chosen.find(key); found != chosen.end())
        return found->second;
    // Stays when no raster fits, so the icon is drawn at the asked size.
    int pixels = size;
    // A raster picture drawn for the size, else for one or two pixels less.
    for (int candidate = size; candidate >= size - 2 && candidate > 0; --candidate) {
        GtkIconInfo* raster = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), name.c_str(), candidate, GTK_ICON_LOOKUP_NO_SVG);
        int base = raster ? gtk_icon_info_get_base_size(raster) : 0;
        if (raster)
            g_object_unref(raster);
        // A lookup can return a picture drawn for another size, so only an exact match is
        // accepted. Example: for 18 with a 16-pixel raster the sizes 18 and 17 fail because the
        // base is 16, and the third try settles on 16.
        if (base == candidate) {
            pixels = candidate;
            break;
        }
    }
    chosen.emplace(std::move(key), pixels);
    return pixels;
}

void applyThemeIcon(GtkWidget* image, const std::string& name, int size, const std::optional<std::string>& label)
{
    // Only for a picture of the kit's own: the theme stats every folder its index names in each
    // folder of its search path, hundreds of them in the kit's.
    if (isKitIconName(name))
        addKitIconsToTheme();
    int pixels = themeIconPixelSize(name, size);
    gtk_image_set_from_icon_name(GTK_IMAGE(image), name.c_str(), GTK_ICON_SIZE_BUTTON);
    // The pixel size overrides the symbolic button size given one line above.
    gtk_image_set_pixel_size(GTK_IMAGE(image), pixels);
    // A smaller raster sits centred in the box of the asked size.
    gtk_widget_set_size_request(image, pixels == size ? -1 : size, pixels == size ? -1 : size);
    // Set on every call, so a label from an earlier view does not linger on the reused image.
    if (AtkObject* accessible = gtk_widget_get_accessible(image))
        atk_object_set_name(accessible, label ? label->c_str() : "");
}

void applyIconColor(GtkWidget* image, const std::optional<Color>& color)
{
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(image), "cv-icon-color"));
    // An image that has no color and did not have one before is spared a provider of its own.
    if (!color && !provider)
        return;
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(image), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_USER);
        // The style context takes its own reference; the one from creation passes to the image's
        // data and is released with the image. Finding the provider there later keeps updates from
        // stacking up more of them.
        g_object_set_data_full(G_OBJECT(image), "cv-icon-color", provider, g_object_unref);
    }
    std::string css = color ? "image { color: " + color->css() + "; }" : "";
    // Loading replaces what the provider held before, so no rule of an earlier color remains.
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

void addKitIconsToTheme()
{
    // Per folder: the asset root can change (CORVANE_ASSET_DIR) while the process runs.
    static std::set<std::string> added;
    std::string folder = assetRoot() + "/icons";
    // A folder that does not exist is not recorded, so a later call can still add it once it is
    // there.
    if (added.count(folder) || !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
        return;
    // Recorded so that the same folder is not appended again, which would make the theme search it
    // twice.
    added.insert(folder);
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
}

IconView::IconView(CVIcon icon, int size, std::optional<std::string> semanticLabel, std::optional<ViewKey> key, std::optional<Color> color)
    : RenderView(std::move(key))
    , m_icon(icon)
    , m_size(size)
    , m_semanticLabel(std::move(semanticLabel))
    , m_color(color)
{
}

std::unique_ptr<RenderNode> IconView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<WidgetNode>(gtk_image_new());
    applyThemeIcon(node->widget(), std::string(adwaitaIconName(m_icon)), m_size, m_semanticLabel);
    applyIconColor(node->widget(), m_color);
    return node;
}

void IconView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    // The theme icon and the color are both applied again, because the reused image may come from
    // a view with another icon, size or color.
    applyThemeIcon(WidgetNode::of(node).widget(), std::string(adwaitaIconName(m_icon)), m_size, m_semanticLabel);
    applyIconColor(WidgetNode::of(node).widget(), m_color);
}

// LinearView -----------------------------------------------------------------------------------

LinearView::LinearView(std::vector<ViewRef> children, GtkOrientation orientation, int spacing, std::optional<ViewKey> key)
    : RenderView(std::move(key))
    , m_children(std::move(children))
    , m_orientation(orientation)
    , m_spacing(spacing)
{
    // Callers may pass null for a child that is absent; it is dropped here, so later code can use
    // the children without checking.
    std::erase(m_children, nullptr);
}

std::unique_ptr<RenderNode> LinearView::createRenderNode(RenderHost&) const
{
    return std::make_unique<WidgetNode>(gtk_box_new(m_orientation, m_spacing));
}

// Changes the existing box in place, so turning a row into a column keeps the box and the widgets
// inside it.
void LinearView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    GtkWidget* box = WidgetNode::of(node).widget();
    gtk_orientable_set_orientation(GTK_ORIENTABLE(box), m_orientation);
    gtk_box_set_spacing(GTK_BOX(box), m_spacing);
}

} // namespace cv::ui
