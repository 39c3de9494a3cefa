#include "corvane_core/support/Task.h"

namespace cv {

Task<void> sleepFor(Duration delay) { co_await SleepAwaiter { delay }; }

Task<void> yieldOnce() { co_await SleepAwaiter { Duration::zero() }; }

} // namespace cv
