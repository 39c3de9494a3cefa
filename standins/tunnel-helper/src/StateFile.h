#pragma once
// The root-only record of every change a run makes to the network, written before the change is made, so
// that "--cleanup" can undo it after a crash. One file per run, "<interface>.json", beside a lock file that
// its helper holds while it lives.

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrine::helper {

using StateJson = nlohmann::ordered_json;

struct StateFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The directory (0700, owned by us), created when missing; throws StateFileError when it is unsafe.
void prepareStateDirectory(const std::string& directory);
// The helper's own network namespace, as "net:[inode]".
std::string currentNetworkNamespace();

class StateFile {
public:
    // Claims the lock of a new run and writes its empty record.
    StateFile(const std::string& directory, const std::string& interfaceName);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Each call rewrites the file (temporary file, flush, rename) before returning; ids stay stable.
    int record(StateJson change);
    void update(int id, StateJson change);
    void drop(int id);
    // Changes in the order they were made, each with its "id".
    const std::vector<StateJson>& changes() const { return m_changes; }
    // Deletes the record and the lock file; the run has nothing left to undo.
    void remove();

private:
    void write();

    std::string m_directory;
    std::string m_name;
    std::string m_startTime;
    int m_lockFd = -1;
    int m_nextId = 1;
    std::vector<StateJson> m_changes;
    bool m_removed = false;
};

// Writes a whole file through a sibling temporary file (mode 0600) and a rename.
void writeFileAtomically(const std::string& path, const std::string& content);

// Whether anything (a link included, not followed) is at the path.
bool pathExists(const std::string& path);
// Rewrites a file in place (resolv.conf may be a bind mount or a link); a new file gets mode 0644.
bool writeFileInPlace(const std::string& path, const std::string& content);
// Reads at most maxSize bytes of a regular file; none when it is missing, unreadable or too large.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxSize);

} // namespace kestrine::helper
