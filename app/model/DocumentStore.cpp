/*
 * Builds batch, streamed and folder operations out of a store's single-file calls, and holds the
 * in-memory store and the process-wide store slot. A batch starts one task per index under a
 * common limit, and each result or exception lands in the slot of that index, so answers line up
 * with the request whatever order the files finish in. The streamed write ends in writeAll, and
 * the folder read chains sweep, list and readAll, so a store that overrides one of these changes
 * the defaults built on it. The batch operations hold a plain pointer to the store, which must
 * outlive them.
 */
#include "app/model/DocumentStore.h"

#include "app/model/FileStorageDocumentStore.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"

namespace kestrine {

namespace {

std::shared_ptr<DocumentStore>& processStore()
{
    // Returned by reference so that documentStore and setDocumentStore work on one slot; it starts
    // out null.
    static std::shared_ptr<DocumentStore> store;
    return store;
}

} // namespace

namespace {

// Awaits one read of a batch and keeps its bytes at index, handed to onRead first.
cv::Task<void> readInto(cv::Task<cv::Bytes> reading, std::shared_ptr<std::vector<DocumentRead>> read, std::size_t index, DocumentReadHook onRead)
{
    (*read)[index].bytes = co_await reading;
    // The bytes are stored before the hook runs, so an entry whose hook threw can hold both bytes
    // and a failure.
    if (onRead)
        onRead(index, (*read)[index].bytes);
}

} // namespace

cv::Task<std::vector<DocumentRead>> DocumentStore::readAll(std::vector<std::string> keys, DocumentReadHook onRead)
{
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(keys));
    // Sized before any read starts: each task writes only its own element and the vector never
    // grows under the others.
    auto read = std::make_shared<std::vector<DocumentRead>>(shared->size());
    cv::Task<std::vector<std::exception_ptr>> reading = cv::settleEachBounded(shared->size(), kDocumentsInFlight,
        [this, shared, read, onRead](std::size_t index) { return readInto(this->read((*shared)[index]), read, index, onRead); });
    std::vector<std::exception_ptr> failures = co_await reading;
    for (std::size_t i = 0; i < failures.size(); ++i)
        (*read)[i].failure = failures[i];
    co_return std::move(*read);
}

namespace {

// The default batch write: every file made at finish and written with the store's writeAll.
class CollectedDocumentWrite final : public DocumentBatchWrite {
public:
    explicit CollectedDocumentWrite(DocumentStore* store) : m_store(store) { }

    void add(std::string key, std::function<cv::Bytes()> bytes) override
    {
        m_keys.push_back(std::move(key));
        m_makers.push_back(std::move(bytes));
    }

    cv::Task<std::vector<std::exception_ptr>> finish() override { return writeCollected(m_store, std::move(m_keys), std::move(m_makers)); }

private:
    static cv::Task<std::vector<std::exception_ptr>> writeCollected(DocumentStore* store, std::vector<std::string> keys,
        std::vector<std::function<cv::Bytes()>> makers)
    {
        // Starts as all null, so only a maker's exception or writeAll's answer marks a file as
        // failed.
        std::vector<std::exception_ptr> failures(keys.size());
        std::vector<DocumentWrite> files;
        // Maps a position in files back to the caller's index. If the second of three makers
        // throws, files holds 0 and 2, fileOf is {0, 2}, and written[1] goes to failures[2].
        std::vector<std::size_t> fileOf;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            try {
                files.push_back(DocumentWrite { std::move(keys[i]), makers[i]() });
                // Reached only when the maker returned and its file was appended, which keeps
                // fileOf and files the same length.
                fileOf.push_back(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
        cv::Task<std::vector<std::exception_ptr>> writing = store->writeAll(std::move(files));
        std::vector<std::exception_ptr> written = co_await writing;
        for (std::size_t f = 0; f < fileOf.size() && f < written.size(); ++f)
            failures[fileOf[f]] = written[f];
        co_return failures;
    }

    // Not owned; the store has to live until finish has completed.
    DocumentStore* m_store;
    std::vector<std::string> m_keys;
    std::vector<std::function<cv::Bytes()>> m_makers;
};

} // namespace

std::shared_ptr<DocumentBatchWrite> DocumentStore::beginWriteAll()
{
    return std::make_shared<CollectedDocumentWrite>(this);
}

cv::Task<DocumentSweep> DocumentStore::sweep(std::string) { co_return DocumentSweep {}; }

cv::Task<DocumentFolderRead> DocumentStore::readFolder(std::string folder, std::string suffix, DocumentFolderReadHook onRead)
{
    DocumentFolderRead read;
    try {
        // The folder is copied because the listing below still needs it.
        auto sweeping = sweep(folder);
        read.sweep = co_await sweeping;
    } catch (...) {
        read.sweepFailure = std::current_exception();
    }
    auto listing = list(folder);
    read.keys = co_await listing;
    // With the suffix ".json", "profiles/a.json" stays and "profiles/a.txt" goes. An empty suffix
    // keeps every key.
    std::erase_if(read.keys, [&](const std::string& key) { return !key.ends_with(suffix); });
    // Stays empty without an onRead, so readInto skips the call. Otherwise it owns a copy of the
    // filtered keys, and its index selects the same key as in the result.
    DocumentReadHook hook;
    if (onRead)
        hook = [onRead = std::move(onRead), keys = std::make_shared<const std::vector<std::string>>(read.keys)](std::size_t index, cv::Bytes& bytes) {
            onRead(index, (*keys)[index], bytes);
        };
    // The keys are copied, not moved: they are returned too, and files[i] belongs to keys[i].
    auto reading = readAll(read.keys, std::move(hook));
    read.files = co_await reading;
    co_return read;
}

cv::Task<std::vector<std::exception_ptr>> DocumentStore::writeAll(std::vector<DocumentWrite> files)
{
    auto shared = std::make_shared<std::vector<DocumentWrite>>(std::move(files));
    cv::Task<std::vector<std::exception_ptr>> writing = cv::settleEachBounded(shared->size(), kDocumentsInFlight,
        [this, shared](std::size_t index) { return write((*shared)[index].key, std::move((*shared)[index].bytes)); });
    co_return co_await writing;
}

cv::Task<bool> MemoryDocumentStore::exists(std::string key)
{
    co_return m_files.count(key) > 0;
}

cv::Task<cv::Bytes> MemoryDocumentStore::read(std::string key)
{
    auto it = m_files.find(key);
    if (it == m_files.end())
        throw cv::CVFileStorageException("memory", "get", key, 404);
    // Answers a copy, so a hook that takes the bytes does not empty the stored file.
    co_return it->second;
}

cv::Task<void> MemoryDocumentStore::write(std::string key, cv::Bytes bytes)
{
    m_files[std::move(key)] = std::move(bytes);
    co_return;
}

cv::Task<void> MemoryDocumentStore::remove(std::string key)
{
    m_files.erase(key);
    co_return;
}

cv::Task<std::vector<std::string>> MemoryDocumentStore::list(std::string prefix)
{
    std::vector<std::string> keys;
    // The map iterates in ascending key order, which gives the order list promises. An empty
    // prefix matches every key.
    for (auto& [key, _] : m_files) {
        if (key.starts_with(prefix))
            keys.push_back(key);
    }
    co_return keys;
}

void MemoryDocumentStore::put(std::string key, std::string_view text)
{
    m_files[std::move(key)] = textBytes(text);
}

std::string MemoryDocumentStore::text(const std::string& key) const
{
    auto it = m_files.find(key);
    // Unlike read, a missing key gives an empty text, the same as an empty file.
    return it == m_files.end() ? std::string() : bytesText(it->second);
}

std::shared_ptr<DocumentStore> documentStore()
{
    auto& store = processStore();
    if (!store)
        store = std::make_shared<FileStorageDocumentStore>();
    // The caller shares ownership, so a store it already holds survives a later setDocumentStore.
    return store;
}

void setDocumentStore(std::shared_ptr<DocumentStore> store)
{
    processStore() = std::move(store);
}

cv::Bytes textBytes(std::string_view text)
{
    return cv::Bytes(text.begin(), text.end());
}

std::string bytesText(const cv::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kestrine
