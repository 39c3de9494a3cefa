/*
 * Finds the current network by running nmcli and parsing its terse output. readNetworkStatus first
 * lists the devices, and parseConnectedDevice picks the first usable one; for Wi-Fi a second run
 * on that device supplies the network's name. Both parsers split the text with outputLines and
 * splitTerseFields, and they rely on the field order requested in the nmcli arguments. A failed
 * first run answers none, which is distinct from the offline answer given when no device
 * qualifies.
 */
#include "app/tunnel/NetworkStatus.h"

#include "corvane_core/support/ChildProcess.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrine {

namespace nmcli {

namespace {

// Devices of these types are passed over even when connected, so a tunnel or bridge listed first
// does not hide the link beneath it.
constexpr std::array<std::string_view, 9> kVirtualTypes = {
    "loopback", "tun", "wireguard", "bridge", "veth", "dummy", "vpn", "ip-tunnel", "macvlan",
};

NetworkKind networkKindOfDeviceType(std::string_view type)
{
    if (type == "wifi")
        return NetworkKind::wifi;
    if (type == "ethernet")
        return NetworkKind::ethernet;
    if (type == "gsm" || type == "cdma" || type == "modem" || type == "wwan")
        return NetworkKind::mobile;
    return NetworkKind::other;
}

// Drops a trailing carriage return and keeps blank lines as empty strings, which the parsers
// reject for having too few fields. A final line feed adds no extra line.
std::vector<std::string> outputLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

// The result has at least one field, even for an empty line. "my\:dev:wifi" gives "my:dev" and
// "wifi"; a lone backslash at the end is kept as it is.
std::vector<std::string> splitTerseFields(const std::string& line)
{
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size())
            fields.back() += line[++i];
        else if (c == ':')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::optional<ConnectedDevice> parseConnectedDevice(const std::string& output)
{
    for (auto& line : outputLines(output)) {
        auto fields = splitTerseFields(line);
        if (fields.size() < 3)
            continue;
        const std::string& type = fields[1];
        const std::string& state = fields[2];
        if (std::find(kVirtualTypes.begin(), kVirtualTypes.end(), type) != kVirtualTypes.end())
            continue;
        // The prefix test turns away "disconnected" and "connecting", while still accepting
        // "connected" with a remark after it. A state such as "connected (externally)" is skipped
        // by the second test.
        if (state.rfind("connected", 0) != 0 || state.find("externally") != std::string::npos)
            continue;
        return ConnectedDevice { fields[0], networkKindOfDeviceType(type) };
    }
    return std::nullopt;
}

std::optional<std::string> parseActiveWifiSsid(const std::string& output)
{
    for (auto& line : outputLines(output)) {
        auto fields = splitTerseFields(line);
        if (fields.size() < 2 || fields[0] != "yes" || fields[1].empty())
            continue;
        // Colons that arrive unescaped have split the name, so the pieces are joined again:
        // "yes:a:b" gives "a:b".
        std::string ssid = fields[1];
        for (std::size_t i = 2; i < fields.size(); ++i)
            ssid += ":" + fields[i];
        return ssid;
    }
    return std::nullopt;
}

} // namespace nmcli

cv::Task<std::optional<std::string>> runNmcli(std::vector<std::string> arguments)
{
    cv::ChildProcessOptions options;
    options.argv.push_back("nmcli");
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // The parsers compare English words such as "connected" and "yes", which a translated nmcli
    // would not print.
    options.extraEnvironment.emplace_back("LC_ALL", "C");
    options.stdinPipe = false;
    options.stdoutMode = cv::ChildOutput::pipe;
    options.stderrMode = cv::ChildOutput::silence;
    std::shared_ptr<cv::ChildProcess> child;
    try {
        // A StateError from the start becomes none; exceptions of other types pass through to the
        // caller.
        child = cv::ChildProcess::start(std::move(options));
    } catch (const cv::StateError&) {
        co_return std::nullopt;
    }
    std::string output;
    // The output is drained before the exit is awaited, because a child that fills its pipe would
    // block and never exit.
    for (;;) {
        auto next = child->readStdoutLine();
        std::optional<std::string> line = co_await next;
        if (!line)
            break;
        output += *line;
        output += '\n';
    }
    auto exit = child->finished();
    int code = co_await exit;
    // Output collected before a failing exit is discarded, so callers do not parse a partial
    // listing.
    if (code != 0)
        co_return std::nullopt;
    co_return output;
}

cv::Task<std::optional<CurrentNetwork>> readNetworkStatus()
{
    auto devices = runNmcli({ "-t", "-f", "DEVICE,TYPE,STATE", "device" });
    std::optional<std::string> out = co_await devices;
    if (!out)
        co_return std::nullopt;
    auto device = nmcli::parseConnectedDevice(*out);
    if (!device)
        co_return CurrentNetwork { NetworkKind::offline, std::nullopt };
    if (device->kind != NetworkKind::wifi)
        co_return CurrentNetwork { device->kind, std::nullopt };
    // The name is looked up on the chosen device alone, so another Wi-Fi adapter cannot supply it.
    // "--rescan no" uses the list already known instead of waiting for a scan.
    auto list = runNmcli({ "-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "ifname", device->device, "--rescan", "no" });
    std::optional<std::string> out2 = co_await list;
    // A failed second run still reports Wi-Fi, just without a name.
    co_return CurrentNetwork { NetworkKind::wifi, out2 ? nmcli::parseActiveWifiSsid(*out2) : std::nullopt };
}

} // namespace kestrine
