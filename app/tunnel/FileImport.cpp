#include "app/tunnel/FileImport.h"

#include "app/tunnel/ArchiveImport.h"
#include "app/tunnel/ConfigurationImport.h"

#include "corvane_core/storage/FileStorage.h"

namespace kestrine {

std::string profileNameOfFile(std::string_view fileName)
{
    return std::string(fileName.substr(0, fileName.rfind('.')));
}

cv::Task<PickedFilesImport> importPickedFiles(std::vector<cv::CVPickedFile> files)
{
    PickedFilesImport result;
    for (const auto& file : files) {
        if (isZipFile(file)) {
            cv::Task<cv::Bytes> reading = readPickedFile(file, kMaxArchiveBytes);
            cv::Bytes bytes = co_await reading;
            cv::Task<ImportTally> importing = importZipEntries(std::move(bytes));
            ImportTally tally = co_await importing;
            result.tally.add(tally);
        } else {
            cv::Task<cv::Bytes> reading = readPickedFile(file, kMaxConfigFileBytes);
            cv::Bytes bytes = co_await reading;
            cv::Task<Profile> importing = importProfileText(configTextFromBytes(bytes), profileNameOfFile(file.name));
            co_await importing;
            ++result.tally.count;
        }
    }
    result.showsSummary = !(files.size() == 1 && !isZipFile(files.front()));
    co_return result;
}

cv::Task<std::optional<std::string>> pickAndImportFiles(StillShown stillShown)
{
    auto shown = [&stillShown] { return !stillShown || stillShown(); };
    cv::Task<std::vector<cv::CVPickedFile>> picking = cv::CVFileStorage::pick("any", true);
    std::vector<cv::CVPickedFile> files = co_await picking;
    if (files.empty() || !shown())
        co_return std::nullopt;
    cv::Task<PickedFilesImport> importing = importPickedFiles(std::move(files));
    PickedFilesImport imported = co_await importing;
    if (!imported.showsSummary || !shown())
        co_return std::nullopt;
    co_return imported.summaryText();
}

} // namespace kestrine
