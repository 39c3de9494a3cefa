// kestrine-tunnel: the tunnel layer from the shell, for developers.

#include "app/model/AppLog.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/EngineBindings.h"
#include "app/tunnel/ImportCommand.h"
#include "app/tunnel/RemotePcsCommand.h"
#include "app/tunnel/tools/Commands.h"

#include "corvane_core/support/Errors.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The commands of the profiles and of Remote PCs; the engine's and the tunnel's groups list their own.
const char* const kProfileUsage =
    "  import FILE…               import .conf, .ovpn, zip and QR picture files into the profiles; prints\n"
    "                             the summary, then each failure's reason (status 1 when any failed)\n"
    "  export-all OUT.zip         write every profile's configuration into one archive\n"
    "  remote-pcs list            print the Remote PCs connections, one JSON object a line\n"
    "  remote-pcs add --id ID --name NAME [--kind wireguard|tailscale] [--routes TEXT]\n"
    "             [--config-file FILE] [--auth-key KEY] [--auto-connect]\n"
    "  remote-pcs toggle ID       connect a disconnected connection, else disconnect it\n"
    "  remote-pcs remove ID       remove a connection\n"
    "  remote-pcs pairing         print the pairing token\n"
    "  remote-pcs autostart on|off\n"
    "                             write or remove the autostart entry and print its path\n";

void printUsage(std::FILE* stream)
{
    std::fprintf(stream, "usage: kestrine-tunnel <group> <command> [arguments]\n\n%s%s%s", kestrine::tools::kEngineUsage,
        kestrine::tools::kTunnelUsage, kProfileUsage);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        printUsage(arguments.empty() ? stderr : stdout);
        return arguments.empty() ? kestrine::tools::kUsageStatus : 0;
    }
    std::string group = arguments[0];
    arguments.erase(arguments.begin());
    try {
        if (group == "engine")
            return kestrine::tools::runEngineCommand(arguments);
        if (group == "connect")
            return kestrine::tools::runConnectCommand(arguments);
        if (group == "network")
            return kestrine::tools::runNetworkCommand(arguments);
        if (group == "import") {
            // Without TZ, every local time conversion looks at /etc/localtime again (a system call
            // each): the zip reader converts the time of each entry. Named, the zone is read once.
            ::setenv("TZ", ":/etc/localtime", 0);
            // The summary and its notes are the output; the app log's timestamped copies would only repeat them.
            kestrine::setAppLogConsole([](const std::string&) { });
            int status = kestrine::runImportCommand(arguments, std::cout, std::cerr);
            // The process ends here: the profiles just stored are left to the exit whole rather than
            // released one allocation at a time (a thousand documents take milliseconds to free).
            static const auto* kept = new std::shared_ptr<const kestrine::ProfilesState>(kestrine::globalInstanceOrNull<kestrine::ProfilesState>());
            (void)kept;
            return status;
        }
        if (group == "export-all")
            return kestrine::runExportAllCommand(arguments, std::cout, std::cerr);
        if (group == "remote-pcs")
            return kestrine::runRemotePcsCommand(arguments, std::cout, std::cerr);
        throw kestrine::tools::UsageError { "unknown group \"" + group + "\"" };
    } catch (const kestrine::tools::UsageError& error) {
        std::fprintf(stderr, "kestrine-tunnel: %s\n\n", error.message.c_str());
        printUsage(stderr);
        return kestrine::tools::kUsageStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrine-tunnel: %s\n", kestrine::engineRejectionText(error).c_str());
        return 1;
    }
}
