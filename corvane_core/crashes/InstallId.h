#pragma once
// The crash directory and the install id kept in it ("install-id": 32 lower-case hexadecimal
// characters), shared by crash reports and shipped logs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

// Looks an environment variable up; none when unset.
using CrashEnvironment = std::function<std::optional<std::string>(std::string_view)>;
// The process's environment.
std::optional<std::string> processEnvironment(std::string_view name);

// CORVANE_CRASH_DIR, else XDG_DATA_HOME + "/kestrine/corvane-crashes", else
// HOME + "/.local/share/kestrine/corvane-crashes", else none. Each value is trimmed and loses its
// trailing slashes and backslashes (while longer than one character); "", "/" and "\" count as unset.
std::optional<std::string> crashDirectory(const CrashEnvironment& environment = processEnvironment);

inline constexpr std::string_view kInstallIdFileName = "install-id";

// 16 secure random bytes as 32 lower-case hexadecimal characters.
std::string newInstallId();

// The trimmed text of read() when it is exactly 32 lower-case hexadecimal characters; otherwise
// (nothing read, other content, a failing read) a new id, handed to write() (whose failure is
// ignored).
std::string readInstallId(const std::function<std::optional<std::string>()>& read,
    const std::function<void(const std::string&)>& write);

// The install id of this installation kept in "<directory>/install-id" (the directory is created
// 0700, the file written 0600 and atomically). Without a directory nothing is read or written and
// every call answers a new id.
std::string installIdFile(const std::optional<std::string>& directory);

} // namespace cv
