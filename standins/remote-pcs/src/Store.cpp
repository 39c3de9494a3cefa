/*
 * Keeps the connection list and the pairing token as JSON files in one directory. Loading reads a
 * whole file within a size limit, parses it and checks its content; a missing file means nothing
 * is stored, while a damaged one raises a StoreError. Saving writes a complete new file beside the
 * old one and renames it into place, so a reader sees either the old content or the new. Saving
 * does not create the directory, so createDirectory has to come first where it may be missing. The
 * object holds only the path, with no cache and no lock.
 */
#include "Store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "LoopbackHttp.h"

namespace remotepcs {

namespace {

std::string systemError(int error) { return std::strerror(error); }


Json parseStoreJson(const std::string& text, const std::string& name)
{
    // The files are ours; a depth limit still keeps a damaged file from going deep.
    auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
        // This exception is caught a few lines below, so a file nested too deeply is reported as
        // invalid JSON like any other parse failure.
        if (depth > 16)
            throw std::runtime_error("nested too deeply");
        return true;
    };
    try {
        return Json::parse(text, limitDepth);
    } catch (const std::exception&) {
        throw StoreError("The Remote PCs store is corrupt: " + name + " is not valid JSON.");
    }
}

}  // namespace

Store::Store(std::string directory) : directory_(std::move(directory))
{
    // Final slashes are removed so that joining a file name gives a single slash; a lone "/" is
    // kept.
    while (directory_.size() > 1 && directory_.back() == '/')
        directory_.pop_back();
}

void Store::createDirectory() const
{
    if (directory_.empty())
        throw StoreError("The Remote PCs data directory is not set.");
    size_t position = 0;
    while (position != std::string::npos) {
        // Each round takes the path up to the next slash, and searching from position + 1 skips a
        // leading one. "/a/b" gives "/a", then "/a/b" when no slash is left, which also ends the
        // loop.
        position = directory_.find('/', position + 1);
        std::string prefix = directory_.substr(0, position);
        struct stat info {};
        if (::stat(prefix.c_str(), &info) == 0) {
            // A directory that already exists is accepted as it is, and its mode is not changed.
            if (!S_ISDIR(info.st_mode))
                throw StoreError("The Remote PCs data directory cannot be created: " + prefix + " is not a directory.");
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throw StoreError("The Remote PCs data directory cannot be created: " + prefix + ": " + systemError(errno) + ".");
        }
        // The mode is set on the new directory itself, whatever the umask took away.
        UniqueFd fd(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0 || ::fchmod(fd.get(), 0700) != 0)
            throw StoreError("The Remote PCs data directory cannot be created: " + prefix + ": " + systemError(errno) + ".");
    }
}

std::optional<std::string> Store::readFile(const std::string& name) const
{
    std::string path = directory_ + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a file that does not exist counts as "nothing stored". An empty file is returned as
        // empty text, which the JSON parser then refuses.
        if (errno == ENOENT)
            return std::nullopt;
        throw StoreError("The Remote PCs store cannot be read: " + name + ": " + systemError(errno) + ".");
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw StoreError("The Remote PCs store is corrupt: " + name + " is not a file.");
    // Refuses an oversized file before reading it. The check in the loop below covers a file that
    // grows while it is being read.
    if (size_t(info.st_size) > kMaxStoreBytes)
        throw StoreError("The Remote PCs store is corrupt: " + name + " is too large.");
    std::string content;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw StoreError("The Remote PCs store cannot be read: " + name + ": " + systemError(errno) + ".");
        if (count == 0)
            break;
        content.append(buffer, size_t(count));
        if (content.size() > kMaxStoreBytes)
            throw StoreError("The Remote PCs store is corrupt: " + name + " is too large.");
    }
    return content;
}

void Store::writeFile(const std::string& name, const std::string& content) const
{
    // Always throws, and takes the reason from errno, so it has to be called straight after the
    // step that failed.
    auto fail = [&](const std::string& step) {
        throw StoreError("The Remote PCs store could not be written: " + name + ": " + step + ": " + systemError(errno) + ".");
    };
    std::string path = directory_ + "/" + name;
    // The temporary file lies in the same directory because rename can replace a file atomically
    // only within one file system.
    std::string temporary = path + ".XXXXXX";
    // mkostemp overwrites the X characters in the string itself, so from here on the variable
    // holds the real name that is renamed or removed later.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        fail("create");
    // Removes the temporary file whenever a later step throws. It is disarmed after the rename,
    // when that name no longer exists.
    struct Cleanup {
        const std::string& path;
        bool armed = true;
        ~Cleanup()
        {
            if (armed)
                ::unlink(path.c_str());
        }
    } cleanup{temporary};
    if (::fchmod(fd.get(), 0600) != 0)
        fail("chmod");
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from the count reached so far.
    while (written < content.size()) {
        ssize_t count = ::write(fd.get(), content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail("write");
        written += size_t(count);
    }
    // The data must be on disk before the rename. Otherwise a crash could leave the final name
    // pointing to an empty or partial file.
    if (::fsync(fd.get()) != 0)
        fail("sync");
    // The descriptor is released first, so that it is closed once, here, where an error can still
    // be reported before the old file is replaced.
    if (::close(fd.release()) != 0)
        fail("close");
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail("rename");
    cleanup.armed = false;
    // Syncing the directory makes the rename itself last through a crash. Failures are ignored,
    // since the new file is already in place by then.
    UniqueFd directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

std::vector<ConnectionSpec> Store::loadConnections() const
{
    auto text = readFile("connections.json");
    if (!text)
        return {};
    Json document = parseStoreJson(*text, "connections.json");
    if (!document.is_array())
        throw StoreError("The Remote PCs store is corrupt: connections.json does not hold a list.");
    std::vector<ConnectionSpec> connections;
    std::set<std::string> ids;
    // Loading is all or nothing: one refused entry or repeated ID fails the whole file, so no
    // partial list is returned that a later save would write back.
    for (const Json& entry : document) {
        ConnectionSpec spec;
        if (auto refusal = readConnectionSpec(entry, spec))
            throw StoreError("The Remote PCs store is corrupt: connections.json: " + *refusal);
        if (!ids.insert(spec.id).second)
            throw StoreError("The Remote PCs store is corrupt: connections.json holds the ID " + spec.id + " twice.");
        connections.push_back(std::move(spec));
    }
    return connections;
}

void Store::saveConnections(const std::vector<ConnectionSpec>& connections) const
{
    Json document = Json::array();
    for (const ConnectionSpec& spec : connections)
        document.push_back(specToJson(spec));
    // With the replace handler, invalid UTF-8 in a string is written as the replacement character,
    // where the default would throw and the list could not be saved.
    writeFile("connections.json", document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::optional<std::string> Store::loadPairingToken() const
{
    auto text = readFile("pairing.json");
    if (!text)
        return std::nullopt;
    Json document = parseStoreJson(*text, "pairing.json");
    // The order of the tests matters: the key is looked up only in an object that contains it, and
    // the text is taken only from a string. An empty token counts as none and is an error, unlike
    // a missing file.
    if (!document.is_object() || !document.contains("token") || !document["token"].is_string() ||
        document["token"].get<std::string>().empty())
        throw StoreError("The Remote PCs store is corrupt: pairing.json holds no token.");
    return document["token"].get<std::string>();
}

void Store::savePairingToken(const std::string& token) const
{
    Json document = Json::object();
    document["token"] = token;
    writeFile("pairing.json", document.dump(2) + "\n");
}

}  // namespace remotepcs
