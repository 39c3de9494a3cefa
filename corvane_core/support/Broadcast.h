#pragma once
// A stream of values with any number of listeners, and a value that announces its changes.

#include "corvane_core/support/Task.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace cv {

// Keeps a listener registered while it lives; move it out to keep listening.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) { }
    Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) { }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel()
    {
        if (auto fn = std::exchange(m_cancel, {}))
            fn();
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template<typename T>
class Broadcast {
    struct State {
        std::map<std::uint64_t, std::function<void(const T&)>> listeners;
        std::uint64_t next = 0;
        bool closed = false;
    };

public:
    Broadcast() : m_state(std::make_shared<State>()) { }
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    Subscription listen(std::function<void(const T&)> listener)
    {
        if (m_state->closed)
            return {};
        auto id = ++m_state->next;
        m_state->listeners.emplace(id, std::move(listener));
        std::weak_ptr<State> weak = m_state;
        return Subscription([weak, id] {
            if (auto state = weak.lock())
                state->listeners.erase(id);
        });
    }

    // Calls every listener in the order they subscribed; a listener's failure goes to the
    // uncaught-error handler and the others still run.
    void emit(const T& value)
    {
        if (m_state->closed)
            return;
        auto keep = m_state;
        std::vector<std::uint64_t> ids;
        for (auto& [id, _] : keep->listeners)
            ids.push_back(id);
        for (auto id : ids) {
            auto it = keep->listeners.find(id);
            if (it == keep->listeners.end())
                continue;
            auto listener = it->second;
            guardCallback([&] { listener(value); });
        }
    }

    void close()
    {
        m_state->closed = true;
        m_state->listeners.clear();
    }
    bool isClosed() const { return m_state->closed; }
    std::size_t listenerCount() const { return m_state->listeners.size(); }

    // The next value emitted.
    Task<T> next()
    {
        Completer<T> completer;
        auto subscription = std::make_shared<Subscription>();
        *subscription = listen([completer, subscription](const T& value) mutable {
            completer.complete(value);
            subscription->cancel();
        });
        return completer.task();
    }

private:
    std::shared_ptr<State> m_state;
};

// A value plus a stream of its changes: setting an equal value does nothing, and a new value is
// emitted only while the stream is open.
template<typename T>
class ObservableValue {
public:
    explicit ObservableValue(T initial) : m_value(std::move(initial)) { }

    const T& value() const { return m_value; }
    void set(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        if (!m_changes.isClosed())
            m_changes.emit(m_value);
    }
    Broadcast<T>& changes() { return m_changes; }
    void close() { m_changes.close(); }

private:
    T m_value;
    Broadcast<T> m_changes;
};

} // namespace cv
