#pragma once
// The keyed store of the app's documents ("preferences.json", "profiles/<id>.json",
// "rule-groups/<id>.json", "on-demand.json"): byte files under relative keys. The framework's file
// storage backs it in the program (FileStorageDocumentStore); tests install a MemoryDocumentStore
// or a fake of their own.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// One file of a batch write.
struct DocumentWrite {
    std::string key;
    cv::Bytes bytes;
};

// One file of a batch read: its bytes, or the failure its read would have had.
struct DocumentRead {
    cv::Bytes bytes;
    std::exception_ptr failure;
};

// What a sweep of one folder found besides its documents: the stale temporary files of writes cut
// short (removed) and the entries the listing passes over, each with why (kept).
struct DocumentSweep {
    std::vector<std::string> removedTemporaries;
    std::vector<std::pair<std::string, std::string>> refused;
};

// What a read of one folder found (DocumentStore::readFolder): its sweep, or why the sweep failed
// (the read went on without it); the keys read, ascending; each one's bytes or failure in that order.
struct DocumentFolderRead {
    DocumentSweep sweep;
    std::exception_ptr sweepFailure;
    std::vector<std::string> keys;
    std::vector<DocumentRead> files;
};

// Called with the index and bytes of each file of a batch read as it is read (on the thread that read
// it: a worker for the file storage); it may take the bytes. What it throws is that file's failure.
using DocumentReadHook = std::function<void(std::size_t index, cv::Bytes& bytes)>;
// A folder read's DocumentReadHook, also handed the file's key.
using DocumentFolderReadHook = std::function<void(std::size_t index, const std::string& key, cv::Bytes& bytes)>;

// A batch write handed its files one at a time (DocumentStore::beginWriteAll): the store may write
// each while the caller makes the next; finish answers as writeAll does. Nothing shows under a key
// before finish.
class DocumentBatchWrite {
public:
    virtual ~DocumentBatchWrite() = default;
    // Hands over one file. bytes runs where the file is written (a worker for the file storage);
    // what it throws is that file's failure.
    virtual void add(std::string key, std::function<cv::Bytes()> bytes) = 0;
    // The failure of each file (null when written), in the order handed over; a failure of the
    // whole batch (no storage) is thrown. Called once.
    virtual cv::Task<std::vector<std::exception_ptr>> finish() = 0;
};

// Batch reads and writes of the store keep this many files in flight.
inline constexpr std::size_t kDocumentsInFlight = 16;

class DocumentStore {
public:
    virtual ~DocumentStore() = default;
    virtual cv::Task<bool> exists(std::string key) = 0;
    // The file's bytes; a missing key fails.
    virtual cv::Task<cv::Bytes> read(std::string key) = 0;
    // Creates or replaces the file.
    virtual cv::Task<void> write(std::string key, cv::Bytes bytes) = 0;
    // Deletes the file; a missing key is not an error.
    virtual cv::Task<void> remove(std::string key) = 0;
    // The keys that start with the prefix, in ascending text order.
    virtual cv::Task<std::vector<std::string>> list(std::string prefix) = 0;
    // Reads every file, kDocumentsInFlight at a time, and answers each one's bytes or failure in
    // order, each handed to onRead first when given (here on the loop); one failure does not stop
    // the others.
    virtual cv::Task<std::vector<DocumentRead>> readAll(std::vector<std::string> keys, DocumentReadHook onRead = {});
    // Creates or replaces every file, kDocumentsInFlight at a time, and answers the failure of each
    // (null when it was written) in order; one failure does not stop the others.
    virtual cv::Task<std::vector<std::exception_ptr>> writeAll(std::vector<DocumentWrite> files);
    // writeAll with the files handed over one at a time; by default they are made at finish and
    // written with writeAll.
    virtual std::shared_ptr<DocumentBatchWrite> beginWriteAll();
    // Removes the stale temporary files directly in the folder ("profiles/", "" for the top) and
    // reports the entries its listing refuses; for the start, before any write. Nothing by default.
    virtual cv::Task<DocumentSweep> sweep(std::string folder);
    // The start's read of one folder ("profiles/"): sweeps it, lists the keys in it that end with the
    // suffix and reads them as readAll does; a failed listing fails the whole. By default sweep, list
    // and readAll one after the other; the file storage does it all on its workers, without waiting
    // for the loop in between.
    virtual cv::Task<DocumentFolderRead> readFolder(std::string folder, std::string suffix, DocumentFolderReadHook onRead = {});
};

// A store that keeps its files in memory; a missing key fails like the file storage's (404).
class MemoryDocumentStore : public DocumentStore {
public:
    cv::Task<bool> exists(std::string key) override;
    cv::Task<cv::Bytes> read(std::string key) override;
    cv::Task<void> write(std::string key, cv::Bytes bytes) override;
    cv::Task<void> remove(std::string key) override;
    cv::Task<std::vector<std::string>> list(std::string prefix) override;

    // Direct access for tests and tools.
    const std::map<std::string, cv::Bytes>& files() const { return m_files; }
    void put(std::string key, std::string_view text);
    std::string text(const std::string& key) const;

private:
    std::map<std::string, cv::Bytes> m_files;
};

// The process's store: the one installed, else the framework's file storage.
std::shared_ptr<DocumentStore> documentStore();
// Installs the process's store; nullptr goes back to the file storage.
void setDocumentStore(std::shared_ptr<DocumentStore> store);

// UTF-8 bytes of a text, and back.
cv::Bytes textBytes(std::string_view text);
std::string bytesText(const cv::Bytes& bytes);

} // namespace kestrine
