/*
 * Gives a view numbered slots while it builds, subscribes it to entries and runs work after its
 * frames. This goes through the ViewStateTables in the view's locals; deferred callbacks hold
 * those tables weakly and lock them before use. Periodic refresh builds on runOnceAfterFrame,
 * which spends one slot to remember that it was asked.
 */
#include "app/model/StateSlots.h"

#include "corvane_core/support/Firewall.h"

namespace kestrine {

ViewStateTables& viewStateTables(cv::ViewHooks& view)
{
    return *view.viewLocals().findOrCreate<ViewStateTables>([&] { return std::make_shared<ViewStateTables>(&view); });
}

bool viewIsMounted(const std::weak_ptr<ViewStateTables>& tables)
{
    auto alive = tables.lock();
    return alive && alive->view->mounted();
}

void subscribeView(cv::ViewHooks& view, const std::shared_ptr<StateEntryBase>& entry, StateContainer& container)
{
    auto& tables = viewStateTables(view);
    auto found = tables.subscriptions.find(entry);
    // A subscription to another container, or to one that is gone, does not count and is replaced
    // below.
    if (found != tables.subscriptions.end() && found->second.container.lock().get() == &container)
        return;
    std::weak_ptr<ViewStateTables> owner = view.viewLocals().find<ViewStateTables>();
    auto subscription = container.listen(entry, [owner] {
        if (auto tables = owner.lock(); tables && tables->view->mounted())
            tables->view->markNeedsBuild();
    });
    tables.subscriptions[entry] = ViewStateTables::Subscribed { container.weak_from_this(), std::move(subscription) };
}

std::shared_ptr<StateContainer> globalStateContainer(cv::ViewHooks&)
{
    return globalStateContainer();
}

namespace detail {

std::size_t takeSlotPosition(cv::ViewHooks& view, ViewStateTables& tables)
{
    std::size_t position = tables.callIndex.value_or(0);
    tables.callIndex = position + 1;
    // Three slots take 0, 1 and 2 and leave the index at 3; the reset after the frame lets the
    // next build start at 0 again.
    if (position == 0) {
        std::weak_ptr<ViewStateTables> owner = view.viewLocals().find<ViewStateTables>();
        view.afterFrame([owner] {
            if (auto tables = owner.lock())
                tables->callIndex.reset();
        });
    }
    return position;
}

} // namespace detail

void runOnceAfterFrame(cv::ViewHooks& view, std::function<void()> callback)
{
    auto ran = stateSlot<bool>(view, false);
    if (ran.value())
        return;
    // Set during the build rather than in the callback, so a rebuild before the callback runs does
    // not queue it twice.
    ran.setValue(true);
    view.afterFrame([owner = ran.owner(), callback = std::move(callback)] {
        if (viewIsMounted(owner))
            callback();
    });
}

namespace {

struct PeriodicRefresh : std::enable_shared_from_this<PeriodicRefresh> {
    std::weak_ptr<ViewStateTables> owner;
    std::function<void()> callback;
    cv::Duration period {};

    void arm()
    {
        cv::scheduler().schedule(period, [self = shared_from_this()] { self->tick(); });
    }
    void tick()
    {
        if (!viewIsMounted(owner))
            return;
        cv::guardCallback([&] { callback(); });
        // The callback may have unmounted the view, so ask again. Arming only after it returns
        // spaces the runs: a 5 s period and a 1 s callback start about 6 s apart.
        if (viewIsMounted(owner))
            arm();
    }
};

} // namespace

void refreshPeriodically(cv::ViewHooks& view, std::function<void()> callback, cv::Duration period)
{
    auto refresh = std::make_shared<PeriodicRefresh>();
    // Called for its effect: it creates the tables that the next line looks up as the owner.
    viewStateTables(view);
    refresh->owner = view.viewLocals().find<ViewStateTables>();
    refresh->callback = std::move(callback);
    refresh->period = period;
    // Every build makes a refresh object, but only the first build's is armed, so that build's
    // callback is the one that keeps running.
    runOnceAfterFrame(view, [refresh] { refresh->arm(); });
}

} // namespace kestrine
