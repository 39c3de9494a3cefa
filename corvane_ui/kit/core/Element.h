#pragma once
// Elements: the mounted instances of views. View code sees them only as ViewContext; this header is
// for the view kinds of the framework and for the tree itself.
//
// Reconciliation: a child whose new view is the same object is left alone; one of the same type and
// key is updated in place; otherwise the old subtree is disposed (children before parents, siblings
// in order) and the new view is mounted. In a child list, keyed children are found by key wherever
// they moved; every child that is not kept is disposed before any new child is mounted.

#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/core/ViewContext.h"

#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace cv::ui {

class BuildOwner;
class InheritedElement;
class RenderElement;
class RenderHost;

class Element : public ViewContext {
public:
    explicit Element(ViewRef view);
    ~Element() override;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // ViewContext
    bool mounted() const override { return m_lifecycle == Lifecycle::active; }
    void markNeedsBuild() override;
    void afterFrame(std::function<void()> callback) override;
    cv::ViewLocals& viewLocals() override { return m_locals; }
    const View& view() const override { return *m_view; }
    BuildOwner& owner() const override { return *m_owner; }
    LifetimeToken lifetime() const override { return m_lifetime; }
    RenderNode* renderNode() const override;
    void visitChildren(const std::function<void(ViewContext&)>& visit) const override;
    ViewContext* parentContext() const override { return m_parent; }
    ViewStateBase* stateBase() const override { return nullptr; }
    int depth() const override { return m_depth; }

    const ViewRef& viewRef() const { return m_view; }
    Element* parent() const { return m_parent; }
    bool dirty() const { return m_dirty; }
    RenderHost& host() const { return *m_host; }

    // Tree operations.
    void mount(Element* parent);
    virtual void update(ViewRef next);
    // Rebuilds now if dirty (the build phase calls it).
    void rebuildIfDirty();
    virtual void visitChildElements(const std::function<void(Element&)>& visit) const { }
    // The render element at or below this one along single-child links.
    virtual RenderElement* topRenderElement() { return nullptr; }
    // Called when a scope this element depends on notifies.
    virtual void didChangeDependencies();

    // Bookkeeping of the build owner's dirty list.
    std::uint64_t dirtySequence = 0;

protected:
    friend class InheritedElement;
    friend class RenderElement;

    virtual void firstBuild() { }
    virtual void performRebuild() { }
    // performRebuild, and the element is clean again.
    void rebuild();
    // Releases what the element holds (states dispose here); children are unmounted already.
    virtual void willUnmount() { }
    const InheritedView* findScope(const std::type_info& type, bool depend) override;

    // Brings one child slot up to `next`: keep, update in place, or dispose and mount anew.
    void updateChild(std::unique_ptr<Element>& slot, const ViewRef& next);
    // Disposes a child subtree and empties its slot.
    void removeChild(std::unique_ptr<Element>& slot);
    void setViewRef(ViewRef view) { m_view = std::move(view); }
    RenderElement* renderAncestor() const;

    // Reports a failure of this element's code to the toolkit error hook.
    void reportFailure(std::exception_ptr error, const char* what) const;

    bool m_dependenciesChanged = false;

private:
    enum class Lifecycle { initial, active, defunct };
    // Unmounts the subtree: children first, then this element.
    void unmountTree();

    ViewRef m_view;
    Element* m_parent = nullptr;
    BuildOwner* m_owner = nullptr;
    RenderHost* m_host = nullptr;
    int m_depth = 0;
    Lifecycle m_lifecycle = Lifecycle::initial;
    bool m_dirty = false;
    using ScopeMap = std::unordered_map<std::type_index, InheritedElement*>;
    std::shared_ptr<const ScopeMap> m_scopes;
    std::unordered_set<InheritedElement*> m_dependencies;
    cv::ViewLocals m_locals;
    std::shared_ptr<const int> m_lifetime;

    friend class RootElement;
};

// An element with one built child.
class ComponentElement : public Element {
public:
    using Element::Element;
    void visitChildElements(const std::function<void(Element&)>& visit) const override;
    RenderElement* topRenderElement() override;
    Element* child() const { return m_child.get(); }

protected:
    void firstBuild() override;
    void performRebuild() override;
    virtual ViewRef build() = 0;

private:
    std::unique_ptr<Element> m_child;
};

class StatelessElement final : public ComponentElement {
public:
    using ComponentElement::ComponentElement;
    void update(ViewRef next) override;

protected:
    ViewRef build() override;
};

class StatefulElement final : public ComponentElement {
public:
    StatefulElement(ViewRef view);
    ~StatefulElement() override;
    void update(ViewRef next) override;
    ViewStateBase* stateBase() const override { return m_state.get(); }

protected:
    void firstBuild() override;
    ViewRef build() override;
    void willUnmount() override;

private:
    std::unique_ptr<ViewStateBase> m_state;
    bool m_initialised = false;
};

class InheritedElement final : public ComponentElement {
public:
    using ComponentElement::ComponentElement;
    ~InheritedElement() override;
    void update(ViewRef next) override;
    std::size_t dependantCount() const { return m_dependants.size(); }

protected:
    friend class Element;
    void firstBuild() override;
    ViewRef build() override;
    void willUnmount() override;

private:
    std::unordered_set<Element*> m_dependants;
};

// The element of a render view: owns its node and keeps the node's children in the order of the
// child elements' top render nodes.
class RenderElement : public Element {
public:
    using Element::Element;
    ~RenderElement() override;
    void update(ViewRef next) override;
    void visitChildElements(const std::function<void(Element&)>& visit) const override;
    RenderElement* topRenderElement() override { return this; }
    RenderNode* node() const { return m_node; }

    // A descendant's top render node appeared or went away.
    void syncRenderChildren();
    void removeRenderChild(RenderNode& node);

protected:
    void firstBuild() override;
    void willUnmount() override;
    // The views of the child list (the render view's renderChildren by default).
    virtual std::vector<ViewRef> childViews() const;
    virtual std::unique_ptr<RenderNode> makeNode();
    void updateChildren();
    void adoptNode(RenderNode* node) { m_node = node; }

private:
    void applyIdentifier();
    std::unique_ptr<RenderNode> m_ownedNode;
    RenderNode* m_node = nullptr;
    std::vector<std::unique_ptr<Element>> m_children;
    std::vector<RenderNode*> m_nodeChildren;
    bool m_updatingChildren = false;
    bool m_failed = false;
};

// The root of a tree: a render element over a node it does not own.
class RootElement final : public RenderElement {
public:
    RootElement(BuildOwner& owner, RenderHost& host, RenderNode& container);
    void setRootView(ViewRef view);
    void mountRoot();
    void unmountRoot();
    Element* rootChild() const;

protected:
    std::vector<ViewRef> childViews() const override;
    std::unique_ptr<RenderNode> makeNode() override;
    void performRebuild() override;

private:
    RenderNode& m_container;
    ViewRef m_pending;
    ViewRef m_current;
};

} // namespace cv::ui
