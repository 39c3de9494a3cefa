#pragma once
// The observer that keeps CVAppLifecycle in step with the platform's lifecycle notifications.

#include "corvane_core/run/RunHooks.h"
#include "corvane_core/support/Lifecycle.h"

#include <optional>

namespace cv {

// The first call adds the observer to the toolkit's observers; later calls do nothing.
void observeAppLifecycle();

// detached → shuttingDown, resumed → ready, hidden and paused → backgrounded, inactive → no change.
std::optional<CVAppLifecycle> lifecycleForPlatformState(CVPlatformLifecycleState state);
void onPlatformLifecycleChange(CVPlatformLifecycleState state);

} // namespace cv
