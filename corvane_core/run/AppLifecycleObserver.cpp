/*
 * Translates platform lifecycle notifications into application lifecycle changes.
 * observeAppLifecycle hands onPlatformLifecycleChange to the toolkit hook once, guarded by a
 * process-wide flag; each notification then goes through lifecycleForPlatformState before the
 * lifecycle is set.
 */
#include "corvane_core/run/AppLifecycleObserver.h"

#include "corvane_core/run/Run-private.h"

namespace cv {

namespace {

bool& observerInstalled()
{
    static bool installed = false;
    return installed;
}

} // namespace

void resetObserverForTesting() { observerInstalled() = false; }

void observeAppLifecycle()
{
    if (observerInstalled())
        return;
    // Set before the hook runs, so a nested call cannot add a second observer.
    observerInstalled() = true;
    auto add = runHooks().addLifecycleObserver;
    add(onPlatformLifecycleChange);
}

std::optional<CVAppLifecycle> lifecycleForPlatformState(CVPlatformLifecycleState state)
{
    switch (state) {
    case CVPlatformLifecycleState::detached:
        return CVAppLifecycle::shuttingDown;
    case CVPlatformLifecycleState::resumed:
        return CVAppLifecycle::ready;
    case CVPlatformLifecycleState::inactive:
        return std::nullopt;
    case CVPlatformLifecycleState::hidden:
    case CVPlatformLifecycleState::paused:
        return CVAppLifecycle::backgrounded;
    }
    // Reached only by a value outside the enumerators; like inactive, it leaves the lifecycle as
    // it is.
    return std::nullopt;
}

void onPlatformLifecycleChange(CVPlatformLifecycleState state)
{
    auto next = lifecycleForPlatformState(state);
    if (!next)
        return;
    // A failed boot stays failed while its fallback window comes and goes; only the end of the
    // process moves it on.
    if (appLifecycle().value() == CVAppLifecycle::failed && *next != CVAppLifecycle::shuttingDown)
        return;
    setAppLifecycle(*next);
}

} // namespace cv
