/*
 * Connects application callbacks to key grabs that a worker holds. The facade sends register and
 * unregister calls through the native binding. The platform methods in ShortcutGrabs take turns
 * per id, start the worker with the first request and suspend until a numbered reply, a timeout or
 * the worker's death completes the wait. Confirmed grabs are listed in m_held; a key press reply
 * is matched against that list and handed back to the facade, which runs the callback. None of the
 * shared maps has a lock, so replies must arrive on the loop thread.
 */
#include "corvane_ui/desktop/GlobalShortcuts.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/desktop/Accelerators.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/DesktopContext.h"

#include <algorithm>
#include <map>

namespace cv {

namespace shortcut_detail {

struct FacadeState {
    std::map<std::string, std::function<void()>> callbacks;
    Broadcast<std::string> pressed;
};

std::unique_ptr<FacadeState>& facade()
{
    // The slot is allocated once and never deleted, so it stays usable while other statics are
    // destroyed at exit. The inner unique_ptr lets resetForTesting swap the contents.
    static auto* slot = new std::unique_ptr<FacadeState>(std::make_unique<FacadeState>());
    return *slot;
}

std::unique_ptr<ShortcutGrabs>& grabsSlot()
{
    // Never deleted either, so ~ShortcutGrabs does not run at process exit; the shutdown step
    // registered at the end of the file stops the worker instead.
    static auto* slot = new std::unique_ptr<ShortcutGrabs>(std::make_unique<ShortcutGrabs>());
    return *slot;
}

struct Pending {
    Completer<ShortcutAnswer> completer;
    TimerId timer = 0;
};

} // namespace shortcut_detail

// Shared so that suspended calls can keep it alive after their ShortcutGrabs is replaced. Timers
// and the worker's reply callback hold it weakly and do nothing once it is gone.
struct ShortcutGrabs::State {
    ShortcutWorkerFactory factory;
    Duration timeout = std::chrono::seconds(5);
    std::uint64_t nextRequest = 0;
    std::map<std::uint64_t, shortcut_detail::Pending> pending;
    // Set when the worker reports its death; from then on send answers this reason and starts no
    // new worker.
    std::optional<std::string> dead;
    // The last call of each id: a call waits for the one before it.
    std::map<std::string, Completer<void>> turns;
};

Task<void> CVGlobalShortcuts::registerShortcut(CVGlobalShortcut shortcut, std::function<void()> callback)
{
    auto accelerator = parseAccelerator(shortcut.accelerator);
    Value argument = Value::object();
    argument["id"] = shortcut.id;
    argument["accelerator"] = accelerator.label();
    Task<bool> answered = callNativeBinding<bool>("shortcuts.register", std::move(argument));
    bool done = co_await answered;
    if (!done)
        throw StateError("Native shortcuts binding rejected register.");
    // Stored only after the binding answered true, so a failed call adds no callback. Registering
    // an id again replaces its callback.
    shortcut_detail::facade()->callbacks[shortcut.id] = std::move(callback);
}

Task<void> CVGlobalShortcuts::unregisterShortcut(std::string id)
{
    // Erased before the wait, so a press that arrives while the release is still under way finds
    // no callback and is dropped.
    shortcut_detail::facade()->callbacks.erase(id);
    Value argument = Value::object();
    argument["id"] = id;
    Task<bool> answered = callNativeBinding<bool>("shortcuts.unregister", std::move(argument));
    bool done = co_await answered;
    if (!done)
        throw StateError("Native shortcuts binding rejected unregister.");
}

Broadcast<std::string>& CVGlobalShortcuts::pressed() { return shortcut_detail::facade()->pressed; }

bool CVGlobalShortcuts::press(const std::string& id)
{
    auto& state = *shortcut_detail::facade();
    auto it = state.callbacks.find(id);
    if (it == state.callbacks.end())
        return false;
    // A copy, because the callback may unregister its own id, which erases the map entry it would
    // otherwise be running from.
    auto callback = it->second;
    guardCallback([&] { callback(); });
    state.pressed.emit(id);
    return true;
}

void CVGlobalShortcuts::resetForTesting() { shortcut_detail::facade() = std::make_unique<shortcut_detail::FacadeState>(); }

ShortcutGrabs::ShortcutGrabs() : m_state(std::make_shared<State>()) { }

ShortcutGrabs::~ShortcutGrabs() { shutdown(); }

ShortcutGrabs& ShortcutGrabs::instance() { return *shortcut_detail::grabsSlot(); }

void ShortcutGrabs::resetForTesting()
{
    auto& slot = shortcut_detail::grabsSlot();
    slot->shutdown();
    // Waiting calls end now: their frames hold the state that holds their completions.
    auto state = slot->m_state;
    // The map is emptied before anything is completed, so code resumed by a completion cannot
    // disturb this loop.
    for (auto& [number, pending] : std::exchange(state->pending, {})) {
        scheduler().cancel(pending.timer);
        pending.completer.complete(ShortcutAnswer { .error = "the shortcut worker stopped" });
    }
    for (auto& [id, turn] : std::exchange(state->turns, {}))
        turn.complete();
    // The new object has a new State, which is how late replies from the old worker are told
    // apart.
    slot = std::make_unique<ShortcutGrabs>();
}

void ShortcutGrabs::setWorkerFactory(ShortcutWorkerFactory factory) { m_state->factory = std::move(factory); }

void ShortcutGrabs::setReplyTimeout(Duration timeout) { m_state->timeout = timeout; }

std::size_t ShortcutGrabs::pendingCount() const { return m_state->pending.size(); }

void ShortcutGrabs::shutdown()
{
    // Moving the link out first leaves m_worker null, so a second call, such as the destructor's
    // after an explicit shutdown, does nothing.
    if (auto worker = std::move(m_worker))
        worker->stop();
}

Task<ShortcutAnswer> ShortcutGrabs::send(ShortcutRequest request)
{
    auto state = m_state;
    if (state->dead)
        co_return ShortcutAnswer { .error = *state->dead };
    // A stop request gets an immediate answer and neither starts nor reaches the worker; stopping
    // goes through shutdown.
    if (std::holds_alternative<ShortcutStopRequest>(request))
        co_return ShortcutAnswer { .ok = true };
    if (!m_worker) {
        auto factory = state->factory ? state->factory : ShortcutWorkerFactory(startShortcutGrabWorker);
        std::weak_ptr<State> weak = state;
        m_worker = factory([weak](ShortcutReply reply) {
            auto& grabs = ShortcutGrabs::instance();
            // Replies are delivered only while the current instance still owns the state this
            // worker was started for.
            if (auto alive = weak.lock(); alive && alive == grabs.m_state)
                grabs.receive(std::move(reply));
        });
    }
    std::uint64_t number = ++state->nextRequest;
    // The visitor skips the stop request when stamping the number, since that type is not expected
    // to carry one.
    std::visit([number](auto& message) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(message)>, ShortcutStopRequest>)
            message.request = number;
    },
        request);
    shortcut_detail::Pending pending;
    std::weak_ptr<State> weak = state;
    // The timer and the reply race for the same entry. Whichever runs first erases it, and the
    // other finds nothing under the number, so a call is completed once.
    pending.timer = scheduler().schedule(state->timeout, [weak, number] {
        auto alive = weak.lock();
        if (!alive)
            return;
        auto it = alive->pending.find(number);
        if (it == alive->pending.end())
            return;
        auto completer = it->second.completer;
        alive->pending.erase(it);
        completer.complete(ShortcutAnswer { .error = "the X server did not answer" });
    });
    auto completer = pending.completer;
    // The entry goes in before the request is sent, so a worker that replies from within its send
    // call still finds it.
    state->pending.emplace(number, std::move(pending));
    m_worker->send(std::move(request));
    ShortcutAnswer answer = co_await completer;
    co_return answer;
}

void ShortcutGrabs::receive(ShortcutReply reply)
{
    auto state = m_state;
    auto complete = [&](std::uint64_t number, ShortcutAnswer answer) {
        auto it = state->pending.find(number);
        if (it == state->pending.end())
            return;
        auto completer = it->second.completer;
        scheduler().cancel(it->second.timer);
        // Erased before completing, so resumed code sees a pendingCount without this request.
        state->pending.erase(it);
        completer.complete(std::move(answer));
    };
    if (auto* grabbed = std::get_if<ShortcutGrabbed>(&reply)) {
        complete(grabbed->request, ShortcutAnswer { .ok = grabbed->ok, .keycode = grabbed->keycode, .mask = grabbed->mask, .error = grabbed->error });
    } else if (auto* ungrabbed = std::get_if<ShortcutUngrabbed>(&reply)) {
        complete(ungrabbed->request, ShortcutAnswer { .ok = true });
    } else if (auto* key = std::get_if<ShortcutKeyPressed>(&reply)) {
        // The ids are collected first because a callback may register or unregister shortcuts and
        // so change m_held during the loop. Bits in kLockMasks are cleared on both sides, so a
        // state that differs from the grab only in those bits still matches.
        std::vector<std::string> matched;
        for (const auto& [id, grab] : m_held)
            if (grab.keycode == key->keycode && (grab.mask & ~kLockMasks) == (key->state & ~kLockMasks))
                matched.push_back(id);
        for (const auto& id : matched)
            CVGlobalShortcuts::press(id);
    } else if (auto* dead = std::get_if<ShortcutWorkerDead>(&reply)) {
        // The reason is recorded before the waiting calls are completed, so a call they make in
        // turn fails at once rather than waiting for a timeout.
        state->dead = dead->reason;
        auto pending = std::exchange(state->pending, {});
        for (auto& [number, entry] : pending) {
            scheduler().cancel(entry.timer);
            entry.completer.complete(ShortcutAnswer { .error = dead->reason });
        }
    }
}

namespace shortcut_detail {

std::string idOf(const Value& argument) { return textOr(argMap(argument), "id"); }

// Waits for the earlier call of the id, and hands the next call a completion of its own.
struct Turn {
    std::optional<Completer<void>> before;
    Completer<void> mine;
};

// Chains the calls of one id. With calls A, B and C on the same id, A finds no predecessor, B
// waits for A's completion and C for B's, because each call leaves its own completion in the map.
// Different ids do not wait for each other.
Turn takeTurn(ShortcutGrabs::State& state, const std::string& id)
{
    Turn turn;
    if (auto it = state.turns.find(id); it != state.turns.end())
        turn.before = it->second;
    state.turns[id] = turn.mine;
    return turn;
}

void endTurn(const std::shared_ptr<ShortcutGrabs::State>& state, const std::string& id, Completer<void> mine)
{
    mine.complete();
    // If a later call has queued up, the entry holds that call's uncompleted turn and must stay.
    // Only an entry whose turn is completed is removed, which keeps the map from growing with
    // every id used.
    if (auto it = state->turns.find(id); it != state->turns.end() && it->second.isCompleted())
        state->turns.erase(it);
}

} // namespace shortcut_detail

Task<Value> ShortcutGrabs::registerMethod(Value argument)
{
    std::string id = shortcut_detail::idOf(argument);
    if (id.empty())
        throw argumentError("shortcuts.register", "shortcuts.register needs an id.");
    // The arguments are checked before a turn is taken; a throw after takeTurn without endTurn
    // would leave the next call of this id waiting.
    auto accelerator = parseAccelerator(textOr(argMap(argument), "accelerator"));
    auto state = m_state;
    auto turn = shortcut_detail::takeTurn(*state, id);
    if (turn.before)
        co_await *turn.before;

    // The failure is kept until endTurn has run, so a refused grab still lets the next call
    // proceed.
    std::exception_ptr failure;
    try {
        // An id holds at most one grab: the old one is released before the new one is requested,
        // so a refusal leaves the id with none.
        Task<Value> unregistered = unregisterHeld(id);
        co_await unregistered;
        Task<ShortcutAnswer> sent = send(ShortcutGrabRequest { .id = id, .keysym = acceleratorKeysym(accelerator), .mask = acceleratorMask(accelerator) });
        ShortcutAnswer answer = co_await sent;
        if (!answer.ok)
            throw StateError(answer.error.empty() ? "the grab was refused" : answer.error);
        m_held.emplace_back(id, ShortcutGrab { .keycode = answer.keycode, .mask = answer.mask });
    } catch (...) {
        failure = std::current_exception();
    }
    shortcut_detail::endTurn(state, id, turn.mine);
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

Task<Value> ShortcutGrabs::unregisterHeld(std::string id)
{
    auto it = std::find_if(m_held.begin(), m_held.end(), [&](auto& entry) { return entry.first == id; });
    if (it == m_held.end())
        co_return true;
    ShortcutGrab grab = it->second;
    // Removed before the wait so that key presses stop matching at once. The grab was copied
    // because erasing invalidates the iterator, and the worker needs its keycode and mask.
    m_held.erase(it);
    Task<ShortcutAnswer> sent = send(ShortcutUngrabRequest { .id = id, .keycode = grab.keycode, .mask = grab.mask });
    co_await sent;
    co_return true;
}

// Waits its turn like registerMethod, so an unregister issued during a pending register releases
// the grab that register obtains. An id without a grab also answers true.
Task<Value> ShortcutGrabs::unregisterMethod(Value argument)
{
    std::string id = shortcut_detail::idOf(argument);
    auto state = m_state;
    auto turn = shortcut_detail::takeTurn(*state, id);
    if (turn.before)
        co_await *turn.before;
    Task<Value> released = unregisterHeld(id);
    co_await released;
    shortcut_detail::endTurn(state, id, turn.mine);
    co_return true;
}

namespace shortcut_detail {

Task<Value> registerShortcutMethod(Value argument)
{
    // The instance is looked up on each call, so the registered method follows a slot replaced by
    // resetForTesting.
    Task<Value> answered = ShortcutGrabs::instance().registerMethod(std::move(argument));
    co_return co_await answered;
}

Task<Value> unregisterShortcutMethod(Value argument)
{
    Task<Value> answered = ShortcutGrabs::instance().unregisterMethod(std::move(argument));
    co_return co_await answered;
}

} // namespace shortcut_detail

void registerGlobalShortcutBindings(DesktopContext& context)
{
    context.registerMethod("shortcuts.register", shortcut_detail::registerShortcutMethod);
    context.registerMethod("shortcuts.unregister", shortcut_detail::unregisterShortcutMethod);
    context.shutdownSteps.push_back([] { ShortcutGrabs::instance().shutdown(); });
}

} // namespace cv
