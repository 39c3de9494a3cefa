#pragma once
// CV::run and the boot: once per process, inside a guarded context, from `main`.
//
//   cv::setRunHooks(hooks);
//   cv::spawn(cv::CV::run(arguments, { appPlugin }, appBuilder));
//   g_main_loop_run(loop);

#include "corvane_core/run/RunHooks.h"
#include "corvane_core/support/Task.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv {

// The kinds of program entry a plugin is meant for. This program's entry is an app.
enum class CVEntryKind { app, service };

inline constexpr EnumTable<CVEntryKind, 2> kEntryKindNames { "CVEntryKind",
    { { { CVEntryKind::app, "app" }, { CVEntryKind::service, "service" } } } };

// What the boot hands each plugin's init; a fresh record per boot.
struct CVPluginContext {
    std::vector<std::string> arguments;
};

struct CVPlugin {
    // Empty: every kind of entry.
    std::vector<CVEntryKind> entryKinds;
    std::function<Task<void>(CVPluginContext)> init;
};

// Creates the router (and so runs the generated bootstrap) and answers the app's root view.
using CVAppBuilder = std::function<std::shared_ptr<CVRootView>()>;

namespace CV {

// Boots the application. Completes once the app's root view is attached, or with the boot's
// failure. A second call in the process logs CV-RUN-002 at warn and completes at once.
Task<void> run(std::vector<std::string> arguments, std::vector<CVPlugin> plugins, CVAppBuilder appBuilder);

} // namespace CV

// The guarded body of CV::run. Its failures set the lifecycle failed, log "Application boot
// failed." and attach the fallback view; the run then completes with the failure.
Task<void> bootApplication(std::vector<std::string> arguments, std::vector<CVPlugin> plugins, CVAppBuilder appBuilder);

// Runs each plugin's init in order, once per process; a plugin whose entry kinds are given and lack
// app is skipped.
Task<void> runPluginInits(std::vector<CVPlugin> plugins, CVPluginContext context);

// The guarded context's handler: logs "Uncaught application error." and fails the run when it has
// not completed yet.
void onUncaughtError(std::exception_ptr error, std::string stack = {});

// The toolkit error hook the boot installs: "<toolkit> error." at error level, then the hook that
// was installed before.
void onToolkitError(const CVToolkitErrorDetails& details);

// The after-frame marks.
void markAppReady();
void markFirstFrame();

} // namespace cv
