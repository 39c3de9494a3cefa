/*
 * Carries out the document store's operations by passing them to the process's file storage and
 * converting between the two sets of types. It has no fields of its own, and batches and folder
 * reads go to the storage's own versions instead of the defaults in DocumentStore. Each coroutine
 * keeps the storage in a local until its answer has arrived.
 */
#include "app/model/FileStorageDocumentStore.h"

#include "corvane_core/storage/FileStorage.h"

namespace kestrine {

namespace {

// Moves the bytes and keeps the order, so entry i still answers key i.
std::vector<DocumentRead> documentReads(std::vector<cv::CVReadFile> files)
{
    std::vector<DocumentRead> read;
    read.reserve(files.size());
    for (auto& file : files)
        read.push_back(DocumentRead { std::move(file.bytes), file.failure });
    return read;
}

} // namespace

cv::Task<bool> FileStorageDocumentStore::exists(std::string key)
{
    auto storage = cv::fileStorage();
    auto answer = storage->exists(std::move(key));
    co_return co_await answer;
}

cv::Task<cv::Bytes> FileStorageDocumentStore::read(std::string key)
{
    auto storage = cv::fileStorage();
    auto answer = storage->read(std::move(key));
    co_return co_await answer;
}

cv::Task<void> FileStorageDocumentStore::write(std::string key, cv::Bytes bytes)
{
    auto storage = cv::fileStorage();
    auto done = cv::writeStoredFile(storage, std::move(key), std::move(bytes));
    co_await done;
}

cv::Task<void> FileStorageDocumentStore::remove(std::string key)
{
    auto storage = cv::fileStorage();
    auto done = cv::deleteStoredFile(storage, std::move(key));
    co_await done;
}

cv::Task<std::vector<std::string>> FileStorageDocumentStore::list(std::string prefix)
{
    auto storage = cv::fileStorage();
    auto answer = storage->list(std::move(prefix));
    co_return co_await answer;
}

cv::Task<std::vector<DocumentRead>> FileStorageDocumentStore::readAll(std::vector<std::string> keys, DocumentReadHook onRead)
{
    auto storage = cv::fileStorage();
    auto answer = storage->readAll(std::move(keys), std::move(onRead));
    // The storage has already run onRead by now, so a file's bytes are whatever the hook left of
    // them.
    std::vector<cv::CVReadFile> files = co_await answer;
    co_return documentReads(std::move(files));
}

cv::Task<std::vector<std::exception_ptr>> FileStorageDocumentStore::writeAll(std::vector<DocumentWrite> files)
{
    std::vector<cv::CVStoredFile> stored;
    stored.reserve(files.size());
    // Keys and contents are moved, not copied, and their order is kept so that each returned
    // failure matches its file.
    for (auto& file : files)
        stored.push_back(cv::CVStoredFile { std::move(file.key), std::move(file.bytes) });
    auto storage = cv::fileStorage();
    auto answer = storage->writeAll(std::move(stored));
    co_return co_await answer;
}

namespace {

// Passes files on to the storage's batch, or remembers why there is none until finish can report
// it.
class StorageBatchWrite final : public DocumentBatchWrite {
public:
    StorageBatchWrite()
    {
        // The storage is asked for at once; its failure is the batch's, at finish, as writeAll's.
        try {
            m_storage = cv::fileStorage();
            m_batch = m_storage->beginWriteAll();
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    void add(std::string key, std::function<cv::Bytes()> bytes) override
    {
        // Without a batch the file is dropped and its maker never runs; finish then throws the
        // failure kept by the constructor.
        if (m_batch)
            m_batch->add(std::move(key), std::move(bytes));
    }

    // The static coroutine receives its own copies of the pointers, so storage and batch stay
    // alive even if this object is released while finish is awaited.
    cv::Task<std::vector<std::exception_ptr>> finish() override { return finishBatch(m_storage, m_batch, m_failure); }

private:
    static cv::Task<std::vector<std::exception_ptr>> finishBatch(std::shared_ptr<cv::CVFileStorage> storage,
        std::shared_ptr<cv::CVBatchWrite> batch, std::exception_ptr failure)
    {
        // Must come before the batch is used, because the batch is null when the constructor
        // failed.
        if (failure)
            std::rethrow_exception(failure);
        cv::Task<std::vector<std::exception_ptr>> finishing = batch->finish();
        co_return co_await finishing;
    }

    std::shared_ptr<cv::CVFileStorage> m_storage;
    std::shared_ptr<cv::CVBatchWrite> m_batch;
    std::exception_ptr m_failure;
};

} // namespace

std::shared_ptr<DocumentBatchWrite> FileStorageDocumentStore::beginWriteAll()
{
    // The batch gets no pointer to this store, so it does not depend on the store's lifetime.
    return std::make_shared<StorageBatchWrite>();
}

namespace {

// Turns "profiles/" into "profiles" and leaves "" for the top folder. The empty check comes first
// because back() needs at least one character.
std::string withoutTrailingSlash(std::string folder)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

DocumentSweep documentSweep(cv::CVFolderSweep found) { return DocumentSweep { std::move(found.removedTemporaries), std::move(found.refused) }; }

} // namespace

cv::Task<DocumentFolderRead> FileStorageDocumentStore::readFolder(std::string folder, std::string suffix, DocumentFolderReadHook onRead)
{
    auto storage = cv::fileStorage();
    // onRead needs no wrapper here, unlike in the default readFolder, since the storage's hook is
    // given the key as well.
    auto answer = storage->readFolder(withoutTrailingSlash(std::move(folder)), std::move(suffix), std::move(onRead));
    cv::CVFolderRead found = co_await answer;
    // The values are matched to the fields of DocumentFolderRead by position, so a change to their
    // order there must be repeated here. A failed sweep still comes back with the keys and files.
    co_return DocumentFolderRead { documentSweep(std::move(found.sweep)), found.sweepFailure, std::move(found.keys), documentReads(std::move(found.files)) };
}

cv::Task<DocumentSweep> FileStorageDocumentStore::sweep(std::string folder)
{
    folder = withoutTrailingSlash(std::move(folder));
    auto storage = cv::fileStorage();
    auto answer = storage->sweep(std::move(folder));
    // A failure is thrown to the caller here, whereas readFolder returns it in sweepFailure.
    cv::CVFolderSweep found = co_await answer;
    co_return documentSweep(std::move(found));
}

} // namespace kestrine
