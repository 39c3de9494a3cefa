#pragma once
// Desktop entry files (autostart entries, application entries): the Exec value of an executable path
// and the checked, atomic write of the entry's lines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {

// What ends the Exec value: nothing, " %f" (a file) or " %u" (a file or a link).
enum class CVExecFieldCode { none, file, url };

// The Exec value of a path: the path in double quotes, where '"', '`', '$' and '\' get a backslash and
// then every backslash is doubled (the string-level escape), and '%' is written "%%"; then the field
// code. A path holding a control character (below 0x20, or 0x7F) or invalid UTF-8 is the StateError
// "Unsupported executable path".
std::string desktopExecValue(std::string_view executablePath, CVExecFieldCode fieldCode = CVExecFieldCode::none);

// "[Desktop Entry]" followed by one "key=value" line per pair, each ending with a line feed. A value
// holding a control character or invalid UTF-8 is a StateError naming the key.
std::string desktopEntryText(const std::vector<std::pair<std::string, std::string>>& lines);

// Creates the entry's folder with its missing parents (0700) and writes the text atomically (0600).
void writeDesktopEntryFile(const std::string& path, const std::string& text);

// The resolved path of the running executable (/proc/self/exe); a StateError when it cannot be read.
std::string runningExecutablePath();

} // namespace cv
