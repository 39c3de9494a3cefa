/*
 * Maps an asset name to its file: "assets/app_icon.png" loses the prefix, and "app_icon.png" is
 * joined to the asset root.
 */
#include "app/screens/routes/Assets.h"

#include "corvane_core/support/Environment.h"
#include "corvane_ui/kit/core/AssetRoot.h"

namespace kestrine {

std::string assetPath(std::string_view name)
{
    constexpr std::string_view prefix = "assets/";
    if (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    return cv::joinPath(cv::assetRoot(), name);
}

} // namespace kestrine
