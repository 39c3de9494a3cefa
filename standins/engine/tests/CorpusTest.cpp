// Configuration files in the shapes providers and other clients hand out (fixtures/corpus), each with
// its expected result in one table; every accepted one is exported and read back by the real tool it
// is for: openvpn in a network namespace without routes (a run that reaches the connect step reads the
// whole file), wg-quick strip and wg setconf on a wireguard-go interface.
#include "standins/engine/tests/EngineLibrary.h"
#include "standins/engine/tests/RealTools.h"

#include <filesystem>
#include <set>

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;

// One row of the table. The defaults let a refused file be given by its name and sentence alone;
// once a refusal is set, the remaining fields are not looked at.
struct Expected {
    const char* file;
    // The refusal's sentence; none for a file that imports.
    const char* refusal = nullptr;
    // Values under the module's "value" that the import gives.
    std::vector<std::pair<const char*, Json>> values = {};
    // Lines of "otherOptions" that must and must not be there.
    std::vector<std::string> kept = {};
    // Whole entries are compared, so an option followed by further words does not count as the one
    // named here.
    std::vector<std::string> dropped = {};
    // Text the export holds.
    std::vector<std::string> written = {};
};

// The pinned-tcp row uses both fingerprints twice, as JSON values and inside the exported block,
// in the same order each time.
const std::string caFingerprint = "21:2f:90:a2:97:93:0e:74:b6:8d:61:98:6b:11:4f:6b:f1:90:0d:88:d1:af:e0:cd:32:64:c0:a3:10:77:3a:b1";
const std::string serverFingerprint = "43:cf:2d:45:f9:50:9c:f1:dc:08:98:66:67:8f:c0:48:2c:87:cd:23:92:8a:4b:b0:d8:e4:88:1e:8a:c0:ae:a8";

// The rows without a refusal also feed the runs with the real tools, where acceptedFiles picks
// them by the ending of their name. A refusal may be just part of the sentence, because it is
// searched for within the reply's error.
const Expected corpus[] = {
    { "provider-many-servers.ovpn", nullptr,
        { { "/configuration/remotes", Json::array({ "192.0.2.10:UDP:1194", "192.0.2.11:UDP:1194", "198.51.100.20:TCP:443", "vpn-fra.corpus.example:UDP:1194" }) },
          { "/configuration/randomizeEndpoint", true },
          { "/configuration/tlsWrap/strategy", "crypt" },
          { "/configuration/dataCiphers", Json::array({ "AES-256-GCM", "AES-128-GCM", "CHACHA20-POLY1305" }) },
          { "/configuration/checksEKU", true } },
        { "setenv UV_CLIENT_VERSION 3.4", "route-delay 2", "explicit-exit-notify 2" },
        { "route-method exe", "setenv CLIENT_CERT 0" },
        { "remote 198.51.100.20 443 tcp\n", "<tls-crypt>\n" } },
    { "connection-blocks.ovpn", nullptr,
        { { "/configuration/remotes", Json::array({ "192.0.2.30:UDP:1194", "192.0.2.31:TCP:443", "vpn-tcp.corpus.example:TCP:8443" }) },
          { "/configuration/checksEKU", true } },
        { "tls-exit", "passtos", "auth-nocache", "connect-retry 5 60", "connect-timeout 15", "server-poll-timeout 10" },
        {},
        { "<pkcs12>\nMII", "<crl-verify>\n-----BEGIN X509 CRL-----\n", "remote vpn-tcp.corpus.example 8443 tcp\n" } },
    { "pinned-tcp.ovpn", nullptr,
        { { "/configuration/remotes", Json::array({ "203.0.113.5:TCP:995" }) },
          { "/configuration/deviceType", "tun" },
          { "/configuration/deviceName", "corpvpn0" },
          { "/configuration/user", "nobody" },
          { "/configuration/group", "nogroup" },
          { "/configuration/peerFingerprints", Json::array({ serverFingerprint, caFingerprint }) },
          { "/configuration/compressionFraming", 1 },
          { "/configuration/compressionAlgorithm", 1 },
          { "/configuration/adaptiveCompression", true },
          { "/configuration/keepAliveInterval", 15 },
          { "/configuration/keepAliveTimeout", 0 } },
        { "tls-client", "pull", "comp-noadapt", "allow-compression asym", "ping-timer-rem" },
        {},
        // No "client" line: a plain "tcp" would be ambiguous to openvpn, and keepalive takes no 0.
        { "dev corpvpn0\ndev-type tun\n", "user nobody\ngroup nogroup\n", "remote 203.0.113.5 995 tcp-client\n", "comp-lzo adaptive\n",
          "ping 15\nping-restart 0\n", "<peer-fingerprint>\n" + serverFingerprint + "\n" + caFingerprint + "\n</peer-fingerprint>\n" } },
    { "windows-export.ovpn", nullptr,
        { { "/configuration/remotes", Json::array({ "192.0.2.40:UDP:1194", "192.0.2.41:UDP:1194" }) },
          { "/configuration/httpProxy", "proxy.corpus.example:3128" },
          { "/configuration/proxyBypassDomains", Json::array({ "intranet.corpus.example" }) },
          { "/configuration/proxyAutoConfigurationURL", "http://wpad.corpus.example/wpad.dat" },
          { "/configuration/dnsServers", Json::array({ "10.9.0.1", "fd00:9::1" }) },
          { "/configuration/dnsDomain", "corp.corpus.example" },
          { "/configuration/searchDomains", Json::array({ "lab.corpus.example" }) },
          { "/configuration/noPullMask", Json::array({ "routes" }) },
          { "/configuration/tlsWrap/key/direction", 1 },
          { "/credentials", Json { { "username", "corpus-user" }, { "password", "corpus password" } } },
          { "/requiresInteractiveCredentials", false } },
        { "block-outside-dns", "ncp-disable", "dhcp-option DISABLE-NBT" },
        { "route-method exe" },
        { "setenv opt block-outside-dns\n", "setenv opt ncp-disable\n", "setenv opt dhcp-option PROXY_HTTP proxy.corpus.example 3128\n" } },
    { "tuning.ovpn", nullptr,
        { { "/configuration/remotes", Json::array({ "fd00:77::1:UDP6:1194" }) },
          { "/configuration/deviceType", "tap" },
          { "/configuration/keepAliveInterval", 10 },
          { "/configuration/keepAliveTimeout", 60 },
          { "/configuration/renegotiatesAfter", 3600 },
          { "/configuration/compressionFraming", 3 },
          { "/configuration/compressionAlgorithm", 2 } },
        { "lport 51194", "static-challenge \"Enter the code from your token\" 1", "remote-cert-eku \"TLS Web Server Authentication\"",
          "pull-filter ignore route-ipv6", "inactive 3600 1000000" },
        {},
        { "keepalive 10 60\n", "compress lz4-v2\n" } },
    { "link-mtu.ovpn", nullptr,
        { { "/configuration/compressionFraming", 1 },
          { "/configuration/compressionAlgorithm", 1 },
          { "/configuration/adaptiveCompression", true },
          { "/configuration/randomizeHostnames", true },
          { "/configuration/tlsWrap/strategy", "cryptV2" } },
        { "link-mtu 1542", "ping-exit 120" },
        {},
        { "comp-lzo adaptive\n", "<tls-crypt-v2>\n" } },
    { "provider-wireguard.conf", nullptr,
        { { "/configuration/interface/addresses", Json::array({ "10.66.0.2/32", "fd00:66::2/128" }) },
          { "/configuration/interface/mtu", 1380 },
          { "/configuration/interface/fwMark", 51820 },
          { "/configuration/interface/table", "off" },
          { "/configuration/interface/dns/servers", Json::array({ "10.66.0.1" }) },
          { "/configuration/interface/dns/searchDomains", Json::array({ "corp.corpus.example" }) },
          { "/configuration/peers/0/publicKey", "czgmV1j1XqcO26n3enawsvGiarg8Wr1W47rMtvQTKXU=" },
          { "/configuration/peers/0/endpoint", "192.0.2.70:51820" },
          { "/configuration/peers/0/keepAlive", 25 } },
        {}, {},
        { "FwMark = 51820\nTable = off\n" } },
    { "site-to-site.conf", nullptr,
        { { "/configuration/interface/listenPort", 51821 },
          { "/configuration/interface/table", "1234" },
          { "/configuration/interface/fwMark", 51820 },
          { "/configuration/peers/0/endpoint", "[2001:db8::67]:51820" },
          { "/configuration/peers/1/publicKey", "+LPGTzybeP5hMprUUAl1E+Yr1r3ObIjhSSB06WHUXB0=" } },
        {}, {},
        { "ListenPort = 51821\nFwMark = 51820\nTable = 1234\n" } },

    { "refused-update-resolv.ovpn", "The \"script-security\" directive lets the configuration run scripts" },
    { "refused-plugin.ovpn", "The \"plugin\" directive would run a program or load a plugin" },
    { "refused-management.ovpn", "The \"management\" directive" },
    { "refused-files.ovpn", "The \"ca\" directive reads a file, which is not allowed; put the file's contents in a <ca> block instead." },
    { "refused-log.ovpn", "The \"log\" directive names a file" },
    { "refused-status.ovpn", "The \"status\" directive names a file" },
    { "refused-writepid.ovpn", "The \"writepid\" directive names a file" },
    { "refused-chroot.ovpn", "The \"chroot\" directive names a file" },
    { "refused-cd.ovpn", "The \"cd\" directive names a file" },
    { "refused-config.ovpn", "The \"config\" directive names a file" },
    { "refused-crl-file.ovpn", "The \"crl-verify\" directive reads a file, which is not allowed; put the file's contents in a <crl-verify> block instead." },
    { "refused-setenv-preload.ovpn", "The \"setenv\" directive would set a variable that changes how programs are loaded or found" },
    { "refused-connection-proxy.ovpn", "The <connection> blocks give different \"http-proxy\" lines; only \"remote\", \"proto\" and \"port\" may differ from block to block." },
    { "refused-short-key.conf", "The \"PrivateKey\" of the [Interface] section is not a WireGuard key: a key is 32 bytes written in base64 (44 characters)." },
    { "refused-bad-key.conf", "The \"PrivateKey\" of the [Interface] section is not a WireGuard key" },
    { "refused-peer-without-key.conf", "The [Peer] section has no \"PublicKey\"; every peer needs one." },
    { "refused-postup.conf", "The \"PostUp\" setting runs a command" },
};

// Directives the engine accepts and writes back, each of which some corpus file's export must carry,
// so that the real tool reads every one of them. "scramble" is left to an openvpn that has it.
const char* const writtenDirectives[] = {
    "client", "pull", "tls-client", "nobind", "persist-key", "persist-tun", "persist-remote-ip", "persist-local-ip", "resolv-retry",
    "verb", "mute", "mute-replay-warnings", "auth-nocache", "auth-retry", "float", "explicit-exit-notify", "connect-retry",
    "connect-retry-max", "connect-timeout", "server-poll-timeout", "hand-window", "tran-window", "tls-timeout", "ping-timer-rem",
    "inactive", "ping-exit", "tun-mtu", "tun-mtu-extra", "link-mtu", "mssfix", "fragment", "sndbuf", "rcvbuf", "txqueuelen",
    "fast-io", "tcp-nodelay", "topology", "tls-version-min", "tls-version-max", "tls-cipher", "tls-ciphersuites", "tls-groups",
    "tls-cert-profile", "verify-x509-name", "ns-cert-type", "remote-cert-ku", "remote-cert-eku", "data-ciphers-fallback",
    "ncp-disable", "allow-compression", "reneg-bytes", "reneg-pkts", "static-challenge", "block-outside-dns",
    "route-delay", "route-metric", "pull-filter", "ifconfig-nowarn", "allow-recursive-routing", "dev-type", "tun-ipv6",
    "replay-window", "mtu-disc", "key-direction", "remote-cert-tls", "reneg-sec", "setenv", "lport", "passtos", "tls-exit",
    "comp-noadapt", "dev", "remote", "remote-random", "remote-random-hostname", "auth-user-pass", "route-nopull",
    "redirect-gateway", "route", "route-ipv6", "dhcp-option", "data-ciphers", "cipher", "auth", "comp-lzo", "compress",
    "keepalive", "ping", "ping-restart", "user", "group", "<ca>", "<cert>", "<key>", "<pkcs12>", "<crl-verify>",
    "<peer-fingerprint>", "<tls-auth>", "<tls-crypt>", "<tls-crypt-v2>",
};

std::string corpusText(const std::string& name) { return readFixture("corpus/" + name); }

// Returns the whole payload, the module that exportModule takes back, and not only its "value". A
// failed import is recorded and gives a null Json, so the caller goes on; an ASSERT cannot be used
// in a function that returns a value.
Json importedValue(const std::string& text)
{
    Json reply = parse(engine().importModule(text.c_str()));
    EXPECT_TRUE(reply.contains("payload")) << reply.dump();
    return reply.contains("payload") ? reply["payload"] : Json();
}

// True only for an array with an entry equal to the whole text; a null or absent list holds
// nothing.
bool holds(const Json& list, const std::string& entry)
{
    return list.is_array() && std::find(list.begin(), list.end(), Json(entry)) != list.end();
}

// Takes each row through the full circle: import, compare, export, look for the expected text,
// import the export and export once more. Refused rows stop after the first step.
TEST(EngineCorpus, EachFileGivesItsExpectedResult)
{
    for (const auto& c : corpus) {
        SCOPED_TRACE(c.file);
        std::string text = corpusText(c.file);
        Json reply = parse(engine().importModule(text.c_str()));
        // For a refused file the reply must carry an error and no payload; the row's text may be
        // any part of that error.
        if (c.refusal) {
            EXPECT_FALSE(reply.contains("payload"));
            EXPECT_NE(reply.value("error", "").find(c.refusal), std::string::npos) << reply.dump();
            continue;
        }
        // Ends the whole test, not only this row, because everything below reads the payload.
        ASSERT_TRUE(reply.contains("payload")) << reply.dump();
        const Json module = reply["payload"];
        const Json& value = module["value"];
        // The names are JSON pointers such as "/configuration/peers/0/endpoint". A path that does
        // not exist gives null, so it shows up as a failed comparison and not as an exception.
        for (const auto& [pointer, expected] : c.values)
            EXPECT_EQ(value.value(Json::json_pointer(pointer), Json()), expected) << pointer;
        // A configuration without "otherOptions" counts as having an empty list, which suits the
        // WireGuard rows: they expect nothing in it.
        const Json options = value["configuration"].value("otherOptions", Json::array());
        for (const auto& option : c.kept)
            EXPECT_TRUE(holds(options, option)) << option << " in " << options.dump();
        for (const auto& option : c.dropped)
            EXPECT_FALSE(holds(options, option)) << option << " in " << options.dump();
        // Line ends and a byte-order mark are no part of any value.
        EXPECT_EQ(value.dump().find("\\r"), std::string::npos);
        // The dump shows a carriage return as a backslash and an r, hence the escaped search
        // above, but leaves characters beyond ASCII as they are, so the mark is searched for by
        // its three UTF-8 bytes.
        EXPECT_EQ(value.dump().find("\xEF\xBB\xBF"), std::string::npos);

        // The module goes back as it was imported, so what is missing from this text was lost in
        // one of the two conversions.
        auto exported = engine().exportModule(module.dump());
        ASSERT_TRUE(exported) << module.dump();
        for (const auto& part : c.written)
            EXPECT_NE(exported->find(part), std::string::npos) << part << " in\n" << *exported;
        // The export imports to the same configuration.
        Json again = importedValue(*exported);
        // Ids are taken out first because an import creates fresh ones, such as the id of the DNS
        // settings; two imports of one text would otherwise differ.
        EXPECT_EQ(unordered(withoutIds(again)["value"]["configuration"]), unordered(withoutIds(module)["value"]["configuration"])) << *exported;
        // The second export must equal the first character for character, so the text settles
        // after one round.
        EXPECT_EQ(engine().exportModule(again.dump()), exported);
    }
}

// The directive names of an OpenVPN text as openvpn reads them: the first word of each line ("setenv
// opt" lines count for the directive they carry too) and each inline block's tag.
std::set<std::string> directivesOf(const std::string& text)
{
    std::set<std::string> names;
    std::istringstream lines(text);
    std::string line;
    // Lines inside inline blocks add their first word as well. That changes no result, because the
    // set is only searched for known names.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        // Closing tags are skipped, while an opening tag such as "<ca>" stays in the set in the
        // form in which writtenDirectives lists it.
        if (first.empty() || first.starts_with("</"))
            continue;
        names.insert(first);
        // "setenv opt block-outside-dns" counts as both "setenv" and "block-outside-dns".
        if (first == "setenv" && second == "opt")
            names.insert(third);
    }
    return names;
}

// Lists the files that the real tools get to read, as names for readFixture: the accepted corpus
// rows with this ending, then the general fixtures with the same ending.
std::vector<std::string> acceptedFiles(const char* extension)
{
    std::vector<std::string> files;
    for (const auto& c : corpus) {
        if (!c.refusal && std::string(c.file).ends_with(extension))
            files.push_back("corpus/" + std::string(c.file));
    }
    // These have no row in the table, so their imports are checked only by the tests that call
    // this function; each of them has to import without a refusal.
    for (const char* fixture : { "provider-udp.ovpn", "office-tcp.ovpn", "router.ovpn", "home.conf", "office-split.conf" }) {
        if (std::string(fixture).ends_with(extension))
            files.push_back(fixture);
    }
    return files;
}

// Gathers the names from all exports into one set, so a directive needs to appear in just one of
// them. A directive added to writtenDirectives needs a fixture whose export carries it.
TEST(EngineCorpus, ExportsCarryEveryAcceptedDirective)
{
    std::set<std::string> seen;
    for (const auto& file : acceptedFiles(".ovpn")) {
        auto exported = engine().exportModule(importedValue(readFixture(file)).dump());
        ASSERT_TRUE(exported) << file;
        auto names = directivesOf(*exported);
        seen.insert(names.begin(), names.end());
    }
    // Goes through the whole list without stopping, so one run names all the directives that no
    // export carries.
    for (const char* directive : writtenDirectives)
        EXPECT_TRUE(seen.count(directive)) << directive << " is in no export of the corpus";
}

// openvpn has read every option and its inline keys and certificates once it turns to the server.
bool reachedConnect(const std::string& log)
{
    // The steps stand for a server given by address over UDP, one over TCP, and one given by a
    // host name, which cannot be resolved without a network. Any of them is enough.
    for (const char* step : { "link remote:", "Attempting to establish TCP connection", "RESOLVE: Cannot resolve host address" }) {
        if (log.find(step) != std::string::npos)
            return true;
    }
    return false;
}

// Starts openvpn once for each accepted profile and waits until its log shows that it turned to
// the server. A file it cannot read makes it exit earlier, and the failure then prints the end of
// its log and the export.
TEST(EngineRealTools, OpenVpnReadsEveryExport)
{
    auto openvpn = findTool("openvpn");
    if (!openvpn)
        GTEST_SKIP() << "openvpn is not installed (scripts/setup installs it)";
    if (auto why = namespaceUnavailable())
        GTEST_SKIP() << *why;
    // The packet scrambling patch is not in every openvpn; without it the scramble line is left out of
    // the run and the rest of the file is read.
    ToolProcess help;
    // Only the printed help matters; the exit code of this run is not looked at.
    ASSERT_TRUE(help.start({ *openvpn, "--help" }));
    help.finish(toolDeadline());
    bool scrambles = help.transcript().find("--scramble") != std::string::npos;

    TempFolder folder;
    // The file form of --auth-user-pass: the user name on the first line, the password on the
    // second.
    std::string credentials = folder.write("credentials", "corpus-user\ncorpus password\n");
    for (const auto& file : acceptedFiles(".ovpn")) {
        SCOPED_TRACE(file);
        auto exported = engine().exportModule(importedValue(readFixture(file)).dump());
        ASSERT_TRUE(exported);
        // The match starts at the line end before "scramble", so erasing begins one character
        // later and takes the line with its own line end. In "a\nscramble x\nb" the match is at 1
        // and the next line end at 12; 11 characters from position 2 go, which leaves "a\nb".
        if (size_t at = exported->find("\nscramble "); !scrambles && at != std::string::npos) {
            std::cout << "[ note     ] " << file << ": this openvpn cannot scramble packets; the scramble line is left out\n";
            exported->erase(at + 1, exported->find('\n', at + 1) - at);
        }
        // These options follow --config and so win over the file's: a "verb" line in the export
        // cannot silence the log messages that reachedConnect looks for. The two noexec options
        // keep openvpn from setting addresses and routes, which the reading of the file does not
        // need.
        std::vector<std::string> argv { *openvpn, "--config", folder.write("profile.ovpn", *exported), "--verb", "4", "--route-noexec",
            "--ifconfig-noexec" };
        // Credentials from a file instead of a prompt.
        if (exported->find("\nauth-user-pass\n") != std::string::npos)
            argv.insert(argv.end(), { "--auth-user-pass", credentials });
        ToolProcess run;
        // Each run gets a new namespace, so no connection can come about and one profile leaves
        // nothing behind for the next.
        ASSERT_TRUE(run.start(argv, Namespace::fresh));
        // Waits for the log message and not for the exit, since openvpn keeps trying to connect
        // once it has read its options.
        auto result = run.waitFor(reachedConnect, toolDeadline());
        EXPECT_TRUE(result.reached) << (result.timedOut ? "timed out" : "exited") << "; openvpn said:\n"
                                    << lastLines(run.transcript()) << "\nfor the export\n" << *exported;
        run.stop();
    }
}

// For each accepted .conf file the export goes through wg-quick strip, then into a running
// interface with wg setconf, and wg showconf tells what arrived there. All three tools are needed,
// so the test is skipped when one is not installed.
TEST(EngineRealTools, WgSetconfReadsEveryExport)
{
    auto wg = findTool("wg"), wgQuick = findTool("wg-quick"), wireguardGo = findTool("wireguard-go");
    if (!wg || !wgQuick || !wireguardGo)
        GTEST_SKIP() << "wg, wg-quick or wireguard-go is not installed (scripts/setup installs them)";
    // wireguard-go creates its interface through this device, so without access to it no file
    // could be tried.
    if (access("/dev/net/tun", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/net/tun for wireguard-go";
    if (auto why = namespaceUnavailable())
        GTEST_SKIP() << *why;

    // The interface lives in a namespace of its own; its control socket is shared, so the name is ours.
    const std::string interface = "lt" + std::to_string(getpid() % 100000);
    TempFolder folder;
    for (const auto& file : acceptedFiles(".conf")) {
        SCOPED_TRACE(file);
        auto exported = engine().exportModule(importedValue(readFixture(file)).dump());
        ASSERT_TRUE(exported);

        // wg-quick's own settings (Address, DNS, MTU, Table, ...) go; what is left is for wg.
        ToolProcess strip;
        // wg-quick takes the interface name from the file name and wants the ending .conf, so the
        // file is named after the interface.
        ASSERT_TRUE(strip.start({ *wgQuick, "strip", folder.write(interface + ".conf", *exported) }));
        auto stripped = strip.finish(toolDeadline());
        // A run that did not finish has no exit code, which is not equal to 0 either, so this
        // covers a timeout too.
        ASSERT_EQ(stripped.exitCode, 0) << strip.transcript();

        // Nothing resolves in a namespace without routes: a host name in an endpoint becomes an address of
        // the documentation range, which wg reads the same way.
        std::string forWg;
        std::istringstream lines(strip.output());
        for (std::string line; std::getline(lines, line);) {
            // Only host names are replaced. An address in brackets is IPv6 and stays as it is.
            if (line.starts_with("Endpoint = ") && line.find('[') == std::string::npos) {
                // "Endpoint = " has 11 characters. In "Endpoint = vpn.example:51820" the last
                // colon is at 22, so 11 characters from position 11 give "vpn.example".
                std::string host = line.substr(11, line.rfind(':') - 11);
                if (host.find_first_not_of("0123456789.") != std::string::npos)
                    line = "Endpoint = 192.0.2.1" + line.substr(line.rfind(':'));
            }
            forWg += line + "\n";
        }

        ToolProcess device;
        // In the foreground the started process is the one that holds the interface, so its
        // process id can be used below to enter its namespace and to end it. The verbose level is
        // needed for the message awaited next.
        ASSERT_TRUE(device.start({ *wireguardGo, "-f", interface }, Namespace::fresh, 0, { "LOG_LEVEL=verbose", "WG_PROCESS_FOREGROUND=1" }));
        // wg talks to wireguard-go through its control socket, so no command may start before the
        // listener is up.
        auto up = device.waitFor([](const std::string& log) { return log.find("UAPI listener started") != std::string::npos; }, toolDeadline());
        ASSERT_TRUE(up.reached) << lastLines(device.transcript());

        ToolProcess setconf;
        // The interface exists only in the namespace of the device process, so wg has to run
        // inside it, here and for showconf.
        ASSERT_TRUE(setconf.start({ *wg, "setconf", interface, folder.write("stripped.conf", forWg) }, Namespace::ofProcess, device.pid()));
        auto set = setconf.finish(toolDeadline());
        EXPECT_EQ(set.exitCode, 0) << setconf.transcript() << "\nfor the export\n" << *exported;

        // The interface holds what the file said.
        ToolProcess show;
        ASSERT_TRUE(show.start({ *wg, "showconf", interface }, Namespace::ofProcess, device.pid()));
        show.finish(toolDeadline());
        // The expected values come from a new import of the fixture and not from the export, so a
        // key lost while writing would be noticed here.
        Json module = importedValue(readFixture(file));
        const Json& peers = module["value"]["configuration"]["peers"];
        // Peers are looked up by public key alone, so the order in which wg lists them does not
        // matter.
        for (const Json& peer : peers)
            EXPECT_NE(show.output().find("PublicKey = " + peer["publicKey"].get<std::string>()), std::string::npos) << show.output();
        // wg prints the mark in hex, so 51820 is looked for as "FwMark = 0xca6c". A file without a
        // mark gives 0 here and is passed over.
        if (auto mark = module["value"]["configuration"]["interface"].value("fwMark", 0); mark != 0) {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%x", mark);
            EXPECT_NE(show.output().find(std::string("FwMark = ") + hex), std::string::npos) << show.output();
        }
        // wireguard-go removes its control socket when asked to end.
        device.terminate(toolDeadline());
        // Removes the socket file in case it is still there; if it is already gone, the call fails
        // and its result is not used.
        unlink(("/var/run/wireguard/" + interface + ".sock").c_str());
    }
}

// The key checks of the import refuse what wg refuses and take what it takes: each text goes to the
// engine and, as it is, to wg setconf on one wireguard-go interface.
TEST(EngineRealTools, WgRefusesTheKeysImportRefuses)
{
    // wg-quick is not needed here, because the texts go to wg without being stripped.
    auto wg = findTool("wg"), wireguardGo = findTool("wireguard-go");
    if (!wg || !wireguardGo)
        GTEST_SKIP() << "wg or wireguard-go is not installed (scripts/setup installs them)";
    if (access("/dev/net/tun", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/net/tun for wireguard-go";
    if (auto why = namespaceUnavailable())
        GTEST_SKIP() << *why;

    const std::string privateKey = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
    const std::string publicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    // Ends with a line end and is the last section, so a row can append a PresharedKey line that
    // belongs to this peer.
    const std::string peer = "[Peer]\nPublicKey = " + publicKey + "\nAllowedIPs = 10.0.0.0/8\n";
    // One flag holds for both sides: the engine and wg must each accept the text, or each refuse
    // it.
    struct Case {
        std::string text;
        bool accepted;
    };
    // The accepted rows include blanks around a key and an interface without a private key. The
    // short-key fixture is cut before "Address", a setting of wg-quick that wg would refuse by
    // itself, so that only the key can be the reason. Among the refused keys, the one with "AAAA"
    // added has 48 characters and the shortened public key has 42, against the 44 of a whole key.
    const Case cases[] = {
        { "[Interface]\nPrivateKey = " + privateKey + "\n" + peer, true },
        { "[Interface]\nPrivateKey =   " + privateKey + "  \t\n" + peer, true },
        { "[Interface]\nListenPort = 51820\n" + peer + "PresharedKey = " + publicKey + "\n", true },
        { readFixture("corpus/refused-bad-key.conf"), false },
        { readFixture("corpus/refused-short-key.conf").substr(0, readFixture("corpus/refused-short-key.conf").find("Address")) + peer, false },
        { readFixture("corpus/refused-peer-without-key.conf"), false },
        // The last character carries bits beyond the 32 bytes.
        { "[Interface]\nPrivateKey = yAhy2FU+dAZThk37ion5raMPq+ad8cMACbPTjR3iZpn=\n" + peer, false },
        { "[Interface]\nPrivateKey = " + privateKey + "AAAA\n" + peer, false },
        { "[Interface]\nPrivateKey = " + privateKey + "\n[Peer]\nPublicKey = " + publicKey.substr(0, 40) + "==\n", false },
        { "[Interface]\nPrivateKey = " + privateKey + "\n" + peer + "PresharedKey = c2hvcnQ=\n", false },
        { "[Interface]\nPrivateKey = " + privateKey + "\n[Peer]\nPublicKey =\n", false },
    };

    // Two letters and at most five digits stay within the 15 characters Linux allows for an
    // interface name. The prefix differs from the "lt" of the test above, as the control sockets
    // share one folder.
    const std::string interface = "lk" + std::to_string(getpid() % 100000);
    TempFolder folder;
    ToolProcess device;
    // One device serves all the rows, since setconf replaces the configuration as a whole and no
    // row builds on the one before.
    ASSERT_TRUE(device.start({ *wireguardGo, "-f", interface }, Namespace::fresh, 0, { "LOG_LEVEL=verbose", "WG_PROCESS_FOREGROUND=1" }));
    auto up = device.waitFor([](const std::string& log) { return log.find("UAPI listener started") != std::string::npos; }, toolDeadline());
    ASSERT_TRUE(up.reached) << lastLines(device.transcript());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Json reply = parse(engine().importModule(c.text.c_str()));
        // A disagreement here means that the engine's view of the key is off, while one at the
        // exit code below concerns wg; the trace shows the text in both cases.
        EXPECT_EQ(reply.contains("payload"), c.accepted) << reply.dump();
        ToolProcess setconf;
        ASSERT_TRUE(setconf.start({ *wg, "setconf", interface, folder.write("keys.conf", c.text) }, Namespace::ofProcess, device.pid()));
        auto set = setconf.finish(toolDeadline());
        // Without an exit code the run timed out, which says nothing about the key, so the test
        // stops before the value is read.
        ASSERT_TRUE(set.exitCode) << "wg setconf did not finish";
        EXPECT_EQ(*set.exitCode == 0, c.accepted) << setconf.transcript();
    }
    device.terminate(toolDeadline());
    // Clears the socket file if the device left it behind, as in the test above.
    unlink(("/var/run/wireguard/" + interface + ".sock").c_str());
}

}
}
