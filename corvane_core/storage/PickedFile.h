#pragma once
// Files chosen with the platform's file picker: a name and the file's path or its bytes.

#include "corvane_core/storage/FileStorage.h"

namespace cv {

struct CVPickedFile {
    std::string name;
    std::optional<std::string> path;
    std::optional<Bytes> bytes;

    // From one map of the picker's answer: "bytes" (a list of byte values 0 to 255, or bytes), "path"
    // (a text) and "name" (else the last part of the path). A byte value out of range is a FormatError.
    static CVPickedFile fromValue(const Value& map);

    // The bytes, else the file at the path (refused above maxBytes before reading), else a StateError.
    Task<Bytes> readBytes(std::size_t maxBytes = kMaxStoredFileBytes) const;
};

// The bytes of the file at the path, read on a worker. A file larger than maxBytes is refused before
// it is read; a missing file is a StateError.
Task<Bytes> readFileBytes(std::string path, std::size_t maxBytes = kMaxStoredFileBytes);

} // namespace cv
