#pragma once
// The GTK side of the element tree: render nodes over widgets and the host that makes them.

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/Picture.h"
#include "corvane_ui/kit/core/RenderNode.h"

#include <functional>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace cv::ui {

// A node owning one widget (a reference taken with g_object_ref_sink). Children are widgets of
// other nodes, put into this widget by its container kind: a GtkBox packs them in order, a GtkBin
// takes one. The destructor takes the widget out of its parent and destroys it.
class WidgetNode : public RenderNode {
public:
    explicit WidgetNode(GtkWidget* widget);
    ~WidgetNode() override;
    WidgetNode(const WidgetNode&) = delete;
    WidgetNode& operator=(const WidgetNode&) = delete;

    GtkWidget* widget() const { return m_widget; }

    void insertChild(RenderNode& child, std::size_t index) override;
    void moveChild(RenderNode& child, std::size_t index) override;
    void removeChild(RenderNode& child) override;
    // The widget name and the accessible id.
    void setIdentifier(const std::string& identifier) override;
    const std::optional<std::string>& identifier() const { return m_identifier; }
    std::optional<Rect> bounds() const override;

    // Keeps the owning element on the widget (viewContextOfWidget reads it).
    void attachContext(ViewContext* context) override;

    // Whether children of a box container get the extra space (the root's content box).
    void setExpandChildren(bool expand) { m_expandChildren = expand; }

    static WidgetNode& of(RenderNode& node);

private:
    GtkWidget* m_widget;
    bool m_expandChildren = false;
    std::optional<std::string> m_identifier;
};

// Places the overlay children of a GtkOverlay by height-for-width. A child aligned to fill on an axis
// takes the overlay's whole extent there; any other child is as wide as its natural width and as high
// as its natural height for that width, both kept within the overlay (and never below the child's
// minimum for that width), and aligned. GtkOverlay's own placement keeps every child at least as high
// as its minimum height at its minimum width, which for wrapping text is a column of single
// characters: far taller than the overlay, with the content pushed down the middle.
void placeOverlayChildrenByWidth(GtkOverlay* overlay);

// The element of the nearest widget at or above `widget` that a render node made; null when none.
ViewContext* viewContextOfWidget(GtkWidget* widget);

// The first widget, depth first with `widget` itself first, that `accept` takes; a widget that
// `descend` refuses is neither taken nor looked into (every widget is looked into without it).
GtkWidget* firstWidgetBelow(GtkWidget* widget, const std::function<bool(GtkWidget*)>& accept,
    const std::function<bool(GtkWidget*)>& descend = {});

// The node factory of one window's trees.
class GtkRenderHost : public RenderHost, public PictureHost {
public:
    explicit GtkRenderHost(BuildOwner& owner);

    BuildOwner& owner() const { return m_owner; }

    // A plain-text label with the failure, named "cv-error-placeholder".
    std::unique_ptr<RenderNode> createPlaceholder(const std::string& message) override;
    std::unique_ptr<RenderNode> createPictureNode(const PictureView& view) override;
    void updatePictureNode(RenderNode& node, const PictureView& view) override;

    static GtkRenderHost& of(RenderHost& host);

private:
    BuildOwner& m_owner;
};

} // namespace cv::ui
