/*
 * Shows the studio page of a route and keeps it current, and tracks a page's life as an observable
 * value. The host state looks its page up at the start, when its route changes, when that route is
 * announced as changed and once the stored pages have loaded; build then picks the page, the
 * fallback or the not-found page. The lifecycle state moves its value on from build, after the
 * frame and on disposal. Both states guard late callbacks with a shared pointer that disposal
 * resets.
 */
#include "corvane_ui/navigation/studio/StudioPageHost.h"

#include "corvane_ui/navigation/studio/StudioRenderer.h"
#include "corvane_ui/navigation/studio/StudioSeams.h"

namespace cv::ui {

namespace {

bool isFrameworkRoute(const std::string& route) { return route.rfind(kFrameworkRoutePrefix, 0) == 0; }

class StudioPageHostState final : public ViewState<CVStudioPageHost> {
public:
    void initState() override
    {
        m_page = lookupStudioPage(view().route());
        // The route is read from the view at each announcement, so the listener follows a changed
        // route without a new subscription.
        m_changes = studioPageChanges().listen([this](const std::string& route) {
            if (route == view().route() && mounted())
                lookUpAgain();
        });
        // Loading does not announce its routes through studioPageChanges, so the host waits for it
        // separately. The coroutine gets a weak pointer because it can outlast this state.
        if (!studioPagesLoaded())
            spawn(waitForPages(m_alive));
    }
    void didUpdate(const View& previous) override
    {
        if (static_cast<const CVStudioPageHost&>(previous).route() != view().route())
            m_page = lookupStudioPage(view().route());
    }
    void dispose() override
    {
        m_changes.cancel();
        m_alive.reset();
    }
    ViewRef build(ViewContext&) override
    {
        const std::string& route = view().route();
        // A page under "/_corvane/", such as a component's, can be found by the lookup but is not
        // shown here.
        if (m_page && !isFrameworkRoute(route)) {
            const Value* scroll = findMember(m_page->root.properties, "scroll");
            bool rootScrolls = scroll && scroll->is_boolean() && scroll->get<bool>();
            ViewRef content = makeView<StudioScrollFrame>(rootScrolls, makeView<StudioPageView>(m_page));
            return view().pageShell() ? studioPageShell(std::move(content), m_page->title) : content;
        }
        if (view().fallback())
            return view().fallback();
        return studioNotFoundPage(route);
    }

private:
    void lookUpAgain()
    {
        change([this] { m_page = lookupStudioPage(view().route()); });
    }

    static Task<void> waitForPages(std::weak_ptr<StudioPageHostState*> alive)
    {
        co_await ensureStudioPagesLoaded();
        if (auto state = alive.lock(); state && (*state)->mounted())
            (*state)->lookUpAgain();
    }

    StudioPageRef m_page;
    Subscription m_changes;
    std::shared_ptr<StudioPageHostState*> m_alive = std::make_shared<StudioPageHostState*>(this);
};

class PageLifecycleState final : public ViewState<CVPageLifecycleScope> {
public:
    void initState() override { raiseStudioPageActivity(); }
    void dispose() override
    {
        // Once this is reset, a pending after-frame callback can no longer lock its pointer, so
        // "active" cannot follow "disposing". The value is closed last, after both final states
        // have been set.
        m_alive.reset();
        m_value->set(CVPageLifecycle::disposing);
        m_value->set(CVPageLifecycle::disposed);
        m_value->close();
        lowerStudioPageActivity();
    }
    ViewRef build(ViewContext& context) override
    {
        // Only the first build finds "created", so later builds neither set the value back to
        // ready nor queue another callback.
        if (m_value->value() == CVPageLifecycle::created) {
            m_value->set(CVPageLifecycle::ready);
            std::weak_ptr<PageLifecycleState*> alive = m_alive;
            context.afterFrame([alive] {
                if (auto state = alive.lock(); state && (*state)->mounted())
                    (*state)->m_value->set(CVPageLifecycle::active);
            });
        }
        return makeView<PageLifecycleValueScope>(m_value, view().child());
    }

private:
    PageLifecycleValue m_value = std::make_shared<ObservableValue<CVPageLifecycle>>(CVPageLifecycle::created);
    std::shared_ptr<PageLifecycleState*> m_alive = std::make_shared<PageLifecycleState*>(this);
};

} // namespace

CVStudioPageHost::CVStudioPageHost(std::string route, ViewRef fallback, bool pageShell, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_route(std::move(route))
    , m_fallback(std::move(fallback))
    , m_pageShell(pageShell)
{
}

std::unique_ptr<ViewStateBase> CVStudioPageHost::createState() const { return std::make_unique<StudioPageHostState>(); }

CVPageLifecycleScope::CVPageLifecycleScope(ViewRef child, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_child(std::move(child))
{
}

std::unique_ptr<ViewStateBase> CVPageLifecycleScope::createState() const { return std::make_unique<PageLifecycleState>(); }

PageLifecycleValue pageLifecycleOf(ViewContext& context)
{
    auto* scope = context.dependOn<PageLifecycleValueScope>();
    return scope ? scope->value() : nullptr;
}

} // namespace cv::ui
