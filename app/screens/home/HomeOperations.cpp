/*
 * Keeps one process-wide set of import and export callbacks, which start as forwards to the tunnel
 * functions. homeOperations hands the set out by reference and setHomeOperations overwrites it in
 * place, so a reference taken earlier sees the replacement too.
 */
#include "app/screens/home/HomeOperations.h"

#include "app/tunnel/ConfigurationExport.h"
#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/QrImport.h"

namespace kestrine {

namespace {

HomeOperations& installedHomeOperations()
{
    // A function-local static is built on the first call, so its use does not depend on the order
    // in which source files initialise their globals.
    static HomeOperations operations = tunnelHomeOperations();
    return operations;
}

} // namespace

HomeOperations tunnelHomeOperations()
{
    return HomeOperations {
        .pickAndImportFiles = [](StillShown stillShown) { return kestrine::pickAndImportFiles(std::move(stillShown)); },
        .importFromQrImage = [] { return kestrine::importFromQrImage(); },
        .exportAllProfiles = [] { return kestrine::exportAllProfiles(); },
        .importProfileText = [](std::string text, std::string name) { return kestrine::importProfileText(std::move(text), std::move(name)); },
        .importPickedFiles = [](std::vector<cv::CVPickedFile> files) { return kestrine::importPickedFiles(std::move(files)); },
    };
}

const HomeOperations& homeOperations() { return installedHomeOperations(); }

void setHomeOperations(std::optional<HomeOperations> operations) { installedHomeOperations() = operations ? *operations : tunnelHomeOperations(); }

} // namespace kestrine
