#pragma once
// The media session's cells and the read-only streams a controller hands out over them.

#include "corvane_core/support/Broadcast.h"

#include <functional>
#include <memory>

namespace cv {

// A cell: the current value and a stream of its changes. An equal value emits nothing, and nothing
// is emitted once the stream is closed.
template<typename T>
using CVMediaValue = ObservableValue<T>;

// A read-only view of one cell. It listens to the cell only while it has listeners of its own: the
// first listener subscribes it, the last one's cancel drops that subscription.
template<typename T>
class CVMediaValueStream {
    struct State {
        CVMediaValue<T>* cell = nullptr;
        Broadcast<T> out;
        Subscription upstream;
    };

public:
    explicit CVMediaValueStream(CVMediaValue<T>& cell) : m_state(std::make_shared<State>()) { m_state->cell = &cell; }
    CVMediaValueStream(const CVMediaValueStream&) = delete;
    CVMediaValueStream& operator=(const CVMediaValueStream&) = delete;

    const T& value() const { return m_state->cell->value(); }

    Subscription listen(std::function<void(const T&)> listener)
    {
        auto state = m_state;
        if (state->out.isClosed())
            return {};
        auto own = std::make_shared<Subscription>(state->out.listen(std::move(listener)));
        std::weak_ptr<State> weak = state;
        if (!state->upstream.active()) {
            state->upstream = state->cell->changes().listen([weak](const T& value) {
                if (auto alive = weak.lock())
                    alive->out.emit(value);
            });
        }
        return Subscription([weak, own] {
            own->cancel();
            if (auto alive = weak.lock(); alive && alive->out.listenerCount() == 0)
                alive->upstream.cancel();
        });
    }

    bool isListeningToCell() const { return m_state->upstream.active(); }
    bool isClosed() const { return m_state->out.isClosed(); }

    void close()
    {
        m_state->out.close();
        m_state->upstream.cancel();
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace cv
