#pragma once
// The document store over the framework's file storage (CV.Platform.fileStorage). Each call asks
// for the process's storage anew, so the storage the boot rebuilds for the application id is
// the one used from then on.

#include "app/model/DocumentStore.h"

namespace kestrine {

class FileStorageDocumentStore : public DocumentStore {
public:
    cv::Task<bool> exists(std::string key) override;
    cv::Task<cv::Bytes> read(std::string key) override;
    cv::Task<void> write(std::string key, cv::Bytes bytes) override;
    cv::Task<void> remove(std::string key) override;
    cv::Task<std::vector<std::string>> list(std::string prefix) override;
    // The storage's batch read: consecutive files read together on a worker, onRead run there.
    cv::Task<std::vector<DocumentRead>> readAll(std::vector<std::string> keys, DocumentReadHook onRead = {}) override;
    // The storage's batch write: each folder is flushed once.
    cv::Task<std::vector<std::exception_ptr>> writeAll(std::vector<DocumentWrite> files) override;
    // The storage's batch write handed its files one at a time: each slice of files is made and
    // staged on a worker as soon as it is there. Without a storage, finish throws why.
    std::shared_ptr<DocumentBatchWrite> beginWriteAll() override;
    cv::Task<DocumentSweep> sweep(std::string folder) override;
    // The storage's folder read: the sweep, the listing and the reads in one call on its workers.
    cv::Task<DocumentFolderRead> readFolder(std::string folder, std::string suffix, DocumentFolderReadHook onRead = {}) override;
};

} // namespace kestrine
