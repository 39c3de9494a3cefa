#include "app/tunnel/ArchiveImport.h"

#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/EngineBindings.h"
#include "app/tunnel/ZipLibrary.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrine {

namespace {

cv::FormatError notZip()
{
    return cv::FormatError("Not a zip archive");
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zipLibrary().zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zipLibrary().zip_fclose(file); }
};

bool hasZipSignature(const cv::Bytes& bytes)
{
    static constexpr std::uint8_t localHeader[4] = { 'P', 'K', 3, 4 };
    static constexpr std::uint8_t endOfDirectory[4] = { 'P', 'K', 5, 6 };
    return bytes.size() >= 4
        && (std::memcmp(bytes.data(), localHeader, 4) == 0 || std::memcmp(bytes.data(), endOfDirectory, 4) == 0);
}

// The archive over the bytes, which must outlive it.
std::unique_ptr<zip_t, ArchiveCloser> openArchive(const cv::Bytes& bytes)
{
    zip_error_t error;
    zipLibrary().zip_error_init(&error);
    zip_source_t* source = zipLibrary().zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zipLibrary().zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zipLibrary().zip_error_fini(&error);
    if (!archive) {
        if (source)
            zipLibrary().zip_source_free(source);
        throw notZip();
    }
    return std::unique_ptr<zip_t, ArchiveCloser>(archive);
}

// The last segment of an entry's path, split at "/" and then at "\".
std::string lastSegment(std::string_view path)
{
    if (auto slash = path.rfind('/'); slash != std::string_view::npos)
        path = path.substr(slash + 1);
    if (auto backslash = path.rfind('\\'); backslash != std::string_view::npos)
        path = path.substr(backslash + 1);
    return std::string(path);
}

bool isSkipped(std::string_view path, std::string_view fileName)
{
    if (path.starts_with("__MACOSX/") || fileName.starts_with("."))
        return true;
    auto extension = fileExtension(fileName);
    return extension != "conf" && extension != "ovpn";
}

// ISO-8859-1 bytes in UTF-8: each byte is the code point of the same value.
std::string latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The entry's name in UTF-8, as the archive says it is written: UTF-8 when it is flagged so, carries
// a Unicode path field, or simply is valid UTF-8; otherwise the code page of the system that made
// the archive. DOS, Windows and OS/2 archivers write the OEM code page, CP437 (which libzip
// converts); archivers on Unix and macOS write the bytes of their locale, which for a name that is
// not UTF-8 is Latin-1. None when the entry has no name.
std::optional<std::string> entryName(zip_t* archive, zip_uint64_t index)
{
    const char* raw = zipLibrary().zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw)
        return std::nullopt;
    std::string bytes = raw;
    if (cv::isUtf8(bytes))
        return bytes;
    // Strictly read, a name is UTF-8 when flagged and CP437 otherwise; a flagged one is its bytes.
    const char* strict = zipLibrary().zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!strict)
        return std::nullopt;
    std::string oemOrFlagged = strict;
    if (oemOrFlagged == bytes)
        return cv::sanitizeUtf8(bytes);
    zip_uint8_t system = ZIP_OPSYS_DEFAULT;
    zip_uint32_t attributes = 0;
    if (zipLibrary().zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return std::nullopt;
    switch (system) {
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_OS_2:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
        return oemOrFlagged;
    default:
        return latin1ToUtf8(bytes);
    }
}

// The unpacked content of one entry. More than its declared size (itself at most 1 MiB) is never
// inflated: an entry that lies about its size is as too large as one that declares too much, and the
// unpacked sizes together stay within the declared total.
cv::Bytes unpackEntry(zip_t* archive, zip_uint64_t index, std::size_t declaredSize, const std::string& fileName)
{
    std::unique_ptr<zip_file_t, EntryCloser> file(zipLibrary().zip_fopen_index(archive, index, 0));
    if (!file)
        throw notZip();
    cv::Bytes content;
    content.reserve(declaredSize);
    std::uint8_t buffer[65536];
    for (;;) {
        std::size_t room = declaredSize + 1 - content.size();
        zip_int64_t n = zipLibrary().zip_fread(file.get(), buffer, std::min<std::size_t>(sizeof buffer, room));
        if (n < 0)
            throw notZip();
        if (n == 0)
            break;
        content.insert(content.end(), buffer, buffer + n);
        if (content.size() > declaredSize)
            throw fileTooLargeError(fileName);
    }
    return content;
}

} // namespace

std::vector<ArchiveConfiguration> readConfigsFromZip(const cv::Bytes& bytes)
{
    if (!hasZipSignature(bytes))
        throw notZip();
    auto archive = openArchive(bytes);
    zip_int64_t entries = zipLibrary().zip_get_num_entries(archive.get(), 0);
    if (entries < 0)
        throw notZip();

    std::vector<ArchiveConfiguration> found;
    std::size_t files = 0;
    std::uint64_t declaredTotal = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(entries); ++index) {
        zip_stat_t stat;
        zipLibrary().zip_stat_init(&stat);
        if (zipLibrary().zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) || !stat.name)
            throw notZip();
        std::optional<std::string> name = entryName(archive.get(), index);
        if (!name)
            throw notZip();
        std::string path = std::move(*name);
        if (path.ends_with('/'))
            continue;
        if (++files > kMaxArchiveFiles)
            throw cv::FormatError("The archive has too many files");
        std::string fileName = lastSegment(path);
        if (isSkipped(path, fileName))
            continue;
        if (!(stat.valid & ZIP_STAT_SIZE))
            throw notZip();
        if (stat.size > kMaxConfigFileBytes)
            throw fileTooLargeError(fileName);
        declaredTotal += stat.size;
        if (declaredTotal > kMaxArchiveBytes)
            throw cv::FormatError("The archive is too large");
        cv::Bytes content = unpackEntry(archive.get(), index, static_cast<std::size_t>(stat.size), fileName);
        found.push_back({ fileName.substr(0, fileName.rfind('.')), configTextFromBytes(content) });
    }
    return found;
}

cv::Task<std::vector<BatchedEntry>> addZipEntries(ImportBatch* batch, cv::Bytes bytes)
{
    std::vector<ArchiveConfiguration> configurations = readConfigsFromZip(bytes);
    std::vector<BatchedEntry> entries;
    entries.reserve(configurations.size());
    for (auto& configuration : configurations) {
        BatchedEntry entry { configuration.name, std::nullopt };
        try {
            cv::Task<std::size_t> adding = batch->add(std::move(configuration.text), configuration.name);
            entry.index = co_await adding;
            entry.notes = batch->notesOf(*entry.index);
        } catch (const std::exception& error) {
            entry.failure = engineRejectionText(error);
        }
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

void tallyBatchedEntries(const std::vector<BatchedEntry>& entries, const std::vector<std::exception_ptr>& stored, ImportTally& tally)
{
    for (const auto& entry : entries) {
        if (entry.index && *entry.index < stored.size() && !stored[*entry.index]) {
            ++tally.count;
            tally.notes.insert(tally.notes.end(), entry.notes.begin(), entry.notes.end());
            continue;
        }
        std::string reason = entry.failure;
        if (entry.index && *entry.index < stored.size()) {
            try {
                std::rethrow_exception(stored[*entry.index]);
            } catch (const std::exception& error) {
                reason = cv::errorText(error);
            } catch (...) {
                reason = "unknown failure";
            }
        }
        tally.failedNames.push_back(entry.name);
        tally.failures.push_back(entry.name + ": " + (reason.empty() ? std::string("not stored") : reason));
    }
}

cv::Task<ImportTally> importZipEntries(cv::Bytes bytes)
{
    ImportBatch batch;
    cv::Task<std::vector<BatchedEntry>> adding = addZipEntries(&batch, std::move(bytes));
    std::vector<BatchedEntry> entries = co_await adding;
    cv::Task<std::vector<std::exception_ptr>> storing = batch.store();
    std::vector<std::exception_ptr> stored = co_await storing;
    ImportTally tally;
    tallyBatchedEntries(entries, stored, tally);
    co_return tally;
}

} // namespace kestrine
