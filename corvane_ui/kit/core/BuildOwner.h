#pragma once
// The build owner of one element tree: the dirty list, frame requests, the frame phases, the
// after-frame callbacks, idle tasks and the animation tickers.
//
// A frame: (1) every active ticker is told the time elapsed since its first frame; (2) the dirty
// elements are rebuilt, parents first (an element rebuilt by its parent is not rebuilt again);
// (3) the host lays out and paints; (4) endFrame runs the after-frame callbacks in the order they
// were registered. Marking an element dirty never builds; it only asks the frame clock for a frame.

#include "corvane_ui/kit/core/FrameClock.h"
#include "corvane_ui/kit/core/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace cv::ui {

class Element;
class RenderHost;
class RenderNode;
class RootElement;
class Ticker;

class BuildOwner final : public FrameClient {
public:
    // Frames from the given clock; none means a SchedulerFrameClock with its default interval.
    explicit BuildOwner(std::shared_ptr<FrameClock> clock = nullptr);
    ~BuildOwner() override;
    BuildOwner(const BuildOwner&) = delete;
    BuildOwner& operator=(const BuildOwner&) = delete;

    FrameClock& frameClock() const { return *m_clock; }
    void requestFrame();

    // Runs once after the current frame, or after the next one when no frame is running.
    void addAfterFrame(std::function<void()> callback);
    // Runs at the next turn of the loop (cv::scheduler()), unless this owner is gone by then.
    void scheduleIdleTask(std::function<void()> task);

    // FrameClient: the two halves of a frame. drawFrame runs both (harnesses, tools).
    void beginFrame(Clock::time_point frameTime) override;
    void endFrame() override;
    void drawFrame(Clock::time_point frameTime);
    // Builds what is waiting outside a frame (a root before its window is shown).
    void buildPending() { buildDirtyElements(); }

    bool inFrame() const { return m_inFrame; }
    // True from the start of a frame to the end of its build phase.
    bool building() const { return m_building; }
    // Frames begun so far, and the time of the current or last one.
    std::uint64_t frameCount() const { return m_frameCount; }
    Clock::time_point frameTime() const { return m_frameTime; }
    std::size_t dirtyCount() const { return m_dirty.size(); }
    std::size_t afterFrameCount() const { return m_afterFrame.size(); }

    // Element tree internals.
    void scheduleBuildFor(Element& element);
    void forgetDirty(Element& element);
    void addTicker(Ticker& ticker);
    void removeTicker(Ticker& ticker);

private:
    void buildDirtyElements();

    std::shared_ptr<FrameClock> m_clock;
    std::set<std::tuple<int, std::uint64_t, Element*>> m_dirty;
    std::uint64_t m_nextDirtySequence = 0;
    std::vector<std::function<void()>> m_afterFrame;
    std::vector<Ticker*> m_tickers;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    bool m_inFrame = false;
    bool m_building = false;
    std::uint64_t m_frameCount = 0;
    Clock::time_point m_frameTime {};
};

// The root of one element tree, mounted into a host node it does not own (the window's root widget
// in the kit, a recording node in tests). setView replaces the root view in the next frame.
class ViewRoot {
public:
    ViewRoot(BuildOwner& owner, RenderHost& host, RenderNode& container);
    ~ViewRoot();
    ViewRoot(const ViewRoot&) = delete;
    ViewRoot& operator=(const ViewRoot&) = delete;

    void setView(ViewRef view);
    // Disposes the whole tree now (also done by the destructor).
    void unmount();
    // The context of the root view's element, once built.
    ViewContext* rootContext() const;
    ViewContext& context() const;

private:
    BuildOwner& m_owner;
    std::unique_ptr<RootElement> m_root;
};

} // namespace cv::ui
