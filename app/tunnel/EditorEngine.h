#pragma once
// The editors' engine services (keys and configuration imports) over the process's tunnel controller.

#include "app/model/EngineKeys.h"
#include "app/model/Module.h"

namespace kestrine {

class ControllerWireGuardKeys : public WireGuardKeys {
public:
    cv::Task<std::string> generatePrivateKey() override;
    cv::Task<std::string> derivePublicKey(std::string privateKey) override;
};

class ControllerConfigImporter : public ConfigImporter {
public:
    cv::Task<cv::Value> importWireGuard(std::string text) override;
    cv::Task<cv::Value> importOpenVpn(std::string text) override;
};

// The engine's module of a configuration text read without a type hint; a FormatError
// "Not a OpenVPN configuration" when it is a module of another type.
cv::Task<Module> importOpenVpnModuleText(std::string text);

// Installs both in editorBindings(); the controller itself is made at the first use.
void installEditorEngine();

} // namespace kestrine
