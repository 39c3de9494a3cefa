/*
 * Binds the tunnel-log functions into one table of callables, made on the first tunnelLogStore
 * call and shared by all later ones; paths arrive by value and are moved on to the functions.
 */
#include "app/screens/routes/TunnelLogStore.h"

#include "app/tunnel/TunnelLogs.h"

namespace kestrine {

std::shared_ptr<const TunnelLogStore> tunnelLogStore()
{
    static const auto store = std::make_shared<const TunnelLogStore>(TunnelLogStore {
        .list = [] { return listTunnelLogs(); },
        .read = [](std::string path) { return readTunnelLog(std::move(path)); },
        .readFrom = [](std::string path, std::uint64_t offset, std::size_t maxBytes) { return readTunnelLogFrom(std::move(path), offset, maxBytes); },
        .remove = [](std::vector<std::string> paths) { return deleteTunnelLogs(std::move(paths)); },
    });
    return store;
}

} // namespace kestrine
