#include "corvane_ui/kit/gtk/FocusNode.h"

#include "corvane_ui/kit/gtk/ProxyWidget.h"

namespace cv::ui {

FocusNode::FocusNode(std::string debugLabel, bool skipTraversal, bool canRequestFocus)
    : m_debugLabel(std::move(debugLabel))
    , m_skipTraversal(skipTraversal)
    , m_canRequestFocus(canRequestFocus)
{
}

std::shared_ptr<FocusNode> FocusNode::scope(std::string debugLabel)
{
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
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_widget)
        cvProxyWidgetSetFocusNode(m_widget, nullptr);
    m_widget = nullptr;
    m_changes.close();
}

void FocusNode::attach(GtkWidget* widget)
{
    m_widget = widget;
}

void FocusNode::detach(GtkWidget* widget)
{
    if (m_widget == widget) {
        m_widget = nullptr;
        setFocused(false);
    }
}

void FocusNode::setFocused(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    m_changes.emit(focused);
}

FocusNode* primaryFocus(GtkWindow* window)
{
    for (GtkWidget* w = gtk_window_get_focus(window); w; w = gtk_widget_get_parent(w))
        if (CV_IS_PROXY_WIDGET(w))
            if (FocusNode* node = cvProxyWidgetFocusNode(w))
                return node;
    return nullptr;
}

bool focusHighlightTraditional(GtkWindow* window)
{
    return gtk_window_get_focus_visible(window);
}

} // namespace cv::ui
