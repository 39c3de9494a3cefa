/*
 * Chooses the crash directory from environment values and keeps a random install id in a file
 * there. installIdFile() supplies the file access as two callbacks, and readInstallId() decides
 * whether the stored text is usable or a new id is needed. Exceptions from either callback end
 * there, so a failing disk costs the id's persistence and not the call.
 */
#include "corvane_core/crashes/InstallId.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Regex.h"

namespace cv {

namespace {

// For example " /var/crash// " becomes "/var/crash", while "//" shrinks to "/" and then counts as
// unset.
std::optional<std::string> normalised(std::optional<std::string> value)
{
    if (!value)
        return std::nullopt;
    std::string text = *value;
    auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    if (text.empty() || text == "/" || text == "\\")
        return std::nullopt;
    return text;
}

constexpr std::size_t kMaxInstallIdFileBytes = 4096;

} // namespace

std::optional<std::string> processEnvironment(std::string_view name) { return envValue(name); }

std::optional<std::string> crashDirectory(const CrashEnvironment& environment)
{
    // An empty function object falls back to the process environment.
    auto lookup = [&](std::string_view name) { return normalised(environment ? environment(name) : envValue(name)); };
    // A configured directory is used as it is; the two fallbacks below get a fixed subdirectory
    // appended.
    if (auto configured = lookup("CORVANE_CRASH_DIR"))
        return configured;
    auto base = [&](std::string_view name) { return absoluteBaseDirectory(environment ? environment(name) : envValue(name)); };
    if (auto data = base("XDG_DATA_HOME"))
        return *data + "/kestrine/corvane-crashes";
    if (auto home = base("HOME"))
        return *home + "/.local/share/kestrine/corvane-crashes";
    return std::nullopt;
}

std::string newInstallId() { return hexEncode(secureRandomBytes(16)); }

std::string readInstallId(const std::function<std::optional<std::string>()>& read,
    const std::function<void(const std::string&)>& write)
{
    static const Regex shape("^[0-9a-f]{32}$");
    try {
        if (auto text = read()) {
            std::string id = *text;
            auto first = id.find_first_not_of(" \t\r\n\f\v");
            // Trimming lets a stored id end in a newline and still match the pattern.
            id = first == std::string::npos ? std::string() : id.substr(first, id.find_last_not_of(" \t\r\n\f\v") - first + 1);
            if (shape.fullMatch(id))
                return id;
        }
    } catch (...) {
    }
    // Reached when reading threw as well as when the text did not fit. The new id is returned even
    // if it cannot be written, and the next call may then answer another one.
    std::string id = newInstallId();
    try {
        write(id);
    } catch (...) {
    }
    return id;
}

std::string installIdFile(const std::optional<std::string>& directory)
{
    if (!directory)
        return newInstallId();
    std::string path = joinPath(*directory, std::string(kInstallIdFileName));
    // Both callbacks capture local names by reference, which holds because readInstallId() calls
    // them before it returns.
    return readInstallId([&] { return readFileCapped(path, kMaxInstallIdFileBytes); },
        [&](const std::string& id) {
            // The directory is created only when an id has to be written, so reading a valid one
            // changes nothing on disk.
            ensureDirectory(*directory);
            writeFileAtomically(path, id);
        });
}

} // namespace cv
