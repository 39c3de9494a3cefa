#include "app/screens/routes/Assets.h"

#include "corvane_core/support/Environment.h"

#include <filesystem>

namespace kestrine {

std::string assetRoot()
{
    if (auto overridden = cv::envValue("CORVANE_ASSET_DIR"))
        return *overridden;
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::path(KESTRINE_INSTALLED_DATA_DIR) / "assets", ignored))
        return KESTRINE_INSTALLED_DATA_DIR;
    return KESTRINE_SOURCE_DATA_DIR;
}

std::string assetPath(std::string_view name) { return cv::joinPath(assetRoot(), name); }

} // namespace kestrine
