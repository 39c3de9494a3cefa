/*
 * Drives the frames of one element tree: tickers run first, then the queue of dirty elements is
 * emptied, and the after-frame callbacks close the frame. Changes made during the build phase join
 * the running frame, while later ones request a new one.
 */
#include "corvane_ui/kit/core/BuildOwner.h"

#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/Element.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>

namespace cv::ui {

BuildOwner::BuildOwner(std::shared_ptr<FrameClock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<SchedulerFrameClock>())
{
    m_clock->setClient(this);
}

// The clock is shared and may outlive this owner, so it must not keep a pointer to it.
BuildOwner::~BuildOwner()
{
    m_clock->setClient(nullptr);
}

void BuildOwner::requestFrame()
{
    m_clock->requestFrame();
}

void BuildOwner::addAfterFrame(std::function<void()> callback)
{
    if (callback)
        m_afterFrame.push_back(std::move(callback));
}

void BuildOwner::scheduleIdleTask(std::function<void()> task)
{
    // The task holds only a weak reference, which expires with the owner's m_alive, so the owner
    // itself is never touched.
    std::weak_ptr<int> alive = m_alive;
    scheduler().schedule(Duration(0), [alive, task = std::move(task)] {
        if (alive.expired())
            return;
        guardToolkitCallback("running an idle task", task);
    });
}

void BuildOwner::beginFrame(Clock::time_point frameTime)
{
    m_inFrame = true;
    m_building = true;
    m_frameTime = frameTime;
    ++m_frameCount;
    // A tick may add or remove tickers, so the loop walks a copy and looks each pointer up in the
    // live list before using it.
    auto tickers = m_tickers;
    for (auto* ticker : tickers)
        if (std::find(m_tickers.begin(), m_tickers.end(), ticker) != m_tickers.end())
            ticker->tick(frameTime);
    buildDirtyElements();
    if (!m_tickers.empty())
        requestFrame();
}

void BuildOwner::endFrame()
{
    // The list is emptied first, so a callback registered by another callback waits for the next
    // frame.
    auto callbacks = std::exchange(m_afterFrame, {});
    for (auto& callback : callbacks)
        guardToolkitCallback("running an after-frame callback", callback);
    m_inFrame = false;
}

void BuildOwner::drawFrame(Clock::time_point frameTime)
{
    beginFrame(frameTime);
    endFrame();
}

void BuildOwner::buildDirtyElements()
{
    m_building = true;
    // Elements marked dirty from here to the end of the build phase are built in this frame.
    while (!m_dirty.empty()) {
        // The set orders by depth, then sequence: depth 2, sequence 7 comes before depth 3,
        // sequence 1. The first entry is fetched anew each time because a rebuild may change the
        // set.
        auto first = m_dirty.begin();
        Element* element = std::get<2>(*first);
        m_dirty.erase(first);
        element->rebuildIfDirty();
    }
    m_building = false;
}

void BuildOwner::scheduleBuildFor(Element& element)
{
    // Kept on the element because forgetDirty rebuilds the same key from it; the depth must not
    // change while the element is queued.
    element.dirtySequence = ++m_nextDirtySequence;
    m_dirty.emplace(element.depth(), element.dirtySequence, &element);
    if (!m_building)
        requestFrame();
}

void BuildOwner::forgetDirty(Element& element)
{
    m_dirty.erase({ element.depth(), element.dirtySequence, &element });
}

void BuildOwner::addTicker(Ticker& ticker)
{
    if (std::find(m_tickers.begin(), m_tickers.end(), &ticker) == m_tickers.end())
        m_tickers.push_back(&ticker);
}

void BuildOwner::removeTicker(Ticker& ticker)
{
    std::erase(m_tickers, &ticker);
}

ViewRoot::ViewRoot(BuildOwner& owner, RenderHost& host, RenderNode& container)
    : m_owner(owner)
    , m_root(std::make_unique<RootElement>(owner, host, container))
{
    m_root->mountRoot();
}

ViewRoot::~ViewRoot()
{
    unmount();
}

void ViewRoot::setView(ViewRef view)
{
    if (!m_root->mounted())
        throw StateError("ViewRoot.setView after unmount");
    m_root->setRootView(std::move(view));
}

// The check lets the destructor follow an explicit unmount.
void ViewRoot::unmount()
{
    if (m_root->mounted())
        m_root->unmountRoot();
}

ViewContext* ViewRoot::rootContext() const
{
    return m_root->rootChild();
}

ViewContext& ViewRoot::context() const
{
    return *m_root;
}

} // namespace cv::ui
