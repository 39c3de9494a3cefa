#pragma once
// The toolbar's file import: any number of picked files, each a WireGuard or OpenVPN configuration
// named after its file, or a zip archive of configurations.

#include "app/tunnel/ImportFiles.h"

#include "corvane_core/storage/PickedFile.h"
#include "corvane_core/support/Task.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct PickedFilesImport {
    ImportTally tally;
    // False when exactly one file that is not an archive was picked: its import needs no summary
    // unless the engine left lines out of it.
    bool showsSummary = true;

    // importSummaryText, then, when the engine left lines out, the sentence
    // "views.app.toolbar.import_left_out" with the notes joined by " ".
    std::string summaryText() const;
};

// The profile name of a picked configuration: the file name up to its last "." (the whole name when
// it has none).
std::string profileNameOfFile(std::string_view fileName);

// Imports the files in order and stores their profiles together in one batch. An archive over
// 32 MiB or another file over 1 MiB fails the whole action with "<name>: file too large" before it
// is read; a zip file's entries are imported as importZipEntries does (its failed entries are
// tallied); any other file as importProfileText does, and its failure ends the whole action (later
// files are not read). What was imported before a failure is stored all the same.
cv::Task<PickedFilesImport> importPickedFiles(std::vector<cv::CVPickedFile> files);

// Whether the page that started an action is still shown.
using StillShown = std::function<bool()>;

// Picks any number of files ("media.pick") and imports them. Answers the summary that the page shows
// as a snack message, or none: nothing picked, the page gone (stillShown, when given, answered false),
// or a single configuration file imported whole.
cv::Task<std::optional<std::string>> pickAndImportFiles(StillShown stillShown = {});

} // namespace kestrine
