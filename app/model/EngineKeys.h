#pragma once
// What the editors need of the VPN engine: WireGuard keys and the import of configuration files.
// The model only declares these; the tunnel side implements them over the engine, and tests use
// fakes. The app installs them once at start in editorBindings().

#include "app/model/Module.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrine {

class WireGuardKeys {
public:
    virtual ~WireGuardKeys() = default;
    // A new private key, base64; fails with the engine's error.
    virtual cv::Task<std::string> generatePrivateKey() = 0;
    // The public key of a private key, base64; fails with the engine's error when the text is no
    // valid private key.
    virtual cv::Task<std::string> derivePublicKey(std::string privateKey) = 0;
};

class ConfigImporter {
public:
    virtual ~ConfigImporter() = default;
    // The engine's configuration map of a WireGuard .conf text; fails with the engine's error.
    virtual cv::Task<cv::Value> importWireGuard(std::string text) = 0;
    // The engine's configuration map of an OpenVPN configuration text.
    virtual cv::Task<cv::Value> importOpenVpn(std::string text) = 0;
};

// What the editors show outside their views: alerts, a confirmed copy of a secret, navigation, the
// file picker and the OpenVPN import dialog.
class EditorServices {
public:
    virtual ~EditorServices() = default;
    // An alert with a title and a message.
    virtual void showAlert(const std::string& title, const std::string& message) = 0;
    // Copies a text that is no secret.
    virtual void copyText(const std::string& text) = 0;
    // Asks the user first; copies the text to the clipboard only when confirmed.
    virtual void copySecretAfterConfirmation(const std::string& label, const std::string& text) = 0;
    // Pushes an app location ("/profiles/…").
    virtual void navigate(const std::string& location) = 0;
    // Lets the user pick a configuration file; its text, or none when cancelled.
    virtual cv::Task<std::optional<std::string>> pickConfigurationText() = 0;
    // Asks for an OpenVPN configuration (a file or pasted text) and imports it into the module: the
    // module with the imported settings merged in, or none when the user cancelled.
    virtual cv::Task<std::optional<Module>> importOpenVpnInto(Module module) = 0;
};

// The process-wide bindings, installed once at start; none until then.
struct EditorBindings {
    std::shared_ptr<WireGuardKeys> keys;
    std::shared_ptr<ConfigImporter> importer;
    std::shared_ptr<EditorServices> services;
};

inline EditorBindings& editorBindings()
{
    static EditorBindings bindings;
    return bindings;
}

} // namespace kestrine
