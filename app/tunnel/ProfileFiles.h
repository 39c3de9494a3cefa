#pragma once
// The stored profiles: one file "profiles/<ID>.json" each, and the ProfilesState that lists them.
// Reading a document (parseProfile) and writing one (saveProfile) are the model's; removing and
// duplicating are here, next to the tunnel they may have to disconnect.

#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"

#include "corvane_core/support/Task.h"

#include <functional>
#include <string>

namespace kestrine {

// Deletes the profile's file (a failure passes on and nothing changes), disconnects when the
// tunnel state names the profile, and publishes the profiles without it, also when the disconnect
// fails (its failure then passes on). An id that is not UUID-shaped is refused before anything.
cv::Task<void> removeProfile(std::string id);

// What a confirmation dialog shows.
struct ConfirmationRequest {
    std::string title;
    std::string message;
    std::string confirmLabel;
};
// Shows the dialog; true only when the confirm button was pressed.
using AskConfirmation = std::function<cv::Task<bool>(ConfirmationRequest)>;

// Asks with the text of "global.actions.remove" as title and confirm label and the profile's name as
// the message; removes the profile when confirmed. Answers the confirmation.
cv::Task<bool> confirmRemoveProfile(AskConfirmation ask, Profile profile);

// Stores and answers a copy of the stored profile with the id: fresh profile and module ids and a
// free name ("Work 2"). An id without a stored profile is an ArgumentError.
cv::Task<Profile> duplicateProfile(std::string id);

} // namespace kestrine
