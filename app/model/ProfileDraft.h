#pragma once
// The profile being edited, as an app-wide record. It changes only through updateProfileDraft
// and putModuleInDraft, both of which do nothing while no profile is being edited.

#include "app/model/AppGlobals.h"
#include "app/model/Profile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

struct ProfileDraft {
    static constexpr std::string_view kRecordName = "ProfileDraft";

    std::optional<Profile> profile {};
    bool isNew = false;
};

// Starting, opening and resetting a draft clear the module editors' caches first
// (clearModuleEditorCaches), so input of an earlier, cancelled edit never comes back.

// Registers a draft of Profile::empty(name) with isNew true and answers the profile.
Profile startNewProfileDraft(std::string name);

// Registers a draft of a stored profile (or of none) with isNew false and answers it: how the
// editor opens a profile.
std::shared_ptr<const ProfileDraft> openProfileDraft(std::optional<Profile> profile);

// When the registered draft holds a profile, registers a draft of change(profile) with the same
// isNew; otherwise nothing is registered.
void updateProfileDraft(const std::function<Profile(const Profile&)>& change);

// The module replaces its namesake by id in the draft's profile, or is appended; activation is
// left as it is.
void putModuleInDraft(const Module& module);

// Registers the empty draft (no profile, isNew false) and answers it.
std::shared_ptr<const ProfileDraft> resetProfileDraft();

} // namespace kestrine
