/*
 * Keeps one router and one outside-link hook for the whole process and passes the router's
 * location down the view tree. The static navigation calls act on the attached router, so attach
 * must come before those that need one. RouterScope listens to its own router, and each rebuild
 * places a fresh location with its decoded query in a LocationScope, where currentRouterLocation
 * finds it.
 */
#include "corvane_ui/navigation/core/Navigation.h"

#include "corvane_ui/navigation/core/Navigation-private.h"

#include <algorithm>

namespace cv::ui {

namespace {

// Returned by reference so that attach and the test reset can replace the stored pointer.
std::shared_ptr<CVRouter>& attached()
{
    static std::shared_ptr<CVRouter> router;
    return router;
}

OpenLinkOutside& outsideHook()
{
    static OpenLinkOutside hook = noopCallback;
    return hook;
}

// No integration runs inside a Linux desktop host.
bool activeInHost(const CVHostIntegration&) { return false; }

struct LocationScope final : InheritedScope<RouterLocation> {
    using InheritedScope::InheritedScope;
};

class RouterScopeState final : public ViewState<RouterScope> {
public:
    void initState() override { listen(); }
    void didUpdate(const View& previous) override
    {
        // A rebuild with the same router keeps the existing subscription; only a different router
        // needs a new one.
        if (static_cast<const RouterScope&>(previous).router() != view().router())
            listen();
    }
    void dispose() override { m_subscription.cancel(); }
    ViewRef build(ViewContext&) override
    {
        CVLocation location = view().router()->currentLocation();
        return makeView<LocationScope>(RouterLocation { location, location.queryParameters() }, view().child());
    }

private:
    void listen()
    {
        m_subscription = view().router()->routeInformation().listen([this](const CVLocation&) {
            // The change is empty because build reads the location from the router itself; the
            // call is there to request a rebuild.
            if (mounted())
                change([] { });
        });
    }
    Subscription m_subscription;
};

} // namespace

void CVNavigation::attach(std::shared_ptr<CVRouter> router)
{
    // The router is used before it is stored, so it must not be null.
    router->setReportPushedLocations(true);
    attached() = std::move(router);
    // The active host integrations would be told here; none is active on Linux.
}

CVRouter& CVNavigation::router()
{
    if (!attached())
        throw StateError(kNoRouterMessage);
    return *attached();
}

std::shared_ptr<CVRouter> CVNavigation::attachedRouter() { return attached(); }

void CVNavigation::pop(std::optional<std::any> result)
{
    CVRouter& current = router();
    // When nothing can be popped the call does nothing and the result is dropped, but a missing
    // router still throws.
    if (current.canPop())
        current.pop(std::move(result));
}

bool CVNavigation::canPop() { return router().canPop(); }

void navigateTo(const CVLocation& location) { CVNavigation::router().go(location.text()); }

std::vector<CVHostIntegration> activeHostIntegrations()
{
    std::vector<CVHostIntegration> active;
    // activeInHost answers false for each integration, so the list is empty here and
    // hasHostIntegration is false for any kind.
    for (auto& integration : hostIntegrations())
        if (activeInHost(integration))
            active.push_back(integration);
    return active;
}

bool hasHostIntegration(const std::string& kind)
{
    auto active = activeHostIntegrations();
    return std::any_of(active.begin(), active.end(), [&](const CVHostIntegration& integration) { return integration.kind == kind; });
}

// An empty function is replaced by the no-op, so openLinkOutside can call the hook without testing
// it.
void setOpenLinkOutside(OpenLinkOutside hook) { outsideHook() = hook ? std::move(hook) : OpenLinkOutside(noopCallback); }

void openLinkOutside(const std::string& location, bool newTab)
{
    // A copy is called, so a hook that installs another one while running does not destroy the
    // function being executed.
    auto hook = outsideHook();
    hook(location, newTab);
}

void noopCallback(const std::string&, bool) { }

bool openLinkOutsideInstalled()
{
    // target gives null unless the hook holds a plain function pointer of this type. A lambda
    // therefore counts as installed, as does a pointer to any function but noopCallback.
    auto* target = outsideHook().target<void (*)(const std::string&, bool)>();
    return !(target && *target == &noopCallback);
}

RouterScope::RouterScope(std::shared_ptr<CVRouter> router, ViewRef child, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_router(std::move(router))
    , m_child(std::move(child))
{
}

std::unique_ptr<ViewStateBase> RouterScope::createState() const { return std::make_unique<RouterScopeState>(); }

const RouterLocation& currentRouterLocation(ViewContext& context)
{
    auto* scope = context.dependOn<LocationScope>();
    if (!scope)
        throw StateError("currentRouterLocation needs a router scope above the page.");
    // The reference points to the value held by the scope; a caller that needs it beyond the
    // scope's life must copy it.
    return scope->value();
}

void resetNavigationForTesting()
{
    attached().reset();
    outsideHook() = noopCallback;
}

} // namespace cv::ui
