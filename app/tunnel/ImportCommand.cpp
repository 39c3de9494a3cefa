/*
 * Runs two command-line actions: importing files and exporting the stored profiles to an archive.
 * Each sets up the storage, loads the stored profiles into ProfilesState, drives its coroutine to
 * the end on the main context and turns the outcome into an exit status: 0 for success, 1 for a
 * failure, 2 for wrong arguments. Results go to out, usage and failures to err, so a script can
 * tell them apart.
 */
#include "app/tunnel/ImportCommand.h"

#include "app/model/AppStateLoading.h"
#include "app/model/Localization.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/ConfigurationExport.h"
#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/EngineBindings.h"
#include "app/tunnel/FileImport.h"
#include "app/tunnel/QrImport.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"


#include <ostream>

namespace kestrine {

namespace {

// Goes by the name alone, without looking at the content. A picture is sent to the QR import, any
// other file to importPickedFiles.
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
    // "/tmp/home.conf" gives "home.conf", from which importPickedFiles then makes the profile name
    // "home".
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the stored profiles into ProfilesState; files that do not parse are skipped, as at start.
cv::Task<void> loadStoredProfiles()
{
    cv::Task<StoredProfiles> reading = readStoredProfiles();
    StoredProfiles stored = co_await reading;
    publishProfilesState(ProfilesState { std::move(stored.profiles), true });
}

cv::Task<ImportTally> importFiles(std::vector<std::string> paths)
{
    cv::Task<void> loading = loadStoredProfiles();
    co_await loading;
    ImportTally tally;
    // Configuration files and archives next to each other are stored in one batch.
    std::vector<cv::CVPickedFile> batch;
    // Runs one step past the last path, with no file, to flush the configurations still waiting.
    // For a.conf, b.zip, c.png, d.conf the first two are stored together, then the picture is
    // imported, and the extra step stores d.conf.
    for (std::size_t i = 0; i <= paths.size(); ++i) {
        std::optional<cv::CVPickedFile> file;
        if (i < paths.size())
            file = cv::CVPickedFile { baseName(paths[i]), paths[i], std::nullopt };
        if (file && !isPicture(file->name)) {
            batch.push_back(std::move(*file));
            continue;
        }
        if (!batch.empty()) {
            cv::Task<PickedFilesImport> importing = importPickedFiles(std::move(batch));
            // A moved-from vector has no specified content, so it is emptied before it is filled
            // again.
            batch.clear();
            PickedFilesImport imported = co_await importing;
            tally.add(imported.tally);
        }
        if (file) {
            // A picture that cannot be read or imported throws and ends the command without a
            // summary, but batches imported before it stay stored.
            cv::Task<cv::Bytes> reading = readQrImageFile(*file);
            cv::Bytes bytes = co_await reading;
            // Named in the user's language, as the client names a QR import.
            cv::Task<Profile> importing = importQrImageBytes(std::move(bytes), localize("placeholders.profile.imported_name"));
            co_await importing;
            ++tally.count;
        }
    }
    co_return tally;
}

cv::Task<CollectedExports> exportStored()
{
    cv::Task<void> loading = loadStoredProfiles();
    co_await loading;
    // Has to follow the loading, which publishes the state that the profiles are taken from.
    cv::Task<CollectedExports> collecting = collectExports(globalInstanceOf<ProfilesState>()->profiles);
    co_return co_await collecting;
}

int failed(std::ostream& err, const std::exception& error)
{
    // The client's text, then the engine's own reason for refusing a file.
    err << "kestrine-tunnel: " << engineRejectionText(error) << "\n";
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
        // The storage id and the language are set before the task is made, because it reads the
        // stored profiles and localizes the names of QR imports.
        cv::setFileStorageAppId("kestrine");
        resolveAppLocale();
        cv::Task<ImportTally> importing = importFiles(args);
        ImportTally tally = cv::finishOnMainContext(importing);
        out << importSummaryText(tally.count, tally.failedNames) << "\n";
        // The lines left out of imported profiles: worth knowing, not failures.
        for (const auto& note : tally.notes)
            out << note << "\n";
        out.flush();
        // Each failure with its reason, one a line; a script sees any of them in the status.
        for (const auto& failure : tally.failures)
            err << "kestrine-tunnel: " << failure << "\n";
        // A failed archive entry gives 1 even when other profiles were imported.
        return tally.failedNames.empty() ? 0 : 1;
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
        CollectedExports collected = cv::finishOnMainContext(collecting);
        // Tested before the write, so an export of nothing neither creates the file nor replaces
        // an existing one.
        if (collected.exported == 0)
            throw cv::FormatError(std::string(kNothingToExport));
        // Only the archive is moved out; the two counts are still read for the message below.
        cv::Task<void> writing = writeFileOwnerOnly(args[0], std::move(collected.archive));
        cv::finishOnMainContext(writing);
        out << exportResultMessage(collected.exported, collected.leftOut) << "\n";
        return 0;
    } catch (const std::exception& error) {
        return failed(err, error);
    }
}

} // namespace kestrine
