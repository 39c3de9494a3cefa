#pragma once
// The stored profiles as an app-wide record, and the operations that replace it.

#include "app/model/AppGlobals.h"
#include "app/model/DocumentStore.h"
#include "app/model/Profile.h"

#include "corvane_core/support/Task.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

struct ProfilesState {
    static constexpr std::string_view kRecordName = "ProfilesState";

    // In stored order.
    std::vector<Profile> profiles {};
    // True once the stored profiles were read.
    bool loaded = false;
    // The main window's search text.
    std::string searchQuery {};

    // The first profile with that id.
    std::optional<Profile> byId(std::string_view id) const;
};

// The name itself when no stored profile has it, else the name, a space and the first number from
// 2 up that gives a free name ("Work 2").
std::string uniqueProfileName(const ProfilesState& state, std::string_view name);
// The same among the names for which taken answers true.
std::string uniqueProfileName(std::string_view name, const std::function<bool(std::string_view)>& taken);

// Registers the state (watching views rebuild) and answers it.
std::shared_ptr<const ProfilesState> publishProfilesState(ProfilesState state);

// Writes the profile to "profiles/<id>.json" as compact JSON, then registers a ProfilesState whose
// profiles are the old ones without that id followed by the saved one, loaded, with the search
// text unchanged. An id that is not UUID-shaped or a failing write reaches the caller and nothing
// is registered.
cv::Task<void> saveProfile(Profile profile);

// Writes the profiles as saveProfile does, in one batch of the document store (a bounded number in
// flight, the folder flushed once), then registers one ProfilesState: the old profiles without the
// ids written, followed by the written ones in order. Answers the failure of each profile (null when
// written), in order; a failed one is left out and the others are kept. Nothing is registered when
// none was written.
cv::Task<std::vector<std::exception_ptr>> saveProfiles(std::vector<Profile> profiles);

// saveProfiles with the profiles handed over one at a time: the store's batch write serialises and
// writes each (on a worker for the file storage) while the caller makes the next, and finish makes
// them durable and in place at once, then registers them as saveProfiles does. Nothing is stored
// before finish; dropped without it, nothing is.
class ProfilesSave {
public:
    void add(Profile profile);
    // The failure of each profile (null when written), in the order added. Called once.
    cv::Task<std::vector<std::exception_ptr>> finish();

private:
    std::shared_ptr<DocumentBatchWrite> m_write;
    std::vector<Profile> m_profiles;
    std::vector<std::exception_ptr> m_failures;
    // The profile of each file handed to the batch write.
    std::vector<std::size_t> m_profileOf;
};

} // namespace kestrine
