#pragma once
// A mounted element tree over the recording renderer, with frames on the virtual scheduler, and
// small views that log what happens to them.

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/Element.h"
#include "corvane_ui/kit/core/RecordingRender.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::ui::testing {

using Events = std::vector<std::string>;

// A render leaf: a node named after the view.
class Leaf final : public RenderView {
public:
    explicit Leaf(std::string name, std::optional<ViewKey> key = std::nullopt) : RenderView(std::move(key)), m_name(std::move(name)) { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override
    {
        return static_cast<RecordingRenderHost&>(host).createNode(m_name);
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        static_cast<RecordingRenderNode&>(node).note("update");
    }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

// A render container of a list of children.
class Column final : public RenderView {
public:
    Column(std::string name, std::vector<ViewRef> children, std::optional<ViewKey> key = std::nullopt)
        : RenderView(std::move(key))
        , m_name(std::move(name))
        , m_children(std::move(children))
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override
    {
        return static_cast<RecordingRenderHost&>(host).createNode(m_name);
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::string m_name;
    std::vector<ViewRef> m_children;
};

// A stateless view built by a function.
class Builder final : public StatelessView {
public:
    using Build = std::function<ViewRef(ViewContext&)>;
    explicit Builder(Build build, std::optional<ViewKey> key = std::nullopt) : StatelessView(std::move(key)), m_build(std::move(build)) { }
    ViewRef build(ViewContext& context) const override { return m_build(context); }

private:
    Build m_build;
};

// A stateful view whose state logs its lifecycle as "<what> <label>" and shows a leaf (or child).
class Probe final : public StatefulView {
public:
    Probe(std::string label, Events* events, ViewRef child = nullptr, std::optional<ViewKey> key = std::nullopt)
        : StatefulView(std::move(key))
        , label(std::move(label))
        , events(events)
        , child(std::move(child))
    {
    }

    class State final : public ViewState<Probe> {
    public:
        void initState() override { log("init"); }
        void didChangeDependencies() override { log("deps"); }
        void didUpdate(const View&) override { log("update"); }
        void dispose() override { log("dispose"); }
        ViewRef build(ViewContext&) override
        {
            log("build");
            ++builds;
            return view().child ? view().child : makeView<Leaf>(view().label);
        }
        void log(const std::string& what) { view().events->push_back(what + " " + view().label); }
        int builds = 0;
        int counter = 0;
    };

    std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }

    std::string label;
    Events* events;
    ViewRef child;
};

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousHook = setToolkitErrorHook([this](const ToolkitErrorDetails& details) {
            errors.push_back(details.context + ": " + details.text());
        });
    }
    void TearDown() override
    {
        root.reset();
        setToolkitErrorHook(std::move(m_previousHook));
    }

    // Mounts the view and runs the frame that builds it.
    void mount(ViewRef view)
    {
        root->setView(std::move(view));
        pump();
    }
    // Moves the clock on by one frame interval: the requested frame (if any) and what is due run.
    void pump() { clock->advance(kFrameInterval); }
    std::string tree() { return host.root().describe(); }

    ScopedVirtualScheduler clock;
    // What the logging views write; outlives the tree, which is unmounted in TearDown.
    Events events;
    RecordingRenderHost host;
    static constexpr Duration kFrameInterval = std::chrono::milliseconds(10);
    BuildOwner owner { std::make_shared<SchedulerFrameClock>(kFrameInterval) };
    std::unique_ptr<ViewRoot> root = std::make_unique<ViewRoot>(owner, host, host.root());
    std::vector<std::string> errors;

private:
    ToolkitErrorHook m_previousHook;
};

} // namespace cv::ui::testing
