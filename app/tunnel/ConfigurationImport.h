#pragma once
// Configuration texts through the VPN engine: a WireGuard or OpenVPN configuration, or a profile
// document, becomes a new stored profile or the content of a module being edited.

#include "app/model/Module.h"
#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/LinuxTunnelController.h"

#include "corvane_core/support/Task.h"

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// The name of an import whose own name is empty.
inline constexpr std::string_view kImportedProfileName = "Imported profile";

// The engine's profile for the text (lumetra_import_profile), checked as parseProfile checks it. Whatever
// ids the engine answers, the profile and each of its modules get fresh ones (the active ids follow),
// so an imported document can neither name a storage path nor replace a stored profile. The engine's
// sentences about lines it left out go to the app log (or, when heldLogs is given, their log messages
// are appended to it instead) and, when notes is given, are appended to notes.
cv::Task<Profile> importProfileWithEngine(LinuxTunnelController& controller, std::string text, std::string name,
    std::vector<std::string>* notes = nullptr, std::vector<std::string>* heldLogs = nullptr);

// A new stored profile: the name trimmed ("Imported profile" when that leaves nothing), made unique
// among the stored profiles, the text imported by the process's engine with fresh ids, then saved
// (which publishes the new ProfilesState). Nothing is stored when any step fails.
cv::Task<Profile> importProfileText(std::string text, std::string name);

// The name an import stores under: the name trimmed ("Imported profile" when that leaves nothing),
// made unique among the profiles of the state.
std::string importedProfileName(std::string_view name, const ProfilesState& taken);

// Several imported configurations stored together: each text goes through the engine when it is
// added, named as importProfileText names it among the registered profiles and those added before
// it, and its file is written (not yet in place) while the next one is imported; store() then makes
// them all durable and in place at once and registers them (ProfilesSave).
class ImportBatch {
public:
    ImportBatch();

    // Imports the text; answers its profile's index in the batch. A failure adds nothing.
    cv::Task<std::size_t> add(std::string text, std::string name);
    std::size_t size() const { return m_notes.size(); }
    // The lines the engine left out of the profile at the index, each "<profile name>: <sentence>".
    const std::vector<std::string>& notesOf(std::size_t index) const { return m_notes.at(index); }
    // Writes and registers the profiles; answers the failure of each (null when stored), by index.
    cv::Task<std::vector<std::exception_ptr>> store();

    // While held, the profiles added are kept back from the save, with the app log's entries for
    // their notes; release hands them over (and logs) in order, discardHeld forgets them (their
    // indices and names are free again), so that nothing of them was ever written or logged.
    void hold();
    void release();
    void discardHeld();

private:
    // The names of the registered profiles and of those added before.
    std::set<std::string, std::less<>> m_takenNames;
    bool m_holding = false;
    // The index of the first held profile.
    std::size_t m_heldFrom = 0;
    std::vector<Profile> m_held;
    // The names the held profiles took.
    std::vector<std::string> m_heldNames;
    std::vector<std::string> m_heldLogs;
    // Each profile is handed to it as it is made, so its file is written while the next is imported.
    ProfilesSave m_save;
    // By index, kept after store().
    std::vector<std::vector<std::string>> m_notes;
};

// The module with its configuration replaced by the one the engine reads from a WireGuard text.
cv::Task<Module> importWireGuardConfigInto(Module module, std::string text);

// The module with its value's "configuration" replaced by the imported one, its id and other
// settings kept; a FormatError "Not a WireGuard configuration" unless the imported module is of type
// WireGuard with a configuration object.
Module applyWireGuardImport(const Module& module, const Module& imported);

// The edited module with "configuration", "credentials" and "requiresInteractiveCredentials" taken
// from the imported module where it has them and they are not null. Nothing else of the imported
// module is used.
Module mergeImportedOpenVpnModule(const Module& module, const Module& imported);

// One picked file's text (at most 1 MiB, malformed UTF-8 replaced); none when nothing was picked.
cv::Task<std::optional<std::string>> pickConfigFileText();

// The text of the regular file at a typed path, at most 1 MiB; none when nothing is there. The path
// is examined before it is opened, opened with O_NONBLOCK | O_NOFOLLOW and read with a cap, so a
// directory, a device such as /dev/zero, a FIFO or a link fails at once ("Not a regular file: …").
cv::Task<std::optional<std::string>> readFileIfExists(std::string path);

// The alert text of a typed path with nothing there.
std::string fileDoesNotExistText(std::string_view path);

} // namespace kestrine
