#pragma once
// The import and export operations the main window and the import pages run: the tunnel side's,
// unless a test installs its own.

#include "app/model/Profile.h"
#include "app/tunnel/FileImport.h"

#include "corvane_core/storage/PickedFile.h"
#include "corvane_core/support/Task.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct HomeOperations {
    std::function<cv::Task<std::optional<std::string>>(StillShown)> pickAndImportFiles;
    std::function<cv::Task<std::optional<Profile>>()> importFromQrImage;
    std::function<cv::Task<std::optional<std::string>>()> exportAllProfiles;
    std::function<cv::Task<Profile>(std::string text, std::string name)> importProfileText;
    std::function<cv::Task<PickedFilesImport>(std::vector<cv::CVPickedFile>)> importPickedFiles;
};

// The tunnel side's operations.
HomeOperations tunnelHomeOperations();
const HomeOperations& homeOperations();
// Replaces the operations (tests); none restores the tunnel side's.
void setHomeOperations(std::optional<HomeOperations> operations);

} // namespace kestrine
