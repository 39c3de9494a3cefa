#pragma once
// Focus nodes: our handle of a focusable proxy widget. The primary focus is the window's focus
// widget, mapped back to the nearest node above it.

#include "corvane_core/support/Broadcast.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace cv::ui {

class FocusNode : public std::enable_shared_from_this<FocusNode> {
public:
    explicit FocusNode(std::string debugLabel, bool skipTraversal = false, bool canRequestFocus = true);
    // A focus scope: it groups the nodes below it and never takes the focus itself, but is the
    // primary focus when the focus widget below it belongs to no other node.
    static std::shared_ptr<FocusNode> scope(std::string debugLabel);
    bool isScope() const { return m_scope; }
    // A node that holds the focus only to hear keys bubbling up to it (a shortcut layer's): a
    // default keyboard target inside it may take the focus over, and its keys still reach it.
    void setKeyRegion(bool keyRegion) { m_keyRegion = keyRegion; }
    bool isKeyRegion() const { return m_keyRegion; }
    ~FocusNode();
    FocusNode(const FocusNode&) = delete;
    FocusNode& operator=(const FocusNode&) = delete;

    const std::string& debugLabel() const { return m_debugLabel; }
    bool skipTraversal() const { return m_skipTraversal; }
    bool canRequestFocus() const { return m_canRequestFocus; }
    bool hasFocus() const { return m_focused; }
    bool disposed() const { return m_disposed; }

    // Gives the attached widget the keyboard focus; nothing when it is not attached or may not.
    void requestFocus();
    Broadcast<bool>& focusChanges() { return m_changes; }
    GtkWidget* widget() const { return m_widget; }
    // Detaches from the widget for good.
    void dispose();

    // Proxy widgets call these.
    void attach(GtkWidget* widget);
    void detach(GtkWidget* widget);
    void setFocused(bool focused);

private:
    std::string m_debugLabel;
    bool m_skipTraversal;
    bool m_canRequestFocus;
    bool m_focused = false;
    bool m_disposed = false;
    bool m_scope = false;
    bool m_keyRegion = false;
    GtkWidget* m_widget = nullptr;
    Broadcast<bool> m_changes;
};

// Binds a node to a widget that takes the focus itself (an entry, a text view): the node follows its
// focus and requestFocus focuses it. Another node or none replaces the one bound before.
void setWidgetFocusNode(GtkWidget* widget, const std::shared_ptr<FocusNode>& node);
// The node bound to a widget by either way, or nullptr.
FocusNode* focusNodeOf(GtkWidget* widget);

// The node of the nearest widget at or above the window's focus widget that has one.
FocusNode* primaryFocus(GtkWindow* window);
// Focus highlight mode: traditional (rings shown) while GTK shows focus, as after keyboard use.
bool focusHighlightTraditional(GtkWindow* window);

} // namespace cv::ui
