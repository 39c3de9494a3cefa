#pragma once
// Configurations inside a zip archive. The archive is read in memory; its entry names only ever
// become profile names, never paths on disk.

#include "app/tunnel/ImportFiles.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// Files in an archive (directories not counted, skipped files counted).
inline constexpr std::size_t kMaxArchiveFiles = 1000;

struct ArchiveConfiguration {
    // The entry's file name without its extension: the profile's name.
    std::string name;
    // The content, malformed UTF-8 replaced.
    std::string text;
};

// The .conf and .ovpn files of an archive, in archive order. Skipped: directories, anything under
// "__MACOSX/", file names starting with "." and other extensions (compared in lower case). Failures,
// each failing the whole archive: "Not a zip archive" (no zip signature, or the reader refuses it),
// "The archive has too many files" (the 1001st file), "<file name>: file too large" (a declared size
// over 1 MiB, or content larger than declared: unpacking stops one byte past the declared size, so a
// bomb is never inflated),
// "The archive is too large" (declared sizes together over 32 MiB).
std::vector<ArchiveConfiguration> readConfigsFromZip(const cv::Bytes& bytes);

class ImportBatch;

// A configuration of an archive added to an import batch: its name, and its profile's index in the
// batch (none when the engine refused it).
struct BatchedEntry {
    std::string name;
    std::optional<std::size_t> index;
    // Why the engine refused it.
    std::string failure = {};
    // The lines the engine left out of it (ImportBatch::notesOf).
    std::vector<std::string> notes = {};
};

// Adds every configuration of the archive to the batch, in archive order, each imported while a
// worker unpacks the next ones. A failure to read the archive fails the call and adds nothing of it:
// the batch holds the archive's profiles back until the last entry is unpacked.
cv::Task<std::vector<BatchedEntry>> addZipEntries(ImportBatch* batch, cv::Bytes bytes);

// Counts the entries whose profile was stored (with their notes) and names the others, in order,
// each with its reason.
void tallyBatchedEntries(const std::vector<BatchedEntry>& entries, const std::vector<std::exception_ptr>& stored, ImportTally& tally);

// Imports every configuration of the archive as importProfileText does, storing them together in one
// batch. A configuration that fails (in the engine or when written) is named in the tally and the
// others are kept; a failure to read the archive fails the whole call before anything is imported.
cv::Task<ImportTally> importZipEntries(cv::Bytes bytes);

} // namespace kestrine
