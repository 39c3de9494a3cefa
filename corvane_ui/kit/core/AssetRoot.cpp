/*
 * Finds the asset folder by trying the environment override, the installed directory, the folder
 * beside the executable and the source directory. The override is returned without checking that
 * it exists, and so is the folder beside the executable when no source directory can replace it.
 */
#include "corvane_ui/kit/core/AssetRoot.h"

#include "corvane_core/support/Environment.h"

#include <filesystem>
#include <system_error>

#ifndef CV_INSTALLED_ASSET_DIR
#define CV_INSTALLED_ASSET_DIR ""
#endif
#ifndef CV_SOURCE_ASSET_DIR
#define CV_SOURCE_ASSET_DIR ""
#endif

namespace cv {

std::string assetRoot()
{
    if (auto overridden = envValue("CORVANE_ASSET_DIR"))
        return *overridden;
    std::error_code error;
    std::string installed = CV_INSTALLED_ASSET_DIR;
    if (!installed.empty() && std::filesystem::is_directory(installed, error))
        return installed;
    // Success clears the error code, so an earlier failed directory check does not count here.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    auto beside = (executable.parent_path() / "assets").string();
    std::string source = CV_SOURCE_ASSET_DIR;
    if (!std::filesystem::is_directory(beside, error) && !source.empty() && std::filesystem::is_directory(source, error))
        return source;
    return beside;
}

} // namespace cv
