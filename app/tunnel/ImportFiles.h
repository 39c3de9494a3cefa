#pragma once
// What every import shares: the size limits, file-name extensions, the configuration-text test and
// bounded reads of picked files and typed paths. Sizes are checked before a byte is read and every
// read is capped, so a large file, a device or a FIFO can neither exhaust memory nor block.

#include "corvane_core/storage/PickedFile.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

inline constexpr std::size_t kMiB = 1024 * 1024;
// A picked configuration file, and one configuration inside an archive.
inline constexpr std::size_t kMaxConfigFileBytes = 1 * kMiB;
// A picked zip archive, and the declared sizes of its configurations together.
inline constexpr std::size_t kMaxArchiveBytes = 32 * kMiB;
// A picked QR picture.
inline constexpr std::size_t kMaxQrImageBytes = 20 * kMiB;

// How an import of several configurations went: the number of profiles imported and the names of
// the configurations that failed, in order.
struct ImportTally {
    int count = 0;
    std::vector<std::string> failedNames {};
    // Why each of them failed, in the same order: "<name>: <reason>".
    std::vector<std::string> failures {};
    // The lines the engine left out of the imported profiles, in order: "<profile name>: <sentence>".
    std::vector<std::string> notes {};

    void add(const ImportTally& other);
};

// "Imported <count> profiles." or, with failures, "Imported <count> profiles. Could not import:
// <names joined with ", ">."
std::string importSummaryText(int count, const std::vector<std::string>& failedNames);

// The text after the last ".", lower-cased, when that "." is not the first character; else none.
std::optional<std::string> fileExtension(std::string_view name);

// True when the picked file's name has the extension "zip".
bool isZipFile(const cv::CVPickedFile& file);

// With leading white space removed the text starts with "[Interface]" or "{", or one of its lines
// starts with client, remote, dev or proto as a word.
bool looksLikeConfigText(std::string_view text);

// UTF-8 text of bytes from outside, malformed sequences replaced by U+FFFD.
std::string configTextFromBytes(const cv::Bytes& bytes);

// The format error "<name>: file too large", a type of its own so a caller can give its own text.
class FileTooLargeError : public cv::FormatError {
public:
    explicit FileTooLargeError(std::string_view name);
};
FileTooLargeError fileTooLargeError(std::string_view name);

enum class LinkPolicy {
    // Picked in the platform's dialog: a link to a regular file is read.
    follow,
    // Typed by the user: the path itself must be a regular file (O_NOFOLLOW).
    refuse,
};

// Reads a regular file of at most maxBytes on a worker. The path is examined first: none when
// nothing is there; "Not a regular file: <path>" for a directory, device, FIFO or socket (and for a
// link under LinkPolicy::refuse); fileTooLargeError(name) above the limit. The file is then opened
// non-blocking, checked again on the open descriptor and read with a cap of maxBytes + 1, so a file
// that grows meanwhile fails the same way. Other failures are state errors naming the path.
cv::Task<std::optional<cv::Bytes>> readFileWithLimit(std::string path, std::size_t maxBytes, std::string name,
    LinkPolicy links);

// The bytes of a picked file: its own bytes, or the file at its path, at most maxBytes either way
// (fileTooLargeError with the file's name otherwise). A missing file or a file without bytes or
// path is a state error.
cv::Task<cv::Bytes> readPickedFile(cv::CVPickedFile file, std::size_t maxBytes);

} // namespace kestrine
