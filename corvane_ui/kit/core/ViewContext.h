#pragma once
// The view context: one mounted element, as views and other layers see it.
//
// It implements cv::ViewHooks, so the model's state slots, watchProvider, watchGlobal and
// runOnceAfterFrame work on any ViewContext directly: their per-view tables live in viewLocals(),
// which is cleared when the element leaves the tree; rebuilds go through markNeedsBuild(); their
// after-frame callbacks join this tree's frame.

#include "corvane_core/support/ViewHooks.h"

#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace cv::ui {

class BuildOwner;
class InheritedView;
class RenderNode;
class View;
class ViewStateBase;

// Expires when its context leaves the tree for good. Handy as the weak key of per-context tables.
using LifetimeToken = std::weak_ptr<const void>;

class ViewContext : public cv::ViewHooks {
public:
    // cv::ViewHooks. markNeedsBuild only adds the element to the dirty list and asks for a frame;
    // the rebuild happens in the frame's build phase, parents first. afterFrame runs the callback
    // once after the current frame (the next one when no frame is running; it does not ask for one).
    bool mounted() const override = 0;
    void markNeedsBuild() override = 0;
    void afterFrame(std::function<void()> callback) override = 0;
    cv::ViewLocals& viewLocals() override = 0;

    // The view the element shows now.
    virtual const View& view() const = 0;
    virtual BuildOwner& owner() const = 0;
    virtual LifetimeToken lifetime() const = 0;
    // The nearest render node at or below this element (the element's own for a render view).
    virtual RenderNode* renderNode() const = 0;
    virtual void visitChildren(const std::function<void(ViewContext&)>& visit) const = 0;
    virtual ViewContext* parentContext() const = 0;
    // The state of a stateful view's element, else nullptr.
    virtual ViewStateBase* stateBase() const = 0;
    // 0 at the root, growing by one per level.
    virtual int depth() const = 0;

    // The nearest enclosing scope of exactly this type, registering this element as its dependant.
    template<typename Scope>
    const Scope* dependOn()
    {
        return static_cast<const Scope*>(findScope(typeid(Scope), true));
    }
    // The same without a dependency.
    template<typename Scope>
    const Scope* lookup() const
    {
        return static_cast<const Scope*>(const_cast<ViewContext*>(this)->findScope(typeid(Scope), false));
    }
    // The state of the nearest enclosing stateful view whose state is a State.
    template<typename State>
    State* ancestorState() const
    {
        for (ViewContext* c = parentContext(); c; c = c->parentContext())
            if (auto* s = dynamic_cast<State*>(c->stateBase()))
                return s;
        return nullptr;
    }

protected:
    virtual const InheritedView* findScope(const std::type_info& type, bool depend) = 0;
};

} // namespace cv::ui
