#pragma once
// The generated bootstrap: wires every framework service in a fixed order of start-up phases
// ("configure", "generated", "bindings"), then marks the first frame.

#include "corvane_core/database/OfflineReplay.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The application id: the file storage's directory name and the offline store's file name.
inline constexpr const char* kAppId = "kestrine";

// The compiled-in settings maps of this application.
Value compiledLoggingSettings();
Value compiledCrashSettings();
Value compiledHostIntegrationSettings();
Value compiledFileStorageSettings();

// Runs once, from the route table, while the router is created. A failing step fails the boot.
void runGeneratedBootstrap(std::vector<std::string> arguments);

// The router factory: the runHooks() router factory, once per process; a second call is a
// StateError.
void createAppRouter(std::vector<std::string> arguments);

// The update bindings, then the Linux binding table; when that answers false one console line
// "[corvane] native bindings for linux did not load; platform APIs will report themselves unbound.".
void loadNativeBindings();

// The ArgumentError (appId, "must be a plain name") unless id matches ^[A-Za-z0-9_.-]+$.
void checkPlainAppId(std::string_view id);
// checkPlainAppId(kAppId), then openOfflineStore.
Task<std::shared_ptr<OfflineStore>> openOfflineStoreChecked();

// The connectivity notifications as booleans: true for every status except offline.
Broadcast<bool>& offlineReplayNotifications();

} // namespace cv
