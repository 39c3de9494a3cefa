/*
 * Each operation builds a complete ProfileDraft and registers it in place of the previous one, so
 * a change to the profile being edited is a new record rather than an edit of the old one.
 */
#include "app/model/ProfileDraft.h"

#include "app/model/ModuleEditorCache.h"

namespace kestrine {

Profile startNewProfileDraft(std::string name)
{
    Profile profile = Profile::empty(std::move(name));
    clearModuleEditorCaches();
    globalInstanceOf<ProfileDraft>(ProfileDraft { profile, true });
    return profile;
}

void updateProfileDraft(const std::function<Profile(const Profile&)>& change)
{
    auto draft = globalInstanceOrNull<ProfileDraft>();
    if (!draft || !draft->profile)
        return;
    // The local draft pointer keeps the old record alive, so the reference handed to change stays
    // valid until the replacement is registered.
    globalInstanceOf<ProfileDraft>(ProfileDraft { change(*draft->profile), draft->isNew });
}

void putModuleInDraft(const Module& module)
{
    updateProfileDraft([&](const Profile& profile) { return profile.withModule(module, false); });
}

std::shared_ptr<const ProfileDraft> openProfileDraft(std::optional<Profile> profile)
{
    clearModuleEditorCaches();
    return globalInstanceOf<ProfileDraft>(ProfileDraft { std::move(profile), false });
}

std::shared_ptr<const ProfileDraft> resetProfileDraft()
{
    clearModuleEditorCaches();
    return globalInstanceOf<ProfileDraft>(ProfileDraft {});
}

} // namespace kestrine
