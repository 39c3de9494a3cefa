#include "app/model/AppStateLoading.h"

#include "app/model/AppLog.h"
#include "app/model/AppPreferences.h"
#include "app/model/DocumentStore.h"
#include "app/model/Localization.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/model/RuleGroups.h"
#include "app/model/StorageKeys.h"
#include "app/model/TunnelState.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/run/RunHooks.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <sys/stat.h>

namespace kestrine {

namespace {


AppStartServices& services()
{
    static AppStartServices installed;
    return installed;
}

bool hasBinding(std::string_view name)
{
    const auto& has = services().hasNativeBinding;
    return has ? has(std::string(name)) : cv::hasNativeBinding(std::string(name));
}

std::string decodeUtf8(const cv::Bytes& bytes)
{
    std::string text = bytesText(bytes);
    if (cv::sanitizeUtf8(text) != text)
        throw cv::FormatError("Invalid UTF-8");
    return text;
}

cv::Value decodeJsonMap(const cv::Bytes& bytes)
{
    cv::Value value = cv::parseValue(decodeUtf8(bytes));
    if (!value.is_object())
        throw cv::FormatError("Expected a Map, got a " + cv::valueTypeName(value));
    return value;
}

// The next frame of the toolkit, or the next turn of the loop without a frame hook.
cv::Task<void> nextFrame()
{
    auto hook = services().afterNextFrame ? services().afterNextFrame : cv::runHooks().afterNextFrame;
    if (!hook) {
        auto turn = cv::yieldOnce();
        co_await turn;
        co_return;
    }
    cv::Completer<void> frame;
    hook([frame]() mutable { frame.complete(); });
    co_await frame;
}

Profile profileOfStoredFile(const std::string& key, const cv::Bytes& bytes)
{
    Profile profile = parseProfile(decodeUtf8(bytes));
    auto id = storageKeyId(key, kProfilesFolder);
    if (!id || *id != profile.id())
        throw cv::FormatError("The profile's id " + profile.id() + " differs from its file name");
    return profile;
}

using TakeDocument = std::function<void(std::size_t, const cv::Bytes&)>;

cv::Task<void> readOneDocument(std::shared_ptr<DocumentStore> store, std::string key, std::size_t index, std::shared_ptr<TakeDocument> take)
{
    auto read = store->read(std::move(key));
    cv::Bytes bytes = co_await read;
    (*take)(index, bytes);
}

// Reads the keys kDocumentsInFlight at a time, handing each one's bytes to take as they arrive;
// answers the failure of each key (its read's or take's), in key order.
cv::Task<std::vector<std::exception_ptr>> readEachDocument(std::shared_ptr<const std::vector<std::string>> keys, TakeDocument take)
{
    auto store = documentStore();
    auto taking = std::make_shared<TakeDocument>(std::move(take));
    auto reading = cv::settleEachBounded(keys->size(), kDocumentsInFlight,
        [store, keys, taking](std::size_t index) { return readOneDocument(store, (*keys)[index], index, taking); });
    co_return co_await reading;
}

// The keys of the folder's ".json" files, ascending.
cv::Task<std::shared_ptr<const std::vector<std::string>>> listJsonKeys(std::string folder)
{
    auto listing = documentStore()->list(std::move(folder));
    std::vector<std::string> keys = co_await listing;
    std::erase_if(keys, [](const std::string& key) { return !key.ends_with(".json"); });
    co_return std::make_shared<const std::vector<std::string>>(std::move(keys));
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

void scheduleTrayTick(std::weak_ptr<TrayController> weak)
{
    auto controller = weak.lock();
    if (!controller)
        return;
    auto id = std::make_shared<cv::TimerId>();
    *id = cv::scheduler().schedule(services().trayRefreshInterval, [weak, id] {
        auto held = weak.lock();
        if (!held || held->timer != *id)
            return;
        scheduleTrayTick(weak);
        cv::spawn(held->refresh(false));
    });
    controller->timer = *id;
}

} // namespace

void setAppStartServices(AppStartServices installed)
{
    services() = std::move(installed);
}

const AppStartServices& appStartServices()
{
    return services();
}

void registerAppState()
{
    resolveAppLocale();
    clearAppLog();
    if (services().setTunnelLogHook)
        services().setTunnelLogHook([](std::string_view level, std::string_view message) {
            appLog(std::string(level), std::string(message));
        });
    publishProfilesState(ProfilesState {});
    globalInstanceOf(TunnelState {});
    globalInstanceOf(AppPreferences {});
    resetProfileDraft();
    publishRuleGroups(RuleGroupsState {});
    stopOnDemandTimer();
    publishOnDemandState(OnDemandState {});
}

cv::Task<void> initAppState(cv::CVPluginContext)
{
    registerAppState();
    cv::spawn(loadAppStateAtStart());
    co_return;
}

cv::CVPlugin appStatePlugin()
{
    return cv::CVPlugin { .entryKinds = {}, .init = initAppState };
}

cv::Task<void> loadStoredAppState()
{
    auto preferences = loadPreferences();
    co_await preferences;
    auto profiles = loadProfiles();
    co_await profiles;
    auto groups = loadRuleGroups();
    co_await groups;
    auto onDemand = loadOnDemandState();
    co_await onDemand;
}

cv::Task<void> loadAppStateAtStart()
{
    auto stored = loadStoredAppState();
    co_await stored;
    startOnDemandTimer();
    if (auto controller = services().trayController) {
        auto tray = startTrayWhenAvailable(controller);
        co_await tray;
    }
    try {
        auto remotePcs = startRemotePcsIfAutostarted();
        co_await remotePcs;
    } catch (...) {
        // The Remote PCs page reports its own start failures.
    }
}

cv::Task<void> loadPreferences()
{
    std::exception_ptr failure;
    try {
        auto store = documentStore();
        std::string key(kPreferencesKey);
        auto exists = store->exists(key);
        if (!co_await exists)
            co_return;
        auto read = store->read(key);
        PreferencesFile file = parsePreferencesFile(co_await read);
        if (!file.rejectedKeys.empty())
            throw cv::FormatError("\"" + file.rejectedKeys.front() + "\" has the wrong type");
        applyLoggingPreferences(*globalInstanceOf(file.preferences));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarning("Unable to read preferences: " + cv::errorText(failure));
}

using FoundProfiles = std::vector<std::optional<Profile>>;

// Reads one stored profile and parses it on a worker: a large folder's profiles parse side by side
// while the loop only collects them.
cv::Task<void> readOneProfile(std::shared_ptr<DocumentStore> store, std::string key, std::size_t index,
    std::shared_ptr<FoundProfiles> found)
{
    auto read = store->read(key);
    cv::Bytes bytes = co_await read;
    auto parsing = cv::runOnWorker([key, bytes = std::move(bytes)] { return profileOfStoredFile(key, bytes); });
    Profile profile = co_await parsing;
    (*found)[index] = std::move(profile);
}

cv::Task<StoredProfiles> readStoredProfiles()
{
    auto listing = listJsonKeys(std::string(kProfilesFolder));
    auto keys = co_await listing;
    auto found = std::make_shared<FoundProfiles>(keys->size());
    auto store = documentStore();
    auto reading = cv::settleEachBounded(keys->size(), kDocumentsInFlight,
        [store, keys, found](std::size_t index) { return readOneProfile(store, (*keys)[index], index, found); });
    std::vector<std::exception_ptr> failures = co_await reading;
    StoredProfiles stored;
    for (std::size_t i = 0; i < keys->size(); ++i) {
        if (failures[i])
            stored.skipped.emplace_back((*keys)[i], failures[i]);
        else
            stored.profiles.push_back(std::move(*(*found)[i]));
    }
    co_return stored;
}

cv::Task<void> loadProfiles()
{
    StoredProfiles stored;
    std::exception_ptr listFailure;
    try {
        auto reading = readStoredProfiles();
        stored = co_await reading;
    } catch (...) {
        listFailure = std::current_exception();
    }
    for (const auto& [key, failure] : stored.skipped)
        appLog("warning", "Skipping unreadable profile " + key + ": " + cv::errorText(failure));
    if (listFailure)
        appLogError("Unable to list profiles: " + cv::errorText(listFailure));
    auto current = globalInstanceOrNull<ProfilesState>();
    publishProfilesState(ProfilesState { std::move(stored.profiles), true, current ? current->searchQuery : std::string() });
}

cv::Task<void> loadRuleGroups()
{
    std::vector<RuleGroup> groups;
    std::exception_ptr listFailure;
    try {
        auto listing = listJsonKeys(std::string(kRuleGroupsFolder));
        auto keys = co_await listing;
        auto found = std::make_shared<std::vector<std::optional<RuleGroup>>>(keys->size());
        auto reading = readEachDocument(keys, [found](std::size_t index, const cv::Bytes& bytes) {
            (*found)[index] = RuleGroup::fromJson(decodeJsonMap(bytes));
        });
        std::vector<std::exception_ptr> failures = co_await reading;
        for (std::size_t i = 0; i < keys->size(); ++i) {
            if (failures[i])
                appLog("warning", "Skipping unreadable rule group " + (*keys)[i] + ": " + cv::errorText(failures[i]));
            else
                groups.push_back(std::move(*(*found)[i]));
        }
    } catch (...) {
        listFailure = std::current_exception();
    }
    if (listFailure)
        appLogError("Unable to list rule groups: " + cv::errorText(listFailure));
    publishRuleGroups(RuleGroupsState { std::move(groups), true });
}

cv::Task<bool> waitForTrayBinding()
{
    for (int attempt = 1; attempt <= kTrayProbeAttempts; ++attempt) {
        if (hasBinding(kTrayBinding))
            co_return true;
        if (attempt == 1) {
            auto frame = nextFrame();
            co_await frame;
        } else {
            auto pause = cv::sleepFor(kTrayProbeInterval);
            co_await pause;
        }
    }
    co_return hasBinding(kTrayBinding);
}

cv::Task<void> startTrayWhenAvailable(std::shared_ptr<TrayController> controller)
{
    auto probe = waitForTrayBinding();
    if (!co_await probe) {
        logWarning("No tray on this desktop: the tray binding is not registered.");
        co_return;
    }
    auto login = readLaunchAtLogin();
    controller->launchAtLogin = co_await login;
    auto refresh = controller->refresh(true);
    co_await refresh;
    if (!controller->timer)
        scheduleTrayTick(controller);
}

cv::Task<bool> readLaunchAtLogin()
{
    auto preference = [] {
        auto preferences = globalInstanceOrNull<AppPreferences>();
        return preferences ? preferences->launchesOnLogin : AppPreferences {}.launchesOnLogin;
    };
    if (!hasBinding(kLaunchAtLoginBinding))
        co_return preference();
    std::exception_ptr failure;
    try {
        if (!services().isLaunchAtLoginEnabled)
            throw cv::StateError("No login item reader installed");
        auto enabled = services().isLaunchAtLoginEnabled();
        co_return co_await enabled;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarning("Unable to read the login item: " + cv::errorText(failure));
    co_return preference();
}

cv::Task<void> startRemotePcsIfAutostarted()
{
    const auto& installed = services();
    if (!installed.remotePcsAutostartPath || !installed.remotePcsEngine)
        co_return;
    if (!fileExists(installed.remotePcsAutostartPath()))
        co_return;
    auto engine = installed.remotePcsEngine();
    co_await engine;
}

} // namespace kestrine
