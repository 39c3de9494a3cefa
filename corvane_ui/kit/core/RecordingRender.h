#pragma once
// A display-free renderer for tests and tools: nodes that keep their children and write every
// operation the element tree makes to a shared log ("create Label a", "insert a into root at 0",
// "move b in root to 0", "remove a from root", "destroy a").

#include "corvane_ui/kit/core/Picture.h"
#include "corvane_ui/kit/core/RenderNode.h"
#include "corvane_ui/kit/core/ScrollPosition.h"

#include <memory>
#include <string>
#include <vector>

namespace cv::ui {

using RecordingLog = std::vector<std::string>;

class RecordingRenderNode final : public RenderNode {
public:
    RecordingRenderNode(std::string name, std::shared_ptr<RecordingLog> log);
    ~RecordingRenderNode() override;

    void insertChild(RenderNode& child, std::size_t index) override;
    void moveChild(RenderNode& child, std::size_t index) override;
    void removeChild(RenderNode& child) override;
    void setIdentifier(const std::string& identifier) override;
    std::optional<Rect> bounds() const override { return m_bounds; }

    const std::string& name() const { return m_name; }
    const std::string& identifier() const { return m_identifier; }
    const std::vector<RecordingRenderNode*>& children() const { return m_children; }
    RecordingRenderNode* parent() const { return m_parent; }
    // Writes "<what> <name>" to the log (render views call it from updateRenderNode).
    void note(const std::string& what);
    void setBounds(std::optional<Rect> bounds) { m_bounds = bounds; }
    // A fake scroll position the node answers (none by default).
    void setScrollPosition(std::shared_ptr<ScrollPosition> position) { m_scrollPosition = std::move(position); }
    ScrollPosition* scrollPosition() override { return m_scrollPosition.get(); }
    // "root(a, b(c))", children in order; a node with an identifier prints "name#identifier".
    std::string describe() const;

private:
    std::string m_name;
    std::string m_identifier;
    std::shared_ptr<RecordingLog> m_log;
    std::vector<RecordingRenderNode*> m_children;
    RecordingRenderNode* m_parent = nullptr;
    std::optional<Rect> m_bounds;
    std::shared_ptr<ScrollPosition> m_scrollPosition;
};

// A scroll position of plain numbers for display-free tests; animations run on the owner's frames.
class RecordingScrollPosition final : public ScrollPosition {
public:
    RecordingScrollPosition(BuildOwner& owner, ScrollAxis axis, double viewport, double max, double offset = 0, double min = 0)
        : ScrollPosition(owner), m_axis(axis), m_viewport(viewport), m_min(min), m_max(max), m_offset(offset)
    {
    }
    ScrollAxis axis() const override { return m_axis; }
    double offset() const override { return m_offset; }
    double minOffset() const override { return m_min; }
    double maxOffset() const override { return m_max; }
    double viewportExtent() const override { return m_viewport; }
    void setOffset(double offset) override;
    void setExtents(double min, double max) { m_min = min; m_max = max; }

private:
    ScrollAxis m_axis;
    double m_viewport;
    double m_min;
    double m_max;
    double m_offset;
};

// Pictures are nodes named "picture" that note "show <image description>" (or "show none").
class RecordingRenderHost final : public RenderHost, public PictureHost {
public:
    RecordingRenderHost();

    std::unique_ptr<RecordingRenderNode> createNode(const std::string& name);
    std::unique_ptr<RenderNode> createPlaceholder(const std::string& message) override;
    std::unique_ptr<RenderNode> createPictureNode(const PictureView& view) override;
    void updatePictureNode(RenderNode& node, const PictureView& view) override;

    RecordingRenderNode& root() { return *m_root; }
    RecordingLog& log() { return *m_log; }
    // The log since the last call, and clears it.
    RecordingLog takeLog();

private:
    std::shared_ptr<RecordingLog> m_log;
    std::unique_ptr<RecordingRenderNode> m_root;
};

} // namespace cv::ui
