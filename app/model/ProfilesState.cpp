#include "app/model/ProfilesState.h"

#include "app/model/DocumentStore.h"
#include "app/model/StorageKeys.h"

#include <algorithm>

namespace kestrine {

std::optional<Profile> ProfilesState::byId(std::string_view id) const
{
    for (const auto& profile : profiles) {
        if (profile.id() == id)
            return profile;
    }
    return std::nullopt;
}

std::string uniqueProfileName(const ProfilesState& state, std::string_view name)
{
    auto taken = [&](std::string_view candidate) {
        return std::any_of(state.profiles.begin(), state.profiles.end(),
            [&](const Profile& profile) { return profile.name() == candidate; });
    };
    if (!taken(name))
        return std::string(name);
    for (std::size_t n = 2;; ++n) {
        std::string candidate = std::string(name) + " " + std::to_string(n);
        if (!taken(candidate))
            return candidate;
    }
}

std::shared_ptr<const ProfilesState> publishProfilesState(ProfilesState state)
{
    return globalInstanceOf<ProfilesState>(std::move(state));
}

cv::Task<void> saveProfile(Profile profile)
{
    std::string id = profile.id();
    std::string key = profileStorageKey(id);
    auto store = documentStore();
    auto written = store->write(key, textBytes(cv::dumpValue(profile.json())));
    co_await written;

    ProfilesState next;
    if (auto current = globalInstanceOrNull<ProfilesState>()) {
        next.searchQuery = current->searchQuery;
        for (const auto& stored : current->profiles) {
            if (stored.id() != id)
                next.profiles.push_back(stored);
        }
    }
    next.profiles.push_back(std::move(profile));
    next.loaded = true;
    publishProfilesState(std::move(next));
}

} // namespace kestrine
