#pragma once
// The configuration every media controller carries, built from the process-wide media values.

#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace cv {

class CVAudioFocus;
class CVMediaCache;

// The platform's media handle; it carries nothing on Linux.
struct CVPlatformMediaHandle {
};

using CVMediaDiagnostic = std::function<void(std::string_view code, std::string_view message)>;

inline constexpr Duration kMediaOpenTimeout = std::chrono::seconds(3);

struct CVMediaBackendConfig {
    ObservableValue<CVAppLifecycle>* appLifecycle = nullptr;
    std::shared_ptr<CVAudioFocus> audioFocus;
    // None until the media registration has made it.
    std::shared_ptr<CVMediaCache> mediaCache;
    CVPlatformMediaHandle platformHandle;
    bool mediaAvailable = false;
    CVMediaDiagnostic diagnostic;
    // Bounds opening a medium: one that has not prerolled within it fails.
    Duration timeout = kMediaOpenTimeout;

    void log(std::string_view code, std::string_view message) const;
};

// A configuration from the current process-wide values: the app lifecycle, the process's audio focus,
// the media cache (or none), media available, logCatalogueCode and 3 s.
CVMediaBackendConfig defaultMediaBackendConfig();

// The process-wide configuration factory, made at first use; it holds defaultMediaBackendConfig.
using CVMediaConfigFactory = std::function<CVMediaBackendConfig()>;
CVMediaConfigFactory& mediaConfigFactory();

// The process-wide values the media registration sets.
bool mediaAvailable();
void setMediaAvailable(bool available);
// Called once, the first time the flag is read while it is false (the deferred media registration).
void setMediaAvailabilityLoader(std::function<bool()> loader);
std::shared_ptr<CVMediaCache> processMediaCache();
void setProcessMediaCache(std::shared_ptr<CVMediaCache> cache);

} // namespace cv
