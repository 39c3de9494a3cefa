#pragma once
// Where crash reports wait for the next start: a directory whose records survive a restart, or
// memory when there is no crash directory. Both keep "sent" marks and a counter per release.

#include "corvane_core/crashes/CrashReport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cv {

struct CrashStoreEntry {
    std::string id;
    // None when the stored record could not be read.
    std::optional<CrashReport> report;
};

class CrashStore {
public:
    virtual ~CrashStore() = default;
    // Stores the report's JSON text under its id, replacing a record with that id.
    virtual void save(const CrashReport& report) = 0;
    virtual std::vector<CrashStoreEntry> list() = 0;
    virtual bool isSent(const std::string& id) = 0;
    virtual void markSent(const std::string& id) = 0;
    // Removes the record and its sent mark; an unknown id does nothing.
    virtual void remove(const std::string& id) = 0;
    // Adds one to the key's counter (missing: 0) and answers the new value.
    virtual std::int64_t incrementCount(const std::string& key) = 0;
};

// Everything lives for the process; records list in the order they were first saved.
class MemoryCrashStore : public CrashStore {
public:
    void save(const CrashReport& report) override;
    std::vector<CrashStoreEntry> list() override;
    bool isSent(const std::string& id) override;
    void markSent(const std::string& id) override;
    void remove(const std::string& id) override;
    std::int64_t incrementCount(const std::string& key) override;

    // Tests: puts a record's text in place as it is.
    void putRecordText(const std::string& id, std::string text);

private:
    std::vector<std::pair<std::string, std::string>> m_records;
    std::set<std::string> m_sent;
    std::vector<std::pair<std::string, std::int64_t>> m_counters;
};

// "<id>.crash" (the record), "<id>.sent" (an empty mark) and "counts.json" ({"<release>": n}) in one
// directory, created 0700 when missing; files are 0600 and written atomically. Ids must be plain
// file-name parts (no "/", NUL, "." or ".."): anything else is an ArgumentError. Write failures pass
// on as StateError.
class DirectoryCrashStore : public CrashStore {
public:
    explicit DirectoryCrashStore(std::string directory);
    const std::string& directory() const { return m_directory; }

    void save(const CrashReport& report) override;
    // The regular files ending in ".crash", sorted by path; an unreadable record has no report.
    std::vector<CrashStoreEntry> list() override;
    bool isSent(const std::string& id) override;
    void markSent(const std::string& id) override;
    void remove(const std::string& id) override;
    // A counts.json that is not a JSON map counts as empty; a count that is not a whole number
    // counts as 0 (printed once with "[corvane] "). The whole map is written back.
    std::int64_t incrementCount(const std::string& key) override;

    static constexpr std::string_view kCountsFile = "counts.json";
    static constexpr std::size_t kMaxCountsBytes = 1024 * 1024;

private:
    std::string pathOf(const std::string& id, std::string_view suffix) const;
    std::string m_directory;
};

} // namespace cv
