#pragma once
// Views that load before they show a page: PageDataView<T> runs a loader and offers its data to the
// content through a PageDataScope<T>; DeferredPageHost (gtk/PageStates.h) runs a loader of nothing
// and then shows the page of its route. Both load once per view state and again only for another
// loader (another pointer) or a refresh (refreshPage from the content); while a reload runs the
// last data stays. A load that ends after a newer one began, or after the view left, is dropped.

#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"

#include "corvane_core/support/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace cv::ui {

template<typename T>
using PageDataLoader = std::shared_ptr<const std::function<Task<T>()>>;

template<typename T>
PageDataLoader<T> pageDataLoader(std::function<Task<T>()> load)
{
    return std::make_shared<const std::function<Task<T>()>>(std::move(load));
}

// The loaded data of a page; dependants rebuild when new data is not equal to the old.
template<typename T>
class PageDataScope final : public InheritedScope<T> {
public:
    using InheritedScope<T>::InheritedScope;
};

template<typename T>
ViewRef pageDataScope(T data, ViewRef child)
{
    return makeView<PageDataScope<T>>(std::move(data), std::move(child));
}

// The data of the nearest PageDataScope<T> (a dependency); null when there is none.
template<typename T>
const T* pageDataOf(ViewContext& context)
{
    auto* scope = context.template dependOn<PageDataScope<T>>();
    return scope ? &scope->value() : nullptr;
}

// A loading view state that the content below may ask to load again.
class PageRefreshable {
public:
    virtual ~PageRefreshable();
    virtual void refresh() = 0;
};

// Asks the nearest loading view above the context to load again; false when there is none.
bool refreshPage(ViewContext& context);

// The framework's placeholders (gtk/PageStates.cpp).
ViewRef pageLoadingView();
ViewRef pageErrorView();

enum class PageLoadStatus { loading, failed, ready };

// The bookkeeping shared by the loading views: one slot per view state, a generation per load.
template<typename T>
struct PageLoadSlot {
    std::uint64_t generation = 0;
    PageLoadStatus status = PageLoadStatus::loading;
    std::optional<T> data;
    std::function<void()> changed;
};

namespace detail {

template<typename T>
Task<void> runPageLoad(std::weak_ptr<PageLoadSlot<T>> slot, std::uint64_t generation, std::shared_ptr<const std::function<Task<T>()>> loader)
{
    std::optional<T> value;
    try {
        value.emplace(co_await (*loader)());
    } catch (...) {
    }
    auto live = slot.lock();
    if (!live || live->generation != generation)
        co_return;
    if (value) {
        live->data = std::move(value);
        live->status = PageLoadStatus::ready;
    } else {
        // The error view replaces the old data; a reload after it shows the loading view.
        live->data.reset();
        live->status = PageLoadStatus::failed;
    }
    if (live->changed)
        live->changed();
}

} // namespace detail

// Starts a load of the slot's loader; the old data stays shown while it runs.
template<typename T>
void startPageLoad(const std::shared_ptr<PageLoadSlot<T>>& slot, const std::shared_ptr<const std::function<Task<T>()>>& loader)
{
    std::uint64_t generation = ++slot->generation;
    slot->status = slot->data ? PageLoadStatus::ready : PageLoadStatus::loading;
    if (!loader) {
        slot->status = PageLoadStatus::failed;
        return;
    }
    spawn(detail::runPageLoad<T>(slot, generation, loader));
}

template<typename T>
class PageDataView final : public StatefulView {
public:
    PageDataView(PageDataLoader<T> loader, ViewRef content, ViewRef loadingView = nullptr, ViewRef errorView = nullptr,
        std::optional<ViewKey> key = std::nullopt)
        : StatefulView(std::move(key))
        , loader(std::move(loader))
        , content(std::move(content))
        , loadingView(std::move(loadingView))
        , errorView(std::move(errorView))
    {
    }

    class State final : public ViewState<PageDataView>, public PageRefreshable {
    public:
        void initState() override
        {
            m_slot->changed = [this] { this->change([] { }); };
            startPageLoad(m_slot, this->view().loader);
        }
        void didUpdate(const View& previous) override
        {
            if (static_cast<const PageDataView&>(previous).loader.get() != this->view().loader.get())
                startPageLoad(m_slot, this->view().loader);
        }
        void dispose() override { m_slot.reset(); }
        void refresh() override
        {
            if (!m_slot)
                return;
            this->change([this] { startPageLoad(m_slot, this->view().loader); });
        }
        ViewRef build(ViewContext&) override
        {
            const PageDataView& v = this->view();
            switch (m_slot->status) {
            case PageLoadStatus::loading:
                return v.loadingView ? v.loadingView : pageLoadingView();
            case PageLoadStatus::failed:
                return v.errorView ? v.errorView : pageErrorView();
            case PageLoadStatus::ready:
                break;
            }
            return pageDataScope<T>(*m_slot->data, v.content);
        }
        PageLoadStatus status() const { return m_slot ? m_slot->status : PageLoadStatus::loading; }

    private:
        std::shared_ptr<PageLoadSlot<T>> m_slot = std::make_shared<PageLoadSlot<T>>();
    };

    std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }

    PageDataLoader<T> loader;
    ViewRef content;
    ViewRef loadingView;
    ViewRef errorView;
};

// The loading and error placeholders of a deferred page.
struct PagePlaceholders {
    ViewRef loading;
    ViewRef error;
};

// pageLoadingView and pageErrorView.
PagePlaceholders defaultPagePlaceholders();

using DeferredPageLoader = std::shared_ptr<const std::function<Task<void>()>>;
DeferredPageLoader deferredPageLoader(std::function<Task<void>()> load);

// Runs the loader (the page's deferred unit), then shows the page inside the route data of its
// request; the placeholders while it loads and when it failed.
class DeferredPageHost final : public StatefulView {
public:
    struct Fields {
        DeferredPageLoader loader;
        RouteParameterValues request;
        ViewRef page;
        PagePlaceholders placeholders = defaultPagePlaceholders();
        std::optional<ViewKey> key;
    };
    explicit DeferredPageHost(Fields fields);
    std::unique_ptr<ViewStateBase> createState() const override;
    const Fields& fields() const { return m_fields; }

private:
    Fields m_fields;
};

} // namespace cv::ui
