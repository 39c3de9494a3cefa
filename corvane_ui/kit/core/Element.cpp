/*
 * Keeps a tree of live elements in step with the immutable views that describe it, and keeps the
 * render nodes in step with the elements. markNeedsBuild queues an element with the owner; its
 * rebuild produces a view, and updateChild then keeps, updates or replaces the child. Component
 * elements have one child and no node of their own, so render elements look through them to find
 * the nodes below. User code that throws while building is reported and replaced by a placeholder,
 * so the rest of the tree goes on.
 */
#include "corvane_ui/kit/core/Element.h"

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/RenderNode.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <unordered_map>

namespace cv::ui {

namespace {

// The view of the root element: a render view whose only child is the tree's root view.
class RootView final : public RenderView {
public:
    // RootElement::makeNode adopts the host's container instead of asking the view for a node.
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override { return nullptr; }
    std::string typeName() const override { return "ViewRoot"; }
};

ViewRef placeholderFor(std::exception_ptr error)
{
    return std::make_shared<ErrorPlaceholderView>(errorText(error));
}

} // namespace

// Element -------------------------------------------------------------------------------------

Element::Element(ViewRef view) : m_view(std::move(view)) { }

Element::~Element() = default;

void Element::markNeedsBuild()
{
    // Repeated marks before the next build collapse into one queue entry.
    if (!mounted() || m_dirty)
        return;
    m_dirty = true;
    m_owner->scheduleBuildFor(*this);
}

void Element::afterFrame(std::function<void()> callback)
{
    if (!m_owner)
        throw StateError("afterFrame on a view context that was never mounted");
    m_owner->addAfterFrame(std::move(callback));
}

RenderNode* Element::renderNode() const
{
    auto* top = const_cast<Element*>(this)->topRenderElement();
    return top ? top->node() : nullptr;
}

void Element::visitChildren(const std::function<void(ViewContext&)>& visit) const
{
    visitChildElements([&](Element& child) { visit(child); });
}

void Element::mount(Element* parent)
{
    // The root has no parent; its constructor has already set the owner and host that other
    // elements inherit here.
    m_parent = parent;
    if (parent) {
        m_owner = parent->m_owner;
        m_host = parent->m_host;
        m_depth = parent->m_depth + 1;
        // Shares the parent's map rather than copying it; an InheritedElement puts its own copy in
        // place during firstBuild.
        m_scopes = parent->m_scopes;
    }
    m_lifecycle = Lifecycle::active;
    // A token for this mount: unmountTree drops it, so a weak_ptr to it expires then.
    m_lifetime = std::make_shared<const int>(0);
    if (m_view->key())
        if (auto* global = m_view->key()->globalKey()) {
            auto& holder = global->m_impl->element;
            // A duplicate is reported but not refused: the element mounted last takes the key
            // over.
            if (holder && holder != this)
                reportToolkitError(std::make_exception_ptr(StateError("Duplicate GlobalKey \"" + global->debugLabel() + "\"")),
                    "mounting " + m_view->typeName());
            holder = this;
        }
    firstBuild();
}

void Element::update(ViewRef next)
{
    m_view = std::move(next);
}

void Element::rebuildIfDirty()
{
    if (m_dirty && mounted())
        rebuild();
}

void Element::rebuild()
{
    // The flag is cleared after the build, so a mark made on this element during its own build
    // goes with it. Leaving the queue also prevents a second build when a parent's update got here
    // first.
    performRebuild();
    if (m_dirty) {
        m_dirty = false;
        m_owner->forgetDirty(*this);
    }
}

void Element::didChangeDependencies()
{
    // Set before markNeedsBuild, which returns early for an element that is already dirty.
    m_dependenciesChanged = true;
    markNeedsBuild();
}

const InheritedView* Element::findScope(const std::type_info& type, bool depend)
{
    if (!m_scopes)
        return nullptr;
    // The lookup is by exact type, so asking for a base class does not find a derived view.
    auto found = m_scopes->find(std::type_index(type));
    if (found == m_scopes->end())
        return nullptr;
    InheritedElement* scope = found->second;
    // The link is recorded on both sides: the scope needs it to notify, and this element needs it
    // to sign off when unmounting. Without depend the value is read once and later changes are not
    // announced.
    if (depend && mounted()) {
        scope->m_dependants.insert(this);
        m_dependencies.insert(scope);
    }
    return &static_cast<const InheritedView&>(scope->view());
}

void Element::updateChild(std::unique_ptr<Element>& slot, const ViewRef& next)
{
    if (!next) {
        if (slot)
            removeChild(slot);
        return;
    }
    if (slot) {
        // The very same view object means nothing changed, so the whole subtree is skipped. Dirty
        // elements below have their own queue entries.
        if (slot->m_view == next)
            return;
        if (View::canUpdate(*slot->m_view, *next)) {
            slot->update(next);
            return;
        }
        removeChild(slot);
    }
    // The slot is filled before mounting because a render element mounting below calls
    // syncRenderChildren on its ancestor, which finds the new node by walking down through this
    // slot.
    slot = next->createElement();
    slot->m_view = next;
    slot->mount(this);
}

void Element::removeChild(std::unique_ptr<Element>& slot)
{
    // The order matters below: the top node leaves its parent node while it still exists, since
    // unmountTree destroys it in RenderElement::willUnmount.
    if (!slot)
        return;
    // Only the subtree's top render node leaves its surviving parent node; the nodes below it go
    // with their own elements.
    if (auto* top = slot->topRenderElement(); top && top->node())
        if (auto* ancestor = slot->renderAncestor())
            ancestor->removeRenderChild(*top->node());
    slot->unmountTree();
    slot.reset();
}

RenderElement* Element::renderAncestor() const
{
    for (Element* e = m_parent; e; e = e->m_parent)
        if (auto* render = dynamic_cast<RenderElement*>(e))
            return render;
    return nullptr;
}

void Element::unmountTree()
{
    // Children go first, so a parent's dispose runs after those of its descendants. The owner and
    // the view are still in place for willUnmount.
    visitChildElements([](Element& child) { child.unmountTree(); });
    willUnmount();
    // A scope that kept this pointer would later notify a destroyed element.
    for (auto* scope : m_dependencies)
        scope->m_dependants.erase(this);
    m_dependencies.clear();
    // The key may have passed to a newer element, for example when a duplicate was mounted, and
    // that entry must stay.
    if (m_view->key())
        if (auto* global = m_view->key()->globalKey(); global && global->m_impl->element == this)
            global->m_impl->element = nullptr;
    // The owner's queue must not keep a reference to an element about to be destroyed.
    if (m_dirty) {
        m_owner->forgetDirty(*this);
        m_dirty = false;
    }
    m_locals.clear();
    m_lifetime.reset();
    m_lifecycle = Lifecycle::defunct;
}

void Element::reportFailure(std::exception_ptr error, const char* what) const
{
    reportToolkitError(error, std::string(what) + " " + m_view->typeName());
}

// ComponentElement ----------------------------------------------------------------------------

void ComponentElement::visitChildElements(const std::function<void(Element&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

RenderElement* ComponentElement::topRenderElement()
{
    return m_child ? m_child->topRenderElement() : nullptr;
}

void ComponentElement::firstBuild()
{
    rebuild();
}

void ComponentElement::performRebuild()
{
    ViewRef built;
    try {
        built = build();
    } catch (...) {
        auto error = std::current_exception();
        reportFailure(error, "building");
        built = placeholderFor(error);
    }
    // A null view from build() is valid and removes the child.
    updateChild(m_child, built);
}

// StatelessElement ----------------------------------------------------------------------------

void StatelessElement::update(ViewRef next)
{
    Element::update(std::move(next));
    rebuild();
}

ViewRef StatelessElement::build()
{
    m_dependenciesChanged = false;
    return static_cast<const StatelessView&>(view()).build(*this);
}

// StatefulElement -----------------------------------------------------------------------------

StatefulElement::StatefulElement(ViewRef view) : ComponentElement(std::move(view)) { }

StatefulElement::~StatefulElement() = default;

void StatefulElement::firstBuild()
{
    // If this fails, m_state stays null, build() throws a StateError and performRebuild shows the
    // placeholder.
    try {
        m_state = static_cast<const StatefulView&>(view()).createState();
    } catch (...) {
        reportFailure(std::current_exception(), "creating the state of");
    }
    if (m_state) {
        m_state->m_element = this;
        m_state->m_view = viewRef();
    }
    ComponentElement::firstBuild();
}

ViewRef StatefulElement::build()
{
    if (!m_state)
        throw StateError(view().typeName() + " has no state");
    if (!m_initialised) {
        // Set before the call, so an initState that throws is not run again by the next build.
        // Turning on m_dependenciesChanged makes the first didChangeDependencies follow initState.
        m_initialised = true;
        m_dependenciesChanged = true;
        m_state->initState();
    }
    if (m_dependenciesChanged) {
        m_dependenciesChanged = false;
        m_state->didChangeDependencies();
    }
    return m_state->build(*this);
}

void StatefulElement::update(ViewRef next)
{
    // Holds the old view alive for didUpdate, which runs when the state already points to the new
    // one.
    ViewRef previous = viewRef();
    Element::update(std::move(next));
    if (m_state) {
        m_state->m_view = viewRef();
        try {
            m_state->didUpdate(*previous);
        } catch (...) {
            reportFailure(std::current_exception(), "updating");
        }
    }
    rebuild();
}

void StatefulElement::willUnmount()
{
    if (!m_state)
        return;
    try {
        m_state->dispose();
    } catch (...) {
        reportFailure(std::current_exception(), "disposing");
    }
    // Cleared after dispose, which may still need the element; a state that outlives it is left
    // without a dangling pointer.
    m_state->m_element = nullptr;
}

// InheritedElement ----------------------------------------------------------------------------

InheritedElement::~InheritedElement() = default;

void InheritedElement::firstBuild()
{
    // Copying keeps the new entry out of sight of siblings, which share the parent's map. A nearer
    // scope of the same type replaces the outer one in the copy.
    auto scopes = m_scopes ? std::make_shared<ScopeMap>(*m_scopes) : std::make_shared<ScopeMap>();
    const View& shown = view();
    (*scopes)[std::type_index(typeid(shown))] = this;
    m_scopes = std::move(scopes);
    ComponentElement::firstBuild();
}

ViewRef InheritedElement::build()
{
    return static_cast<const InheritedView&>(view()).child();
}

void InheritedElement::update(ViewRef next)
{
    ViewRef previous = viewRef();
    Element::update(std::move(next));
    // If the comparison throws, dependants are notified, since a needless rebuild is better than a
    // stale value.
    bool notify = true;
    try {
        notify = static_cast<const InheritedView&>(view()).updateShouldNotify(static_cast<const InheritedView&>(*previous));
    } catch (...) {
        reportFailure(std::current_exception(), "comparing");
    }
    if (notify) {
        std::vector<Element*> dependants(m_dependants.begin(), m_dependants.end());
        // Sorted by depth so that ancestors are marked before their descendants.
        std::sort(dependants.begin(), dependants.end(), [](Element* a, Element* b) { return a->depth() < b->depth(); });
        for (auto* dependant : dependants)
            dependant->didChangeDependencies();
    }
    // When child() answers the same view object as before, updateChild stops there and the marked
    // dependants are what rebuilds.
    rebuild();
}

void InheritedElement::willUnmount()
{
    for (auto* dependant : m_dependants)
        dependant->m_dependencies.erase(this);
    m_dependants.clear();
}

// RenderElement -------------------------------------------------------------------------------

RenderElement::~RenderElement() = default;

std::unique_ptr<RenderNode> RenderElement::makeNode()
{
    const auto& render = static_cast<const RenderView&>(view());
    // A render child of a render view, reached through keyless views that only arrange, without a
    // key of its own: no view context answers this node as its own, and no identifier names it.
    if (!view().key())
        for (Element* e = parent(); e; e = e->parent()) {
            // The walk ends at the nearest render ancestor. If that one failed, its node is a
            // placeholder and cannot take a nested node, so an ordinary node is made.
            if (auto* parentRender = dynamic_cast<RenderElement*>(e)) {
                if (parentRender->node() && !parentRender->m_failed)
                    return render.createNestedRenderNode(host(), *parentRender->node());
                break;
            }
            if (e->view().key() || !e->view().arrangesOnly())
                break;
        }
    return render.createRenderNode(host());
}

void RenderElement::firstBuild()
{
    try {
        if (auto made = makeNode()) {
            m_ownedNode = std::move(made);
            m_node = m_ownedNode.get();
        }
    } catch (...) {
        reportFailure(std::current_exception(), "creating the render node of");
    }
    // Tests m_node and not the answer of makeNode, because the root answers null after adopting
    // its container.
    if (!m_node) {
        // A render view that failed or answered no node shows the host's placeholder.
        m_failed = true;
        try {
            m_ownedNode = host().createPlaceholder(view().typeName() + " made no render node");
            m_node = m_ownedNode.get();
        } catch (...) {
            reportFailure(std::current_exception(), "creating a placeholder for");
        }
    }
    if (m_node)
        applyIdentifier();
    if (m_ownedNode)
        m_ownedNode->attachContext(this);
    if (!m_failed)
        updateChildren();
    // Comes after the children, so the node is attached with its subtree in place. It matters when
    // a component further up rebuilds alone; an ancestor in the middle of updateChildren ignores
    // the call and syncs at its own end.
    if (auto* ancestor = renderAncestor())
        ancestor->syncRenderChildren();
}

void RenderElement::update(ViewRef next)
{
    ViewRef previous = viewRef();
    Element::update(std::move(next));
    // A failed element keeps its placeholder: the new view is stored, but no node update or child
    // is attempted.
    if (m_failed)
        return;
    try {
        static_cast<const RenderView&>(view()).updateRenderNode(*m_node, static_cast<const RenderView&>(*previous), host());
    } catch (...) {
        reportFailure(std::current_exception(), "updating the render node of");
    }
    updateChildren();
}

void RenderElement::visitChildElements(const std::function<void(Element&)>& visit) const
{
    for (auto& child : m_children)
        if (child)
            visit(*child);
}

std::vector<ViewRef> RenderElement::childViews() const
{
    std::vector<ViewRef> views;
    for (auto& child : static_cast<const RenderView&>(view()).renderChildren())
        if (child)
            views.push_back(child);
    return views;
}

void RenderElement::updateChildren()
{
    std::vector<ViewRef> views = childViews();
    // Holds back syncRenderChildren while children mount, because the list is incomplete until the
    // end.
    m_updatingChildren = true;
    auto old = std::exchange(m_children, {});
    std::vector<std::unique_ptr<Element>> kept(views.size());

    // Same type and key at the start and at the end of both lists.
    std::size_t top = 0, oldEnd = old.size(), newEnd = views.size();
    // For keyed views, old a b c d against new a c b d: this loop keeps a, the next keeps d, and b
    // and c are left for the key lookup.
    while (top < oldEnd && top < newEnd && View::canUpdate(old[top]->view(), *views[top])) {
        kept[top] = std::move(old[top]);
        ++top;
    }
    while (oldEnd > top && newEnd > top && View::canUpdate(old[oldEnd - 1]->view(), *views[newEnd - 1])) {
        kept[newEnd - 1] = std::move(old[oldEnd - 1]);
        --oldEnd;
        --newEnd;
    }
    // In between, keyed children are found by key wherever they moved.
    std::unordered_map<ViewKey, std::size_t, ViewKeyHash> keyed;
    // For a repeated key the first old element wins. Views without a key in this middle range are
    // not matched, so their elements are replaced.
    for (std::size_t i = top; i < oldEnd; ++i)
        if (old[i]->view().key())
            keyed.emplace(*old[i]->view().key(), i);
    for (std::size_t j = top; j < newEnd; ++j) {
        if (!views[j]->key())
            continue;
        auto found = keyed.find(*views[j]->key());
        if (found == keyed.end())
            continue;
        auto& candidate = old[found->second];
        if (candidate && View::canUpdate(candidate->view(), *views[j]))
            kept[j] = std::move(candidate);
        // Each entry is used once; a second new view with the same key gets a fresh element.
        keyed.erase(found);
    }
    // Everything not kept goes first, in its old order; then the list is updated and filled in.
    for (auto& element : old)
        if (element)
            removeChild(element);
    // Slots still null here are new views, for which updateChild creates elements.
    m_children = std::move(kept);
    for (std::size_t j = 0; j < views.size(); ++j)
        updateChild(m_children[j], views[j]);
    m_updatingChildren = false;
    syncRenderChildren();
}

void RenderElement::syncRenderChildren()
{
    if (m_updatingChildren || !m_node || m_failed)
        return;
    // The wanted order is read from the elements, then m_nodeChildren, the record of what the node
    // holds, is brought to it by removals, moves and insertions.
    std::vector<RenderNode*> wanted;
    for (auto& child : m_children)
        if (auto* top = child ? child->topRenderElement() : nullptr; top && top->node())
            wanted.push_back(top->node());
    for (std::size_t i = 0; i < m_nodeChildren.size();) {
        if (std::find(wanted.begin(), wanted.end(), m_nodeChildren[i]) == wanted.end()) {
            RenderNode* gone = m_nodeChildren[i];
            m_nodeChildren.erase(m_nodeChildren.begin() + std::ptrdiff_t(i));
            guardToolkitCallback("removing a render node", [&] { m_node->removeChild(*gone); });
        } else {
            ++i;
        }
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (i < m_nodeChildren.size() && m_nodeChildren[i] == wanted[i])
            continue;
        RenderNode* node = wanted[i];
        // Positions before i already match, so the search starts at i. From 1 2 3 to 3 1 2, node 3
        // moves to index 0 and the others then match, which costs a single move.
        auto at = std::find(m_nodeChildren.begin() + std::ptrdiff_t(std::min(i, m_nodeChildren.size())), m_nodeChildren.end(), node);
        if (at != m_nodeChildren.end()) {
            m_nodeChildren.erase(at);
            m_nodeChildren.insert(m_nodeChildren.begin() + std::ptrdiff_t(i), node);
            guardToolkitCallback("moving a render node", [&] { m_node->moveChild(*node, i); });
        } else {
            m_nodeChildren.insert(m_nodeChildren.begin() + std::ptrdiff_t(i), node);
            guardToolkitCallback("inserting a render node", [&] { m_node->insertChild(*node, i); });
        }
    }
}

void RenderElement::removeRenderChild(RenderNode& node)
{
    // removeChild needs this because its slot is still filled at that moment, so a sync would
    // still count the node as wanted.
    auto at = std::find(m_nodeChildren.begin(), m_nodeChildren.end(), &node);
    if (at == m_nodeChildren.end())
        return;
    m_nodeChildren.erase(at);
    if (m_node)
        guardToolkitCallback("removing a render node", [&] { m_node->removeChild(node); });
}

void RenderElement::willUnmount()
{
    // The node lets go of its context before either is destroyed. An adopted node is not owned, so
    // it survives this.
    if (m_ownedNode)
        m_ownedNode->attachContext(nullptr);
    m_nodeChildren.clear();
    m_node = nullptr;
    m_ownedNode.reset();
}

void RenderElement::applyIdentifier()
{
    for (Element* e = this; e; e = e->parent()) {
        // Stops at the next render element, whose node takes any identifier from there upwards; in
        // between, the nearest one wins.
        if (e != this && dynamic_cast<RenderElement*>(e))
            return;
        if (auto& key = e->view().key())
            if (auto id = key->identifier()) {
                guardToolkitCallback("naming a render node", [&] { m_node->setIdentifier(*id); });
                return;
            }
    }
}

// RootElement ---------------------------------------------------------------------------------

RootElement::RootElement(BuildOwner& owner, RenderHost& host, RenderNode& container)
    : RenderElement(std::make_shared<RootView>())
    , m_container(container)
{
    m_owner = &owner;
    m_host = &host;
}

std::unique_ptr<RenderNode> RootElement::makeNode()
{
    adoptNode(&m_container);
    return nullptr;
}

void RootElement::mountRoot()
{
    mount(nullptr);
}

void RootElement::setRootView(ViewRef view)
{
    // Call mountRoot first: before it, markNeedsBuild ignores the element, and the first build
    // reads m_current, which is still empty.
    m_pending = std::move(view);
    markNeedsBuild();
}

void RootElement::performRebuild()
{
    // childViews reads m_current, so a pending view takes effect at the build and not when it is
    // set.
    m_current = m_pending;
    updateChildren();
}

std::vector<ViewRef> RootElement::childViews() const
{
    if (!m_current)
        return {};
    return { m_current };
}

Element* RootElement::rootChild() const
{
    Element* found = nullptr;
    visitChildElements([&](Element& child) { found = &child; });
    return found;
}

void RootElement::unmountRoot()
{
    m_current = m_pending = nullptr;
    // Empties the root before unmounting so that the child nodes are removed from the container,
    // which outlives the tree; unmountTree alone destroys nodes without detaching them.
    updateChildren();
    unmountTree();
}

} // namespace cv::ui
