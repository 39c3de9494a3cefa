/*
 * Wires keyboard focus and keys for a page into GTK. Three view states each wrap their child in a
 * ProxyView that carries a focus node and a key handler; a handler that returns false lets the key
 * travel on. The handlers look up the window from the node's widget and leave the decision about
 * the key to shared functions. The scrolling state also listens to the window's focus changes and,
 * from an idle task, takes the focus when no control needs it. Callbacks that capture a state hold
 * a weak token, which dispose expires, and test it before touching the state.
 */
#include "corvane_ui/kit/gtk/KeyboardScroll.h"

#include "corvane_ui/kit/core/Actions.h"
#include "corvane_ui/kit/core/KeyboardScroll.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"

namespace cv::ui {

// Climbs from the focus widget through its parents, so focus on an inner part of a text field
// counts as well. No window, or a window without focus, gives false. Both key handlers below ask
// this before they decide on a key.
bool editableTextHasFocus(GtkWindow* window)
{
    if (!window)
        return false;
    for (GtkWidget* w = gtk_window_get_focus(window); w; w = gtk_widget_get_parent(w))
        if (GTK_IS_EDITABLE(w) || GTK_IS_TEXT_VIEW(w))
            return true;
    return false;
}

namespace {

GtkWindow* windowOf(const std::shared_ptr<FocusNode>& node)
{
    GtkWidget* widget = node ? node->widget() : nullptr;
    // GTK answers with the topmost ancestor even when that is no window, as for a widget not yet
    // placed in one; hence the type check below.
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Takes part in focus in two ways: its node receives keys that bubble up from the child, and
// focusChanged() claims the focus for the node when the window has no better holder.
class KeyboardScrollState final : public ViewState<CVKeyboardScroll> {
public:
    void initState() override
    {
        m_node = std::make_shared<FocusNode>("CVKeyboardScroll", true);
        // The window is known once the proxy is in it.
        context().afterFrame([this, alive = std::weak_ptr<int>(m_alive)] {
            // The token is tested before mounted(), because the state may be gone by the time the
            // frame callback runs.
            if (!alive.expired() && mounted())
                listen();
        });
    }

    void dispose() override
    {
        // Set only while the signal is connected and the window lives: the weak pointer clears it
        // when the window is finalized. The weak pointer must be removed too, or GLib would later
        // write into this freed state.
        if (m_window) {
            g_signal_handler_disconnect(m_window, m_handler);
            g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
            m_window = nullptr;
        }
        m_node->dispose();
        // Expires the weak tokens held by the frame callback, the key handler and a queued focus
        // check.
        m_alive.reset();
    }

    ViewRef build(ViewContext&) override
    {
        ProxyBehaviour behaviour;
        behaviour.focusNode = m_node;
        behaviour.onKey = [this, alive = std::weak_ptr<int>(m_alive)](const KeyEvent& event) {
            return !alive.expired() && mounted() && onKey(event);
        };
        return makeView<ProxyView>(std::move(behaviour), view().child);
    }

private:
    bool onKey(const KeyEvent& event)
    {
        GtkWindow* window = windowOf(m_node);
        if (!window)
            return false;
        return handleKeyboardScroll(event, editableTextHasFocus(window), primaryFocus(window) == m_node.get(), context());
    }

    void listen()
    {
        GtkWindow* window = windowOf(m_node);
        // A second call changes nothing, so the signal is connected once. Without a window nothing
        // is connected.
        if (!window || m_window)
            return;
        m_window = window;
        g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
        // Connected after the default handler, so GTK has already recorded the new focus widget
        // when onSetFocus runs.
        m_handler = g_signal_connect_after(window, "set-focus", G_CALLBACK(&KeyboardScrollState::onSetFocus), this);
        // The focus at this moment may already call for taking it, and no signal would tell of
        // that.
        focusChanged();
    }

    // The focus may change while widgets are being taken out of the window: look again on the next
    // turn of the loop, never inside GTK's own focus change.
    static void onSetFocus(GtkWindow*, GtkWidget*, gpointer data)
    {
        auto* self = static_cast<KeyboardScrollState*>(data);
        guardToolkitCallback("following the focus", [&] {
            // Several focus changes in one turn lead to a single check.
            if (!self->mounted() || self->m_checkPending)
                return;
            self->m_checkPending = true;
            self->context().owner().scheduleIdleTask([self, alive = std::weak_ptr<int>(self->m_alive)] {
                if (alive.expired())
                    return;
                // Cleared before the check, since requestFocus() below may change the focus and
                // has to be able to queue another look.
                self->m_checkPending = false;
                if (self->mounted())
                    self->focusChanged();
            });
        });
    }

    // The page's default keyboard target: take the focus when nothing, the selection or an
    // enclosing scope or key region (a shortcut layer's, whose keys still reach it by bubbling) holds
    // it; a focused control or field keeps it.
    void focusChanged()
    {
        GtkWidget* own = m_node->widget();
        if (!m_window || !own || gtk_widget_in_destruction(GTK_WIDGET(m_window)) || gtk_widget_in_destruction(own))
            return;
        // Already having the focus ends the matter here, which keeps the check that follows our
        // own request from asking again.
        if (!gtk_widget_get_can_focus(own) || !gtk_widget_get_mapped(own) || m_node->hasFocus())
            return;
        FocusNode* primary = primaryFocus(m_window);
        // Example: with a button focused, the window's focus is set and the primary node is
        // neither the selection node nor an enclosing scope or key region, so the button keeps it.
        // The ancestor test limits the last case to scopes and regions around this widget, not
        // ones beside it.
        bool take = gtk_window_get_focus(m_window) == nullptr || (primary && primary == view().selectionNode.get())
            || (primary && (primary->isScope() || primary->isKeyRegion()) && primary->widget() && gtk_widget_is_ancestor(own, primary->widget()));
        if (take)
            m_node->requestFocus();
    }

    std::shared_ptr<FocusNode> m_node;
    // Weak pointer to the window; being set also means that m_handler is connected.
    GtkWindow* m_window = nullptr;
    gulong m_handler = 0;
    bool m_checkPending = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

class SwitchControlState final : public ViewState<CVSwitchControl> {
public:
    void initState() override { m_scope = FocusNode::scope("CVSwitchControl"); }
    void dispose() override { m_scope->dispose(); }
    ViewRef build(ViewContext&) override
    {
        ProxyBehaviour behaviour;
        behaviour.focusNode = m_scope;
        // Captures nothing, so unlike the other two handlers it needs no token.
        behaviour.onKey = [](const KeyEvent&) { return false; };
        return makeView<ProxyView>(std::move(behaviour), view().child);
    }

private:
    std::shared_ptr<FocusNode> m_scope;
};

GtkDirectionType gtkDirection(FocusDirection direction)
{
    switch (direction) {
    case FocusDirection::up:
        return GTK_DIR_UP;
    case FocusDirection::down:
        return GTK_DIR_DOWN;
    case FocusDirection::left:
        return GTK_DIR_LEFT;
    // Right shares the final return, which also gives the function a result after the switch.
    case FocusDirection::right:
        break;
    }
    return GTK_DIR_RIGHT;
}

class HardwareKeysState final : public ViewState<CVHardwareKeys> {
public:
    void initState() override { m_scope = FocusNode::scope("CVHardwareKeys"); }
    void dispose() override
    {
        m_scope->dispose();
        m_alive.reset();
    }
    ViewRef build(ViewContext&) override
    {
        ProxyBehaviour behaviour;
        behaviour.focusNode = m_scope;
        behaviour.onKey = [this, alive = std::weak_ptr<int>(m_alive)](const KeyEvent& event) {
            return !alive.expired() && mounted() && onKey(event);
        };
        return makeView<ProxyView>(std::move(behaviour), view().child);
    }

private:
    bool onKey(const KeyEvent& event)
    {
        GtkWindow* window = windowOf(m_scope);
        GtkWidget* scope = m_scope->widget();
        if (!window || !scope)
            return false;
        HardwareKeyAction action = decideHardwareKey(event, editableTextHasFocus(window));
        if (action == HardwareKeyAction::ignore)
            return false;
        // The focused item: the focus widget inside this scope (scopes never hold the focus).
        GtkWidget* item = gtk_window_get_focus(window);
        // Focus elsewhere in the window counts as no item, so arrows enter this scope instead of
        // moving something outside it.
        if (item && !gtk_widget_is_ancestor(item, scope))
            item = nullptr;
        if (action == HardwareKeyAction::moveFocus) {
            // With an item the focus moves in the key's direction; without one a forward step
            // enters the scope. The dereference relies on moveFocus being decided only for keys
            // that have a direction.
            if (item)
                gtk_widget_child_focus(scope, gtkDirection(*hardwareKeyDirection(event.logicalKey)));
            else
                gtk_widget_child_focus(scope, GTK_DIR_TAB_FORWARD);
            // The key is consumed even when GTK found nothing to move to.
            return true;
        }
        if (item) {
            ViewContext* itemContext = viewContextOfWidget(item);
            // The kit's own activate action goes first. GTK's activation is the fallback for
            // buttons alone, so one press does not activate a button twice.
            bool invoked = itemContext && invokeIntent(*itemContext, Intent::activate);
            if (!invoked && GTK_IS_BUTTON(item))
                gtk_widget_activate(item);
        }
        return true;
    }

    std::shared_ptr<FocusNode> m_scope;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace

CVKeyboardScroll::CVKeyboardScroll(ViewRef child, std::shared_ptr<FocusNode> selectionNode, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , child(std::move(child))
    , selectionNode(std::move(selectionNode))
{
}

std::unique_ptr<ViewStateBase> CVKeyboardScroll::createState() const
{
    return std::make_unique<KeyboardScrollState>();
}

void CVKeyboardScroll::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (child)
        visit(*child);
}

CVSwitchControl::CVSwitchControl(ViewRef child, std::optional<ViewKey> key) : StatefulView(std::move(key)), child(std::move(child)) { }

std::unique_ptr<ViewStateBase> CVSwitchControl::createState() const
{
    return std::make_unique<SwitchControlState>();
}

void CVSwitchControl::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (child)
        visit(*child);
}

CVHardwareKeys::CVHardwareKeys(ViewRef child, std::optional<ViewKey> key) : StatefulView(std::move(key)), child(std::move(child)) { }

std::unique_ptr<ViewStateBase> CVHardwareKeys::createState() const
{
    return std::make_unique<HardwareKeysState>();
}

void CVHardwareKeys::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (child)
        visit(*child);
}

} // namespace cv::ui
