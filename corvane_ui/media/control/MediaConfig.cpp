#include "corvane_ui/media/control/MediaConfig.h"

#include "corvane_ui/media/control/AudioFocus.h"

#include "corvane_core/diagnostics/DiagnosticCatalogue.h"

namespace cv {

namespace {

struct ProcessMediaValues {
    bool available = false;
    std::shared_ptr<CVMediaCache> cache;
    std::function<bool()> loader;
};

ProcessMediaValues& processValues()
{
    static ProcessMediaValues values;
    return values;
}

// A deferred registration loads the backend the first time the flag is read while it is false.
bool readAvailable()
{
    auto& values = processValues();
    if (!values.available && values.loader) {
        auto loader = std::move(values.loader);
        values.loader = nullptr;
        loader();
    }
    return values.available;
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
    config.mediaAvailable = readAvailable();
    config.mediaCache = processValues().cache;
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

bool mediaAvailable() { return readAvailable(); }
void setMediaAvailabilityLoader(std::function<bool()> loader) { processValues().loader = std::move(loader); }
void setMediaAvailable(bool available) { processValues().available = available; }
std::shared_ptr<CVMediaCache> processMediaCache() { return processValues().cache; }
void setProcessMediaCache(std::shared_ptr<CVMediaCache> cache) { processValues().cache = std::move(cache); }

} // namespace cv
