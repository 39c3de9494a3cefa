/*
 * Turns picked files into stored profiles in two stages: each file is read and added to one
 * ImportBatch, then the batch is stored once and its results are matched back to the files. Failed
 * archive entries are tallied, whereas a failing configuration file is rethrown, though only after
 * the store. pickAndImportFiles puts the file picker in front and decides whether a summary is
 * worth showing.
 */
#include "app/tunnel/FileImport.h"

#include "app/tunnel/ArchiveImport.h"
#include "app/tunnel/ConfigurationImport.h"

#include "app/model/Localization.h"

#include "corvane_core/storage/FileStorage.h"

namespace kestrine {

std::string profileNameOfFile(std::string_view fileName)
{
    // Without a dot rfind gives npos, and substr then takes the whole name; "home.office.conf"
    // becomes "home.office".
    return std::string(fileName.substr(0, fileName.rfind('.')));
}

std::string PickedFilesImport::summaryText() const
{
    std::string text = importSummaryText(tally.count, tally.failedNames);
    if (tally.notes.empty())
        return text;
    std::string joined;
    for (const auto& note : tally.notes)
        joined += (joined.empty() ? "" : " ") + note;
    return text + " " + localize("views.app.toolbar.import_left_out", { joined });
}

cv::Task<PickedFilesImport> importPickedFiles(std::vector<cv::CVPickedFile> files)
{
    // What each file added to the batch: an archive's entries, or a configuration file's profile.
    struct Added {
        std::vector<BatchedEntry> entries;
        // Index of the profile in the batch, and later in the results of the store; unset marks an
        // archive.
        std::optional<std::size_t> profile;
        std::vector<std::string> notes = {};
    };
    ImportBatch batch;
    std::vector<Added> added;
    std::exception_ptr stopped;
    try {
        for (const auto& file : files) {
            if (isZipFile(file)) {
                cv::Task<cv::Bytes> reading = readPickedFile(file, kMaxArchiveBytes);
                cv::Bytes bytes = co_await reading;
                cv::Task<std::vector<BatchedEntry>> adding = addZipEntries(&batch, std::move(bytes));
                std::vector<BatchedEntry> entries = co_await adding;
                added.push_back(Added { std::move(entries), std::nullopt });
            } else {
                cv::Task<cv::Bytes> reading = readPickedFile(file, kMaxConfigFileBytes);
                cv::Bytes bytes = co_await reading;
                cv::Task<std::size_t> adding = batch.add(configTextFromBytes(bytes), profileNameOfFile(file.name));
                std::size_t profile = co_await adding;
                added.push_back(Added { {}, profile, batch.notesOf(profile) });
            }
        }
    } catch (...) {
        // Kept for later because a coroutine cannot co_await inside a catch block, and the batch
        // has yet to be stored.
        stopped = std::current_exception();
    }
    // What was added before a failure is stored all the same.
    cv::Task<std::vector<std::exception_ptr>> storing = batch.store();
    // Indexed like the batch; a slot is null where storing succeeded.
    std::vector<std::exception_ptr> stored = co_await storing;
    PickedFilesImport result;
    std::exception_ptr unstored;
    for (const auto& file : added) {
        if (!file.profile) {
            tallyBatchedEntries(file.entries, stored, result.tally);
        } else if (stored[*file.profile]) {
            if (!unstored)
                unstored = stored[*file.profile];
        } else {
            ++result.tally.count;
            result.tally.notes.insert(result.tally.notes.end(), file.notes.begin(), file.notes.end());
        }
    }
    // A storing failure takes precedence over the failure that stopped the reading; in either case
    // the caller gets the exception and no tally.
    if (unstored)
        std::rethrow_exception(unstored);
    if (stopped)
        std::rethrow_exception(stopped);
    result.showsSummary = !(files.size() == 1 && !isZipFile(files.front()));
    co_return result;
}

cv::Task<std::optional<std::string>> pickAndImportFiles(StillShown stillShown)
{
    // Refers to the coroutine's own copy of the parameter, which lives across the awaits. Without
    // a callback the page counts as shown.
    auto shown = [&stillShown] { return !stillShown || stillShown(); };
    cv::Task<std::vector<cv::CVPickedFile>> picking = cv::CVFileStorage::pick("any", true);
    std::vector<cv::CVPickedFile> files = co_await picking;
    if (files.empty() || !shown())
        co_return std::nullopt;
    cv::Task<PickedFilesImport> importing = importPickedFiles(std::move(files));
    PickedFilesImport imported = co_await importing;
    // The profiles are stored by now, so a page that has gone only loses the message.
    if ((!imported.showsSummary && imported.tally.notes.empty()) || !shown())
        co_return std::nullopt;
    co_return imported.summaryText();
}

} // namespace kestrine
