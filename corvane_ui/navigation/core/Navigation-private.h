#pragma once
// Test access to the process-wide navigation state.

namespace cv::ui {

// Detaches the router, restores the outside-link hook and allows createCorvaneRouter again.
void resetNavigationForTesting();

} // namespace cv::ui
