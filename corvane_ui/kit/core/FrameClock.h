#pragma once
// Where frames come from. A frame has two halves: beginFrame (animation ticks, then the build phase)
// and endFrame (after-frame callbacks, once the frame has been laid out and painted).
//
// The GTK half drives them from the window's GdkFrameClock ("update" and "after-paint");
// SchedulerFrameClock drives them from cv::scheduler(), which is the virtual clock in tests.

#include "corvane_core/support/Scheduler.h"

#include <memory>

namespace cv::ui {

class FrameClient {
public:
    virtual ~FrameClient();
    virtual void beginFrame(Clock::time_point frameTime) = 0;
    virtual void endFrame() = 0;
};

class FrameClock {
public:
    virtual ~FrameClock();
    // The client whose halves the clock calls; nullptr detaches it.
    virtual void setClient(FrameClient* client) = 0;
    // Asks for one frame soon. Requests made before that frame starts coalesce into it; a request
    // made during a frame asks for the next one.
    virtual void requestFrame() = 0;
};

// Frames on the process's scheduler: the first requested frame at the next turn of the loop, later
// ones no sooner than one interval after the previous frame. Both halves run in one callback.
class SchedulerFrameClock final : public FrameClock {
public:
    static constexpr Duration kDefaultInterval = Duration(16667);

    explicit SchedulerFrameClock(Duration interval = kDefaultInterval);
    ~SchedulerFrameClock() override;

    void setClient(FrameClient* client) override;
    void requestFrame() override;
    Duration interval() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace cv::ui
