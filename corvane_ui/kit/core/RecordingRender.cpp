/*
 * Keeps a render tree as plain pointers and writes its changes as lines of text. The host and the
 * nodes it makes share one log, so lines from the whole tree fall in the order they happened.
 * Nodes don't own their children: whoever holds the unique_ptr does, and the parent and child
 * links are kept in step on both sides. A refused operation throws before its line is written.
 */
#include "corvane_ui/kit/core/RecordingRender.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <utility>

namespace cv::ui {

RecordingRenderNode::RecordingRenderNode(std::string name, std::shared_ptr<RecordingLog> log)
    : m_name(std::move(name))
    , m_log(std::move(log))
{
}

// Unlinks in both directions, since no ownership ties this node to its parent or children; without
// this, either side would keep a pointer to a destroyed node.
RecordingRenderNode::~RecordingRenderNode()
{
    if (m_parent)
        std::erase(m_parent->m_children, this);
    for (auto* child : m_children)
        child->m_parent = nullptr;
    m_log->push_back("destroy " + m_name);
}

void RecordingRenderNode::insertChild(RenderNode& child, std::size_t index)
{
    auto& node = dynamic_cast<RecordingRenderNode&>(child);
    if (node.m_parent)
        throw StateError(node.m_name + " already has a parent");
    if (index > m_children.size())
        throw ArgumentError("index out of range", "index", std::to_string(index));
    m_children.insert(m_children.begin() + std::ptrdiff_t(index), &node);
    node.m_parent = this;
    m_log->push_back("insert " + node.m_name + " into " + m_name + " at " + std::to_string(index));
}

void RecordingRenderNode::moveChild(RenderNode& child, std::size_t index)
{
    auto& node = dynamic_cast<RecordingRenderNode&>(child);
    auto at = std::find(m_children.begin(), m_children.end(), &node);
    if (at == m_children.end())
        throw StateError(node.m_name + " is not a child of " + m_name);
    // The index counts the children without the moved one: in a, b, c, moving a to 2 first leaves
    // b, c and then gives b, c, a.
    m_children.erase(at);
    if (index > m_children.size())
        throw ArgumentError("index out of range", "index", std::to_string(index));
    m_children.insert(m_children.begin() + std::ptrdiff_t(index), &node);
    m_log->push_back("move " + node.m_name + " in " + m_name + " to " + std::to_string(index));
}

// Only the link is cut; the node lives on with its owner and, its parent now null, can be inserted
// again.
void RecordingRenderNode::removeChild(RenderNode& child)
{
    auto& node = dynamic_cast<RecordingRenderNode&>(child);
    auto at = std::find(m_children.begin(), m_children.end(), &node);
    if (at == m_children.end())
        throw StateError(node.m_name + " is not a child of " + m_name);
    m_children.erase(at);
    node.m_parent = nullptr;
    m_log->push_back("remove " + node.m_name + " from " + m_name);
}

void RecordingRenderNode::setIdentifier(const std::string& identifier)
{
    m_identifier = identifier;
}

void RecordingRenderNode::note(const std::string& what)
{
    m_log->push_back(what + " " + m_name);
}

std::string RecordingRenderNode::describe() const
{
    std::string text = m_name;
    if (!m_identifier.empty())
        text += "#" + m_identifier;
    if (!m_children.empty()) {
        text += "(";
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            if (i)
                text += ", ";
            text += m_children[i]->describe();
        }
        text += ")";
    }
    return text;
}

RecordingRenderHost::RecordingRenderHost()
    : m_log(std::make_shared<RecordingLog>())
    , m_root(std::make_unique<RecordingRenderNode>("root", m_log))
{
}

std::unique_ptr<RecordingRenderNode> RecordingRenderHost::createNode(const std::string& name)
{
    m_log->push_back("create " + name);
    return std::make_unique<RecordingRenderNode>(name, m_log);
}

std::unique_ptr<RenderNode> RecordingRenderHost::createPlaceholder(const std::string& message)
{
    m_log->push_back("create placeholder: " + message);
    return std::make_unique<RecordingRenderNode>("placeholder", m_log);
}

std::unique_ptr<RenderNode> RecordingRenderHost::createPictureNode(const PictureView& view)
{
    auto node = createNode("picture");
    // Goes through the update path so that a new picture also logs what it shows: "create
    // picture", then "show image 640x480 in picture".
    updatePictureNode(*node, view);
    return node;
}

void RecordingRenderHost::updatePictureNode(RenderNode& node, const PictureView& view)
{
    static_cast<RecordingRenderNode&>(node).note("show " + (view.image() ? view.image()->description() : std::string("none")) + " in");
}

RecordingLog RecordingRenderHost::takeLog()
{
    // Empties the vector in place, so nodes holding the shared pointer go on writing to the same
    // log.
    return std::exchange(*m_log, {});
}

} // namespace cv::ui

namespace cv::ui {

void RecordingScrollPosition::setOffset(double offset)
{
    // std::clamp needs an upper bound that isn't below the lower one; with min 0 and max -5 the
    // offset becomes 0.
    m_offset = std::clamp(offset, m_min, std::max(m_min, m_max));
}

} // namespace cv::ui
