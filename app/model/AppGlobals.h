#pragma once
// The registry of the app-wide records. Each record type has one immutable record, held as a
// std::shared_ptr<const T>; a change registers a whole new record and every view watching that
// type rebuilds. Identity is the change signal: registering the record already held rebuilds
// nothing, an equal but new record rebuilds again.
//
// A record type names itself for messages:   static constexpr std::string_view kRecordName = "…";

#include "app/model/StateContainer.h"
#include "app/model/StateSlots.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/ViewHooks.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace kestrine {

template<typename T>
concept AppRecord = requires {
    { T::kRecordName } -> std::convertible_to<std::string_view>;
};

struct AppGlobalsKey {
    std::string name;
    std::type_index type;

    template<AppRecord T>
    static AppGlobalsKey of()
    {
        return AppGlobalsKey { "", std::type_index(typeid(T)) };
    }
    bool operator==(const AppGlobalsKey&) const = default;
};

struct AppGlobalsKeyHash {
    std::size_t operator()(const AppGlobalsKey& key) const;
};

class AppGlobals {
public:
    using RecordEntry = StateEntry<std::shared_ptr<const void>>;

    // The registered record; a cv::StateError "Global instance of type <name> not registered in
    // app" when there is none.
    std::shared_ptr<const void> get(const AppGlobalsKey& key, std::string_view typeName) const;
    // Registers the record (replacing the previous one) and, once a view has watched, hands it to
    // the type's container entry so that watching views rebuild. A container that refuses (it was
    // disposed) is forgotten; the registration stands.
    void put(const AppGlobalsKey& key, std::shared_ptr<const void> record);
    // Subscribes the view to the type once and answers the record (fails like get).
    std::shared_ptr<const void> watch(const AppGlobalsKey& key, std::string_view typeName, cv::ViewHooks& view);
    // Like watch, but a change rebuilds the view only when changed(new record) answers true. The
    // view holds one such subscription per type; each call replaces its test.
    std::shared_ptr<const void> watchWhen(const AppGlobalsKey& key, std::string_view typeName, cv::ViewHooks& view,
        std::function<bool(const std::shared_ptr<const void>&)> changed);

    bool has(const AppGlobalsKey& key) const;
    // The container entry of a type (made on first need), for tests that count its listeners.
    std::shared_ptr<RecordEntry> entryOf(const AppGlobalsKey& key);
    // The container that registrations go to; none until a view has watched.
    std::shared_ptr<StateContainer> rememberedContainer() const { return m_container; }

    // Forgets every record, entry and the remembered container (tests).
    void resetForTesting();

private:
    struct Slot {
        std::shared_ptr<const void> record;
        std::shared_ptr<RecordEntry> entry;
    };
    Slot& slotOf(const AppGlobalsKey& key);

    std::unordered_map<AppGlobalsKey, Slot, AppGlobalsKeyHash> m_slots;
    std::shared_ptr<StateContainer> m_container;
};

// The process's registry.
AppGlobals& appGlobals();

// The registered record of T.
template<AppRecord T>
std::shared_ptr<const T> globalInstanceOf()
{
    return std::static_pointer_cast<const T>(appGlobals().get(AppGlobalsKey::of<T>(), T::kRecordName));
}

// Registers the record of T and answers it.
template<AppRecord T>
std::shared_ptr<const T> globalInstanceOf(std::shared_ptr<const T> record)
{
    if (!record)
        throw cv::ArgumentError("A record to register must not be null", "record");
    appGlobals().put(AppGlobalsKey::of<T>(), record);
    return record;
}

template<AppRecord T>
std::shared_ptr<const T> globalInstanceOf(T record)
{
    return globalInstanceOf<T>(std::make_shared<const T>(std::move(record)));
}

// The registered record of T, without subscribing.
template<AppRecord T>
std::shared_ptr<const T> globalInstance()
{
    return globalInstanceOf<T>();
}

// The registered record of T, or none.
template<AppRecord T>
std::shared_ptr<const T> globalInstanceOrNull()
{
    auto key = AppGlobalsKey::of<T>();
    if (!appGlobals().has(key))
        return nullptr;
    return globalInstanceOf<T>();
}

// The registered record of T; the view rebuilds whenever another record of T is registered.
template<AppRecord T>
std::shared_ptr<const T> watchGlobal(cv::ViewHooks& view)
{
    return std::static_pointer_cast<const T>(appGlobals().watch(AppGlobalsKey::of<T>(), T::kRecordName, view));
}

// The registered record of T; the view rebuilds only when part(record), compared with ==, differs
// from what it was for the record of the view's last build, so that a view showing some fields is
// not rebuilt for a change of others. One per record type in a view.
template<AppRecord T, typename Part>
std::shared_ptr<const T> watchGlobalPart(cv::ViewHooks& view, Part part)
{
    using Shown = std::decay_t<std::invoke_result_t<Part&, const T&>>;
    auto shown = std::make_shared<std::optional<Shown>>();
    auto record = std::static_pointer_cast<const T>(appGlobals().watchWhen(AppGlobalsKey::of<T>(), T::kRecordName, view,
        [part, shown](const std::shared_ptr<const void>& next) {
            return !next || !*shown || !(part(*static_cast<const T*>(next.get())) == **shown);
        }));
    *shown = part(*record);
    return record;
}

} // namespace kestrine
