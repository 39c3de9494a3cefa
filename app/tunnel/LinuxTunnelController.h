#pragma once
// The one tunnel controller of the process. It holds the path of the privileged tunnel helper, the
// running helper and the open tunnel log (in the helper host it shares with the helper process and
// the tunnel logs) and the bindings of the VPN engine library, and offers the engine's operations.
// It is made at its first use through tunnelController() and lives until the process ends.

#include "app/model/Module.h"
#include "app/tunnel/EngineBindings.h"
#include "app/tunnel/TunnelHelperHost.h"

#include "corvane_core/support/Task.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

// Where the build installs the helper: <prefix>/libexec/kestrine/lumetra-tunnel, so
// "/usr/local/libexec/kestrine/lumetra-tunnel" with the default prefix (TunnelHelperPath.cpp).
extern const std::string_view kDefaultTunnelHelperPath;
// Relative to the directory of the running executable.
inline constexpr std::string_view kDefaultEngineLibraryPath = "../lumetra/bin/linux-x86_64/lumetra/lib/liblumetra.so";
// The type hint of an import whose text is known to be a WireGuard configuration.
inline constexpr std::string_view kWireGuardTypeHint = "{\"type\":\"WireGuard\"}";

struct TunnelControllerPaths {
    std::string helperPath;
    std::string libraryPath;
};

// An absolute path as it is; a relative one taken from the directory (and normalised).
std::string resolveEngineLibraryPath(std::string_view path, std::string_view executableDirectory);

// The helper path from LUMETRA_TUNNEL_HELPER, else the default; the library path from LUMETRA_LIBRARY,
// else the default, a relative one resolved against the executable's directory, never the working
// directory. An unset or blank variable counts as absent. Fails with EngineLoadError when a relative
// path cannot be resolved because the executable's directory is unknown.
TunnelControllerPaths tunnelControllerPathsFromEnvironment();

class LinuxTunnelController {
public:
    // Opens the engine library and calls lumetra_init(NULL); fails with the loader's error.
    explicit LinuxTunnelController(TunnelControllerPaths paths);
    LinuxTunnelController(const LinuxTunnelController&) = delete;
    LinuxTunnelController& operator=(const LinuxTunnelController&) = delete;

    const std::string& helperPath() const { return m_helper->helperPath; }
    // The helper path, the running helper and the open tunnel log, for the helper process and the
    // tunnel logs. The controller keeps it for its whole life.
    const std::shared_ptr<TunnelHelperHost>& helperHost() const { return m_helper; }
    EngineBindings& abi() { return m_abi; }

    // A new WireGuard private key (base64).
    cv::Task<std::string> generateWireGuardPrivateKey();
    // The public key of a WireGuard private key.
    cv::Task<std::string> deriveWireGuardPublicKey(std::string privateKey);
    // The module of a configuration text; typeHint is the JSON text of the expected type
    // (kWireGuardTypeHint) or none.
    cv::Task<Module> importModuleText(std::string text, std::optional<std::string> typeHint = std::nullopt);
    // The configuration text (.conf or .ovpn) of a WireGuard or OpenVPN module.
    cv::Task<std::string> exportModuleWithEngine(Module module);
    // The engine's version text, "Unknown" when it has none.
    cv::Task<std::string> engineVersion();

private:
    std::shared_ptr<TunnelHelperHost> m_helper;
    EngineBindings m_abi;
};

// The process's controller, constructed from the environment at the first call. A construction that
// fails leaves no controller and passes its error on; the next call constructs again.
LinuxTunnelController& tunnelController();
// The process's controller when one has been constructed, without constructing it.
LinuxTunnelController* existingTunnelController();

// A new WireGuard private key from the process's controller.
cv::Task<std::string> generateWireGuardPrivateKey();

// Forgets the process's controller so the next tunnelController() constructs a new one. The
// library stays loaded.
void resetTunnelControllerForTesting();

} // namespace kestrine
