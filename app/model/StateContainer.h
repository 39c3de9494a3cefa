#pragma once
// The views' state container: entries identified by object identity, each created on first use
// from a function that yields its initial value, a controller that replaces an entry's value, and
// listeners told when it changes. One container serves the whole process (globalStateContainer);
// it holds every state slot and every app-wide record entry.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Errors.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>

namespace kestrine {

// Whether storing b over a means "nothing changed". Numbers, booleans, enumerations and texts
// compare by value, shared pointers by the object they point at, optionals by their contents;
// any other value (a list, a struct) is a new object on every store and always notifies.
template<typename T>
struct StateIdentity {
    static bool identical(const T& a, const T& b)
    {
        if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>)
            return a == b;
        else
            return false;
    }
};
template<typename U>
struct StateIdentity<std::shared_ptr<U>> {
    static bool identical(const std::shared_ptr<U>& a, const std::shared_ptr<U>& b) { return a == b; }
};
template<typename U>
struct StateIdentity<std::optional<U>> {
    static bool identical(const std::optional<U>& a, const std::optional<U>& b)
    {
        if (!a || !b)
            return !a && !b;
        return StateIdentity<U>::identical(*a, *b);
    }
};

namespace detail {

struct StateCellBase {
    virtual ~StateCellBase() = default;
    cv::Broadcast<std::monostate> changes;
};

template<typename T>
struct StateCell : StateCellBase {
    explicit StateCell(T initial) : value(std::move(initial)) { }
    T value;
};

} // namespace detail

// One entry of the container. Two entries are never the same unless they are the same object.
class StateEntryBase {
public:
    virtual ~StateEntryBase() = default;
    virtual const std::type_info& valueType() const = 0;
    virtual std::shared_ptr<detail::StateCellBase> makeCell() const = 0;
};

template<typename T>
class StateEntry final : public StateEntryBase {
public:
    explicit StateEntry(std::function<T()> initial) : m_initial(std::move(initial)) { }
    static std::shared_ptr<StateEntry> make(std::function<T()> initial)
    {
        return std::make_shared<StateEntry>(std::move(initial));
    }
    const std::type_info& valueType() const override { return typeid(T); }
    std::shared_ptr<detail::StateCellBase> makeCell() const override
    {
        return std::make_shared<detail::StateCell<T>>(m_initial());
    }

private:
    std::function<T()> m_initial;
};

class StateContainer;

// Reads and replaces the value of one entry in one container.
template<typename T>
class StateController {
public:
    StateController(std::shared_ptr<StateContainer> container, std::shared_ptr<detail::StateCell<T>> cell)
        : m_container(std::move(container))
        , m_cell(std::move(cell))
    {
    }

    const T& state() const { return m_cell->value; }
    // Stores the value; unless it is identical to the held one, every listener of the entry is
    // told. A disposed container refuses with a cv::StateError.
    void setState(T value);

private:
    std::shared_ptr<StateContainer> m_container;
    std::shared_ptr<detail::StateCell<T>> m_cell;
};

class StateContainer : public std::enable_shared_from_this<StateContainer> {
public:
    static std::shared_ptr<StateContainer> create();

    // The controller of an entry, creating the entry's value from its initial-value function on
    // first use.
    template<typename T>
    StateController<T> controllerOf(const std::shared_ptr<StateEntry<T>>& entry)
    {
        auto cell = std::static_pointer_cast<detail::StateCell<T>>(cellOf(entry));
        return StateController<T>(shared_from_this(), std::move(cell));
    }

    // Calls the listener after every change of the entry's value, while the subscription lives.
    cv::Subscription listen(const std::shared_ptr<StateEntryBase>& entry, std::function<void()> listener);
    std::size_t listenerCount(const std::shared_ptr<StateEntryBase>& entry) const;

    // From now on every use fails with a cv::StateError.
    void dispose();
    bool disposed() const { return m_disposed; }
    // Throws the container's cv::StateError when it is disposed.
    void checkNotDisposed() const;

private:
    StateContainer() = default;
    std::shared_ptr<detail::StateCellBase> cellOf(const std::shared_ptr<StateEntryBase>& entry);

    // Keyed by the entry's identity; a weak key keeps a freed entry's identity from being reused.
    std::map<std::weak_ptr<StateEntryBase>, std::shared_ptr<detail::StateCellBase>, std::owner_less<>> m_cells;
    std::size_t m_sweepAt = 64;
    bool m_disposed = false;
};

template<typename T>
void StateController<T>::setState(T value)
{
    m_container->checkNotDisposed();
    if (StateIdentity<T>::identical(m_cell->value, value))
        return;
    m_cell->value = std::move(value);
    m_cell->changes.emit(std::monostate {});
}

template<typename T>
StateController<T> stateControllerOf(const std::shared_ptr<StateEntry<T>>& entry, StateContainer& container)
{
    return container.controllerOf(entry);
}

// The process-wide container, made on first use and never disposed.
std::shared_ptr<StateContainer> globalStateContainer();
// Replaces the process-wide container (tests); nullptr makes the next use create a new one.
void setGlobalStateContainerForTesting(std::shared_ptr<StateContainer> container);

} // namespace kestrine
