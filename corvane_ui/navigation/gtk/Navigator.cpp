/*
 * Turns a router's stack of pages into widgets: ordinary pages become layers of one GtkOverlay,
 * dialog pages become overlay entries of the window. A change in the router runs
 * NavigatorState::sync, which matches the slots to the router's entries and starts the fades;
 * build then turns the slots into views and drops those whose fade has ended. Dialogs are matched
 * after the frame, because they need the window the built widget sits in. Opacity changes come
 * back as rebuilds, so the slot list is the state that the router, the animations and build share.
 */
#include "corvane_ui/navigation/gtk/Navigator.h"

#include "corvane_ui/navigation/core/Navigation.h"

#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/RootHost.h"

#include <algorithm>
#include <map>

namespace cv::ui {

namespace {

// What the pages and dialogs of one navigator find above them.
struct PageHandle {
    CVRouter* router = nullptr;
    std::string pageKey;
    bool operator==(const PageHandle&) const = default;
};

// Wraps the content of a page or a dialog, so that navigatorOf and pageKeyOf answer for the page
// that holds the context. The router in it is a plain pointer; the shared one is held by
// NavigatorView.
struct PageScope final : InheritedScope<PageHandle> {
    using InheritedScope::InheritedScope;
};

// The page stack: a GtkOverlay whose pages lie one over the other, the last on top.
class PageStackNode final : public WidgetNode {
public:
    PageStackNode() : WidgetNode(gtk_overlay_new())
    {
        // An empty box is the overlay's main child and fills the space; the pages are overlay
        // children above it. GTK counts overlay children without the main one, so a page's index
        // in the view list is its overlay index too.
        GtkWidget* base = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_hexpand(base, TRUE);
        gtk_widget_set_vexpand(base, TRUE);
        gtk_container_add(GTK_CONTAINER(widget()), base);
        gtk_widget_show(base);
        placeOverlayChildrenByWidth(GTK_OVERLAY(widget()));
    }
    void insertChild(RenderNode& child, std::size_t index) override
    {
        // A new overlay child lands on top. The reorder then moves it to its place, for instance
        // under a page that is still fading out.
        GtkWidget* page = of(child).widget();
        gtk_overlay_add_overlay(GTK_OVERLAY(widget()), page);
        gtk_overlay_reorder_overlay(GTK_OVERLAY(widget()), page, int(index));
    }
    void moveChild(RenderNode& child, std::size_t index) override
    {
        gtk_overlay_reorder_overlay(GTK_OVERLAY(widget()), of(child).widget(), int(index));
    }
};

class PageStackView final : public RenderView {
public:
    explicit PageStackView(std::vector<ViewRef> pages) : RenderView(ViewKey(kPageStackKey)), m_pages(std::move(pages)) { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override { return std::make_unique<PageStackNode>(); }
    std::span<const ViewRef> renderChildren() const override { return m_pages; }

private:
    std::vector<ViewRef> m_pages;
};

// One page: its background, opacity and visibility. A page that is hidden remembers the focused
// widget inside it and gives the focus back when it is shown again. A page that is leaving (fading
// out over the one that stays) lets the pointer through to the page under it: that page is the one
// on the stack, and a tap a person aims at it while the fade runs must not land on the leaving one.
class PageSlotNode final : public WidgetNode {
public:
    PageSlotNode() : WidgetNode(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))
    {
        setExpandChildren(true);
        // Starts hidden, in step with m_visible being false, so the first show with visible true
        // goes through the whole path that shows the widget.
        gtk_widget_set_child_visible(widget(), FALSE);
        g_signal_connect(widget(), "draw", G_CALLBACK(&PageSlotNode::onDraw), this);
        // A page can be marked as leaving before it has a window; applying the shape again on
        // realize makes up for that.
        g_signal_connect_after(widget(), "realize", G_CALLBACK(&PageSlotNode::onRealize), this);
    }
    ~PageSlotNode() override { forgetFocus(); }

    // Called for a new page and again on updates, so repeatedly during a fade. The opacity is set
    // on each call, but the input shape and the visibility are touched just when their flag
    // changes; otherwise focus would be saved or grabbed again at every step of an animation.
    void show(double opacity, bool visible, bool leaving, Color background)
    {
        m_background = background;
        gtk_widget_set_opacity(widget(), opacity);
        if (leaving != m_leaving) {
            m_leaving = leaving;
            applyInputShape();
        }
        if (visible == m_visible)
            return;
        m_visible = visible;
        if (!visible) {
            // The focus has to be read first: GTK clears the window's focus when the widget that
            // holds it is hidden.
            rememberFocus();
            gtk_widget_set_child_visible(widget(), FALSE);
            gtk_widget_hide(widget());
        } else {
            gtk_widget_show(widget());
            gtk_widget_set_child_visible(widget(), TRUE);
            // Comes after the page is visible again, so that the focus goes to a widget that is
            // shown.
            restoreFocus();
        }
    }

private:
    // The stack's child window of the page takes no input while the page leaves. An empty input
    // shape hides the whole window from the pointer, with the controls' own input windows inside it
    // (the overlay's pass-through would still send the pointer to those).
    void applyInputShape()
    {
        GtkWidget* parent = gtk_widget_get_parent(widget());
        if (!parent || !GTK_IS_OVERLAY(parent) || !gtk_widget_get_realized(widget()))
            return;
        GdkWindow* window = gtk_widget_get_window(widget());
        // The box has no window of its own and reports the one the overlay made for it. If that
        // were the overlay's own window, an empty shape on it would cut off the pages under this
        // one as well.
        if (!window || window == gtk_widget_get_window(parent))
            return;
        // A null region removes the shape, and the window takes input over its full area again.
        // GDK copies the region, so ours is destroyed right after the call.
        cairo_region_t* none = m_leaving ? cairo_region_create() : nullptr;
        gdk_window_input_shape_combine_region(window, none, 0, 0);
        if (none)
            cairo_region_destroy(none);
    }
    static void onRealize(GtkWidget*, gpointer self) { static_cast<PageSlotNode*>(self)->applyInputShape(); }
    void rememberFocus()
    {
        // Holds a reference to the focused widget, so the pointer stays valid while the page is
        // hidden. When the focus is outside this page, nothing is remembered and showing the page
        // leaves the focus alone.
        forgetFocus();
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget());
        if (!GTK_IS_WINDOW(toplevel))
            return;
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
        if (focus && gtk_widget_is_ancestor(focus, widget()))
            m_focus = GTK_WIDGET(g_object_ref(focus));
    }
    void restoreFocus()
    {
        // The remembered widget may have been removed from the page while it was hidden. The
        // ancestor check then skips it, and the reference is dropped in either case.
        if (m_focus && gtk_widget_is_ancestor(m_focus, widget()))
            gtk_widget_grab_focus(m_focus);
        forgetFocus();
    }
    void forgetFocus()
    {
        if (m_focus)
            g_object_unref(std::exchange(m_focus, nullptr));
    }
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<PageSlotNode*>(data);
        const Color& c = self->m_background;
        // Cairo takes channels from 0 to 1, so a channel of 51 becomes 0.2. The handler runs
        // before the box's own drawing, and returning FALSE lets the children be drawn over the
        // background.
        cairo_set_source_rgba(cr, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
        cairo_paint(cr);
        return FALSE;
    }

    GtkWidget* m_focus = nullptr;
    bool m_visible = false;
    bool m_leaving = false;
    Color m_background;
};

class PageSlotView final : public RenderView {
public:
    PageSlotView(std::string key, ViewRef page, double opacity, bool visible, bool leaving, Color background)
        : RenderView(ViewKey(std::move(key)))
        , m_children { std::move(page) }
        , m_opacity(opacity)
        , m_visible(visible)
        , m_leaving(leaving)
        , m_background(background)
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<PageSlotNode>();
        // The node gets its state at creation, so a page that fades in starts at opacity 0 and
        // doesn't flash at GTK's default of 1.
        node->show(m_opacity, m_visible, m_leaving, m_background);
        return node;
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        static_cast<PageSlotNode&>(node).show(m_opacity, m_visible, m_leaving, m_background);
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    double m_opacity;
    bool m_visible;
    bool m_leaving;
    Color m_background;
};

// Margin on the four sides of a dialog, in pixels: a window 400 wide leaves 352 for the dialog.
constexpr int kDialogInset = 24;

// A modal barrier: a dimmed area over the window that dismisses on a tap, with the dialog centred
// above it (an overlay child of its own, so taps on the dialog never reach the barrier).
class BarrierNode final : public WidgetNode {
public:
    // The scrim is the overlay's main child and fills it. It is an event box because it needs a
    // window of its own to receive button events.
    explicit BarrierNode(std::function<void()> onDismiss) : WidgetNode(gtk_overlay_new()), m_onDismiss(std::move(onDismiss))
    {
        GtkWidget* scrim = gtk_event_box_new();
        gtk_widget_set_name(scrim, kDialogBarrierName);
        gtk_widget_set_hexpand(scrim, TRUE);
        gtk_widget_set_vexpand(scrim, TRUE);
        gtk_widget_add_events(scrim, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        g_signal_connect(scrim, "draw", G_CALLBACK(&BarrierNode::onDraw), nullptr);
        g_signal_connect(scrim, "button-press-event", G_CALLBACK(&BarrierNode::onPress), this);
        g_signal_connect(scrim, "button-release-event", G_CALLBACK(&BarrierNode::onRelease), this);
        gtk_container_add(GTK_CONTAINER(widget()), scrim);
        gtk_widget_show(scrim);
        placeOverlayChildrenByWidth(GTK_OVERLAY(widget()));
        g_signal_connect(widget(), "map", G_CALLBACK(&BarrierNode::onMap), this);
    }
    // The focus goes back where it was before the dialog took it.
    ~BarrierNode() override
    {
        // The old focus may have been hidden or made unfocusable while the dialog was open, and
        // then it is left alone. The reference taken in onMap is released either way.
        if (!m_previousFocus)
            return;
        if (gtk_widget_get_mapped(m_previousFocus) && gtk_widget_get_can_focus(m_previousFocus))
            gtk_widget_grab_focus(m_previousFocus);
        g_object_unref(m_previousFocus);
    }
    void setOnDismiss(std::function<void()> onDismiss) { m_onDismiss = std::move(onDismiss); }
    void insertChild(RenderNode& child, std::size_t) override
    {
        // The index is ignored because BarrierView passes a single child, the dialog.
        GtkWidget* dialog = of(child).widget();
        gtk_widget_set_halign(dialog, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(dialog, GTK_ALIGN_CENTER);
        // A narrow window keeps some of the dimmed page around the dialog (the barrier takes taps there).
        gtk_widget_set_margin_start(dialog, kDialogInset);
        gtk_widget_set_margin_end(dialog, kDialogInset);
        gtk_widget_set_margin_top(dialog, kDialogInset);
        gtk_widget_set_margin_bottom(dialog, kDialogInset);
        gtk_overlay_add_overlay(GTK_OVERLAY(widget()), dialog);
        gtk_widget_show(dialog);
    }

private:
    // A shown dialog takes the keyboard focus (its first focusable widget), away from the page below.
    static void onMap(GtkWidget* widget, gpointer data)
    {
        auto* self = static_cast<BarrierNode*>(data);
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        // The flag makes this a one-time step. If the window is unmapped and mapped again, the
        // dialog doesn't take the focus a second time and m_previousFocus still names the widget
        // from before the dialog.
        if (self->m_focusTaken || !GTK_IS_WINDOW(toplevel))
            return;
        self->m_focusTaken = true;
        // A focus that is already inside the dialog isn't recorded, since there would be nothing
        // outside to return to.
        if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel)); focus && !gtk_widget_is_ancestor(focus, widget))
            self->m_previousFocus = GTK_WIDGET(g_object_ref(focus));
        if (GtkWidget* dialog = self->dialog())
            gtk_widget_child_focus(dialog, GTK_DIR_TAB_FORWARD);
    }
    GtkWidget* dialog() const
    {
        // The container returns a new list that the caller frees, but not the widgets in it. The
        // dialog is recognised as the child that doesn't bear the barrier's name, so that name
        // must stay on the scrim.
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget()));
        GtkWidget* found = nullptr;
        for (GList* item = children; item; item = item->next)
            if (gtk_widget_get_name(GTK_WIDGET(item->data)) != std::string_view(kDialogBarrierName))
                found = GTK_WIDGET(item->data);
        g_list_free(children);
        return found;
    }
    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer)
    {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
        cairo_paint(cr);
        // TRUE ends the drawing here, so the event box adds nothing of its own over the dimming.
        return TRUE;
    }
    static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer self)
    {
        // GTK sends double and triple clicks to this handler too, as extra events with other
        // types; the type check counts plain presses. TRUE keeps the event from going further up.
        if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
            static_cast<BarrierNode*>(self)->m_pressed = true;
        return TRUE;
    }
    static gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<BarrierNode*>(data);
        // A release counts if its press was on the barrier as well. A press that began elsewhere
        // leaves m_pressed false, and the exchange resets the flag so that one press dismisses at
        // most once.
        if (event->button != GDK_BUTTON_PRIMARY || !std::exchange(self->m_pressed, false))
            return TRUE;
        guardToolkitCallback("dismissing a dialog", [&] {
            // Calls a copy, so the function object stays alive even if the dismissal replaces
            // m_onDismiss or destroys this node while it runs.
            if (auto dismiss = self->m_onDismiss)
                dismiss();
        });
        return TRUE;
    }

    std::function<void()> m_onDismiss;
    bool m_pressed = false;
    bool m_focusTaken = false;
    GtkWidget* m_previousFocus = nullptr;
};

class BarrierView final : public RenderView {
public:
    BarrierView(std::function<void()> onDismiss, ViewRef dialog) : m_onDismiss(std::move(onDismiss)), m_children { std::move(dialog) } { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override { return std::make_unique<BarrierNode>(m_onDismiss); }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        static_cast<BarrierNode&>(node).setOnDismiss(m_onDismiss);
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::function<void()> m_onDismiss;
    std::vector<ViewRef> m_children;
};

// Holds a slot for each ordinary page on screen or fading out, and an overlay id for each open
// dialog. Slots change in sync, dialogs in syncDialogs; both take the router's page list as the
// truth and match by page key.
class NavigatorState final : public ViewState<NavigatorView> {
public:
    void initState() override
    {
        listen();
        sync();
    }
    void didUpdate(const View& previous) override
    {
        if (static_cast<const NavigatorView&>(previous).router() != view().router()) {
            // The slots belong to the old router and go without a fade. With the list empty, sync
            // finds no earlier pages, so the new router's top page appears at once at full
            // opacity.
            m_slots.clear();
            closeDialogs(true);
            listen();
            sync();
        }
    }
    void dispose() override
    {
        m_pagesChanged.cancel();
        m_escape.cancel();
        closeDialogs(true);
        m_slots.clear();
    }

    ViewRef build(ViewContext& context) override
    {
        // Finished slots are removed here and not in the listener that marks them, because
        // removing one destroys its AnimationController, which is still calling that listener.
        std::erase_if(m_slots, [](const std::unique_ptr<Slot>& slot) { return slot->finished; });
        m_animate = true;
        // Either setting turns the fades off; without a settings scope they stay on. sync reads
        // the value from the latest build.
        if (auto* settings = context.dependOn<DisplaySettingsScope>())
            m_animate = !settings->value().disableAnimations && !settings->value().platformDisableAnimations;
        Color background = themeOf(context).pageBackground;
        std::vector<ViewRef> pages;
        // Everything under a settled opaque page is hidden.
        bool covered = false;
        std::vector<bool> visible(m_slots.size());
        // Walks from the top down. With A and B at 1.0 and C on top leaving at 0.4, C and B are
        // visible, B covers, and A is hidden. A leaving page doesn't cover, even while its opacity
        // is still 1.0, since the page under it must show as it fades.
        for (std::size_t i = m_slots.size(); i-- > 0;) {
            visible[i] = !covered;
            const Slot& slot = *m_slots[i];
            if (!slot.leaving && slot.opacity->value() >= 1.0)
                covered = true;
        }
        for (std::size_t i = 0; i < m_slots.size(); ++i)
            pages.push_back(makeView<PageSlotView>(m_slots[i]->key, m_slots[i]->scoped, m_slots[i]->opacity->value(), visible[i], m_slots[i]->leaving,
                background));
        // Waits until the frame is done, when the widget is in its window and rootHost can find
        // it. The weak pointer stops the callback if this state is destroyed first.
        context.afterFrame([this, alive = std::weak_ptr<int>(m_alive)] {
            if (!alive.expired())
                syncDialogs();
        });
        return makeView<PageStackView>(std::move(pages));
    }

    CVRouter* router() const { return view().router().get(); }

private:
    // One ordinary page. The view in scoped is made once with the slot and passed again on each
    // rebuild. A leaving slot is no longer on the router's stack and lives until finished is set
    // and build erases it.
    struct Slot {
        std::string key;
        ViewRef scoped;
        PageTransition transition;
        std::unique_ptr<AnimationController> opacity;
        Subscription changes;
        bool leaving = false;
        bool finished = false;
    };

    void listen()
    {
        m_pagesChanged = view().router()->pagesChanged().listen([this](const int&) {
            if (mounted())
                change([this] { sync(); });
        });
    }

    ViewRef scopedPage(const CVRouter::Entry& entry) const
    {
        return makeView<PageScope>(PageHandle { router(), entry.page.key }, entry.page.view);
    }

    std::unique_ptr<Slot> makeSlot(const CVRouter::Entry& entry, bool fadeIn)
    {
        auto slot = std::make_unique<Slot>();
        slot->key = entry.page.key;
        slot->scoped = scopedPage(entry);
        slot->transition = entry.page.transition;
        // Without a fade, because of the settings, a zero duration or the caller's choice, the
        // controller starts at 1.0 and isn't run.
        bool animate = fadeIn && m_animate && entry.page.transition.in.count() > 0;
        slot->opacity = std::make_unique<AnimationController>(context().owner(), entry.page.transition.in, entry.page.transition.curve,
            animate ? 0.0 : 1.0);
        // The listener keeps a raw pointer to the slot. Slots are held by unique_ptr, so their
        // address stays the same when the vectors are rebuilt, and the subscription is a member of
        // the slot it points to.
        Slot* raw = slot.get();
        slot->changes = slot->opacity->changes().listen([this, raw](const double& value) {
            if (!mounted())
                return;
            // change is called for each value, even if no flag is altered, because build has to
            // read the new opacity. The leaving test keeps a page that starts its fade-in at 0
            // from being marked finished.
            change([raw, value] {
                if (raw->leaving && value <= 0.0)
                    raw->finished = true;
            });
        });
        if (animate)
            slot->opacity->forward();
        return slot;
    }

    // Brings the slots in line with the router's page stack.
    void sync()
    {
        // The key of the top entry counts dialogs too, so opening or closing a dialog also takes
        // down the tooltips. An empty stack has an empty key.
        const auto& entries = router()->pages();
        // A tooltip shown over the page that stops being on top would stay over the next one.
        std::string topKey = entries.empty() ? std::string() : entries.back().page.key;
        if (topKey != m_topKey) {
            m_topKey = topKey;
            dismissAllTooltips();
        }
        std::vector<const CVRouter::Entry*> pages;
        for (auto& entry : entries)
            if (!entry.page.dialog)
                pages.push_back(&entry);
        auto wanted = [&](const std::string& key) {
            return std::any_of(pages.begin(), pages.end(), [&](auto* entry) { return entry->page.key == key; });
        };
        // Taken before the slots are moved about. It is false on the first sync, so the first page
        // doesn't fade in from nothing.
        bool hadPages = std::any_of(m_slots.begin(), m_slots.end(), [](auto& slot) { return !slot->leaving; });
        // The top page that leaves while the pages under it stay fades out; others go at once.
        std::vector<std::unique_ptr<Slot>> kept;
        // The loop below moves slots out and leaves null pointers behind, yet it still has to look
        // at the neighbours above and below. These copies keep their keys and flags readable.
        std::vector<std::string> keys;
        std::vector<bool> leaving;
        for (auto& slot : m_slots) {
            keys.push_back(slot->key);
            leaving.push_back(slot->leaving);
        }
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            auto& slot = m_slots[i];
            if (slot->leaving || wanted(slot->key)) {
                kept.push_back(std::move(slot));
                continue;
            }
            // A page counts as top if those above it are already leaving. Going from A, B to A
            // fades B out. Going from A, B, C to A drops both at once: B has C above it, and C has
            // under it B, which doesn't stay.
            bool isTop = true;
            for (std::size_t j = i + 1; j < keys.size(); ++j)
                isTop = isTop && leaving[j];
            bool restStays = isTop && !pages.empty() && i > 0 && wanted(keys[i - 1]);
            if (restStays && m_animate && slot->transition.out.count() > 0) {
                slot->leaving = true;
                // The fade-out begins at the current opacity, so a page popped when its fade-in
                // had reached 0.4 goes from 0.4 to 0 without a jump.
                slot->opacity = std::make_unique<AnimationController>(context().owner(), slot->transition.out, slot->transition.curve,
                    slot->opacity->value());
                Slot* raw = slot.get();
                slot->changes = slot->opacity->changes().listen([this, raw](const double& value) {
                    if (!mounted())
                        return;
                    change([raw, value] {
                        if (value <= 0.0)
                            raw->finished = true;
                    });
                });
                slot->opacity->reverse();
                kept.push_back(std::move(slot));
            }
        }
        m_slots = std::move(kept);
        // New pages join in stack order, under the leaving ones.
        std::vector<std::unique_ptr<Slot>> ordered;
        for (auto* entry : pages) {
            // Slots already moved into ordered are null here, so the pointer is tested before the
            // key.
            auto found = std::find_if(m_slots.begin(), m_slots.end(), [&](auto& slot) { return slot && slot->key == entry->page.key; });
            if (found != m_slots.end()) {
                ordered.push_back(std::move(*found));
            } else {
                // When several pages arrive together, just the top one fades in; those under it
                // start at full opacity.
                bool top = entry == pages.back();
                ordered.push_back(makeSlot(*entry, top && hadPages));
            }
        }
        for (auto& slot : m_slots)
            if (slot && slot->leaving)
                ordered.push_back(std::move(slot));
        m_slots = std::move(ordered);
    }

    // Null while unmounted or when there is no widget. syncDialogs then leaves its state as it is.
    RootHost* rootHost()
    {
        RenderNode* node = mounted() ? context().renderNode() : nullptr;
        auto* widgetNode = dynamic_cast<WidgetNode*>(node);
        return widgetNode ? RootHost::of(widgetNode->widget()) : nullptr;
    }

    // Dialog pages become modal overlay entries; the topmost answers Escape.
    void syncDialogs()
    {
        RootHost* host = rootHost();
        if (!host)
            return;
        std::vector<std::string> keys;
        for (auto& entry : router()->pages())
            if (entry.page.dialog)
                keys.push_back(entry.page.key);
        // Removes the entries whose dialog has left the router's stack, then the loop below adds
        // the missing ones. A dialog that stays keeps its overlay, and with it its state.
        for (auto it = m_dialogs.begin(); it != m_dialogs.end();) {
            if (std::find(keys.begin(), keys.end(), it->first) == keys.end()) {
                host->removeOverlay(it->second);
                it = m_dialogs.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& entry : router()->pages()) {
            if (!entry.page.dialog || m_dialogs.count(entry.page.key))
                continue;
            // The key is copied into the callback, because the router's entry may be gone by the
            // time it runs.
            std::string key = entry.page.key;
            std::weak_ptr<int> alive = m_alive;
            auto dismiss = [this, alive, key] {
                if (!alive.expired())
                    dismissDialog(key);
            };
            // An overlay entry is a tree of its own: it gets its own router scope.
            auto view = makeView<BarrierView>(dismiss, makeView<RouterScope>(this->view().router(), scopedPage(entry)));
            m_dialogs.emplace(key, host->insertOverlay(view, false));
        }
        // One key handler serves the open dialogs together and is dropped with the last of them.
        // It looks up the top page when the key is pressed, so with two dialogs open Escape takes
        // the upper one and the next press the lower one. Returning false leaves the key to other
        // handlers.
        if (!m_dialogs.empty() && !m_escape.active()) {
            std::weak_ptr<int> alive = m_alive;
            m_escape = host->addHardwareKeyHandler([this, alive](const KeyEvent& event) {
                if (alive.expired() || event.kind != KeyEventKind::down || event.logicalKey != Keys::escape)
                    return false;
                auto& pages = router()->pages();
                if (pages.empty() || !pages.back().page.dialog)
                    return false;
                dismissDialog(pages.back().page.key);
                return true;
            });
        } else if (m_dialogs.empty()) {
            m_escape.cancel();
        }
        // Kept so that closeDialogs can remove the overlays without having to find the window
        // through the widget.
        m_host = host;
    }

    // A dismissed dialog completes its push with no value.
    void dismissDialog(const std::string& key)
    {
        // Pops if the dialog is still on top. A second dismissal of the same dialog before its
        // overlay is gone finds another key there and does nothing, so the page below isn't popped
        // by mistake.
        auto& pages = router()->pages();
        if (!pages.empty() && pages.back().page.key == key)
            router()->pop(std::nullopt);
    }

    void closeDialogs(bool all)
    {
        // m_host is null until syncDialogs has run once with a window, and before that no dialog
        // has an overlay to remove.
        if (m_host)
            for (auto& [_, id] : m_dialogs)
                m_host->removeOverlay(id);
        if (all)
            m_dialogs.clear();
    }

    std::vector<std::unique_ptr<Slot>> m_slots;
    std::map<std::string, RootHost::OverlayId> m_dialogs;
    std::string m_topKey;
    RootHost* m_host = nullptr;
    Subscription m_pagesChanged;
    Subscription m_escape;
    bool m_animate = true;
    // Callbacks that may run late hold a weak pointer to this. It expires when the state is
    // destroyed, which tells them not to touch it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Searches the views below the context depth first and stops at the first navigator, so with two
// side by side the earlier one is the answer.
NavigatorState* navigatorBelow(ViewContext& context)
{
    NavigatorState* found = nullptr;
    std::function<void(ViewContext&)> visit = [&](ViewContext& child) {
        if (found)
            return;
        if (auto* state = dynamic_cast<NavigatorState*>(child.stateBase())) {
            found = state;
            return;
        }
        child.visitChildren(visit);
    };
    context.visitChildren(visit);
    return found;
}

} // namespace

NavigatorView::NavigatorView(std::shared_ptr<CVRouter> router, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_router(std::move(router))
{
}

std::unique_ptr<ViewStateBase> NavigatorView::createState() const { return std::make_unique<NavigatorState>(); }

CVRouter* navigatorOf(ViewContext& context)
{
    // The page scope is asked first because a dialog lives in an overlay tree of its own, where no
    // NavigatorState is among the ancestors. The search downwards serves contexts above the
    // navigator, such as that of a frame around it.
    if (auto* scope = context.lookup<PageScope>())
        return scope->value().router;
    if (auto* state = context.ancestorState<NavigatorState>())
        return state->router();
    if (auto* state = navigatorBelow(context))
        return state->router();
    return nullptr;
}

std::string pageKeyOf(ViewContext& context)
{
    auto* scope = context.lookup<PageScope>();
    return scope ? scope->value().pageKey : std::string();
}

void popNavigator(ViewContext& context, std::optional<std::any> result)
{
    // Does nothing when there is no navigator or the router can't pop; the result is then dropped.
    if (CVRouter* router = navigatorOf(context); router && router->canPop())
        router->pop(std::move(result));
}

} // namespace cv::ui
