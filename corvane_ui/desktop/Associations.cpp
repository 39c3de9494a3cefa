/*
 * Makes the running program the user's handler for MIME types and URL schemes, or undoes that, by
 * rewriting three per-user files: its desktop entry, its MIME package and the defaults in
 * mimeapps.list. A request is parsed and checked in full before a file is touched; then the
 * current contents are read, merged with the request and written back, and the desktop databases
 * are refreshed last. Schemes travel through the same type lists as MIME types, told apart by a
 * prefix. The handler lookup only reads: it resolves an extension to a type, then the type to its
 * default entry.
 */
#include "corvane_ui/desktop/Associations.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/ChildProcess.h"
#include "corvane_core/support/DesktopEntry.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Regex.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/DesktopFiles.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <dirent.h>
#include <sstream>

namespace cv {

namespace associations_detail {

constexpr const char* kDefaultSection = "[Default Applications]";
constexpr const char* kSchemePrefix = "x-scheme-handler/";

// Line ends are dropped and a final newline adds no empty line, so callers that append "\n" to
// each line reproduce the text with its last line terminated.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool hasControlOrBadUtf8(const std::string& text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return true;
    // Tabs and line breaks count as control characters here, as does DEL. The cast keeps the bytes
    // of multi-byte UTF-8 characters, which may be negative as plain char, from being taken for
    // values below 0x20.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string xmlEscaped(const std::string& text)
{
    // One pass over the source text, so the ampersands of the entities it adds are not escaped a
    // second time.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Does not return. The pieces form one sentence after the method name, such as:
// associations.register got the scheme 1x, which is not a letter followed by letters, digits and
// so on.
[[noreturn]] void refuse(const std::string& method, const std::string& what, const Value& value, const std::string& rule)
{
    throw argumentError(method, "got the " + what + " " + valueTextForm(value) + ", which " + rule + ".");
}

bool isMimeType(const std::string& text)
{
    // Each half has 1 to 127 characters and starts with a letter or digit. The set leaves out "=",
    // ";" and white space, which separate entries in mimeapps.list and in the MimeType line, so an
    // accepted type can be written there unescaped.
    static const Regex pattern("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}$");
    return pattern.fullMatch(text);
}

bool isScheme(const std::string& text)
{
    static const Regex pattern("^[A-Za-z][A-Za-z0-9+.-]*$");
    return pattern.fullMatch(text);
}

bool isExtension(const std::string& text)
{
    if (text.empty() || hasControlOrBadUtf8(text))
        return false;
    // The extension is placed behind "*." in a glob pattern, so characters with a meaning in globs
    // or paths are refused. An inner dot is allowed: "tar.gz" passes.
    return text.find_first_of("/'\" *[]?") == std::string::npos;
}

// The result is always filled, which the callers rely on when they dereference it without a check.
std::optional<std::string> lowered(const std::string& text)
{
    char* down = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = down ? down : text;
    g_free(down);
    return out;
}

void writeDesktopEntryTypes(const std::string& path, const std::vector<std::string>& types)
{
    writeDesktopEntryFile(path, associationEntryText(types));
}

// True for subtypes starting with "x-" or "vnd.", such as application/x-note, and false for
// text/plain. Registration writes a MIME package fragment only for these; another type is still
// claimed in the desktop entry and the defaults, but its description and extensions are not
// stored.
bool isOwnFragmentType(const std::string& mimeType)
{
    auto slash = mimeType.find('/');
    if (slash == std::string::npos)
        return false;
    std::string subtype = mimeType.substr(slash + 1);
    return subtype.rfind("x-", 0) == 0 || subtype.rfind("vnd.", 0) == 0;
}

// With no fragment text left, the package file is removed instead of being written as an empty
// shell.
void writePackageOrRemove(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fragments)
{
    bool any = std::any_of(fragments.begin(), fragments.end(), [](auto& fragment) { return !fragment.second.empty(); });
    if (!any) {
        removeDesktopFile(path);
        return;
    }
    writeDesktopEntryFile(path, mimePackageText(fragments));
}

} // namespace associations_detail

// MIME types come first, then schemes as prefixed types: "mailto" becomes
// "x-scheme-handler/mailto". From here on both kinds are handled alike.
std::vector<std::string> CVAssociationRequest::handledTypes() const
{
    std::vector<std::string> out;
    for (const auto& type : types)
        out.push_back(type.mimeType);
    for (const auto& scheme : schemes)
        out.push_back(associations_detail::kSchemePrefix + scheme);
    return out;
}

CVAssociationRequest parseAssociationRequest(const std::string& method, const Value& argument)
{
    using namespace associations_detail;
    Value map = argMap(argument);
    CVAssociationRequest request;
    for (const auto& item : listOr(map, "types")) {
        // A list item that is not a map is skipped silently, while a map with a bad field makes
        // the whole request fail.
        if (!item.is_object())
            continue;
        CVAssociationType type;
        type.mimeType = textOr(item, "mimeType");
        // A missing mimeType was read as the empty text, which the pattern refuses too; the error
        // then shows null as the value.
        if (!isMimeType(type.mimeType))
            refuse(method, "MIME type", findMember(item, "mimeType") ? *findMember(item, "mimeType") : Value(nullptr),
                "is not a type and a subtype of name characters");
        if (const Value* description = findNonNullMember(item, "description")) {
            type.description = valueText(*description);
            if (hasControlOrBadUtf8(*type.description))
                refuse(method, "description", *description, "holds a control character");
        }
        // A value that is not a list is ignored, but each element of a list must be a usable
        // extension.
        if (const Value* extensions = findMember(item, "extensions"); extensions && extensions->is_array()) {
            type.extensions.emplace();
            for (const auto& extension : *extensions) {
                std::string text = valueText(extension);
                if (!isExtension(text))
                    refuse(method, "extension", extension, "is empty or holds a character a file pattern may not hold");
                type.extensions->push_back(text);
            }
        }
        request.types.push_back(std::move(type));
    }
    for (const auto& item : listOr(map, "schemes")) {
        std::string scheme = valueText(item);
        if (!isScheme(scheme))
            refuse(method, "scheme", item, "is not a letter followed by letters, digits, \"+\", \"-\" and \".\"");
        request.schemes.push_back(scheme);
    }
    return request;
}

std::string desktopAppName()
{
    std::string path = runningExecutablePath();
    // Without a slash, npos + 1 wraps to 0 and the whole path becomes the name.
    // "/opt/notes/bin/notes" gives "notes".
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.empty() ? "corvane-app" : name;
}

std::string desktopFileId() { return desktopAppName() + ".desktop"; }

// The desktop entry and the package are named after the executable, so programs with different
// file names keep separate files. The defaults file is shared with other programs, which is why
// updates to it must keep foreign entries.
CVAssociationFiles associationFiles()
{
    CVAssociationFiles files;
    files.dataHome = desktopDataHome();
    std::string app = desktopAppName();
    files.desktopEntry = files.dataHome + "/applications/" + app + ".desktop";
    files.mimePackage = files.dataHome + "/mime/packages/" + app + ".xml";
    files.defaults = desktopConfigHome() + "/mimeapps.list";
    return files;
}

// Returns the type-to-handler pairs of the default section, or an empty map when the file cannot
// be read. When a key occurs twice, the later line wins.
CVMimeDefaults readMimeappsDefaults(const std::string& path)
{
    using namespace associations_detail;
    CVMimeDefaults defaults;
    auto text = readDesktopTextFile(path);
    if (!text)
        return defaults;
    bool inSection = false;
    for (const auto& raw : linesOf(*text)) {
        std::string line = trimmed(raw);
        if (line.rfind("[", 0) == 0) {
            // Any other heading ends the section, so keys of the same name elsewhere in the file
            // are not picked up.
            inSection = line == kDefaultSection;
            continue;
        }
        if (!inSection || line.empty() || line[0] == '#')
            continue;
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Splits at the first "=" and keeps the rest of the line as the value, further "=" signs
        // included.
        defaults[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
    return defaults;
}

// Lets the callback edit the defaults, then rewrites the file with the default section at the top
// and the other content after it. The section is rebuilt from the map, so comments and blank lines
// inside it are not carried over.
void updateMimeappsDefaults(const std::string& path, const std::function<void(CVMimeDefaults&)>& change)
{
    using namespace associations_detail;
    auto defaults = readMimeappsDefaults(path);
    change(defaults);
    std::string text = std::string(kDefaultSection) + "\n";
    for (const auto& [key, value] : defaults)
        text += key + "=" + value + "\n";
    // A new file is readable and writable by its owner only; an existing one keeps its permission
    // bits, since its mode is read below and passed to the write.
    unsigned mode = 0600;
    if (auto old = readDesktopTextFile(path)) {
        bool inSection = false;
        for (const auto& raw : linesOf(*old)) {
            std::string line = trimmed(raw);
            if (line.rfind("[", 0) == 0)
                inSection = line == kDefaultSection;
            // Lines outside the default section are copied untrimmed, so other sections keep their
            // text and order. The old default heading is left out as well, because the flag is
            // already set when it gets here; several default sections thus merge into one.
            if (!inSection)
                text += raw + "\n";
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
    }
    auto slash = path.find_last_of('/');
    // A slash at position 0 means the parent is the root directory, which needs no creating.
    if (slash != std::string::npos && slash > 0)
        ensureDirectory(path.substr(0, slash));
    writeFileAtomically(path, text, mode);
}

std::vector<std::string> readDesktopMimeTypes(const std::string& path)
{
    using namespace associations_detail;
    std::vector<std::string> types;
    auto text = readDesktopTextFile(path);
    if (!text)
        return types;
    for (const auto& line : linesOf(*text)) {
        // Only the first MimeType line counts; 9 below is the length of "MimeType=". Its value
        // "a/b;;c/d;" gives a/b and c/d, with empty pieces dropped.
        if (line.rfind("MimeType=", 0) != 0)
            continue;
        std::istringstream parts(line.substr(9));
        for (std::string part; std::getline(parts, part, ';');)
            if (auto type = trimmed(part); !type.empty())
                types.push_back(type);
        break;
    }
    return types;
}

std::string associationEntryText(const std::vector<std::string>& mimeTypes)
{
    // An entry has a single Exec line, so one scheme among the types is enough to switch it to the
    // URL field code; with MIME types alone it takes a file.
    bool links = std::any_of(mimeTypes.begin(), mimeTypes.end(), [](auto& type) { return type.rfind(associations_detail::kSchemePrefix, 0) == 0; });
    std::string joined;
    for (const auto& type : mimeTypes)
        joined += type + ";";
    return desktopEntryText({ { "Type", "Application" }, { "Name", desktopAppName() },
        { "Exec", desktopExecValue(runningExecutablePath(), links ? CVExecFieldCode::url : CVExecFieldCode::file) },
        { "NoDisplay", "false" }, { "Terminal", "false" }, { "MimeType", joined } });
}

// Collects each mime-type element as a pair of type name and raw lines. Keeping the raw text lets
// a rewrite put back elements that the request does not mention without having to understand their
// content. An element that is never closed is left out.
std::vector<std::pair<std::string, std::string>> readMimePackage(const std::string& path)
{
    using namespace associations_detail;
    std::vector<std::pair<std::string, std::string>> fragments;
    auto text = readDesktopTextFile(path);
    if (!text)
        return fragments;
    static const Regex opening("<mime-type\\s+type=\"([^\"]+)\"");
    std::optional<std::pair<std::string, std::string>> open;
    for (const auto& line : linesOf(*text)) {
        if (!open) {
            auto match = opening.firstMatch(line);
            if (!match)
                continue;
            open.emplace(*match->groups[1], "");
        }
        // The opening line is stored too and is then checked for the closing tag, so an element on
        // a single line is complete at once.
        open->second += line + "\n";
        if (line.find("</mime-type>") != std::string::npos) {
            auto done = std::move(*open);
            open.reset();
            auto same = std::find_if(fragments.begin(), fragments.end(), [&](auto& fragment) { return fragment.first == done.first; });
            // A repeated type keeps the place of its first element but takes the text of the later
            // one.
            if (same != fragments.end())
                same->second = std::move(done.second);
            else
                fragments.push_back(std::move(done));
        }
    }
    return fragments;
}

// Builds one element in the line layout that readMimePackage reads back. Extension "note" becomes
// the glob "*.note"; type, description and extension are escaped because they come from the
// request.
std::string mimeTypeFragment(const CVAssociationType& type)
{
    using associations_detail::xmlEscaped;
    std::string text = "  <mime-type type=\"" + xmlEscaped(type.mimeType) + "\">\n";
    if (type.description)
        text += "    <comment>" + xmlEscaped(*type.description) + "</comment>\n";
    if (type.extensions)
        for (const auto& extension : *type.extensions)
            text += "    <glob pattern=\"*." + xmlEscaped(extension) + "\"/>\n";
    return text + "  </mime-type>\n";
}

std::string mimePackageText(const std::vector<std::pair<std::string, std::string>>& fragments)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    // Only the text is written, since each fragment already carries its type in its opening tag.
    for (const auto& [type, fragment] : fragments)
        text += fragment;
    return text + "</mime-info>\n";
}

// Finds the type in two stages: first the generated globs files, system folders before the user's,
// then the user's package sources. The first match wins, so a system type takes precedence over
// one in the user's folder.
std::optional<std::string> mimeTypeForExtension(const std::string& extension, const std::string& dataHome)
{
    using namespace associations_detail;
    std::string glob = "*." + *lowered(extension);
    for (const std::string& folder : { std::string("/usr/share/mime"), std::string("/usr/local/share/mime"), dataHome + "/mime" }) {
        auto text = readDesktopTextFile(folder + "/globs");
        if (!text)
            continue;
        for (const auto& line : linesOf(*text)) {
            if (line.rfind("#", 0) == 0)
                continue;
            // A globs line reads "text/plain:*.txt". Both sides are lower-cased before the
            // comparison, so the extension "TXT" finds it.
            auto colon = line.find(':');
            if (colon != std::string::npos && *lowered(line.substr(colon + 1)) == glob)
                return line.substr(0, colon);
        }
    }
    // The package sources cover a type that is registered but not yet in the user's globs file,
    // for instance because update-mime-database is not installed and the refresh skipped it.
    std::string packages = dataHome + "/mime/packages";
    DIR* dir = ::opendir(packages.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    // An element spans several lines, hence dotAll. The lazy middle stops at the first closing
    // tag, so a glob is not credited to the element before its own.
    static const Regex fragment("<mime-type\\s+type=\"([^\"]+)\"(.*?)</mime-type>", Regex::Options { .dotAll = true });
    // The closing quote is part of the search text, so "*.not" does not match "*.note". Escaping
    // follows mimeTypeFragment, which writes the same form.
    std::string wanted = "pattern=\"" + xmlEscaped(glob) + "\"";
    for (const auto& name : names) {
        struct stat st {};
        std::string path = packages + "/" + name;
        // Skips folders and other non-regular entries that happen to end in ".xml".
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto text = readDesktopTextFile(path);
        if (!text)
            continue;
        for (const auto& match : fragment.allMatches(*text))
            if (match[2] && match[2]->find(wanted) != std::string::npos)
                return match[1];
    }
    return std::nullopt;
}

// Runs the two tools one after the other, each finished before the next starts. A tool that is not
// on the path is skipped and exit statuses are ignored, so a refresh that fails this way does not
// fail the registration. The folder is taken by value because the coroutine uses it after
// suspending.
Task<void> refreshDesktopDatabases(std::string dataHome)
{
    const std::vector<std::pair<std::string, std::string>> tools = {
        { "update-desktop-database", dataHome + "/applications" },
        { "update-mime-database", dataHome + "/mime" },
    };
    for (const auto& [tool, folder] : tools) {
        auto program = findOnPath(tool);
        if (!program)
            continue;
        ChildProcessOptions options;
        options.argv = { *program, folder };
        options.stdinPipe = false;
        options.stdoutMode = ChildOutput::silence;
        options.stderrMode = ChildOutput::silence;
        auto child = ChildProcess::start(std::move(options));
        Task<int> finished = child->exitStatus();
        co_await finished;
    }
}

Task<Value> registerAssociations(Value argument)
{
    using namespace associations_detail;
    // Throws on a bad request before anything is read or written.
    auto request = parseAssociationRequest("associations.register", argument);
    auto files = associationFiles();
    auto handled = request.handledTypes();

    // The files are read before the first write, so an exception raised while reading leaves them
    // as they were. Types from earlier registrations stay in place and new ones are appended,
    // which makes registering twice harmless to the list.
    auto types = readDesktopMimeTypes(files.desktopEntry);
    for (const auto& type : handled)
        if (std::find(types.begin(), types.end(), type) == types.end())
            types.push_back(type);
    auto fragments = readMimePackage(files.mimePackage);
    auto defaults = readMimeappsDefaults(files.defaults);

    writeDesktopEntryTypes(files.desktopEntry, types);
    for (const auto& type : request.types) {
        if (!isOwnFragmentType(type.mimeType))
            continue;
        // Registering a type again replaces its description and extensions as a whole; they are
        // not merged with the old ones.
        auto same = std::find_if(fragments.begin(), fragments.end(), [&](auto& fragment) { return fragment.first == type.mimeType; });
        if (same != fragments.end())
            same->second = mimeTypeFragment(type);
        else
            fragments.emplace_back(type.mimeType, mimeTypeFragment(type));
    }
    // When no type needs a fragment, no package file is created.
    if (std::any_of(fragments.begin(), fragments.end(), [](auto& fragment) { return !fragment.second.empty(); }))
        writeDesktopEntryFile(files.mimePackage, mimePackageText(fragments));
    std::string id = desktopFileId();
    updateMimeappsDefaults(files.defaults, [&](CVMimeDefaults& entries) {
        // Replaces whatever default the type had, including one that names another program.
        for (const auto& type : handled)
            entries[type] = id;
    });
    // Comes last because the tools build their databases from the files just written.
    Task<void> refreshed = refreshDesktopDatabases(files.dataHome);
    co_await refreshed;
    co_return true;
}

// Takes only the requested types out; types registered earlier and not named here stay, and the
// desktop entry is regenerated around them. Unregistering a type that is not present changes none
// of the lists.
Task<Value> unregisterAssociations(Value argument)
{
    using namespace associations_detail;
    auto request = parseAssociationRequest("associations.unregister", argument);
    auto files = associationFiles();
    auto handled = request.handledTypes();
    auto isHandled = [&](const std::string& type) { return std::find(handled.begin(), handled.end(), type) != handled.end(); };

    auto types = readDesktopMimeTypes(files.desktopEntry);
    auto fragments = readMimePackage(files.mimePackage);
    readMimeappsDefaults(files.defaults);

    types.erase(std::remove_if(types.begin(), types.end(), isHandled), types.end());
    // Without types left, the desktop entry is deleted and not kept with an empty MimeType line.
    if (!types.empty())
        writeDesktopEntryTypes(files.desktopEntry, types);
    else
        removeDesktopFile(files.desktopEntry);
    fragments.erase(std::remove_if(fragments.begin(), fragments.end(), [&](auto& fragment) { return isHandled(fragment.first); }), fragments.end());
    writePackageOrRemove(files.mimePackage, fragments);
    std::string id = desktopFileId();
    updateMimeappsDefaults(files.defaults, [&](CVMimeDefaults& entries) {
        // A default is erased only while it still names this program's entry. If the user has
        // since chosen another program for the type, that choice stays.
        for (const auto& type : handled)
            if (auto it = entries.find(type); it != entries.end() && it->second == id)
                entries.erase(it);
    });
    Task<void> refreshed = refreshDesktopDatabases(files.dataHome);
    co_await refreshed;
    co_return true;
}

// Answers null at whichever step finds nothing: no extension, no type for it, or no default for
// the type. The extension is passed without its dot, since the lookup adds "*." itself. The answer
// is the stored value, such as "notes.desktop", and only the user's own mimeapps.list is
// consulted.
Task<Value> associationHandlerFor(Value argument)
{
    std::string extension = textOr(argMap(argument), "extension");
    if (extension.empty())
        co_return nullptr;
    auto files = associationFiles();
    auto type = mimeTypeForExtension(extension, files.dataHome);
    if (!type)
        co_return nullptr;
    auto defaults = readMimeappsDefaults(files.defaults);
    auto it = defaults.find(*type);
    if (it == defaults.end() || it->second.empty())
        co_return nullptr;
    co_return it->second;
}

void registerAssociationBindings(const DesktopRegistrar& registrar)
{
    // An empty registrar falls back to the global native registry; a caller that passes its own
    // receives the same three bindings instead.
    DesktopRegistrar add = registrar ? registrar : DesktopRegistrar(registerNativeBinding);
    add("associations.register", registerAssociations);
    add("associations.unregister", unregisterAssociations);
    add("associations.handlerFor", associationHandlerFor);
}

} // namespace cv
