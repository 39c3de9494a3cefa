/*
 * Ties focus handles to GTK widgets and reports when the focus comes or goes. A node is bound
 * either by a proxy widget or, for other widgets, through a pointer stored in the widget's object
 * data; both ways end in attach, setFocused and detach. Lookups start at a widget and go up
 * through its parents until a node is found.
 */
#include "corvane_ui/kit/gtk/FocusNode.h"

#include "corvane_ui/kit/gtk/ProxyWidget.h"

namespace cv::ui {

namespace {

constexpr const char* kWidgetFocusNodeKey = "cv-focus-node";

// Serves both focus signals, since event->in tells them apart. The node is looked up at the time
// of the event, so rebinding needs no new connection.
gboolean onWidgetFocus(GtkWidget* widget, GdkEventFocus* event, gpointer)
{
    if (auto* node = static_cast<FocusNode*>(g_object_get_data(G_OBJECT(widget), kWidgetFocusNodeKey)))
        node->setFocused(event->in);
    return FALSE;
}

} // namespace

FocusNode::FocusNode(std::string debugLabel, bool skipTraversal, bool canRequestFocus)
    : m_debugLabel(std::move(debugLabel))
    , m_skipTraversal(skipTraversal)
    , m_canRequestFocus(canRequestFocus)
{
}

std::shared_ptr<FocusNode> FocusNode::scope(std::string debugLabel)
{
    // The last argument turns requestFocus into a no-op for scopes.
    auto node = std::make_shared<FocusNode>(std::move(debugLabel), false, false);
    node->m_scope = true;
    return node;
}

FocusNode::~FocusNode()
{
    dispose();
}

void FocusNode::requestFocus()
{
    if (m_widget && m_canRequestFocus && !m_disposed)
        gtk_widget_grab_focus(m_widget);
}

void FocusNode::dispose()
{
    // The destructor calls this again after an explicit dispose, so the second call must do
    // nothing.
    if (m_disposed)
        return;
    m_disposed = true;
    // The widget holds a plain pointer to this node, which has to be cleared before the node dies.
    // Object data is cleared only if it still names this node, so a successor's binding stays.
    if (m_widget && CV_IS_PROXY_WIDGET(m_widget))
        cvProxyWidgetSetFocusNode(m_widget, nullptr);
    else if (m_widget && g_object_get_data(G_OBJECT(m_widget), kWidgetFocusNodeKey) == this)
        g_object_set_data(G_OBJECT(m_widget), kWidgetFocusNodeKey, nullptr);
    m_widget = nullptr;
    m_changes.close();
}

void FocusNode::attach(GtkWidget* widget)
{
    m_widget = widget;
}

void FocusNode::detach(GtkWidget* widget)
{
    // A late detach from an earlier widget is ignored once the node has moved to another.
    if (m_widget == widget) {
        m_widget = nullptr;
        setFocused(false);
    }
}

void FocusNode::setFocused(bool focused)
{
    // Listeners hear changes only, not repeated reports of the same state.
    if (m_focused == focused)
        return;
    m_focused = focused;
    m_changes.emit(focused);
}

void setWidgetFocusNode(GtkWidget* widget, const std::shared_ptr<FocusNode>& node)
{
    auto* previous = static_cast<FocusNode*>(g_object_get_data(G_OBJECT(widget), kWidgetFocusNodeKey));
    if (previous == node.get())
        return;
    // The marker keeps the handlers from being connected again each time a node is replaced.
    if (!g_object_get_data(G_OBJECT(widget), "cv-focus-node-signals")) {
        g_object_set_data(G_OBJECT(widget), "cv-focus-node-signals", GINT_TO_POINTER(1));
        g_signal_connect(widget, "focus-in-event", G_CALLBACK(onWidgetFocus), nullptr);
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(onWidgetFocus), nullptr);
    }
    // Cleared before detach, which may notify listeners: they already find the old node unbound.
    g_object_set_data(G_OBJECT(widget), kWidgetFocusNodeKey, nullptr);
    if (previous)
        previous->detach(widget);
    if (node && !node->disposed()) {
        g_object_set_data(G_OBJECT(widget), kWidgetFocusNodeKey, node.get());
        node->attach(widget);
        // The widget may have had the focus before the binding, and no signal would report that.
        node->setFocused(gtk_widget_has_focus(widget));
    }
}

FocusNode* focusNodeOf(GtkWidget* widget)
{
    if (CV_IS_PROXY_WIDGET(widget))
        return cvProxyWidgetFocusNode(widget);
    return static_cast<FocusNode*>(g_object_get_data(G_OBJECT(widget), kWidgetFocusNodeKey));
}

FocusNode* primaryFocus(GtkWindow* window)
{
    // With an entry focused that has no node, the nearest parent with one is returned.
    for (GtkWidget* w = gtk_window_get_focus(window); w; w = gtk_widget_get_parent(w))
        if (FocusNode* node = focusNodeOf(w))
            return node;
    return nullptr;
}

bool focusHighlightTraditional(GtkWindow* window)
{
    return gtk_window_get_focus_visible(window);
}

} // namespace cv::ui
