/*
 * Owns the process's single tunnel controller and passes its operations on to the engine library.
 * tunnelController fills a function-local slot at first use with paths taken from the environment,
 * and existingTunnelController and the reset use the same slot. The operations are coroutines that
 * do not await anything themselves, so each engine call occupies the thread that runs the
 * coroutine. Engine replies are turned into C++ strings or a Module before they are returned.
 */
#include "app/tunnel/LinuxTunnelController.h"

#include "corvane_core/support/Environment.h"

#include <filesystem>

namespace kestrine {

namespace {

std::unique_ptr<LinuxTunnelController>& controllerSlot()
{
    static std::unique_ptr<LinuxTunnelController> controller;
    return controller;
}

std::shared_ptr<TunnelHelperHost> makeHelperHost(std::string helperPath)
{
    auto host = std::make_shared<TunnelHelperHost>();
    host->helperPath = std::move(helperPath);
    return host;
}

} // namespace

// Works on the text of the path without touching the file system, so symbolic links are not
// resolved. "../lumetra/lib.so" with "/opt/app/bin" gives "/opt/app/lumetra/lib.so".
std::string resolveEngineLibraryPath(std::string_view path, std::string_view executableDirectory)
{
    std::filesystem::path library(path);
    if (library.is_absolute())
        return library.string();
    return (std::filesystem::path(executableDirectory) / library).lexically_normal().string();
}

TunnelControllerPaths tunnelControllerPathsFromEnvironment()
{
    TunnelControllerPaths paths;
    paths.helperPath = cv::envValue("LUMETRA_TUNNEL_HELPER").value_or(std::string(kDefaultTunnelHelperPath));
    std::string library = cv::envValue("LUMETRA_LIBRARY").value_or(std::string(kDefaultEngineLibraryPath));
    // An absolute library path skips the lookup of the executable's directory, so it works even
    // where that directory is unknown.
    if (std::filesystem::path(library).is_absolute()) {
        paths.libraryPath = std::move(library);
    } else {
        auto directory = cv::executableDirectory();
        if (!directory)
            throw EngineLoadError(library + ": the directory of the running program is unknown");
        paths.libraryPath = resolveEngineLibraryPath(library, *directory);
    }
    return paths;
}

// The helper host is made first, in the order of the members. If loading the engine then throws,
// the host is released and no controller exists.
LinuxTunnelController::LinuxTunnelController(TunnelControllerPaths paths)
    : m_helper(makeHelperHost(std::move(paths.helperPath)))
    , m_abi(paths.libraryPath)
{
}

cv::Task<std::string> LinuxTunnelController::generateWireGuardPrivateKey()
{
    co_return takeEngineText(m_abi.wireguardGenkey());
}

cv::Task<std::string> LinuxTunnelController::deriveWireGuardPublicKey(std::string privateKey)
{
    co_return callEngineWithText(privateKey, [this](const char* key) { return m_abi.wireguardPubkey(key); });
}

cv::Task<Module> LinuxTunnelController::importModuleText(std::string text, std::optional<std::string> typeHint)
{
    // Declared outside the block so that it outlives the two buffers, which are destroyed before
    // the reply is decoded.
    std::string reply;
    {
        EngineBuffer textBuffer(text);
        EngineBuffer hintBuffer = EngineBuffer::orNull(typeHint);
        reply = takeEngineText(m_abi.importModule(textBuffer.data(), hintBuffer.data()));
    }
    co_return Module::fromJson(decodeEngineReply(reply));
}

cv::Task<std::string> LinuxTunnelController::exportModuleWithEngine(Module module)
{
    // The engine takes the module as JSON text, and this string must live until the call below has
    // returned.
    std::string document = cv::dumpValue(module.json());
    co_return callEngineWithText(document, [this](const char* json) { return m_abi.exportModule(json); });
}

cv::Task<std::string> LinuxTunnelController::engineVersion()
{
    // A null version is checked first, because building a std::string from a null pointer is
    // undefined.
    const char* version = m_abi.version();
    co_return version ? std::string(version) : std::string("Unknown");
}

LinuxTunnelController& tunnelController()
{
    auto& slot = controllerSlot();
    // The slot is assigned after construction has succeeded, so an exception leaves it empty and
    // the next call tries again.
    if (!slot)
        slot = std::make_unique<LinuxTunnelController>(tunnelControllerPathsFromEnvironment());
    return *slot;
}

LinuxTunnelController* existingTunnelController() { return controllerSlot().get(); }

cv::Task<std::string> generateWireGuardPrivateKey()
{
    cv::Task<std::string> key = tunnelController().generateWireGuardPrivateKey();
    co_return co_await key;
}

// Destroys the controller, so references and pointers obtained from the two accessors must not be
// used afterwards. A helper host that others still share stays alive.
void resetTunnelControllerForTesting()
{
    controllerSlot().reset();
}

} // namespace kestrine
