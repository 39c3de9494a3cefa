#include "app/tunnel/ArchiveImport.h"

#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/EngineBindings.h"
#include "app/tunnel/ZipLibrary.h"

#include <algorithm>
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

// An entry of an archive to unpack: where it is, its file name and its declared size.
struct PlannedEntry {
    zip_uint64_t index;
    std::string fileName;
    std::size_t size;
};

// What the walk of an archive's directory found: the entries to unpack, in archive order, and the
// failure it met after them (null when none), which comes once they are unpacked.
struct ArchivePlan {
    std::vector<PlannedEntry> entries;
    std::exception_ptr failure;
};

// An archive open over bytes that must outlive it.
class OpenArchive {
public:
    explicit OpenArchive(const cv::Bytes& bytes)
    {
        if (!hasZipSignature(bytes))
            throw notZip();
        m_archive = openArchive(bytes);
    }

    ArchivePlan plan() const
    {
        ArchivePlan plan;
        try {
            zip_int64_t entries = zipLibrary().zip_get_num_entries(m_archive.get(), 0);
            if (entries < 0)
                throw notZip();
            walk(static_cast<zip_uint64_t>(entries), plan.entries);
        } catch (...) {
            plan.failure = std::current_exception();
        }
        return plan;
    }

    ArchiveConfiguration unpack(const PlannedEntry& entry) const
    {
        cv::Bytes content = unpackEntry(m_archive.get(), entry.index, entry.size, entry.fileName);
        return ArchiveConfiguration { entry.fileName.substr(0, entry.fileName.rfind('.')), configTextFromBytes(content) };
    }

private:
    void walk(zip_uint64_t entries, std::vector<PlannedEntry>& planned) const
    {
        std::size_t files = 0;
        std::uint64_t declaredTotal = 0;
        for (zip_uint64_t index = 0; index < entries; ++index) {
            zip_stat_t stat;
            zipLibrary().zip_stat_init(&stat);
            if (zipLibrary().zip_stat_index(m_archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) || !stat.name)
                throw notZip();
            std::optional<std::string> name = entryName(m_archive.get(), index);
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
            planned.push_back({ index, std::move(fileName), static_cast<std::size_t>(stat.size) });
        }
    }

    std::unique_ptr<zip_t, ArchiveCloser> m_archive;
};

// An archive being unpacked on the workers, one call after another: the bytes, the archive open
// over them (from the first call) and its plan.
struct ArchiveUnpacking {
    explicit ArchiveUnpacking(cv::Bytes bytes) : bytes(std::move(bytes)) { }
    cv::Bytes bytes;
    std::optional<OpenArchive> archive;
    ArchivePlan plan;
    std::size_t next = 0;
};

// The first worker call unpacks a few entries, so that the engine starts soon; each next one
// twice as many as the one before, while the engine imports those.
constexpr std::size_t kFirstUnpackedEntries = 16;

// The next count planned entries (fewer after the last), unpacked on a worker; the first call opens
// the archive and plans it.
cv::Task<std::vector<ArchiveConfiguration>> unpackOnWorker(std::shared_ptr<ArchiveUnpacking> unpacking, std::size_t count)
{
    return cv::runOnWorker([unpacking, count] {
        if (!unpacking->archive) {
            unpacking->archive.emplace(unpacking->bytes);
            unpacking->plan = unpacking->archive->plan();
        }
        const auto& planned = unpacking->plan.entries;
        std::vector<ArchiveConfiguration> unpacked;
        std::size_t end = std::min(planned.size(), unpacking->next + count);
        unpacked.reserve(end - unpacking->next);
        for (; unpacking->next < end; ++unpacking->next)
            unpacked.push_back(unpacking->archive->unpack(planned[unpacking->next]));
        return unpacked;
    });
}

cv::Task<BatchedEntry> addEntry(ImportBatch* batch, ArchiveConfiguration configuration)
{
    BatchedEntry entry { configuration.name, std::nullopt };
    try {
        cv::Task<std::size_t> adding = batch->add(std::move(configuration.text), configuration.name);
        entry.index = co_await adding;
        entry.notes = batch->notesOf(*entry.index);
    } catch (const std::exception& error) {
        entry.failure = engineRejectionText(error);
    }
    co_return entry;
}

// Unpacks the archive on a worker while the engine imports the entries unpacked before, in order.
// The batch holds their profiles back until the last entry is unpacked: an archive that fails part of
// the way (a damaged entry, or its directory) adds nothing and writes nothing.
cv::Task<std::vector<BatchedEntry>> addUnpackedEntries(ImportBatch* batch, std::shared_ptr<ArchiveUnpacking> unpacking)
{
    std::vector<BatchedEntry> entries;
    batch->hold();
    try {
        std::size_t count = kFirstUnpackedEntries;
        cv::Task<std::vector<ArchiveConfiguration>> unpacked = unpackOnWorker(unpacking, count);
        for (bool more = true; more;) {
            std::vector<ArchiveConfiguration> configurations = co_await unpacked;
            // The worker's calls are done: what it wrote is seen here.
            more = unpacking->next < unpacking->plan.entries.size();
            if (more) {
                count *= 2;
                unpacked = unpackOnWorker(unpacking, count);
            } else if (unpacking->plan.failure) {
                std::rethrow_exception(unpacking->plan.failure);
            } else {
                batch->release();
            }
            for (auto& configuration : configurations) {
                cv::Task<BatchedEntry> adding = addEntry(batch, std::move(configuration));
                entries.push_back(co_await adding);
            }
        }
    } catch (...) {
        batch->discardHeld();
        throw;
    }
    co_return entries;
}

} // namespace

std::vector<ArchiveConfiguration> readConfigsFromZip(const cv::Bytes& bytes)
{
    OpenArchive archive(bytes);
    ArchivePlan plan = archive.plan();
    std::vector<ArchiveConfiguration> found;
    for (const auto& entry : plan.entries)
        found.push_back(archive.unpack(entry));
    if (plan.failure)
        std::rethrow_exception(plan.failure);
    return found;
}

cv::Task<std::vector<BatchedEntry>> addZipEntries(ImportBatch* batch, cv::Bytes bytes)
{
    cv::Task<std::vector<BatchedEntry>> adding = addUnpackedEntries(batch, std::make_shared<ArchiveUnpacking>(std::move(bytes)));
    co_return co_await adding;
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
