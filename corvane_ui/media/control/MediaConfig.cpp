#include "corvane_ui/media/control/MediaConfig.h"

#include "corvane_ui/media/control/AudioFocus.h"

#include "corvane_core/diagnostics/DiagnosticCatalogue.h"

namespace cv {

namespace {

struct ProcessMediaValues {
    bool available = false;
    std::shared_ptr<CVMediaCache> cache;
};

ProcessMediaValues& processValues()
{
    static ProcessMediaValues values;
    return values;
}

} // namespace

void CVMediaBackendConfig::log(std::string_view code, std::string_view message) const
{
    if (diagnostic)
        diagnostic(code, message);
}

CVMediaBackendConfig defaultMediaBackendConfig()
{
    CVMediaBackendConfig config;
    config.appLifecycle = &appLifecycle();
    config.audioFocus = processAudioFocus();
    config.mediaCache = processValues().cache;
    config.mediaAvailable = processValues().available;
    config.diagnostic = [](std::string_view code, std::string_view message) { logCatalogueCode(code, message); };
    config.timeout = kMediaOpenTimeout;
    return config;
}

CVMediaConfigFactory& mediaConfigFactory()
{
    // Linux sends no platform media events, so the listener that other platforms make along with
    // the first configuration has nothing to do here.
    static CVMediaConfigFactory factory = defaultMediaBackendConfig;
    return factory;
}

bool mediaAvailable() { return processValues().available; }
void setMediaAvailable(bool available) { processValues().available = available; }
std::shared_ptr<CVMediaCache> processMediaCache() { return processValues().cache; }
void setProcessMediaCache(std::shared_ptr<CVMediaCache> cache) { processValues().cache = std::move(cache); }

} // namespace cv
