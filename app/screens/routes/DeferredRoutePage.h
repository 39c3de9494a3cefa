#pragma once
// The page of an app route: waits for its DeferredPageLoader, showing the route's loading
// placeholder meanwhile, its error placeholder once the load failed, and otherwise the page.

#include "app/screens/routes/AppRoutes.h"

namespace kestrine {

class DeferredRoutePage final : public cv::ui::StatefulView {
public:
    DeferredRoutePage(const AppRoute& route, AppPageRequest request);
    const std::shared_ptr<DeferredPageLoader>& loader() const { return m_loader; }
    const AppPageRequest& request() const { return m_request; }
    const AppPageView& page() const { return m_page; }
    const PagePlaceholders& placeholders() const { return m_placeholders; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    std::shared_ptr<DeferredPageLoader> m_loader;
    AppPageRequest m_request;
    AppPageView m_page;
    PagePlaceholders m_placeholders;
};

} // namespace kestrine
