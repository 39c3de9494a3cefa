#pragma once
// An OpenVPN module document checked value by value, and the configuration file the helper writes
// for openvpn from it. Nothing of the user's text reaches openvpn: only what is read here, written
// in the helper's own words.

#include "standins/tunnel-helper/src/Validation.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrine::helper {

// What openvpn reads: a configuration line of at most 254 characters and 16 words, and a quoted word of
// at most 256 bytes over the management interface.
inline constexpr std::size_t maxOpenVpnLine = 254;
inline constexpr std::size_t maxOpenVpnWords = 16;
inline constexpr std::size_t maxOpenVpnCredential = 256;

// A refused value of the module, with the code of its "error" event.
struct OpenVpnRefusal : std::runtime_error {
    OpenVpnRefusal(std::string errorCode, const std::string& detail)
        : std::runtime_error(detail)
        , code(std::move(errorCode))
    {
    }
    std::string code;
};

struct OpenVpnRemote {
    std::string host;
    int port = 1194;
    // "udp", "udp4", "udp6", "tcp", "tcp4" or "tcp6".
    std::string protocol = "udp";
};

struct OpenVpnRoute {
    IpSubnet destination;
    // A gateway of the route; none for the tunnel's own.
    std::optional<IpAddress> gateway;
    // Past the tunnel, through the old default gateway.
    bool excluded = false;
};

struct OpenVpnPlan {
    std::vector<OpenVpnRemote> remotes;
    bool randomRemote = false;
    std::optional<std::string> cipher;
    std::vector<std::string> dataCiphers;
    std::optional<std::string> digest;
    bool checksEku = false;
    // The redirect-gateway flags after "def1"; none without routing policies.
    std::optional<std::vector<std::string>> redirectGateway;
    std::vector<OpenVpnRoute> routes;
    // Prefixes of pushed options to ignore.
    std::vector<std::string> pullFilters;
    std::optional<Endpoint> httpProxy;
    std::optional<std::pair<std::string, std::optional<std::string>>> scramble; // method, mask
    std::optional<std::string> ca;
    // Certificates between the client's and its authority, sent to the server with the client's own.
    std::optional<std::string> extraCertificates;
    std::optional<std::string> certificate;
    std::optional<std::string> key;
    // The client's certificate and key as one PKCS#12 file: its base64, in lines of 64 characters.
    std::optional<std::string> pkcs12;
    // The revocation list the server's certificate is checked against: X509 CRL blocks in PEM.
    std::optional<std::string> crl;
    // SHA-256 fingerprints the server's certificate must match, as lower-case colon-separated hex.
    std::vector<std::string> peerFingerprints;
    // "tls-auth", "tls-crypt" or "tls-crypt-v2", and the key block.
    std::optional<std::pair<std::string, std::string>> tlsWrap;
    std::optional<int> keyDirection;
    std::optional<int> keepAliveInterval;
    std::optional<int> keepAliveTimeout;
    std::optional<int> renegotiateSeconds;
    // Kept options rewritten by the helper: a directive and its checked words.
    std::vector<std::vector<std::string>> options;
    // Settings of the module that are read but not applied (user, group, deviceName,
    // adaptiveCompression): the run logs each.
    std::vector<std::string> notApplied;
    bool authUserPass = false;
    std::string username;
    std::string password;
    std::vector<IpAddress> dnsServers;
    std::vector<std::string> searchDomains;
};

// Reads the value of an OpenVPN module (id, configuration, credentials, requiresInteractiveCredentials).
// Throws OpenVpnRefusal naming the key of anything that is malformed, cannot be expressed safely or
// would give a line that openvpn does not read. Hosts and addresses are kept in the form they were
// read in (an address as its own text), never as the input text.
OpenVpnPlan readOpenVpnModule(const nlohmann::json& value);

// A PEM text of one or more blocks: BEGIN and END lines that match, base64 (or hex) lines between.
bool isWellFormedPem(std::string_view text);

// The cipher names of `openvpn --show-ciphers` (the first word of each line that names one).
std::set<std::string> parseCipherList(std::string_view output);
// Throws OpenVpnRefusal InvalidCipher for a cipher or data cipher that is not in the list (compared
// without case).
void checkCiphers(const OpenVpnPlan& plan, const std::set<std::string>& known);

struct OpenVpnRunFiles {
    // The interface openvpn creates and owns.
    std::string device;
    // The management interface's unix socket.
    std::string managementSocket;
    // Whether this openvpn has the scramble option.
    bool supportsScramble = false;
};

// The configuration file's text. It always holds "script-security 1", runs nothing, reads no file, and
// asks for the user name and password over the management interface. Each line is one directive of
// words that openvpn takes as they stand; a word it would not (a blank, a quote, a backslash, a comment
// sign, a control character) or a line too long or of too many words throws OpenVpnRefusal naming the
// setting. A scramble method without support throws OpenVpnRefusal ScramblingUnsupported.
std::string openVpnConfigText(const OpenVpnPlan& plan, const OpenVpnRunFiles& files);

} // namespace kestrine::helper
