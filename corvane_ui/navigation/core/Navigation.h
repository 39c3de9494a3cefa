#pragma once
// CV.Navigation: the one way to change the shown page, a stateless facade over the process's
// attached router. Every operation but attach fails with the no-router state error before a router
// is attached, and does nothing else.

#include "corvane_ui/navigation/core/CVLocation.h"
#include "corvane_ui/navigation/core/Router.h"

#include "corvane_core/run/HostIntegrations.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

inline constexpr const char* kNoRouterMessage
    = "CV.Navigation has no router. The generated createCorvaneRouter() attaches one; call CVNavigation.attach(router) "
      "directly if you build a router yourself.";

class CVNavigation {
public:
    // Pushed pages are reported as the location from now on; the router replaces any earlier one;
    // the active host integrations are told (none on Linux).
    static void attach(std::shared_ptr<CVRouter> router);

    // Pushes the location; completes with the pop's result, or no value (popped without one, a
    // dialog dismissed).
    template<typename T>
    static Task<std::optional<T>> push(const CVLocation& location)
    {
        return router().push<T>(location.text());
    }
    // Pops the top page (with the result for its push) when the router can pop; else nothing.
    static void pop(std::optional<std::any> result = std::nullopt);
    static bool canPop();

    // The attached router; the no-router StateError when none is.
    static CVRouter& router();
    // The attached router or nullptr.
    static std::shared_ptr<CVRouter> attachedRouter();
};

// The router's go: the page stack is replaced by the page the location resolves to.
void navigateTo(const CVLocation& location);

// The integrations active in the running host: each registered one is consulted, and none is
// active on Linux.
std::vector<CVHostIntegration> activeHostIntegrations();
bool hasHostIntegration(const std::string& kind);

// Opens a location outside the current page (a new tab, an outside address).
using OpenLinkOutside = std::function<void(const std::string& location, bool newTab)>;
void setOpenLinkOutside(OpenLinkOutside hook);
void openLinkOutside(const std::string& location, bool newTab);
// False while the installed hook is the empty callback.
bool openLinkOutsideInstalled();
// The callback the router bootstrap installs: Linux opens nothing outside.
void noopCallback(const std::string& location, bool newTab);

// What currentRouterLocation answers.
struct RouterLocation {
    CVLocation location;
    std::map<std::string, std::string> queryParameters;
    bool operator==(const RouterLocation&) const = default;
};

// The router scope above every page: rebuilds its dependants when the reported location changes.
class RouterScope final : public StatefulView {
public:
    RouterScope(std::shared_ptr<CVRouter> router, ViewRef child, std::optional<ViewKey> key = std::nullopt);
    const std::shared_ptr<CVRouter>& router() const { return m_router; }
    const ViewRef& child() const { return m_child; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::shared_ptr<CVRouter> m_router;
    ViewRef m_child;
};

// The reported location of the router scope above the context, with a dependency; a StateError
// when there is none.
const RouterLocation& currentRouterLocation(ViewContext& context);

} // namespace cv::ui
