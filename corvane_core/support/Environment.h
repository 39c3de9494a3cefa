#pragma once
// Environment variables and base directories. An empty or blank value counts as unset; XDG base
// directories must also be absolute.

#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The value of the variable, none when unset, empty or only whitespace.
std::optional<std::string> envValue(std::string_view name);
// True when CORVANE_TEST_MODE is "true".
bool isTestMode();

// HOME, else USERPROFILE, else none; a relative value counts as unset.
std::optional<std::string> userHomeDirectory();
// $XDG_DATA_HOME, else $HOME/.local/share; none without either.
std::optional<std::string> xdgDataHome();
// $XDG_CACHE_HOME, else $HOME/.cache.
std::optional<std::string> xdgCacheHome();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::string> xdgConfigHome();
// $XDG_RUNTIME_DIR when set and absolute.
std::optional<std::string> xdgRuntimeDir();
// An environment value (HOME, an XDG base) as a base directory: trimmed, trailing slashes and
// backslashes removed; none when unset, blank, only separators or relative, so a relative base never
// puts files under the working directory.
std::optional<std::string> absoluteBaseDirectory(const std::optional<std::string>& value);

// Joins path pieces with single slashes.
std::string joinPath(std::string_view a, std::string_view b);
// The directory of the running executable (/proc/self/exe).
std::optional<std::string> executableDirectory();
// Looks a program up on PATH; none when not found or not executable.
std::optional<std::string> findOnPath(std::string_view program);

} // namespace cv
