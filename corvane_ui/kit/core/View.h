#pragma once
// Views: immutable descriptions of a part of the screen, shared and cheap to copy. A view is mounted
// as an element (its ViewContext); rebuilding produces new views that are reconciled against the
// mounted elements by (type, key).
//
// Four kinds of views: StatelessView (a build function of the view and its context), StatefulView
// (a ViewState that lives as long as the element), InheritedView (a value offered to the subtree)
// and RenderView (owns one render node, the GTK widget in the kit).

#include "corvane_ui/kit/core/ViewContext.h"
#include "corvane_ui/kit/core/ViewKey.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cv::ui {

class Element;
class RenderHost;
class RenderNode;
class View;

using ViewRef = std::shared_ptr<const View>;

class View {
public:
    explicit View(std::optional<ViewKey> key = std::nullopt);
    virtual ~View();
    View(const View&) = default;
    View& operator=(const View&) = delete;

    const std::optional<ViewKey>& key() const { return m_key; }

    virtual std::unique_ptr<Element> createElement() const = 0;
    // The unqualified class name, for diagnostics and text forms.
    virtual std::string typeName() const;
    // The views this description contains directly (static walks over a tree that is not built,
    // such as the label gathering of a press control). Composed views built in their own build
    // contain nothing here.
    virtual void visitChildViews(const std::function<void(const View&)>& visit) const { }
    // A composed view that only arranges the views it is given and never asks its context for its
    // render node: a render view it builds may still nest in the render view above it (see
    // RenderView::createNestedRenderNode).
    virtual bool arrangesOnly() const { return false; }

    // Whether an element showing `current` can take `next` in place: same dynamic type and key.
    static bool canUpdate(const View& current, const View& next);

private:
    std::optional<ViewKey> m_key;
};

template<typename V, typename... Args>
ViewRef makeView(Args&&... args)
{
    return std::make_shared<const V>(std::forward<Args>(args)...);
}

class StatelessView : public View {
public:
    using View::View;
    std::unique_ptr<Element> createElement() const final;
    virtual ViewRef build(ViewContext& context) const = 0;
};

// The state of one mounted stateful view. Lifecycle: initState, didChangeDependencies (right after
// initState and whenever an inherited scope it depends on notifies), build, didUpdate (the element
// got a new view of the same type and key), dispose (the element leaves the tree for good).
class ViewStateBase {
public:
    virtual ~ViewStateBase();

    virtual void initState() { }
    virtual void didChangeDependencies() { }
    virtual void didUpdate(const View& previous) { }
    virtual void dispose() { }
    virtual ViewRef build(ViewContext& context) = 0;

    // Runs the mutation, then asks for a rebuild in the next frame. After dispose the mutation still
    // runs and nothing is rebuilt.
    void change(const std::function<void()>& mutation);

    bool mounted() const;
    // The element of this state; a StateError when it is not mounted.
    ViewContext& context() const;
    const View& viewBase() const { return *m_view; }

private:
    friend class StatefulElement;
    Element* m_element = nullptr;
    ViewRef m_view;
};

template<typename V>
class ViewState : public ViewStateBase {
protected:
    const V& view() const { return static_cast<const V&>(viewBase()); }
};

class StatefulView : public View {
public:
    using View::View;
    std::unique_ptr<Element> createElement() const final;
    virtual std::unique_ptr<ViewStateBase> createState() const = 0;
};

// A value offered to a subtree. Views below read it with ViewContext::dependOn<Scope>() (and are
// rebuilt when a new scope view of the same type says updateShouldNotify) or lookup<Scope>() (no
// dependency). Scopes are found by their exact dynamic type.
class InheritedView : public View {
public:
    InheritedView(ViewRef child, std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<Element> createElement() const final;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

    const ViewRef& child() const { return m_child; }
    // Whether the dependants of the element that showed `previous` rebuild now.
    virtual bool updateShouldNotify(const InheritedView& previous) const = 0;

private:
    ViewRef m_child;
};

// Notify rules of InheritedScope.
struct NotifyIfNotEqual {
    template<typename T>
    static bool shouldNotify(const T& previous, const T& next)
    {
        return !(previous == next);
    }
};
struct NotifyIfDifferentObject {
    template<typename T>
    static bool shouldNotify(const std::shared_ptr<T>& previous, const std::shared_ptr<T>& next)
    {
        return previous.get() != next.get();
    }
};
struct NotifyNever {
    template<typename T>
    static bool shouldNotify(const T&, const T&)
    {
        return false;
    }
};
struct NotifyAlways {
    template<typename T>
    static bool shouldNotify(const T&, const T&)
    {
        return true;
    }
};

// An inherited view carrying one value, with one of the notify rules above. Give each scope its
// own type by deriving: `struct LanguageScope : InheritedScope<std::string> { using InheritedScope::InheritedScope; };`
template<typename T, typename Notify = NotifyIfNotEqual>
class InheritedScope : public InheritedView {
public:
    InheritedScope(T value, ViewRef child, std::optional<ViewKey> key = std::nullopt)
        : InheritedView(std::move(child), std::move(key))
        , m_value(std::move(value))
    {
    }
    const T& value() const { return m_value; }
    bool updateShouldNotify(const InheritedView& previous) const override
    {
        return Notify::shouldNotify(static_cast<const InheritedScope&>(previous).m_value, m_value);
    }

private:
    T m_value;
};

// A view that owns exactly one render node. Its children (renderChildren) are reconciled as a list:
// keyed children move with their elements, others are matched by position.
class RenderView : public View {
public:
    using View::View;
    std::unique_ptr<Element> createElement() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

    virtual std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const = 0;
    // The node of a render view placed inside another render view's node (`parent`), straight or
    // through keyless composed views that only arrange (View::arrangesOnly), so that nothing looks
    // it up as a view context's own node. Such a node may live inside its parent's widget without
    // one of its own.
    virtual std::unique_ptr<RenderNode> createNestedRenderNode(RenderHost& host, RenderNode& parent) const;
    // Brings a node made for `previous` (same type and key) up to this view.
    virtual void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const { }
    virtual std::span<const ViewRef> renderChildren() const { return {}; }
};

// What a subtree whose build failed shows instead: the host's placeholder node.
class ErrorPlaceholderView final : public RenderView {
public:
    explicit ErrorPlaceholderView(std::string message) : m_message(std::move(message)) { }
    const std::string& message() const { return m_message; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;

private:
    std::string m_message;
};

} // namespace cv::ui
