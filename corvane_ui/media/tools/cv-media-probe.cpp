// cv-media-probe [--v4l-dir DIR]: runs the media registration and prints what this machine can capture
// and record as one JSON object.

#include "ToolLoop.h"

#include "corvane_ui/media/capture/MediaRegistration.h"

#include "corvane_core/diagnostics/DiagnosticCatalogue.h"

#include <cstdio>
#include <iostream>
#include <string>

using namespace cv;

// Registers the media bindings with an optional video device directory, waits for that on the main
// loop and prints the resulting capabilities to standard output. Diagnostics go to the catalogue
// log and partly to standard error, which keeps the JSON output free of them.
int main(int argc, char** argv)
{
    CVMediaRegistrationOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--v4l-dir" && i + 1 < argc) {
            options.devices.video4linuxDirectory = argv[++i];
        } else {
            std::cerr << "usage: cv-media-probe [--v4l-dir DIR]\n";
            return 2;
        }
    }
    // A message reaches standard error only if its code is in the catalogue with a level other
    // than "debug"; an unknown code is just logged.
    options.diagnostic = [](std::string_view code, std::string_view message) {
        logCatalogueCode(code, message);
        auto entry = findDiagnosticCode(code);
        if (entry && entry->level != "debug")
            std::cerr << message << "\n";
    };
    try {
        bool loaded = tools::waitFor(registerMediaBindings(options));
        CVMediaCapabilities found;
        // Both a successful load and a capabilities object are needed. Otherwise a default object
        // with the two directories filled in is printed, still with exit status 0.
        if (auto capabilities = mediaCapabilities(); loaded && capabilities) {
            found = *capabilities;
        } else {
            found.capturesDirectory = mediaCapturesDirectory();
            found.cacheDirectory = mediaCacheDirectory();
        }
        std::cout << dumpValue(found.toJson(), 2) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "cv-media-probe: " << e.what() << "\n";
        return 1;
    }
}
