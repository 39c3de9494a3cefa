#pragma once
// A display-free stand-in for the view layer in model tests: views with a build function, a
// mounted flag and locals, and a frame pump that rebuilds the views marked dirty (once each per
// frame) and then runs the after-frame callbacks.

#include "corvane_core/support/ViewHooks.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kestrine::testing {

class FakeFrames;

class FakeView : public cv::ViewHooks {
public:
    FakeView(FakeFrames& frames, std::function<void(FakeView&)> build) : m_frames(frames), m_build(std::move(build)) { }
    ~FakeView() override { m_locals.clear(); }

    bool mounted() const override { return m_mounted; }
    void markNeedsBuild() override;
    void afterFrame(std::function<void()> callback) override;
    cv::ViewLocals& viewLocals() override { return m_locals; }

    void build()
    {
        ++m_builds;
        m_build(*this);
    }
    // Removes the view for good: it stops being mounted and its locals go.
    void unmount()
    {
        m_mounted = false;
        m_locals.clear();
    }
    int builds() const { return m_builds; }
    int rebuildRequests() const { return m_rebuildRequests; }

private:
    FakeFrames& m_frames;
    std::function<void(FakeView&)> m_build;
    cv::ViewLocals m_locals;
    bool m_mounted = true;
    int m_builds = 0;
    int m_rebuildRequests = 0;
};

class FakeFrames {
public:
    // A new mounted view, built in the next frame.
    FakeView& mount(std::function<void(FakeView&)> build)
    {
        m_views.push_back(std::make_unique<FakeView>(*this, std::move(build)));
        FakeView& view = *m_views.back();
        markDirty(view);
        return view;
    }

    // Removes the view and frees it, as the tree does with a discarded element.
    void discard(FakeView& view)
    {
        view.unmount();
        std::erase(m_dirty, &view);
        std::erase_if(m_views, [&](const auto& owned) { return owned.get() == &view; });
    }

    // One frame: rebuild every dirty view once, then run the after-frame callbacks.
    void pump()
    {
        ++m_frameCount;
        m_inFrame = true;
        auto dirty = std::exchange(m_dirty, {});
        for (FakeView* view : dirty) {
            if (view->mounted())
                view->build();
        }
        m_inFrame = false;
        auto callbacks = std::exchange(m_afterFrame, {});
        for (auto& callback : callbacks)
            callback();
    }

    void markDirty(FakeView& view)
    {
        if (std::find(m_dirty.begin(), m_dirty.end(), &view) == m_dirty.end())
            m_dirty.push_back(&view);
    }
    void afterFrame(std::function<void()> callback) { m_afterFrame.push_back(std::move(callback)); }

    bool inFrame() const { return m_inFrame; }
    int frameCount() const { return m_frameCount; }
    std::size_t dirtyCount() const { return m_dirty.size(); }

private:
    std::vector<std::unique_ptr<FakeView>> m_views;
    std::vector<FakeView*> m_dirty;
    std::vector<std::function<void()>> m_afterFrame;
    bool m_inFrame = false;
    int m_frameCount = 0;
};

inline void FakeView::markNeedsBuild()
{
    ++m_rebuildRequests;
    m_frames.markDirty(*this);
}

inline void FakeView::afterFrame(std::function<void()> callback)
{
    m_frames.afterFrame(std::move(callback));
}

} // namespace kestrine::testing
