/*
 * Runs one tunnel from its configuration line to its exit code, reporting each stage as an event.
 * The line is turned into a plan before a backend is made, so bad input ends the run with nothing
 * to undo. The backend is then brought up, polled while it still awaits its connection, and after
 * "ready" served by one loop that waits for commands, backend news and the data tick. Every return
 * goes through finish(), so the exit event is the last one sent and carries the returned code.
 */
#include "standins/tunnel-helper/src/Session.h"

namespace kestrine::helper {

namespace {

int finish(SessionContext& context, int code)
{
    context.events.exit(code);
    return code;
}

int refuse(SessionContext& context, const std::string& code, const std::string& detail)
{
    context.events.error(code, detail);
    context.diagnose(code + ": " + detail);
    return finish(context, exitInvalidInput);
}

// An exception counts as an incomplete teardown, so callers have one false to handle and still get
// to send their exit event.
bool tearDown(SessionContext& context, TunnelBackend& backend)
{
    try {
        return backend.tearDown();
    } catch (const std::exception& error) {
        context.diagnose(std::string("Teardown failed: ") + error.what());
        return false;
    }
}

// After "ready": everything down in reverse order, "network restored" only when nothing is left.
int stop(SessionContext& context, TunnelBackend& backend, int code)
{
    context.events.status("disconnecting");
    bool complete = tearDown(context, backend);
    if (complete) {
        context.events.networkRestored();
    } else {
        context.events.error(codes::networkRestoreFailed, "Some changes could not be undone; run the cleanup");
        context.diagnose("Some network changes could not be undone; they stay recorded for --cleanup");
        // Replaces the code the caller chose: a plain "stop", which passes exitNormal (0), ends
        // the run with 3 when changes are left behind.
        code = exitFailedAfterReady;
    }
    context.events.status("disconnected");
    return finish(context, code);
}

} // namespace

int runSession(SessionContext& context)
{
    // No deadline here: there is no backend or tick to serve yet.
    auto first = context.input.next(std::nullopt, maxConfigurationLine);
    if (first.kind == InputEvent::Kind::tooLong)
        return refuse(context, codes::invalidConfiguration, "The configuration line is longer than 4 MiB");
    if (first.kind != InputEvent::Kind::line)
        return refuse(context, codes::invalidConfiguration, "No configuration line was received");
    auto planned = planTunnel(first.text);
    if (auto* error = std::get_if<PlanError>(&planned))
        return refuse(context, error->code, error->detail);
    const auto& plan = std::get<TunnelPlan>(planned);

    context.events.status("connecting");
    LogFunction log = [&context](const std::string& message, int level) { context.events.log(message, level); };
    auto backend = context.makeBackend(plan, log);
    std::optional<std::pair<std::string, std::string>> failure;
    try {
        backend->bringUp(plan);
    } catch (const SetupError& error) {
        // A SetupError brings its own protocol code; other exceptions get the general setup code.
        // The failure is only noted here, so errors from the bring-up and from the wait below
        // share one teardown path.
        failure = { error.code, error.what() };
    } catch (const std::exception& error) {
        failure = { codes::interfaceSetupFailed, error.what() };
    }
    if (!failure) {
        // A tunnel that connects on its own: wait for it, still answering "stop" and the stop signals.
        // What came during the bring-up is read first, so a stop sent meanwhile ends the run before
        // "ready" (a WireGuard tunnel is up as soon as bringUp returns).
        Millis poll = std::max(context.settings.pollInterval, Millis(1));
        // False until the input that piled up during bringUp is used up. Meanwhile the deadline is
        // the present moment, so queued lines are taken one after another without a pause, and the
        // first timeout or watched event is taken to mean that none is left.
        bool pendingChecked = false;
        while ((!pendingChecked || backend->awaitingConnection()) && !failure) {
            // The descriptor is asked for again in each round because a backend may open or close
            // it in between; OpenVpnTunnel hands out its current socket, which starts as -1.
            context.input.watch(backend->newsFd());
            Millis deadline = pendingChecked ? context.clock.now() + poll : context.clock.now();
            auto event = context.input.next(deadline, maxCommandLine);
            if (!pendingChecked && (event.kind == InputEvent::Kind::timeout || event.kind == InputEvent::Kind::watched)) {
                pendingChecked = true;
                // A backend that is already up leaves here without being asked for news.
                if (!backend->awaitingConnection())
                    break;
            }
            // The end of input counts as a stop, so a client that goes away does not leave a
            // tunnel behind.
            if (event.kind == InputEvent::Kind::end || event.kind == InputEvent::Kind::signal
                || (event.kind == InputEvent::Kind::line && trimmed(event.text) == "stop")) {
                context.events.log("Stopping before the tunnel was connected", 0);
                return stop(context, *backend, exitNormal);
            }
            if (event.kind == InputEvent::Kind::line || event.kind == InputEvent::Kind::tooLong) {
                context.events.log("Ignoring an unknown command", 1);
                continue;
            }
            // Reached on timeouts too, so the backend is asked about every poll interval even when
            // its descriptor stays silent.
            auto news = backend->news();
            failure = news.failure;
            // "connected" is not passed on from here, because the status is sent after "ready"
            // below.
            if (!failure && news.status == "connected")
                break;
        }
    }
    // Before "ready" a failure is reported first and then cleaned up, without the "disconnecting"
    // events. The exit code stays exitSetupFailed even if the teardown is incomplete.
    if (failure) {
        context.events.error(failure->first, failure->second);
        context.diagnose(failure->first + ": " + failure->second);
        if (!tearDown(context, *backend))
            context.diagnose("Some network changes could not be undone; they stay recorded for --cleanup");
        return finish(context, exitSetupFailed);
    }

    context.events.ready(context.pid);
    context.events.status("connected");
    // At least 1 ms: with a zero interval the catch-up loop below would never get past the present
    // time.
    Millis interval = std::max(context.settings.dataInterval, Millis(1));
    Millis nextTick = context.clock.now() + interval;
    while (true) {
        context.input.watch(backend->newsFd());
        auto event = context.input.next(nextTick, maxCommandLine);
        // News is read on ticks as well as on socket activity, and before the counters, so a
        // failure the backend can explain is reported instead of a bare lost interface.
        if (event.kind == InputEvent::Kind::watched || event.kind == InputEvent::Kind::timeout) {
            auto news = backend->news();
            if (news.failure) {
                context.events.error(news.failure->first, news.failure->second);
                context.diagnose(news.failure->first + ": " + news.failure->second);
                return stop(context, *backend, exitFailedAfterReady);
            }
            if (news.status)
                context.events.status(news.status->c_str());
        }
        switch (event.kind) {
        case InputEvent::Kind::watched:
            break;
        case InputEvent::Kind::timeout: {
            Millis now = context.clock.now();
            // An early timeout sends no data; the loop goes on waiting for the same tick.
            if (now < nextTick)
                break;
            // Missed ticks are skipped, not made up for. With an interval of 1000, a tick due at
            // 5000 and the clock at 7300, the next tick becomes 8000 and one data event is sent
            // instead of three.
            while (nextTick <= now)
                nextTick += interval;
            auto counters = backend->counters();
            // No counters means the interface has vanished, which ends the run as a failure after
            // "ready".
            if (!counters) {
                context.events.error(codes::interfaceLost, "The tunnel interface is gone");
                context.diagnose("The tunnel interface is gone; taking the tunnel down");
                return stop(context, *backend, exitFailedAfterReady);
            }
            context.events.data(counters->received, counters->sent);
            break;
        }
        case InputEvent::Kind::line:
            if (trimmed(event.text) == "stop")
                return stop(context, *backend, exitNormal);
            context.events.log("Ignoring an unknown command", 1);
            break;
        case InputEvent::Kind::tooLong:
            context.events.log("Ignoring an overlong command line", 1);
            break;
        case InputEvent::Kind::end:
            context.events.log("Standard input ended; stopping", 0);
            return stop(context, *backend, exitNormal);
        case InputEvent::Kind::signal:
            context.events.log("Stop signal " + event.text + " received; stopping", 0);
            return stop(context, *backend, exitNormal);
        }
    }
}

} // namespace kestrine::helper
