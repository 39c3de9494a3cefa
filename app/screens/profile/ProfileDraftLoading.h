#pragma once
// FIXME: temporary stand-in of the profile rows' loadProfileDraft; remove once that lands and call
// it instead.

#include "app/model/ModuleEditorCache.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"

#include <optional>
#include <string>

namespace kestrine::profile_seam {

// The stored profile with the id made the draft, registered only when it differs from the draft's;
// none, and nothing registered, for an id no stored profile has.
inline std::optional<Profile> loadProfileDraft(const std::string& id)
{
    std::optional<Profile> stored = globalInstance<ProfilesState>()->byId(id);
    if (!stored)
        return std::nullopt;
    auto draft = globalInstance<ProfileDraft>();
    if (draft->profile && !draft->isNew && valuesDeepEqual(draft->profile->json(), stored->json()))
        return draft->profile;
    return openProfileDraft(stored)->profile;
}

} // namespace kestrine::profile_seam
