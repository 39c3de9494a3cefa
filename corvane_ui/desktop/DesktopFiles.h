#pragma once
// The user's desktop folders for the login item and the associations, and the shared file steps.

#include <functional>
#include <optional>
#include <string>

namespace cv {

// HOME (an absolute path), else the passwd entry of the real user id, else a StateError naming HOME.
std::string desktopHomeFolder();
// XDG_CONFIG_HOME / XDG_DATA_HOME when absolute and not blank, else the home's ".config" / ".local/share".
std::string desktopConfigHome();
std::string desktopDataHome();
// Replaces the passwd lookup behind desktopHomeFolder (tests); an empty function restores it.
void setDesktopPasswdHomeForTesting(std::function<std::optional<std::string>()> lookup);

// The text of a desktop file, or none when it does not exist; a file that cannot be read or is not
// UTF-8 is a StateError naming it.
std::optional<std::string> readDesktopTextFile(const std::string& path);
// Deletes the file when it exists; any other failure is a StateError naming it.
void removeDesktopFile(const std::string& path);

} // namespace cv
