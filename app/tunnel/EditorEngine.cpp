/*
 * Backs the editors' key and import services with the process's tunnel controller, so neither
 * class holds state of its own. Key requests are passed straight on; an import has the controller
 * read the text into a module, checks the module's type and hands back its configuration map
 * alone. Until installEditorEngine has run, editorBindings() does not hold these services.
 */
#include "app/tunnel/EditorEngine.h"

#include "app/tunnel/LinuxTunnelController.h"

namespace kestrine {

namespace {

void requireModuleType(const Module& module, const std::string& expectedType)
{
    if (module.type() != expectedType)
        throw cv::FormatError("Not a " + expectedType + " configuration");
}

// The "configuration" map of an imported module of the expected type.
cv::Value configurationOf(const Module& module, const std::string& expectedType)
{
    requireModuleType(module, expectedType);
    // The iterator below points into this local copy, so the map is returned by value.
    cv::Value value = module.value();
    auto it = value.find("configuration");
    if (it == value.end() || !it->is_object())
        throw cv::FormatError("The imported configuration is not a map.");
    return *it;
}

// Takes its texts by value because the coroutine may outlive the caller's strings.
cv::Task<cv::Value> importAs(std::string text, std::optional<std::string> hint, std::string expectedType)
{
    cv::Task<Module> importing = tunnelController().importModuleText(std::move(text), std::move(hint));
    Module module = co_await importing;
    co_return configurationOf(module, expectedType);
}

} // namespace

cv::Task<Module> importOpenVpnModuleText(std::string text)
{
    cv::Task<Module> importing = tunnelController().importModuleText(std::move(text), std::nullopt);
    Module module = co_await importing;
    requireModuleType(module, "OpenVPN");
    co_return module;
}

cv::Task<std::string> ControllerWireGuardKeys::generatePrivateKey() { return tunnelController().generateWireGuardPrivateKey(); }

cv::Task<std::string> ControllerWireGuardKeys::derivePublicKey(std::string privateKey)
{
    return tunnelController().deriveWireGuardPublicKey(std::move(privateKey));
}

cv::Task<cv::Value> ControllerConfigImporter::importWireGuard(std::string text)
{
    return importAs(std::move(text), std::string(kWireGuardTypeHint), "WireGuard");
}

cv::Task<cv::Value> ControllerConfigImporter::importOpenVpn(std::string text)
{
    // Without a hint nothing tells the controller which type is wanted; a text it reads as a
    // WireGuard module is refused afterwards by the type check in configurationOf.
    return importAs(std::move(text), std::nullopt, "OpenVPN");
}

void installEditorEngine()
{
    editorBindings().keys = std::make_shared<ControllerWireGuardKeys>();
    editorBindings().importer = std::make_shared<ControllerConfigImporter>();
}

} // namespace kestrine
