#pragma once
// Owner-only files written atomically, and capped reads.

#include "corvane_core/support/Value.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv {

// Creates the directory and its missing parents, each new one with the mode (set with the system
// call; an existing last directory gets it only if forceMode). A symbolic link as the last component
// is refused. Throws StateError naming the path on failure.
void ensureDirectory(const std::string& path, unsigned mode = 0700, bool forceMode = false);

// Writes bytes to a sibling temporary file opened O_CREAT|O_EXCL|O_NOFOLLOW with the mode, fsyncs it,
// fchmods it and renames it over the path. Any failing step removes the temporary file and throws a
// StateError; the old file stays whole.
void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);

// The same write in steps, so that a batch of files is made durable at once: stage each (the
// temporary file holds the bytes and the mode, open and not yet flushed), flush them all, then
// commit each. A staged file never shows under its path before it is flushed and committed.
struct StagedWrite {
    std::string path;
    std::string temporary;
    int fd = -1;
};
StagedWrite stageAtomicWrite(const std::string& path, const std::string& bytes, unsigned mode = 0600);
// Flushes the data of every staged file: one syncfs per file system; where that reports a failure,
// each file of that file system is fsynced by itself, so a failure lands on the file that has it.
// Answers the failure of each in order (null when its data is on disk).
std::vector<std::exception_ptr> flushStagedWrites(const std::vector<StagedWrite*>& staged);
// Closes a flushed staged file and renames it over its path. Any failure removes the temporary
// file and throws a StateError naming the path; the old file stays whole.
void commitStagedWrite(StagedWrite& staged);
// Closes and removes the temporary file of a staged write that will not be committed.
void discardStagedWrite(StagedWrite& staged) noexcept;

// The per-user private runtime directory: XDG_RUNTIME_DIR when it is a real directory (not a symlink)
// owned by the user with no group or other access, else <XDG cache home>/kestrine/run (created 0700 and
// checked the same way); never the shared temporary directory. None when neither qualifies.
std::optional<std::string> privateRuntimeDirectory();

// What the runtime-directory checks read of a path (lstat: a symlink is reported as one).
struct PathStatus {
    bool isDirectory = false;
    bool isSymlink = false;
    unsigned owner = 0;
    unsigned mode = 0;
};
// Replaces the lstat behind the checks (tests); an empty function restores it.
void setPathStatusReaderForTesting(std::function<std::optional<PathStatus>(const std::string&)> reader);

// Failure injection for tests: the next atomic write fails at its rename.
void failNextAtomicRenameForTesting();

// Whether a read follows a symbolic link in the last component. The program's own files (keys,
// tokens, profiles) are read with refuse; only a file the user named follows links.
enum class FileLinks { refuse, follow };

// Reads a regular file of at most maxBytes; none when there is no file. Larger files, non-regular
// files, refused links and read errors throw StateError.
std::optional<std::string> readFileCapped(const std::string& path, std::size_t maxBytes, FileLinks links = FileLinks::refuse);

bool fileExists(const std::string& path);

// Flushes the directory's entries (the renames of atomic writes into it) to disk. Throws
// StateError naming the path on failure.
void syncDirectory(const std::string& path);

} // namespace cv
