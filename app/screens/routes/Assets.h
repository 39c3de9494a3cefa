#pragma once
// The app's assets, named as "assets/…" references; the kit's `cv::assetRoot()` is the folder that
// "assets/" stands for (CORVANE_ASSET_DIR when set, else the installed assets, else the build's).

#include <string>
#include <string_view>

namespace kestrine {

inline constexpr const char* kAppIconAsset = "assets/app_icon.png";

// The file of an "assets/…" name under the asset root; other names are taken relative to the root.
std::string assetPath(std::string_view name);

} // namespace kestrine
