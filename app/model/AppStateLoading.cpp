/*
 * Sets up the app-wide records with defaults, then replaces them from the stored documents in a
 * task that start-up spawns and does not await. Stored data flows from the document store through
 * a parser into a published record; unreadable preferences, profiles and rule groups are logged
 * rather than stopping the start. The records must be registered before the loading task is
 * spawned, and the timer, the tray and the Remote PCs engine come only after the loaders. Hooks
 * supplied by the layers above sit in one shared services object, consulted whenever a step needs
 * one.
 */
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
#include "corvane_core/support/HeapMemory.h"
#include "corvane_core/support/Value.h"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

namespace kestrine {

namespace {


// The single instance is built on first use. Callers get a reference to it, so a later
// setAppStartServices is visible through references taken earlier.
AppStartServices& services()
{
    static AppStartServices installed;
    return installed;
}

// An installed lookup replaces the native registry entirely; the two are not combined.
bool hasBinding(std::string_view name)
{
    const auto& has = services().hasNativeBinding;
    return has ? has(std::string(name)) : cv::hasNativeBinding(std::string(name));
}

// The bytes as text, read in place; malformed UTF-8 is a FormatError.
std::string_view decodeUtf8(const cv::Bytes& bytes)
{
    // The view borrows the bytes, so the buffer must stay alive and unchanged until parsing is
    // done.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!cv::isUtf8(text))
        throw cv::FormatError("Invalid UTF-8");
    return text;
}

// Arrays and plain values are refused here, so RuleGroup::fromJson is handed nothing but an
// object.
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
    // The installed hook wins over the boot hooks, and the choice is made anew on each call.
    auto hook = services().afterNextFrame ? services().afterNextFrame : cv::runHooks().afterNextFrame;
    if (!hook) {
        auto turn = cv::yieldOnce();
        co_await turn;
        co_return;
    }
    cv::Completer<void> frame;
    // The callback completes a copy of the completer, which relies on copies sharing one state
    // with the one awaited below.
    hook([frame]() mutable { frame.complete(); });
    co_await frame;
}

Profile profileOfStoredFile(const std::string& key, const cv::Bytes& bytes)
{
    Profile profile = parseProfile(decodeUtf8(bytes));
    // A key that yields no id is refused like one with another id, so a loaded profile's id and
    // file name agree.
    auto id = storageKeyId(key, kProfilesFolder);
    if (!id || *id != profile.id())
        throw cv::FormatError("The profile's id " + profile.id() + " differs from its file name");
    return profile;
}

using RefusedEntries = std::vector<std::pair<std::string, std::string>>;

// Logs what the sweep of a folder's stale temporary files (writes a previous run did not finish)
// did, in one line, or why it failed, and answers the entries its listing passes over.
RefusedEntries settleSweep(const std::string& folder, DocumentSweep sweep, std::exception_ptr failure)
{
    // A failed sweep costs only this warning: the empty answer lets the caller carry on with
    // whatever it could read.
    if (failure) {
        appLog("warning", "Unable to tidy " + (folder.empty() ? std::string("the stored documents") : folder) + ": " + cv::errorText(failure));
        return {};
    }
    if (!sweep.removedTemporaries.empty())
        appLog("info", "Removed " + std::to_string(sweep.removedTemporaries.size()) + " temporary file"
                + (sweep.removedTemporaries.size() == 1 ? "" : "s") + " left by an unfinished write in "
                + (folder.empty() ? std::string("the documents' folder") : folder) + ".");
    // The explicit move matters because returning a member of a parameter would otherwise copy it.
    return std::move(sweep.refused);
}

// Does not throw when the sweep fails, since the failure is handed to settleSweep to be logged. A
// caller sees that case as an empty list.
cv::Task<RefusedEntries> sweepStoredFolder(std::string folder)
{
    DocumentSweep sweep;
    std::exception_ptr failure;
    try {
        auto sweeping = documentStore()->sweep(folder);
        sweep = co_await sweeping;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return settleSweep(folder, std::move(sweep), failure);
}

// An empty path and any failure of stat count as absent, including a link whose target is gone.
bool fileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Schedules a single tick, and each tick schedules its successor. The weak pointer keeps the timer
// from holding the controller alive; once the controller is gone the chain ends.
void scheduleTrayTick(std::weak_ptr<TrayController> weak)
{
    auto controller = weak.lock();
    if (!controller)
        return;
    // The id is known only after schedule returns, so the callback reads it through this shared
    // cell.
    auto id = std::make_shared<cv::TimerId>();
    *id = cv::scheduler().schedule(services().trayRefreshInterval, [weak, id] {
        auto held = weak.lock();
        // A tick goes on only while the controller still names it as its timer. Clearing the timer
        // or storing another id therefore ends this chain, as an empty optional equals no id.
        if (!held || held->timer != *id)
            return;
        // The next tick is set before the refresh begins, so the interval does not include the
        // time a refresh takes.
        scheduleTrayTick(weak);
        cv::spawn(held->refresh(false));
    });
    controller->timer = *id;
}

// The profiles parsed by a folder read's workers, by the index of their file.
struct ParsedProfiles {
    // Guards byIndex while several workers insert at once.
    std::mutex mutex;
    std::unordered_map<std::size_t, Profile> byIndex;
};

struct ProfilesRead {
    StoredProfiles stored;
    // Set when the read as a whole failed; stored is then empty.
    std::exception_ptr listFailure;
};

// readStoredProfiles with a failed listing kept rather than thrown.
cv::Task<ProfilesRead> readProfilesSettled()
{
    ProfilesRead out;
    try {
        auto reading = readStoredProfiles();
        out.stored = co_await reading;
    } catch (...) {
        out.listFailure = std::current_exception();
    }
    co_return out;
}

// Logs what was skipped, then publishes even after a failed listing, so that the state still turns
// from not loaded to loaded, with an empty list.
cv::Task<void> publishStoredProfiles(cv::Task<ProfilesRead> reading)
{
    ProfilesRead read = co_await reading;
    for (const auto& [key, failure] : read.stored.skipped)
        appLog("warning", "Skipping unreadable profile " + key + ": " + cv::errorText(failure));
    if (read.listFailure)
        appLogError("Unable to list profiles: " + cv::errorText(read.listFailure));
    // Looked up after the await, so a search text changed while the files were being read is kept.
    auto current = globalInstanceOrNull<ProfilesState>();
    publishProfilesState(ProfilesState { std::move(read.stored.profiles), true, current ? current->searchQuery : std::string() });
}

} // namespace

// Replaces the whole set: a member left empty falls back to its default even if an earlier call
// had filled it. Call it before registerAppState, which is where the tunnel log hook is installed.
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
    // Stopped before the empty state is published, so a timer from an earlier registration does
    // not run on against it.
    stopOnDemandTimer();
    publishOnDemandState(OnDemandState {});
}

cv::Task<void> initAppState(cv::CVPluginContext)
{
    registerAppState();
    // Spawned only once the default records exist, and not awaited, so init returns without
    // waiting for storage.
    cv::spawn(loadAppStateAtStart());
    co_return;
}

cv::CVPlugin appStatePlugin()
{
    return cv::CVPlugin { .entryKinds = {}, .init = initAppState };
}

cv::Task<void> loadStoredAppState()
{
    // The profiles are read and parsed on the workers while the preferences load and the window
    // builds; they are published after the preferences, in the same order as before.
    auto reading = readProfilesSettled();
    auto preferences = loadPreferences();
    co_await preferences;
    // The read is awaited only in here, so profiles that are ready early still appear after the
    // preferences.
    auto profiles = publishStoredProfiles(std::move(reading));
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
    // Started after the loaders, so that the periodic check does not begin on the default records.
    startOnDemandTimer();
    if (auto controller = services().trayController) {
        // The window draws the profiles just published before the tray builds its menu of them, in a
        // turn of the loop of its own rather than inside the frame's end.
        auto frame = nextFrame();
        co_await frame;
        auto turn = cv::yieldOnce();
        co_await turn;
        // Awaited, so the Remote PCs start below waits until the tray probe has succeeded or given
        // up.
        auto tray = startTrayWhenAvailable(controller);
        co_await tray;
    }
    try {
        auto remotePcs = startRemotePcsIfAutostarted();
        co_await remotePcs;
    } catch (...) {
        // The Remote PCs page reports its own start failures.
    }
    // What the start needed only for a while (the files' bytes, the parsers' buffers, the first
    // frames' layouts) is freed by the frame after this.
    auto settled = nextFrame();
    co_await settled;
    cv::releaseFreedHeap();
}

cv::Task<void> loadPreferences()
{
    std::exception_ptr failure;
    try {
        auto sweeping = sweepStoredFolder("");
        for (const auto& [key, why] : co_await sweeping) {
            // The empty folder name sweeps the root, where other entries may be refused too; just
            // the two documents this start-up reads from there are worth a warning.
            if (key == kPreferencesKey || key == kOnDemandKey)
                appLog("warning", "Skipping unreadable " + key + ": " + why);
        }
        auto store = documentStore();
        std::string key(kPreferencesKey);
        auto exists = store->exists(key);
        if (!co_await exists)
            co_return;
        auto read = store->read(key);
        PreferencesFile file = parsePreferencesFile(co_await read);
        // One key of the wrong type rejects the whole file, and the error names the first such
        // key. The registered preferences then stay as they were.
        if (!file.rejectedKeys.empty())
            throw cv::FormatError("\"" + file.rejectedKeys.front() + "\" has the wrong type");
        // The loaded record is registered first, and the logger is set from the registered
        // instance.
        applyLoggingPreferences(*globalInstanceOf(file.preferences));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarning("Unable to read preferences: " + cv::errorText(failure));
}

cv::Task<StoredProfiles> readStoredProfiles()
{
    // The sweep, the listing and the reads go in one call, so that a store on workers (the file
    // storage) has the profiles read and parsed while the loop builds the window. Each file is parsed
    // where it was read, side by side, and the loop only collects the profiles.
    std::string folder(kProfilesFolder);
    auto parsed = std::make_shared<ParsedProfiles>();
    // Runs where the file was read, possibly beside other calls, so it touches nothing shared
    // except the parsed map.
    auto reading = documentStore()->readFolder(folder, ".json", [parsed](std::size_t index, const std::string& key, cv::Bytes& bytes) {
        Profile profile = profileOfStoredFile(key, bytes);
        // Dropped as soon as the parse no longer needs the view into them, so the raw files do not
        // pile up until the folder is done.
        bytes = {};
        // Taken after parsing, so that workers wait for each other only during the insertion.
        std::lock_guard lock(parsed->mutex);
        parsed->byIndex.emplace(index, std::move(profile));
    });
    DocumentFolderRead read = co_await reading;
    StoredProfiles stored;
    for (const auto& [key, why] : settleSweep(folder, std::move(read.sweep), read.sweepFailure))
        stored.skipped.emplace_back(key, std::make_exception_ptr(cv::StateError(why)));
    for (std::size_t i = 0; i < read.keys.size(); ++i) {
        // Walking the keys restores their order whatever order the workers finished in: with files
        // 0, 1 and 2 where 1 fails, profiles holds 0 then 2, and skipped gets 1. Reading the map
        // without the lock relies on the workers having finished.
        auto found = parsed->byIndex.find(i);
        if (read.files[i].failure || found == parsed->byIndex.end())
            stored.skipped.emplace_back(read.keys[i], read.files[i].failure ? read.files[i].failure : std::make_exception_ptr(cv::StateError("Not parsed")));
        else
            stored.profiles.push_back(std::move(found->second));
    }
    co_return stored;
}

cv::Task<void> loadProfiles()
{
    auto published = publishStoredProfiles(readProfilesSettled());
    co_await published;
}

// Unlike the profiles, these files are parsed on the loop after the whole folder is read. A bad
// file loses only itself, while a failed listing publishes an empty, loaded list.
cv::Task<void> loadRuleGroups()
{
    std::vector<RuleGroup> groups;
    std::exception_ptr listFailure;
    try {
        std::string folder(kRuleGroupsFolder);
        auto reading = documentStore()->readFolder(folder, ".json");
        DocumentFolderRead read = co_await reading;
        for (const auto& [key, why] : settleSweep(folder, std::move(read.sweep), read.sweepFailure))
            appLog("warning", "Skipping unreadable rule group " + key + ": " + why);
        for (std::size_t i = 0; i < read.keys.size(); ++i) {
            // Read and parse failures share this variable, so a file gives at most one warning.
            std::exception_ptr failure = read.files[i].failure;
            if (!failure) {
                try {
                    groups.push_back(RuleGroup::fromJson(decodeJsonMap(read.files[i].bytes)));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (failure)
                appLog("warning", "Skipping unreadable rule group " + read.keys[i] + ": " + cv::errorText(failure));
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
    // Set before the forced refresh, so the tray's first showing already has the login item's
    // state.
    controller->launchAtLogin = co_await login;
    auto refresh = controller->refresh(true);
    co_await refresh;
    // A timer left from an earlier call is kept, so calling this twice does not start a second
    // chain of ticks.
    if (!controller->timer)
        scheduleTrayTick(controller);
}

cv::Task<bool> readLaunchAtLogin()
{
    // Evaluated when called, so after a failed read it gives the preference of that moment, or the
    // built-in default if none is registered.
    auto preference = [] {
        auto preferences = globalInstanceOrNull<AppPreferences>();
        return preferences ? preferences->launchesOnLogin : AppPreferences {}.launchesOnLogin;
    };
    if (!hasBinding(kLaunchAtLoginBinding))
        co_return preference();
    std::exception_ptr failure;
    try {
        // Thrown so that a missing reader takes the same path as a failing one: a warning, then
        // the preference.
        if (!services().isLaunchAtLoginEnabled)
            throw cv::StateError("No login item reader installed");
        auto enabled = services().isLaunchAtLoginEnabled();
        // The await has to stay inside the try, or a failure of the task would escape the
        // fallback.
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
    // Only the entry's existence counts; its contents are not read.
    if (!fileExists(installed.remotePcsAutostartPath()))
        co_return;
    auto engine = installed.remotePcsEngine();
    co_await engine;
}

} // namespace kestrine
