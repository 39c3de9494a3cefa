#pragma once
// The render side of the element tree. Only render views create nodes; the GTK half implements
// them over widgets, RecordingRender.h over a log for display-free tests.

#include "corvane_ui/kit/core/Geometry.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace cv::ui {

class ScrollPosition;
class ViewContext;

class RenderNode {
public:
    virtual ~RenderNode();

    // Child order changes made by the element tree. Indexes count this node's children.
    virtual void insertChild(RenderNode& child, std::size_t index) = 0;
    virtual void moveChild(RenderNode& child, std::size_t index) = 0;
    virtual void removeChild(RenderNode& child) = 0;

    // The key of the view that owns the node (its own, or the nearest key of the composed views
    // above it): the widget's name and accessible id. Set once, when the node is mounted.
    virtual void setIdentifier(const std::string& identifier) { }
    // The node's box in window coordinates once it has been laid out.
    virtual std::optional<Rect> bounds() const { return std::nullopt; }
    // The scroll position of a scroll view's node; none for other nodes.
    virtual ScrollPosition* scrollPosition() { return nullptr; }
    // The element that owns the node, set when it is made and cleared when it is unmounted.
    virtual void attachContext(ViewContext* context) { }
};

// The factory side shared by all nodes of one tree (the window in the GTK half). Render views
// downcast it to the host type they were written for.
class RenderHost {
public:
    virtual ~RenderHost();
    // The node shown in place of a subtree whose build failed.
    virtual std::unique_ptr<RenderNode> createPlaceholder(const std::string& message) = 0;
};

} // namespace cv::ui
