/*
 * Turns the picker's answer into picked files and reads their contents later, on demand. pick asks
 * the native binding and builds a file from each map in the answer; readBytes then serves the
 * bytes the file carries or loads its path on a worker.
 */
#include "corvane_core/storage/PickedFile.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Files.h"

namespace cv {

namespace {

constexpr const char* kPickBinding = "media.pick";

Task<Bytes> readyBytes(Bytes bytes) { co_return bytes; }

// The co_return is never reached, but it makes this a coroutine, so the throw happens inside the
// task and not in the function that asked for it.
Task<Bytes> failedBytes(std::string message)
{
    throw StateError(std::move(message));
    co_return Bytes {};
}

std::string lastPathPart(const std::string& path)
{
    // Both separators count, so "C:\a\b.png" gives b.png. A path ending in a separator gives an
    // empty name.
    auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

} // namespace

CVPickedFile CVPickedFile::fromValue(const Value& map)
{
    CVPickedFile file;
    if (auto path = map.find("path"); path != map.end() && path->is_string())
        file.path = path->get<std::string>();
    // A name that is not a text is kept in its JSON form; only a missing or null one falls back to
    // the path.
    if (auto name = map.find("name"); name != map.end() && !name->is_null())
        file.name = name->is_string() ? name->get<std::string>() : dumpValue(*name);
    else
        file.name = file.path ? lastPathPart(*file.path) : "";
    if (auto bytes = map.find("bytes"); bytes != map.end()) {
        if (bytes->is_binary()) {
            file.bytes = Bytes(bytes->get_binary().begin(), bytes->get_binary().end());
        } else if (bytes->is_array()) {
            Bytes out;
            out.reserve(bytes->size());
            for (const auto& item : *bytes) {
                // The integer test comes first, so 1.5 is refused and not cut to 1. One bad value,
                // such as 256, fails the whole file.
                if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
                    throw FormatError("The picked file \"" + file.name + "\" has a byte value outside 0 to 255: " + dumpValue(item));
                out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
            }
            file.bytes = std::move(out);
        }
    }
    return file;
}

Task<Bytes> CVPickedFile::readBytes(std::size_t maxBytes) const
{
    // maxBytes limits only a read from the path.
    if (bytes)
        return readyBytes(*bytes);
    if (path)
        return readFileBytes(*path, maxBytes);
    return failedBytes("The picked file \"" + name + "\" carries neither bytes nor a path.");
}

Task<Bytes> readFileBytes(std::string path, std::size_t maxBytes)
{
    // Captured by value, because the worker can run after this function has returned.
    return runOnWorker([path, maxBytes] {
        auto content = readFileCapped(path, maxBytes, FileLinks::follow);
        if (!content)
            throw StateError("Cannot open " + path + ": No such file or directory");
        return Bytes(content->begin(), content->end());
    });
}

Task<std::vector<CVPickedFile>> CVFileStorage::pick(std::string type, bool multiple)
{
    // Tells an empty answer from a registered picker, which gives an empty list, from a target
    // without a picker, which throws.
    bool registered = hasNativeBinding(kPickBinding);
    Task<std::optional<Value>> asking = lookupNativeBinding<Value>(kPickBinding, Value { { "type", type }, { "multiple", multiple } });
    std::optional<Value> answer = co_await asking;
    if (!answer && !registered)
        throw UnsupportedError("CV.Platform.fileStorage.pick: this target has no file picker binding (media.pick).");
    std::vector<CVPickedFile> files;
    if (answer && answer->is_array()) {
        for (const auto& item : *answer)
            if (item.is_object())
                files.push_back(CVPickedFile::fromValue(item));
    }
    co_return files;
}

} // namespace cv
