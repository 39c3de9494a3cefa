#pragma once
// A toolkit for the boot tests: records what the boot asks of it and draws frames by hand.

#include "corvane_core/logging/LogSink.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/run/RunHooks.h"
#include "corvane_core/tests/support/TestFiles.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::testing {

class NamedView : public CVRootView {
public:
    explicit NamedView(std::string name) : name(std::move(name)) { }
    std::string name;
};

class FakeToolkit {
public:
    // The toolkit members of the hooks; the rest keep their defaults unless a test sets them.
    CVRunHooks hooks()
    {
        CVRunHooks hooks;
        hooks.toolkitName = "FakeKit";
        hooks.initToolkit = [this] {
            ++inits;
            calls.push_back("toolkit.init");
        };
        hooks.exchangeToolkitErrorHook = [this](CVToolkitErrorHook hook) {
            calls.push_back("toolkit.errorHook");
            return std::exchange(errorHook, std::move(hook));
        };
        hooks.addLifecycleObserver = [this](CVPlatformLifecycleListener observer) {
            calls.push_back("toolkit.observer");
            observers.push_back(std::move(observer));
        };
        hooks.attachRootView = [this](std::shared_ptr<CVRootView> view) {
            auto* named = dynamic_cast<NamedView*>(view.get());
            attached.push_back(named ? named->name : "?");
            calls.push_back("toolkit.attach");
        };
        hooks.buildFallbackView = [this] {
            if (fallbackFails)
                throw std::runtime_error("no fallback today");
            return std::make_shared<NamedView>("fallback");
        };
        hooks.afterNextFrame = [this](std::function<void()> callback) {
            calls.push_back("toolkit.afterFrame");
            frameCallbacks.push_back(std::move(callback));
        };
        return hooks;
    }

    // Draws a frame: runs the callbacks registered before it, in order; after each one `afterEach`.
    void drawFrame(const std::function<void(std::size_t)>& afterEach = {})
    {
        auto callbacks = std::exchange(frameCallbacks, {});
        for (std::size_t i = 0; i < callbacks.size(); ++i) {
            callbacks[i]();
            if (afterEach)
                afterEach(i);
        }
    }

    void notify(CVPlatformLifecycleState state)
    {
        for (auto& observer : observers)
            observer(state);
    }

    int inits = 0;
    bool fallbackFails = false;
    std::vector<std::string> calls;
    std::vector<std::string> attached;
    CVToolkitErrorHook errorHook;
    std::vector<CVPlatformLifecycleListener> observers;
    std::vector<std::function<void()>> frameCallbacks;
};

// A root logger with one capture sink for the life of the object.
class CapturedLog {
public:
    CapturedLog() : m_previous(rootLoggerPtr()), sink(std::make_shared<CaptureSink>())
    {
        setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::trace));
    }
    ~CapturedLog() { setRootLogger(m_previous); }

private:
    std::shared_ptr<CVLogger> m_previous;

public:
    std::shared_ptr<CaptureSink> sink;
};

} // namespace cv::testing
