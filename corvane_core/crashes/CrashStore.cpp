/*
 * Keeps crash records, sent marks and counters, either in memory containers or as files in one
 * directory. Both stores hold a report as its JSON text and decode it only in list(), so a stored
 * record is judged when it is read back. A sent mark is kept apart from its record: marking leaves
 * the record untouched, and remove() has to clear both. In the directory store every path made
 * from an id goes through pathOf(), which checks the id before the file system is touched.
 */
#include "corvane_core/crashes/CrashStore.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/transport/BackendApi.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace cv {

namespace {

constexpr std::string_view kRecordSuffix = ".crash";
constexpr std::string_view kSentSuffix = ".sent";

// A slash would lead the path out of the store's directory. A NUL would end the C string early:
// "a", NUL, "b" would open "<directory>/a" without its suffix.
void checkId(const std::string& id)
{
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos || id.find('\0') != std::string::npos)
        throw ArgumentError("a crash record id is a plain file name", "id", "\"" + sanitizeUtf8(id) + "\"");
}

void removeIfPresent(const std::string& path)
{
    // A file that is already gone counts as deleted, so remove() can be repeated and works for a
    // record that was never marked as sent.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw StateError("Cannot delete " + path + ": " + std::strerror(errno));
}

} // namespace

void MemoryCrashStore::save(const CrashReport& report) { putRecordText(report.id, report.toJsonText()); }

void MemoryCrashStore::putRecordText(const std::string& id, std::string text)
{
    // A replaced record keeps its position, so saving a, b and then a again still lists a before
    // b.
    for (auto& [existing, record] : m_records) {
        if (existing == id) {
            record = std::move(text);
            return;
        }
    }
    m_records.emplace_back(id, std::move(text));
}

std::vector<CrashStoreEntry> MemoryCrashStore::list()
{
    std::vector<CrashStoreEntry> out;
    for (const auto& [id, text] : m_records)
        out.push_back({ id, decodeCrashRecord(text) });
    return out;
}

bool MemoryCrashStore::isSent(const std::string& id) { return m_sent.contains(id); }
void MemoryCrashStore::markSent(const std::string& id) { m_sent.insert(id); }

void MemoryCrashStore::remove(const std::string& id)
{
    std::erase_if(m_records, [&](const auto& entry) { return entry.first == id; });
    // The mark goes with the record; otherwise a later record saved under the same id would
    // already count as sent.
    m_sent.erase(id);
}

std::int64_t MemoryCrashStore::incrementCount(const std::string& key)
{
    for (auto& [existing, count] : m_counters)
        if (existing == key)
            return ++count;
    // The call that creates a counter is itself counted, so a new key starts at 1.
    m_counters.emplace_back(key, 1);
    return 1;
}

DirectoryCrashStore::DirectoryCrashStore(std::string directory) : m_directory(std::move(directory)) { }

std::string DirectoryCrashStore::pathOf(const std::string& id, std::string_view suffix) const
{
    checkId(id);
    return joinPath(m_directory, id + std::string(suffix));
}

void DirectoryCrashStore::save(const CrashReport& report)
{
    // The path is built first so that a bad id throws before the directory is created.
    std::string path = pathOf(report.id, kRecordSuffix);
    ensureDirectory(m_directory);
    writeFileAtomically(path, report.toJsonText());
}

std::vector<CrashStoreEntry> DirectoryCrashStore::list()
{
    DIR* dir = opendir(m_directory.c_str());
    if (!dir) {
        // The directory is created on the first write, so a missing one is simply an empty store;
        // other errors are reported.
        if (errno == ENOENT)
            return {};
        throw StateError("Cannot list " + m_directory + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The size test also drops a file named just ".crash", whose id would be empty and refused
        // by checkId().
        if (name.size() <= kRecordSuffix.size() || !name.ends_with(kRecordSuffix))
            continue;
        // lstat does not follow symbolic links, so a link ending in ".crash" is skipped, as is a
        // file that vanished since readdir returned it.
        struct stat st {};
        if (lstat(joinPath(m_directory, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(std::move(name));
    }
    // Closed before the records are read, so an exception from reading one cannot leave the handle
    // open.
    closedir(dir);
    // readdir promises no order. Names compare byte by byte, so "10.crash" comes before "9.crash".
    std::sort(names.begin(), names.end());
    std::vector<CrashStoreEntry> out;
    for (const auto& name : names)
        out.push_back({ name.substr(0, name.size() - kRecordSuffix.size()), readCrashFile(joinPath(m_directory, name)) });
    return out;
}

bool DirectoryCrashStore::isSent(const std::string& id) { return fileExists(pathOf(id, kSentSuffix)); }

void DirectoryCrashStore::markSent(const std::string& id)
{
    std::string path = pathOf(id, kSentSuffix);
    ensureDirectory(m_directory);
    writeFileAtomically(path, "");
}

void DirectoryCrashStore::remove(const std::string& id)
{
    // The record goes first. If deleting the mark then fails, what remains is a mark that list()
    // ignores; in the other order a sent record could be left looking unsent.
    removeIfPresent(pathOf(id, kRecordSuffix));
    removeIfPresent(pathOf(id, kSentSuffix));
}

std::int64_t DirectoryCrashStore::incrementCount(const std::string& key)
{
    ensureDirectory(m_directory);
    std::string path = joinPath(m_directory, std::string(kCountsFile));
    Value counts = Value::object();
    if (auto text = readFileCapped(path, kMaxCountsBytes)) {
        // On malformed JSON the empty object stays in place, and the write below then replaces the
        // old file.
        try {
            Value parsed = decodeJsonBody(*text);
            if (parsed.is_object())
                counts = std::move(parsed);
        } catch (const FormatError&) {
        }
    }
    std::int64_t count = 0;
    // A null is treated like a missing key, without the message printed for other wrong types.
    if (auto it = counts.find(key); it != counts.end() && !it->is_null()) {
        if (it->is_number_integer()) {
            count = it->get<std::int64_t>();
        } else {
            std::fprintf(stderr, "[corvane] %s holds %s for %s, not a whole number; the count starts again at 0.\n",
                path.c_str(), dumpValue(*it).c_str(), key.c_str());
        }
    }
    // The count stays at the largest value, because signed overflow is undefined.
    if (count < std::numeric_limits<std::int64_t>::max())
        ++count;
    counts[key] = count;
    writeFileAtomically(path, dumpValue(counts));
    return count;
}

} // namespace cv
