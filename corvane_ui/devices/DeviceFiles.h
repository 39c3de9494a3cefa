#pragma once
// File access of the device layer: reads that tell a missing file from one that cannot be read.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cv {

// The failure of a file operation: a StateError "Cannot <action> <path>: <system error text>".
[[noreturn]] void throwFileError(const std::string& action, const std::string& path, int error);

// Reads at most maxBytes from the descriptor's position, then closes it; a read failure closes it and
// throws through throwFileError naming the path.
std::string readAndClose(int fd, const std::string& path, std::size_t maxBytes);

// The file's content (at most maxBytes are read); none when it does not exist. With noFollow a
// symbolic link in the last component fails. Any other failure throws through throwFileError.
std::optional<std::string> readDeviceFile(const std::string& path, bool noFollow,
    std::size_t maxBytes = 4 * 1024 * 1024);

// The names of a directory's entries in listing order ("." and ".." left out); none when it cannot
// be listed.
std::optional<std::vector<std::string>> listDirectoryNames(const std::string& path);

} // namespace cv
