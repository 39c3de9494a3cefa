/*
 * Keeps one slot per key with the registered record and a state entry made on demand. put stores
 * the record in the slot and then passes it to the container remembered from the latest watch;
 * watch and watchWhen take the container from the view, remember it, subscribe the view and return
 * the state held there. get and has answer from the slot alone, so they work before any view has
 * watched.
 */
#include "app/model/AppGlobals.h"

#include <functional>
#include <map>

namespace kestrine {

// Mixes both fields of the key, in line with its operator==, which compares both.
std::size_t AppGlobalsKeyHash::operator()(const AppGlobalsKey& key) const
{
    std::size_t h = std::hash<std::string>()(key.name);
    return h ^ (key.type.hash_code() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

AppGlobals& appGlobals()
{
    static AppGlobals globals;
    return globals;
}

AppGlobals::Slot& AppGlobals::slotOf(const AppGlobalsKey& key)
{
    // Creates an empty slot for an unknown key. entryOf can thus leave a slot with an entry but no
    // record, which is why has and get test the record as well as the lookup.
    auto& slot = m_slots[key];
    if (!slot.entry) {
        // The entry starts from whatever the registry holds when the container first reads it.
        slot.entry = RecordEntry::make([this, key] {
            // Looks the key up again at read time instead of holding a reference to the slot,
            // because resetForTesting may have erased it; the state then starts as null.
            auto it = m_slots.find(key);
            return it == m_slots.end() ? std::shared_ptr<const void>() : it->second.record;
        });
    }
    return slot;
}

bool AppGlobals::has(const AppGlobalsKey& key) const
{
    auto it = m_slots.find(key);
    return it != m_slots.end() && it->second.record;
}

std::shared_ptr<const void> AppGlobals::get(const AppGlobalsKey& key, std::string_view typeName) const
{
    auto it = m_slots.find(key);
    if (it == m_slots.end() || !it->second.record)
        throw cv::StateError("Global instance of type " + std::string(typeName) + " not registered in " + "app");
    return it->second.record;
}

void AppGlobals::put(const AppGlobalsKey& key, std::shared_ptr<const void> record)
{
    auto& slot = slotOf(key);
    // Copied, since setState below still needs the pointer, and stored first, so that a get made
    // while listeners run already finds the new record.
    slot.record = record;
    if (!m_container)
        return;
    try {
        m_container->controllerOf(slot.entry).setState(std::move(record));
    } catch (const cv::StateError&) {
        m_container.reset();
    }
}

std::shared_ptr<const void> AppGlobals::watch(const AppGlobalsKey& key, std::string_view typeName, cv::ViewHooks& view)
{
    get(key, typeName);
    // The get above throws for an unregistered type before a slot is created or the view
    // subscribed.
    auto entry = slotOf(key).entry;
    auto container = globalStateContainer(view);
    m_container = container;
    subscribeView(view, entry, *container);
    return container->controllerOf(entry).state();
}

namespace {

// The conditional subscriptions of one view, by entry.
struct ConditionalWatches {
    struct Watch {
        std::function<bool(const std::shared_ptr<const void>&)> changed;
        std::weak_ptr<StateContainer> container;
        cv::Subscription subscription;
    };
    std::map<std::shared_ptr<StateEntryBase>, std::shared_ptr<Watch>> byEntry;
};

} // namespace

std::shared_ptr<const void> AppGlobals::watchWhen(const AppGlobalsKey& key, std::string_view typeName, cv::ViewHooks& view,
    std::function<bool(const std::shared_ptr<const void>&)> changed)
{
    get(key, typeName);
    auto entry = slotOf(key).entry;
    auto container = globalStateContainer(view);
    m_container = container;
    auto watches = view.viewLocals().findOrCreate<ConditionalWatches>([] { return std::make_shared<ConditionalWatches>(); });
    auto& watch = watches->byEntry[entry];
    if (!watch)
        watch = std::make_shared<ConditionalWatches::Watch>();
    // Replaced on each call without subscribing again: the listener reads the test from the watch
    // when it runs, so it uses the latest one.
    watch->changed = std::move(changed);
    // A new watch has an empty weak pointer, which locks to null and so differs from the
    // container; later calls subscribe again only when the view's container has changed.
    if (watch->container.lock() != container) {
        // The watch lives in the view's locals, so the view outlives every call of the listener.
        std::weak_ptr<ConditionalWatches::Watch> weakWatch = watch;
        std::weak_ptr<StateContainer> weakContainer = container;
        cv::ViewHooks* hooks = &view;
        watch->subscription = container->listen(entry, [weakWatch, weakContainer, entry, hooks] {
            auto held = weakWatch.lock();
            auto holder = weakContainer.lock();
            if (!held || !holder || !hooks->mounted())
                return;
            // An empty test counts as a change and rebuilds the view.
            if (!held->changed || held->changed(holder->controllerOf(entry).state()))
                hooks->markNeedsBuild();
        });
        watch->container = container;
    }
    return container->controllerOf(entry).state();
}

std::shared_ptr<AppGlobals::RecordEntry> AppGlobals::entryOf(const AppGlobalsKey& key)
{
    return slotOf(key).entry;
}

void AppGlobals::resetForTesting()
{
    m_slots.clear();
    m_container.reset();
}

} // namespace kestrine
