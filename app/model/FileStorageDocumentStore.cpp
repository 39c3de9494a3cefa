#include "app/model/FileStorageDocumentStore.h"

#include "corvane_core/storage/FileStorage.h"

namespace kestrine {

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
    std::vector<cv::CVReadFile> files = co_await answer;
    std::vector<DocumentRead> read;
    read.reserve(files.size());
    for (auto& file : files)
        read.push_back(DocumentRead { std::move(file.bytes), file.failure });
    co_return read;
}

cv::Task<std::vector<std::exception_ptr>> FileStorageDocumentStore::writeAll(std::vector<DocumentWrite> files)
{
    std::vector<cv::CVStoredFile> stored;
    stored.reserve(files.size());
    for (auto& file : files)
        stored.push_back(cv::CVStoredFile { std::move(file.key), std::move(file.bytes) });
    auto storage = cv::fileStorage();
    auto answer = storage->writeAll(std::move(stored));
    co_return co_await answer;
}

cv::Task<DocumentSweep> FileStorageDocumentStore::sweep(std::string folder)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    auto storage = cv::fileStorage();
    auto answer = storage->sweep(std::move(folder));
    cv::CVFolderSweep found = co_await answer;
    co_return DocumentSweep { std::move(found.removedTemporaries), std::move(found.refused) };
}

} // namespace kestrine
