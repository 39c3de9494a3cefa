/*
 * A save writes to the document store first and replaces the registered ProfilesState only after a
 * write has succeeded. The new record is built from the one registered after the wait, so changes
 * published in the meantime are kept. Saved profiles go behind the others, even when they replace
 * an older profile with the same id. ProfilesSave does the batch form, tracking failures per
 * profile, and saveProfiles is a loop over it.
 */
#include "app/model/ProfilesState.h"

#include "app/model/DocumentStore.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/support/Value.h"

#include <algorithm>
#include <set>

namespace kestrine {

std::optional<Profile> ProfilesState::byId(std::string_view id) const
{
    // Every row of the main window looks its profile up: compared in place, without a copy of each id.
    for (const auto& profile : profiles) {
        const cv::Value* stored = cv::findMember(profile.json(), "id");
        // An id that is not a text falls through to profile.id(), which fails with cv::TypeError
        // instead of counting as a mismatch.
        if (stored && stored->is_string() ? stored->get_ref<const std::string&>() == id : profile.id() == id)
            return profile;
    }
    return std::nullopt;
}

std::string uniqueProfileName(const ProfilesState& state, std::string_view name)
{
    return uniqueProfileName(name, [&](std::string_view candidate) {
        return std::any_of(state.profiles.begin(), state.profiles.end(),
            [&](const Profile& profile) { return profile.name() == candidate; });
    });
}

std::string uniqueProfileName(std::string_view name, const std::function<bool(std::string_view)>& taken)
{
    if (!taken(name))
        return std::string(name);
    // With "Work" and "Work 2" taken, n = 2 fails and n = 3 gives "Work 3". A number already in
    // the name is not parsed: a taken "Work 2" becomes "Work 2 2" if that is free.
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

void ProfilesSave::add(Profile profile)
{
    std::size_t index = m_profiles.size();
    // The failure slot is added before anything can throw, so the handler below has an entry to
    // fill. The profile is stored on either path, which keeps both lists the same length.
    m_failures.emplace_back();
    try {
        std::string key = profileStorageKey(profile.id());
        if (!m_write)
            m_write = documentStore()->beginWriteAll();
        // The lambda holds its own Profile, because the parameter is moved into m_profiles below
        // and serialising may happen later on a worker.
        m_write->add(std::move(key), [profile] { return textBytes(cv::dumpValue(profile.json())); });
        m_profileOf.push_back(index);
    } catch (...) {
        m_failures[index] = std::current_exception();
    }
    m_profiles.push_back(std::move(profile));
}

cv::Task<std::vector<std::exception_ptr>> ProfilesSave::finish()
{
    std::vector<std::exception_ptr> failures = std::move(m_failures);
    std::vector<Profile> profiles = std::move(m_profiles);
    std::vector<std::size_t> profileOf = std::move(m_profileOf);
    // Begun here when no profile reached it: a store that cannot write fails the save all the same.
    auto write = m_write ? std::move(m_write) : documentStore()->beginWriteAll();
    auto writing = write->finish();
    std::vector<std::exception_ptr> written = co_await writing;
    // Results are numbered by file, not by profile. If the second of three profiles failed in add,
    // profileOf is {0, 2} and written[1] belongs to profile 2.
    for (std::size_t f = 0; f < profileOf.size() && f < written.size(); ++f)
        failures[profileOf[f]] = written[f];

    std::set<std::string> ids;
    std::vector<Profile> saved;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (failures[i])
            continue;
        ids.insert(profiles[i].id());
        saved.push_back(std::move(profiles[i]));
    }
    if (saved.empty())
        co_return failures;
    ProfilesState next;
    if (auto current = globalInstanceOrNull<ProfilesState>()) {
        next.searchQuery = current->searchQuery;
        for (const auto& stored : current->profiles) {
            if (!ids.count(stored.id()))
                next.profiles.push_back(stored);
        }
    }
    for (auto& profile : saved)
        next.profiles.push_back(std::move(profile));
    next.loaded = true;
    publishProfilesState(std::move(next));
    co_return failures;
}

cv::Task<std::vector<std::exception_ptr>> saveProfiles(std::vector<Profile> profiles)
{
    ProfilesSave save;
    for (auto& profile : profiles)
        save.add(std::move(profile));
    cv::Task<std::vector<std::exception_ptr>> saving = save.finish();
    co_return co_await saving;
}

} // namespace kestrine
