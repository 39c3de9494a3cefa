/*
 * Decides which profile the on-demand rules follow, and records it in memory and on disk.
 * armOnDemandFor and disarmOnDemand both end in setArmedProfile, which publishes the new state and
 * then awaits the write of the file.
 */
#include "app/tunnel/OnDemandArming.h"

#include "app/model/AppLog.h"
#include "app/model/DocumentStore.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

namespace kestrine {

bool canArmOnDemand(const Profile& profile)
{
    return activeOnDemandModule(profile) && !requiresInteractiveCredentials(profile);
}

cv::Task<void> armOnDemandFor(Profile profile)
{
    std::optional<std::string> id;
    // A profile that cannot be armed leaves the id empty, which disarms whichever profile was
    // armed before.
    if (canArmOnDemand(profile))
        id = profileId(profile);
    auto set = setArmedProfile(std::move(id));
    co_await set;
}

cv::Task<void> disarmOnDemand()
{
    auto set = setArmedProfile(std::nullopt);
    co_await set;
}

std::string onDemandFileText(const std::optional<std::string>& profileId)
{
    cv::Value document = cv::Value::object();
    // The key is written as null when disarmed rather than left out.
    document["armedProfileId"] = profileId ? cv::Value(*profileId) : cv::Value(nullptr);
    return cv::dumpValue(document);
}

cv::Task<void> setArmedProfile(std::optional<std::string> profileId)
{
    OnDemandState current = onDemandState();
    // The same id with a recorded network still goes on, because publishing a state without that
    // network clears it.
    if (current.armedProfileId == profileId && !current.network)
        co_return;
    OnDemandState next;
    next.armedProfileId = profileId;
    // Published before the write, so the new choice holds in this process even when saving fails.
    publishOnDemandState(std::move(next));

    std::string failure;
    try {
        auto store = documentStore();
        auto written = store->write(std::string(kOnDemandKey), textBytes(onDemandFileText(profileId)));
        co_await written;
    } catch (const std::exception& error) {
        failure = cv::errorText(error);
    } catch (...) {
        failure = "unknown failure";
    }
    if (!failure.empty())
        logWarning("Unable to save on-demand state: " + failure);
}

} // namespace kestrine
