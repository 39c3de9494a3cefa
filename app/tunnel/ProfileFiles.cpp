/*
 * Removes and duplicates stored profiles while keeping the published list and the tunnel in step
 * with the files. Removal has a fixed order: the document is deleted, the tunnel is disconnected
 * if its state names that profile, and a new ProfilesState without it is published. Duplication
 * looks the original up in that shared state and hands the copy to saveProfile.
 */
#include "app/tunnel/ProfileFiles.h"

#include "app/model/DocumentStore.h"
#include "app/model/Localization.h"
#include "app/model/StorageKeys.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_core/support/Errors.h"

namespace kestrine {

namespace {

void publishWithout(const std::string& id)
{
    // Builds a fresh state instead of editing the current one; with no current state the result is
    // an empty list marked loaded.
    ProfilesState next;
    if (auto current = globalInstanceOrNull<ProfilesState>()) {
        next.searchQuery = current->searchQuery;
        for (const auto& stored : current->profiles) {
            if (stored.id() != id)
                next.profiles.push_back(stored);
        }
    }
    next.loaded = true;
    publishProfilesState(std::move(next));
}

} // namespace

cv::Task<void> removeProfile(std::string id)
{
    std::string key = profileStorageKey(id);
    auto store = documentStore();
    auto removed = store->remove(key);
    co_await removed;

    // Holds a disconnect failure until the list is published; escaping at once would leave a
    // profile listed that has no file.
    std::exception_ptr failure;
    if (currentTunnelState().profileId == id) {
        try {
            auto disconnect = disconnectTunnel();
            co_await disconnect;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The file is gone: the list must not keep the profile, whatever the disconnect did.
    publishWithout(id);
    if (failure)
        std::rethrow_exception(failure);
}

cv::Task<bool> confirmRemoveProfile(AskConfirmation ask, Profile profile)
{
    std::string removeText = localize("global.actions.remove");
    auto asked = ask(ConfirmationRequest { removeText, profile.name(), removeText });
    bool confirmed = co_await asked;
    if (!confirmed)
        co_return false;
    auto remove = removeProfile(profile.id());
    co_await remove;
    co_return true;
}

cv::Task<Profile> duplicateProfile(std::string id)
{
    auto state = globalInstanceOrNull<ProfilesState>();
    std::optional<Profile> stored = state ? state->byId(id) : std::nullopt;
    if (!stored)
        throw cv::ArgumentError("No stored profile has this id", "id", id);
    // The state pointer is non-null here, because stored can hold a value only when state did.
    Profile copy = stored->duplicate(uniqueProfileName(*state, stored->name()));
    auto save = saveProfile(copy);
    co_await save;
    co_return copy;
}

} // namespace kestrine
