#pragma once
// Per-view state slots. A view asks for its slots by position while it builds: the n-th slot it
// asks for in one build is the same slot in every build of that view, so a plain build function
// keeps its values. Slots live in the process-wide state container and end with their view.

#include "app/model/StateContainer.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/ViewHooks.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {

// The tables one view keeps in its locals: its slot list, the position of its next slot in the
// current build, and its subscriptions (shared by watchProvider and watchGlobal, so a view holds
// at most one subscription per entry). They go with the view, and the subscriptions with them.
struct ViewStateTables {
    explicit ViewStateTables(cv::ViewHooks* view) : view(view) { }

    struct Subscribed {
        std::weak_ptr<StateContainer> container;
        cv::Subscription subscription;
    };

    cv::ViewHooks* view;
    std::vector<std::shared_ptr<StateEntryBase>> slots;
    std::optional<std::size_t> callIndex;
    std::map<std::shared_ptr<StateEntryBase>, Subscribed> subscriptions;
};

ViewStateTables& viewStateTables(cv::ViewHooks& view);

// True while the view of the tables exists and is mounted.
bool viewIsMounted(const std::weak_ptr<ViewStateTables>& tables);

// Subscribes the view to the entry once: a change marks the view for rebuild while it is mounted.
void subscribeView(cv::ViewHooks& view, const std::shared_ptr<StateEntryBase>& entry, StateContainer& container);

// The process-wide container; the view is not needed to find it.
std::shared_ptr<StateContainer> globalStateContainer(cv::ViewHooks& view);

// A handle of one slot: usable after the build that made it, for instance when an asynchronous
// action finishes. Storing into the slot of a view that is gone stores and rebuilds nothing.
template<typename T>
class StateSlot {
public:
    StateSlot(std::shared_ptr<StateContainer> container, std::shared_ptr<StateEntry<T>> entry,
        std::weak_ptr<ViewStateTables> owner)
        : m_container(std::move(container))
        , m_entry(std::move(entry))
        , m_owner(std::move(owner))
    {
    }

    // The current value; reading does not subscribe the view.
    T value() const { return m_container->controllerOf(m_entry).state(); }
    // Stores the value; watching views rebuild unless it is identical to the held one.
    void setValue(T value) const { m_container->controllerOf(m_entry).setState(std::move(value)); }

    const std::shared_ptr<StateEntry<T>>& entry() const { return m_entry; }
    const std::shared_ptr<StateContainer>& container() const { return m_container; }
    const std::weak_ptr<ViewStateTables>& owner() const { return m_owner; }

private:
    std::shared_ptr<StateContainer> m_container;
    std::shared_ptr<StateEntry<T>> m_entry;
    std::weak_ptr<ViewStateTables> m_owner;
};

namespace detail {

// Takes the view's next position; the first slot of a build registers the index reset.
std::size_t takeSlotPosition(cv::ViewHooks& view, ViewStateTables& tables);

} // namespace detail

// The view's next slot. To be called only while the view builds, always in the same order. A
// position that held a slot of another type gets a fresh slot with the initial value.
template<typename T>
StateSlot<T> stateSlot(cv::ViewHooks& view, T initial)
{
    auto container = globalStateContainer();
    auto& tables = viewStateTables(view);
    std::size_t position = detail::takeSlotPosition(view, tables);
    std::weak_ptr<ViewStateTables> owner = view.viewLocals().find<ViewStateTables>();
    if (position < tables.slots.size()) {
        auto& existing = tables.slots[position];
        if (existing->valueType() == typeid(T))
            return StateSlot<T>(container, std::static_pointer_cast<StateEntry<T>>(existing), owner);
        tables.subscriptions.erase(existing);
    }
    auto entry = StateEntry<T>::make([initial = std::move(initial)] { return initial; });
    if (position < tables.slots.size())
        tables.slots[position] = entry;
    else
        tables.slots.push_back(entry);
    return StateSlot<T>(container, std::move(entry), owner);
}

// A text slot from a literal.
inline StateSlot<std::string> stateSlot(cv::ViewHooks& view, const char* initial)
{
    return stateSlot<std::string>(view, std::string(initial));
}

// The slot's value; its view rebuilds when the value changes (subscribed once per view and slot).
template<typename T>
T watchProvider(const StateSlot<T>& slot)
{
    if (auto tables = slot.owner().lock())
        subscribeView(*tables->view, slot.entry(), *slot.container());
    return slot.value();
}

// Runs the callback once for the life of the view, after the first frame in which it was asked,
// if the view is still mounted then. Takes one boolean slot.
void runOnceAfterFrame(cv::ViewHooks& view, std::function<void()> callback);

inline constexpr cv::Duration kRefreshPeriod = std::chrono::seconds(5);

// Once for the life of the view, after its first frame, starts a periodic timer; every tick calls
// the callback while the view is mounted, and the first tick after it is gone stops the timer.
// Takes one slot (through runOnceAfterFrame).
void refreshPeriodically(cv::ViewHooks& view, std::function<void()> callback, cv::Duration period = kRefreshPeriod);

} // namespace kestrine
