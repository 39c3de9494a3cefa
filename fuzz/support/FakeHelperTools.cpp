// Replaces the helper's Tools.cpp in the fuzz targets (see FakeHelperTools.h), and the resolver:
// every host name resolves to 192.0.2.7 without a network.

#include "fuzz/support/FakeHelperTools.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace kestrine::helper {

namespace fuzzing {

// Gives the same process-wide record to the tools and the harness. Calls pile up in it until it is
// cleared, so one left uncleared would carry over into the next input.
ToolRecord& toolRecord()
{
    static ToolRecord record;
    return record;
}

} // namespace fuzzing

Tools::Tools(const Settings& settings) : m_settings(settings) { }

std::optional<std::string> Tools::find(std::string_view name) const
{
    // std::less<> lets the set be searched with a string_view without building a string first.
    static const std::set<std::string, std::less<>> installed { "ip", "wg", "openvpn", "wireguard-go" };
    if (installed.count(name) || (name == "resolvectl" && fuzzing::toolRecord().hasResolvectl))
        return "/usr/sbin/" + std::string(name);
    return std::nullopt;
}

ToolResult Tools::run(const std::vector<std::string>& argv, std::string_view input) const
{
    // Recorded before an answer is chosen, so calls that are answered with an error are in the
    // record too.
    fuzzing::toolRecord().calls.push_back({ argv, std::string(input), false });
    // An argv that matches no case below keeps this result: exit code 0 with empty output and
    // errors.
    ToolResult result;
    result.exitCode = 0;
    // The size is tested before any element is read, so a short argv falls through to the plain
    // success.
    bool linkAdd = argv.size() >= 3 && argv[0] == "ip" && argv[1] == "link" && argv[2] == "add";
    if (linkAdd && !fuzzing::toolRecord().kernelWireGuard) {
        result.exitCode = 2;
        result.errors = "Error: Unknown device type.\n";
    } else if (argv.size() == 5 && argv[0] == "ip" && argv[1] == "-j" && argv[2] == "route" && argv[3] == "get")
        result.output = R"([{"dst":")" + argv[4] + R"(","gateway":"192.0.2.254","dev":"eth0","prefsrc":"192.0.2.10"}])";
    else if (argv.size() == 2 && argv[0] == "openvpn" && argv[1] == "--show-ciphers")
        result.output = "The following ciphers are available:\n\nAES-128-CBC  (128 bit key, 128 bit block)\n"
                        "AES-256-CBC  (256 bit key, 128 bit block)\nAES-128-GCM  (128 bit key, 128 bit block)\n"
                        "AES-256-GCM  (256 bit key, 128 bit block)\nCHACHA20-POLY1305  (256 bit key, stream cipher)\n"
                        "BF-CBC  (128 bit key by default, 64 bit block)\n";
    else if (argv.size() == 2 && argv[0] == "openvpn" && argv[1] == "--help")
        result.output = "General Options:\n--config file   : Read configuration options from file.\n"
                        "--scramble method [mask] : Obfuscate the packets.\n";
    return result;
}

// Starts no process: it records the call, runs the caller's hook and hands back a made-up process
// id.
std::optional<ProcessId> Tools::startSupervised(const std::vector<std::string>& argv,
    const std::vector<std::string>& extraEnvironment, const SupervisedOptions& options) const
{
    auto& record = fuzzing::toolRecord();
    record.calls.push_back({ argv, {}, true });
    // The start time "1" is the one processStartTime reports, so comparing the two finds the same
    // process.
    ProcessId process { 999999, "1" };
    // The hook runs before the configuration is read, so the recorded text includes whatever the
    // hook did to the file.
    if (options.beforeExec)
        options.beforeExec(process);
    if (argv.size() == 3 && argv[0] == "openvpn" && argv[1] == "--config") {
        // Read in binary to keep the bytes as written. A file that cannot be opened is recorded as
        // an empty text, so there is still one entry per start.
        std::ifstream file(argv[2], std::ios::binary);
        record.openVpnConfigurations.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return process;
}

std::optional<std::string> processStartTime(pid_t) { return "1"; }

// The supervised tools end as soon as they are started.
bool processAlive(const ProcessId&) { return false; }

// Succeeds without waiting, in line with processAlive, which reports the process as gone.
bool terminateProcess(const ProcessId&, Millis, Millis, Clock&) { return true; }

} // namespace kestrine::helper

// Defined with C linkage under the C library's name, so lookups linked into this program arrive
// here.
extern "C" int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** results)
{
    if (!node || !results)
        return EAI_NONAME;
    // One zeroed block holds the entry and, right behind it, its address. Zeroing leaves ai_next
    // null, which ends the list after this entry, and leaves the port 0.
    auto* entry = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in)));
    auto* address = reinterpret_cast<sockaddr_in*>(entry + 1);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(0xC0000207);
    entry->ai_family = AF_INET;
    entry->ai_socktype = SOCK_DGRAM;
    entry->ai_addrlen = sizeof(sockaddr_in);
    entry->ai_addr = reinterpret_cast<sockaddr*>(address);
    *results = entry;
    return 0;
}

// Must stay paired with the getaddrinfo above: the address lies inside the entry's block, so a
// single free releases both.
extern "C" void freeaddrinfo(addrinfo* results)
{
    std::free(results);
}
