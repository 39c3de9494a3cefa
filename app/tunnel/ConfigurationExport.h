#pragma once
// Export of configurations: one profile's WireGuard or OpenVPN connection as a .conf or .ovpn text
// written by the engine, or every profile's in one zip archive, saved through the desktop's save
// dialog into a file that only its owner can read.

#include "app/model/Profile.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

inline constexpr std::string_view kExportArchiveName = "corvane-vpn-tunnels.zip";
inline constexpr std::string_view kNothingToExport = "No profile has a WireGuard or OpenVPN connection to export.";
inline constexpr std::string_view kSavingUnavailable = "Saving files is not available on this device yet.";

struct ConfigurationExport {
    // "conf" for a WireGuard module, "ovpn" otherwise.
    std::string extension;
    // The profile's name.
    std::string name;
    // The engine's configuration text.
    std::string text;
};

struct CollectedExports {
    cv::Bytes archive;
    int exported = 0;
    // Profiles without an active tunnel module that has a configuration.
    int leftOut = 0;
};

struct SaveFilter {
    std::string label;
    std::vector<std::string> extensions;
};

// The export of the profile's first active tunnel module, or none when it has none or its value has
// no (or a null) "configuration". Engine failures pass on.
cv::Task<std::optional<ConfigurationExport>> exportProfileConfig(Profile profile);

// Every profile's export in order, in one archive; a failure of the engine ends the whole action.
cv::Task<CollectedExports> collectExports(std::vector<Profile> profiles);

// The archive of the exports: one regular file each, mode 0600, the text as UTF-8, named
// sanitizeExportFileName(name) + "." + extension, made unique ignoring case with "-2", "-3", ….
cv::Bytes exportAllToZip(const std::vector<ConfigurationExport>& exports);

// The entry names exportAllToZip gives, in order.
std::vector<std::string> exportEntryNames(const std::vector<ConfigurationExport>& exports);

// A file name stem: trimmed; every code point outside A-Z a-z 0-9 _ = + . - becomes "_"; leading
// dots removed; at most 64 characters; "tunnel" when nothing is left.
std::string sanitizeExportFileName(std::string_view name);

// "Exported N profiles." or "Exported N profiles; M without a connection were left out."
std::string exportResultMessage(int exported, int leftOut);

// Exports the stored profiles (ProfilesState) into one archive and saves it as
// "corvane-vpn-tunnels.zip". Answers the message the page shows once saved, none when the dialog was
// cancelled. Nothing to export: kNothingToExport; no save dialog on this target: kSavingUnavailable
// (format errors); other failures pass on.
cv::Task<std::optional<std::string>> exportAllProfiles();

// Exports one profile and saves it; without a save dialog the text goes to "share.text" instead.
// Saving or cancelling shows nothing. Nothing to export: kNothingToExport.
cv::Task<void> exportProfileAction(Profile profile);

// Asks for a path ("dialogs.saveFile" with one filter {label, [extension]}) and writes the bytes
// there owner-only. True when saved, false when cancelled. A missing or refusing dialog (a state or
// "unsupported" error) is the UnsupportedError "No save dialog on this target".
cv::Task<bool> saveBytesWithDialog(std::string suggestedName, cv::Bytes bytes, std::string extension, std::string label);

// Calls "dialogs.saveFile" with {"suggestedName", "filters": [{"label", "extensions"}]}; the
// answer's "path" when it is a map holding a text there, else none.
cv::Task<std::optional<std::string>> showSaveDialog(std::vector<SaveFilter> filters, std::string suggestedName);

// Writes the bytes to the path owner-only: a sibling temporary file created with mode 0600 (and
// fchmod), flushed and renamed over the path, so an existing file is replaced whole and a link at the
// path is replaced rather than followed. Any failure, also of setting the mode, is a state error and
// leaves the old file as it was.
cv::Task<void> writeFileOwnerOnly(std::string path, cv::Bytes bytes);

} // namespace kestrine
