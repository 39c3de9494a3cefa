#include "app/tunnel/ImportCommand.h"

#include "app/model/DocumentStore.h"
#include "app/model/ProfilesState.h"
#include "app/model/StorageKeys.h"
#include "app/tunnel/ConfigurationExport.h"
#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/FileImport.h"
#include "app/tunnel/QrImport.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"

#include <glib.h>

#include <ostream>

namespace kestrine {

namespace {

template<typename T>
T finish(cv::Task<T>& task)
{
    while (!task.isDone())
        g_main_context_iteration(nullptr, TRUE);
    return task.result();
}

bool isPicture(const std::string& name)
{
    auto extension = fileExtension(name);
    for (const char* known : { "png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff" }) {
        if (extension == known)
            return true;
    }
    return false;
}

std::string baseName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the stored profiles into ProfilesState; files that do not parse are skipped, as at start.
cv::Task<void> loadStoredProfiles()
{
    auto store = documentStore();
    cv::Task<std::vector<std::string>> listing = store->list(std::string(kProfilesFolder));
    std::vector<std::string> keys = co_await listing;
    ProfilesState state;
    state.loaded = true;
    for (const auto& key : keys) {
        if (!storageKeyId(key, kProfilesFolder))
            continue;
        std::optional<Profile> profile;
        try {
            cv::Task<cv::Bytes> reading = store->read(key);
            cv::Bytes bytes = co_await reading;
            profile = parseProfile(bytesText(bytes));
        } catch (const std::exception&) {
        }
        if (profile)
            state.profiles.push_back(std::move(*profile));
    }
    publishProfilesState(std::move(state));
}

cv::Task<ImportTally> importFiles(std::vector<std::string> paths)
{
    cv::Task<void> loading = loadStoredProfiles();
    co_await loading;
    ImportTally tally;
    for (const auto& path : paths) {
        cv::CVPickedFile file { baseName(path), path, std::nullopt };
        if (isPicture(file.name)) {
            cv::Task<cv::Bytes> reading = readQrImageFile(file);
            cv::Bytes bytes = co_await reading;
            cv::Task<Profile> importing = importQrImageBytes(std::move(bytes), std::string(kImportedProfileName));
            co_await importing;
            ++tally.count;
        } else {
            cv::Task<PickedFilesImport> importing = importPickedFiles({ file });
            PickedFilesImport imported = co_await importing;
            tally.add(imported.tally);
        }
    }
    co_return tally;
}

cv::Task<CollectedExports> exportStored()
{
    cv::Task<void> loading = loadStoredProfiles();
    co_await loading;
    cv::Task<CollectedExports> collecting = collectExports(globalInstanceOf<ProfilesState>()->profiles);
    co_return co_await collecting;
}

int failed(std::ostream& err, const std::exception& error)
{
    err << "kestrine-tunnel: " << cv::errorText(error) << "\n";
    return 1;
}

} // namespace

int runImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        err << "usage: kestrine-tunnel import FILE…\n";
        return 2;
    }
    try {
        cv::setFileStorageAppId("kestrine");
        cv::Task<ImportTally> importing = importFiles(args);
        ImportTally tally = finish(importing);
        out << importSummaryText(tally.count, tally.failedNames) << "\n";
        return 0;
    } catch (const std::exception& error) {
        return failed(err, error);
    }
}

int runExportAllCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() != 1) {
        err << "usage: kestrine-tunnel export-all OUT.zip\n";
        return 2;
    }
    try {
        cv::setFileStorageAppId("kestrine");
        cv::Task<CollectedExports> collecting = exportStored();
        CollectedExports collected = finish(collecting);
        if (collected.exported == 0)
            throw cv::FormatError(std::string(kNothingToExport));
        cv::Task<void> writing = writeFileOwnerOnly(args[0], std::move(collected.archive));
        finish(writing);
        out << exportResultMessage(collected.exported, collected.leftOut) << "\n";
        return 0;
    } catch (const std::exception& error) {
        return failed(err, error);
    }
}

} // namespace kestrine
