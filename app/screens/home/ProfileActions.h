#pragma once
// The small profile and tunnel actions the main window, the editor, the module pages and the tray
// share. Every connect and disconnect goes through the process's TunnelActionQueue.

#include "app/model/Profile.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/ViewContext.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrine {

// Disconnects when the profile is on as the user sees it (isProfileActive, or the waiting
// request), otherwise connects it (which disconnects another profile first and arms on-demand for
// this one). Fails as the action fails.
cv::Task<void> toggleProfileTunnel(Profile profile);

// Disconnects with the on-demand flag (on-demand stays armed), then connects the profile without
// it (on-demand is armed for it). A failure of either step ends it.
cv::Task<void> reconnectProfile(Profile profile);

// "/profiles/<id>".
std::string profileEditorLocation(std::string_view profileId);

// Makes the profile the one being edited (loadProfileDraft) and pushes its editor.
void openProfileEditor(cv::ui::ViewContext& context, const Profile& profile);

// The draft's profile when the draft holds one with the id. Otherwise the stored profile with the
// id, registered as a new draft (isNew false) only when it differs from what the draft holds, so a
// page may call this in every build. An id no stored profile has answers none and registers
// nothing.
std::optional<Profile> loadProfileDraft(const std::string& id);

// Sends SIGTERM to the process only when it is a child of ours that has not been reaped (a reaped
// pid may already belong to another process of the user). Answers whether it sent the signal.
bool terminateProcess(pid_t pid);

} // namespace kestrine
