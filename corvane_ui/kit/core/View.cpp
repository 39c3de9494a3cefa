/*
 * Supplies the shared behaviour of views: naming, the test for updating in place, the choice of
 * element for each kind of view, and the link from a view state back to its element. A view
 * creates its element through createElement, and a state reaches that element through a raw
 * pointer that may be null. State changes pass through change, which marks the element for
 * rebuilding.
 */
#include "corvane_ui/kit/core/View.h"

#include "corvane_ui/kit/core/Element.h"
#include "corvane_ui/kit/core/RenderNode.h"

#include "corvane_core/support/Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace cv::ui {

View::View(std::optional<ViewKey> key) : m_key(std::move(key)) { }

View::~View() = default;

std::string View::typeName() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // The name is copied out before the demangled buffer is freed; if demangling fails, the
    // mangled name is used.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Drop namespaces, but not the "::" inside template arguments.
    std::size_t depth = 0, cut = 0;
    // Each "::" outside angle brackets moves the cut past it. In "cv::ui::Box<a::B>" the cut goes
    // to 4, then 8, and the one inside the brackets is ignored, giving "Box<a::B>".
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        if (ch == '<')
            ++depth;
        else if (ch == '>' && depth > 0)
            --depth;
        else if (depth == 0 && ch == ':' && i + 1 < name.size() && name[i + 1] == ':')
            cut = i + 2;
    }
    return name.substr(cut);
}

bool View::canUpdate(const View& current, const View& next)
{
    // typeid on the references compares dynamic types. Two views without keys count as having
    // equal keys.
    return typeid(current) == typeid(next) && current.key() == next.key();
}

std::unique_ptr<Element> StatelessView::createElement() const
{
    return std::make_unique<StatelessElement>(nullptr);
}

std::unique_ptr<Element> StatefulView::createElement() const
{
    return std::make_unique<StatefulElement>(nullptr);
}

InheritedView::InheritedView(ViewRef child, std::optional<ViewKey> key) : View(std::move(key)), m_child(std::move(child)) { }

std::unique_ptr<Element> InheritedView::createElement() const
{
    return std::make_unique<InheritedElement>(nullptr);
}

void InheritedView::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

std::unique_ptr<Element> RenderView::createElement() const
{
    return std::make_unique<RenderElement>(nullptr);
}

std::unique_ptr<RenderNode> RenderView::createNestedRenderNode(RenderHost& host, RenderNode&) const
{
    // By default nesting makes no difference: the parent is ignored and an ordinary node is made.
    return createRenderNode(host);
}

void RenderView::visitChildViews(const std::function<void(const View&)>& visit) const
{
    for (auto& child : renderChildren())
        if (child)
            visit(*child);
}

std::unique_ptr<RenderNode> ErrorPlaceholderView::createRenderNode(RenderHost& host) const
{
    return host.createPlaceholder(m_message);
}

ViewStateBase::~ViewStateBase() = default;

void ViewStateBase::change(const std::function<void()>& mutation)
{
    if (mutation)
        mutation();
    // Checked after the mutation, so the rebuild depends on the state the mutation leaves behind.
    // An empty mutation just asks for the rebuild.
    if (mounted())
        m_element->markNeedsBuild();
}

bool ViewStateBase::mounted() const
{
    return m_element && m_element->mounted();
}

ViewContext& ViewStateBase::context() const
{
    if (!m_element)
        throw StateError("This view state is not mounted");
    return *m_element;
}

RenderNode::~RenderNode() = default;
RenderHost::~RenderHost() = default;

} // namespace cv::ui
