#pragma once
// The one asset root: CORVANE_ASSET_DIR when set (blank counts as unset), else the installed data
// directory when it holds the assets, else the source tree. Asset names are relative to the root
// ("assets/app_icon.png").

#include <string>
#include <string_view>

namespace kestrine {

inline constexpr const char* kAppIconAsset = "assets/app_icon.png";

std::string assetRoot();
// The file of an asset name under the root.
std::string assetPath(std::string_view name);

} // namespace kestrine
