/*
 * Builds the text of a desktop entry and puts it on disk. The running program's path can go from
 * the /proc/self/exe lookup through the Exec quoting into the list of pairs, then into the entry
 * text and on to the writer. Both text steps share one check, so a line feed in a value cannot
 * start a second line in the entry.
 */
#include "corvane_core/support/DesktopEntry.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cv {

namespace desktop_entry_detail {

bool plainText(std::string_view text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    // The bytes are read as unsigned because UTF-8 bytes from 0x80 up would be negative in a
    // signed char and count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace desktop_entry_detail

std::string desktopExecValue(std::string_view executablePath, CVExecFieldCode fieldCode)
{
    if (!desktop_entry_detail::plainText(executablePath))
        throw StateError("Unsupported executable path");
    std::string out = "\"";
    for (char c : executablePath) {
        switch (c) {
        // A backslash becomes four: escaping it for the quotes gives two, and the string level
        // doubles each.
        case '\\':
            out += "\\\\\\\\";
            break;
        case '"':
        case '`':
        case '$':
            out += "\\\\";
            out += c;
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    if (fieldCode == CVExecFieldCode::file)
        out += " %f";
    else if (fieldCode == CVExecFieldCode::url)
        out += " %u";
    return out;
}

std::string desktopEntryText(const std::vector<std::pair<std::string, std::string>>& lines)
{
    std::string text = "[Desktop Entry]\n";
    for (const auto& [key, value] : lines) {
        if (!desktop_entry_detail::plainText(value))
            throw StateError("The desktop entry's " + key + " value holds a control character or is not UTF-8.");
        text += key + "=" + value + "\n";
    }
    return text;
}

void writeDesktopEntryFile(const std::string& path, const std::string& text)
{
    // A path such as "/x.desktop" has its slash at 0, so there is no folder to create.
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        ensureDirectory(path.substr(0, slash));
    writeFileAtomically(path, text, 0600);
}

std::string runningExecutablePath()
{
    std::string buffer(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        throw StateError(std::string("Cannot resolve the running executable: ") + std::strerror(errno));
    // readlink adds no terminating null, so the returned length alone marks the end.
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

} // namespace cv
