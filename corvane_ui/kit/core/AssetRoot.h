#pragma once
// The folder that holds the application's assets ("assets/…" references stand for it).

#include <string>

namespace cv {

// CORVANE_ASSET_DIR when set and not empty; else the data directory chosen at build time
// (CV_INSTALLED_ASSET_DIR) when it exists; else "assets" beside the executable, or the source tree's
// assets when there is none beside it (a build run where it was built). Empty when the executable's
// folder cannot be read.
std::string assetRoot();

} // namespace cv
