/*
 * Loads a deferred page's code and shows a placeholder, the error view or the page itself,
 * following the status in a shared slot. The state's start passes the slot and a wrapped loader to
 * startPageLoad; when the load ends, the slot's changed callback requests a rebuild. refreshPage
 * reaches the same start through the nearest PageRefreshable state, so first loads, loader changes
 * and refreshes share one path.
 */
#include "corvane_ui/navigation/core/PageData.h"

namespace cv::ui {

PageRefreshable::~PageRefreshable() = default;

bool refreshPage(ViewContext& context)
{
    auto* state = context.ancestorState<PageRefreshable>();
    if (!state)
        return false;
    state->refresh();
    return true;
}

DeferredPageLoader deferredPageLoader(std::function<Task<void>()> load)
{
    return std::make_shared<const std::function<Task<void>()>>(std::move(load));
}

namespace {

// A value has to come back because runPageLoad takes an empty result as failure; an exception from
// the loader passes through to it. The by-value parameter keeps the function alive while the
// coroutine is suspended.
Task<bool> loadDeferred(DeferredPageLoader loader)
{
    co_await (*loader)();
    co_return true;
}

class DeferredPageHostState final : public ViewState<DeferredPageHost>, public PageRefreshable {
public:
    void initState() override
    {
        m_slot->changed = [this] { change([] { }); };
        start();
    }
    void didUpdate(const View& previous) override
    {
        if (static_cast<const DeferredPageHost&>(previous).fields().loader.get() != view().fields().loader.get())
            start();
    }
    // A running load holds the slot only weakly, so dropping it here keeps a late load from
    // calling changed, which captures the bare this.
    void dispose() override { m_slot.reset(); }
    void refresh() override
    {
        if (m_slot)
            change([this] { start(); });
    }
    ViewRef build(ViewContext&) override
    {
        const auto& f = view().fields();
        switch (m_slot->status) {
        case PageLoadStatus::loading:
            return f.placeholders.loading ? f.placeholders.loading : pageLoadingView();
        case PageLoadStatus::failed:
            return f.placeholders.error ? f.placeholders.error : pageErrorView();
        case PageLoadStatus::ready:
            break;
        }
        return makeView<RouteParameterScope>(f.request.path, f.request.query, f.page);
    }

private:
    void start()
    {
        // The wrapper is made once per loader, so a reload keeps comparing by the loader's pointer.
        const DeferredPageLoader& loader = view().fields().loader;
        if (loader.get() != m_wrapped) {
            m_wrapped = loader.get();
            // The captured copy keeps the loader alive, so no other loader can take the address in
            // m_wrapped. A null loader gives a null wrapper, which startPageLoad reports as
            // failed.
            m_wrapper = loader ? std::make_shared<const std::function<Task<bool>()>>([loader] { return loadDeferred(loader); }) : nullptr;
        }
        startPageLoad(m_slot, m_wrapper);
    }

    std::shared_ptr<PageLoadSlot<bool>> m_slot = std::make_shared<PageLoadSlot<bool>>();
    const void* m_wrapped = nullptr;
    std::shared_ptr<const std::function<Task<bool>()>> m_wrapper;
};

} // namespace

DeferredPageHost::DeferredPageHost(Fields fields) : StatefulView(fields.key), m_fields(std::move(fields)) { }

std::unique_ptr<ViewStateBase> DeferredPageHost::createState() const
{
    return std::make_unique<DeferredPageHostState>();
}

} // namespace cv::ui
