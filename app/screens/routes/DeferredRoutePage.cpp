/*
 * Starts the loader's load when the page's state is initialised and picks the view from the
 * loader's state at each build: error, loading or the real page. A load that ends later asks for
 * another build through change(), unless the state was disposed meanwhile.
 */
#include "app/screens/routes/DeferredRoutePage.h"

namespace kestrine {

using namespace cv::ui;

namespace {

cv::Task<void> rebuildAfterLoad(std::shared_ptr<DeferredPageLoader> loader, std::weak_ptr<bool> alive, std::function<void()> rebuild)
{
    try {
        cv::Task<void> loading = loader->load();
        co_await loading;
    } catch (...) {
        // The loader keeps the failure; the page shows its error placeholder.
    }
    // Reached after success and failure alike. The token is gone once dispose() ran, and then
    // rebuild, which captures the state's raw pointer, must not run.
    if (alive.lock())
        rebuild();
}

class DeferredRoutePageState final : public ViewState<DeferredRoutePage> {
public:
    void initState() override
    {
        std::weak_ptr<bool> alive = m_alive;
        // A load that finishes at once needs no second build.
        m_starting = true;
        cv::spawn(rebuildAfterLoad(view().loader(), alive, [this] {
            if (!m_starting)
                change([] { });
        }));
        m_starting = false;
    }
    void dispose() override { m_alive.reset(); }

    ViewRef build(ViewContext&) override
    {
        const auto& loader = *view().loader();
        // Asked before finished(), because a failed load counts as finished too and would
        // otherwise build the page.
        if (loader.failure())
            return view().placeholders().error();
        if (!loader.finished())
            return view().placeholders().loading();
        return view().page()(view().request());
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_starting = false;
};

} // namespace

DeferredRoutePage::DeferredRoutePage(const AppRoute& route, AppPageRequest request)
    : StatefulView(ViewKey("deferred-page"))
    , m_loader(route.loader)
    , m_request(std::move(request))
    , m_page(route.page)
    , m_placeholders(route.placeholders)
{
}

std::unique_ptr<ViewStateBase> DeferredRoutePage::createState() const { return std::make_unique<DeferredRoutePageState>(); }

} // namespace kestrine
