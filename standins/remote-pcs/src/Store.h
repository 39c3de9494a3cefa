// The engine's files under its data directory: connections.json and pairing.json. Both hold secrets, so
// the directory is made 0700 and the files 0600, and every write replaces a file through a sibling
// temporary file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConnectionSpec.h"

namespace remotepcs {

// A failure of the store, with a sentence for the start answer or the HTTP refusal.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Store {
public:
    static constexpr size_t kMaxStoreBytes = 64 * 1024 * 1024;

    explicit Store(std::string directory);

    // Creates the directory and its missing parents, each 0700.
    void createDirectory() const;

    // The stored connections in order; none when the file does not exist. A file that is unreadable,
    // too large, or holds anything the API would refuse is reported as corrupt.
    std::vector<ConnectionSpec> loadConnections() const;
    void saveConnections(const std::vector<ConnectionSpec>& connections) const;

    std::optional<std::string> loadPairingToken() const;
    void savePairingToken(const std::string& token) const;

    const std::string& directory() const { return directory_; }

private:
    std::optional<std::string> readFile(const std::string& name) const;
    void writeFile(const std::string& name, const std::string& content) const;

    std::string directory_;
};

}  // namespace remotepcs
