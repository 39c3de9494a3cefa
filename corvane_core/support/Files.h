#pragma once
// Owner-only files written atomically, and capped reads.

#include "corvane_core/support/Value.h"

#include <optional>
#include <string>

namespace cv {

// Creates the directory and its missing parents; the last one gets the mode (set with the system
// call, also when it already existed only if forceMode). Throws StateError naming the path on failure.
void ensureDirectory(const std::string& path, unsigned mode = 0700, bool forceMode = false);

// Writes bytes to a sibling temporary file opened O_CREAT|O_EXCL|O_NOFOLLOW with the mode, fsyncs it,
// fchmods it and renames it over the path. Any failing step removes the temporary file and throws a
// StateError; the old file stays whole.
void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);

// Failure injection for tests: the next atomic write fails at its rename.
void failNextAtomicRenameForTesting();

// Reads a regular file of at most maxBytes; none when there is no file. Larger files, non-regular
// files and read errors throw StateError.
std::optional<std::string> readFileCapped(const std::string& path, std::size_t maxBytes);

bool fileExists(const std::string& path);

// Flushes the directory's entries (the renames of atomic writes into it) to disk. Throws
// StateError naming the path on failure.
void syncDirectory(const std::string& path);

} // namespace cv
