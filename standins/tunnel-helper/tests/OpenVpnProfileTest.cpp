// The OpenVPN module checked value by value and the configuration the helper writes for openvpn.

#include "standins/tunnel-helper/src/OpenVpnProfile.h"
#include "standins/tunnel-helper/src/TunnelPlan.h"
#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrine::helper;
using namespace kestrine::helper::testing;

namespace {

const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBhzCCAS2gAwIBAgIUe5bKZz1ke1v3injX\nzcOuY9SkLTUw==\n-----END CERTIFICATE-----\n";
// As `openvpn --genkey` writes it: comment lines first.
const std::string staticKey = "#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n0123456789abcdef0123456789abcdef\n-----END OpenVPN Static key V1-----\n";

Json module(Json configuration, Json extra = Json::object())
{
    Json value = { { "id", "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E" }, { "configuration", std::move(configuration) } };
    value.update(extra);
    return value;
}

Json baseConfiguration() { return { { "remotes", { "vpn.example.net:UDP:1194" } } }; }

std::string configOf(const Json& value, bool scramble = false)
{
    return openVpnConfigText(readOpenVpnModule(value), { "kst42o", "/run/kestrine-tunnel/42/management", scramble });
}

std::string codeOf(const Json& value, bool scramble = false)
{
    try {
        configOf(value, scramble);
    } catch (const OpenVpnRefusal& refusal) {
        return refusal.code;
    }
    return "accepted";
}

const std::string crl = "-----BEGIN X509 CRL-----\nMIGkMEwCAQEwCgYIKoZIzj0EAwIwDTELMAkGA1UEAwwCY2EXDTI2MTIxNjIzMDEx\n-----END X509 CRL-----\n";
const std::string fingerprint = "db:9b:77:05:16:13:44:15:38:bc:9b:f2:36:42:bd:1b:bb:ea:f4:6d:09:1e:7b:7a:3c:c7:4a:e6:f0:8f:90:eb";

std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool hasLine(const std::string& text, const std::string& line) { return ("\n" + text).find("\n" + line + "\n") != std::string::npos; }

} // namespace

TEST(OpenVpnConfig, EveryRunHoldsTheHelpersOwnLines)
{
    std::string text = configOf(module(baseConfiguration()));
    for (const char* line : { "client", "nobind", "dev kst42o", "dev-type tun", "script-security 1",
             "management /run/kestrine-tunnel/42/management unix", "management-hold", "management-query-passwords",
             "allow-compression no", "remote vpn.example.net 1194 udp" })
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    for (const char* word : { "up ", "plugin", "auth-user-pass", "script-security 2", "<", "config " })
        EXPECT_EQ(text.find(std::string("\n") + word), std::string::npos) << word << "\n" << text;
}

TEST(OpenVpnConfig, ModuleDocumentsBecomeTheirLines)
{
    struct Case {
        const char* what;
        Json value;
        std::vector<std::string> lines;
    };
    Json credentials = { { "credentials", { { "username", "ada" }, { "password", "s3cret-Pass" } } } };
    const std::vector<Case> cases {
        { "remotes of every form",
            module({ { "remotes", { "vpn.example.net:UDP:1194", "192.0.2.7:TCP:443", "fd00::1:UDP6:1195", "host-only", "h.example:8443" } },
                { "randomizeEndpoint", true } }),
            { "remote vpn.example.net 1194 udp", "remote 192.0.2.7 443 tcp-client", "remote fd00::1 1195 udp6", "remote host-only 1194 udp",
                "remote h.example 8443 udp", "remote-random" } },
        { "inline blocks",
            module({ { "remotes", { "a.example:UDP:1194" } }, { "ca", certificate }, { "clientCertificate", certificate },
                { "clientKey", "-----BEGIN PRIVATE KEY-----\r\nMIGHAgEAMBMGByqGSM49\r\n-----END PRIVATE KEY-----\r\n" },
                { "tlsWrap", { { "strategy", "auth" }, { "key", { { "data", staticKey }, { "direction", 1 } } } } } }),
            { "<ca>", "-----BEGIN CERTIFICATE-----", "MIIBhzCCAS2gAwIBAgIUe5bKZz1ke1v3injX", "</ca>", "<cert>", "</cert>", "<key>",
                "MIGHAgEAMBMGByqGSM49", "-----END PRIVATE KEY-----", "</key>", "key-direction 1", "<tls-auth>",
                "0123456789abcdef0123456789abcdef", "</tls-auth>" } },
        { "tls-crypt-v2", module({ { "remotes", { "a.example" } }, { "tlsWrap", { { "strategy", "cryptV2" }, { "key", { { "data", staticKey } } } } } }),
            { "<tls-crypt-v2>", "</tls-crypt-v2>" } },
        { "all routing policies", module({ { "remotes", { "a.example" } }, { "routingPolicies", { "IPv4", "IPv6", "blockLocal" } } }),
            { "redirect-gateway def1 ipv6 block-local" } },
        { "IPv6 only", module({ { "remotes", { "a.example" } }, { "routingPolicies", { "IPv6" } } }), { "redirect-gateway def1 ipv6 !ipv4" } },
        { "routes",
            module({ { "remotes", { "a.example" } },
                { "ipv4",
                    { { "includedRoutes", { { { "destination", "10.1.2.3/16" } }, { { "destination", "10.9.0.0/24" }, { "gateway", "10.8.0.1" } } } },
                        { "excludedRoutes", { { { "destination", "198.51.100.0/24" } } } } } },
                { "ipv6", { { "includedRoutes", { { { "destination", "fd00:1::/64" } } } } } } }),
            { "route 10.1.0.0 255.255.0.0 vpn_gateway", "route 10.9.0.0 255.255.255.0 10.8.0.1", "route 198.51.100.0 255.255.255.0 net_gateway",
                "route-ipv6 fd00:1::/64 vpn_gateway" } },
        { "pull filters", module({ { "remotes", { "a.example" } }, { "noPullMask", { "routes", "DNS" } } }),
            { "pull-filter ignore \"route\"", "pull-filter ignore \"redirect-gateway\"", "pull-filter ignore \"dhcp-option DNS\"",
                "pull-filter ignore \"dhcp-option DOMAIN\"" } },
        { "ciphers and checks",
            module({ { "remotes", { "a.example" } }, { "cipher", "AES-256-CBC" }, { "dataCiphers", { "AES-256-GCM", "CHACHA20-POLY1305" } },
                { "digest", "SHA256" }, { "checksEKU", true }, { "compressionFraming", 2 }, { "compressionAlgorithm", 2 },
                { "keepAliveInterval", 10 }, { "keepAliveTimeout", 60 }, { "renegotiatesAfter", 3600 } }),
            { "cipher AES-256-CBC", "data-ciphers AES-256-GCM:CHACHA20-POLY1305", "auth SHA256", "remote-cert-tls server", "keepalive 10 60",
                "reneg-sec 3600" } },
        { "kept options rewritten",
            module({ { "remotes", { "a.example" } }, { "otherOptions", { "persist-tun", "verb 4", "resolv-retry infinite", "tls-version-min 1.2 or-highest" } } }),
            { "persist-tun", "verb 4", "resolv-retry infinite", "tls-version-min 1.2 or-highest" } },
        { "revocation list, fingerprints and PKCS#12",
            module({ { "remotes", { "a.example" } }, { "crl", crl }, { "peerFingerprints", { upper(fingerprint), fingerprint } },
                // Base64 in lines of any length, with CRLF and blanks, is written in lines of 64.
                { "clientPKCS12", " " + std::string(72, 'A') + "\r\n  " + std::string(18, 'B') + "==\r\n" } }),
            { "<crl-verify>", "-----BEGIN X509 CRL-----", "MIGkMEwCAQEwCgYIKoZIzj0EAwIwDTELMAkGA1UEAwwCY2EXDTI2MTIxNjIzMDEx",
                "-----END X509 CRL-----", "</crl-verify>", "<peer-fingerprint>\n" + fingerprint + "\n</peer-fingerprint>", "<pkcs12>",
                std::string(64, 'A'), std::string(8, 'A') + std::string(18, 'B') + "==", "</pkcs12>" } },
        // "keepalive" takes only two numbers above 0, the second at least twice the first.
        { "keep-alive turned off on one side", module({ { "remotes", { "a.example" } }, { "keepAliveInterval", 15 }, { "keepAliveTimeout", 0 } }),
            { "ping 15", "ping-restart 0" } },
        { "keep-alive of a short restart", module({ { "remotes", { "a.example" } }, { "keepAliveInterval", 10 }, { "keepAliveTimeout", 15 } }),
            { "ping 10", "ping-restart 15" } },
        { "keep-alive off", module({ { "remotes", { "a.example" } }, { "keepAliveInterval", 0 } }), { "ping 0" } },
        { "safe options of provider files",
            module({ { "remotes", { "a.example" } },
                { "otherOptions", { "setenv UV_CLIENT_CERT 0", "setenv UV_ID", "lport 1195", "passtos", "tls-exit", "comp-noadapt" } } }),
            { "setenv UV_CLIENT_CERT 0", "setenv UV_ID", "lport 1195", "passtos", "tls-exit", "comp-noadapt" } },
        // Checked, but not written: openvpn on Linux refuses a client's "dhcp-option PROXY_HTTP host port".
        { "HTTP proxy", module({ { "remotes", { "a.example" } }, { "httpProxy", "proxy.example:3128" } }), { "remote a.example 1194 udp" } },
        { "credentials over the management interface", module({ { "remotes", { "a.example" } }, { "authUserPass", true } }, credentials),
            { "auth-user-pass", "auth-nocache" } },
        { "interactive credentials", module({ { "remotes", { "a.example" } } }, { { "requiresInteractiveCredentials", true } }),
            { "auth-user-pass" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = configOf(c.value);
        for (const auto& line : c.lines)
            EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
        EXPECT_TRUE(hasLine(text, "script-security 1"));
        // The password never reaches the file.
        EXPECT_EQ(text.find("s3cret-Pass"), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find("PROXY_HTTP"), std::string::npos);
        EXPECT_EQ(text.find("\n#"), std::string::npos) << "comment lines of a key block are dropped";
    }
    // A local port binds: openvpn refuses "lport" beside "nobind".
    EXPECT_FALSE(hasLine(configOf(module({ { "remotes", { "a.example" } }, { "otherOptions", { "lport 1195" } } })), "nobind"));
    EXPECT_TRUE(hasLine(configOf(module(baseConfiguration())), "nobind"));
    EXPECT_TRUE(hasLine(configOf(module({ { "remotes", { "a.example" } }, { "keepAliveInterval", 10 }, { "keepAliveTimeout", 60 } })),
        "keepalive 10 60"));

    OpenVpnPlan withCredentials = readOpenVpnModule(module({ { "remotes", { "a.example" } }, { "authUserPass", true } }, credentials));
    EXPECT_EQ(withCredentials.username, "ada");
    EXPECT_EQ(withCredentials.password, "s3cret-Pass");
}

TEST(OpenVpnConfig, WhatCannotBeWrittenSafelyIsRefusedWithItsCode)
{
    struct Case {
        const char* what;
        const char* key;
        Json value;
        const char* code;
    };
    const std::vector<Case> cases {
        { "PEM block holding a directive", "ca", "-----BEGIN CERTIFICATE-----\nMIIB\nup /bin/sh\n-----END CERTIFICATE-----\n", codes::invalidConfiguration },
        { "PEM block closing the block", "ca", "-----BEGIN CERTIFICATE-----\nMIIB\n</ca>\nscript-security 2\n-----END CERTIFICATE-----\n",
            codes::invalidConfiguration },
        { "PEM without its end", "clientKey", "-----BEGIN PRIVATE KEY-----\nMIIB\n", codes::invalidConfiguration },
        { "PEM ends of another label", "clientCertificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END PRIVATE KEY-----\n",
            codes::invalidConfiguration },
        { "encrypted key", "clientKey", "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nMIIB\n-----END RSA PRIVATE KEY-----\n",
            codes::invalidConfiguration },
        { "not PEM at all", "ca", "/etc/ssl/certs/ca.pem", codes::invalidConfiguration },
        { "host with a space", "remotes", Json::array({ "vpn example.net:UDP:1194" }), codes::invalidEndpoint },
        { "host like an option", "remotes", Json::array({ "--up:UDP:1194" }), codes::invalidEndpoint },
        { "port 0", "remotes", Json::array({ "vpn.example.net:UDP:0" }), codes::invalidEndpoint },
        { "port above 65535", "remotes", Json::array({ "vpn.example.net:TCP:65536" }), codes::invalidEndpoint },
        { "port not a number", "remotes", Json::array({ "vpn.example.net:UDP:x" }), codes::invalidEndpoint },
        { "unknown protocol", "remotes", Json::array({ "vpn.example.net:SCTP:1194" }), codes::invalidEndpoint },
        { "no remote", "remotes", Json::array(), codes::invalidConfiguration },
        { "cipher with a newline", "cipher", "AES-256-GCM\nup /bin/sh", codes::invalidConfiguration },
        { "data cipher with a space", "dataCiphers", Json::array({ "AES-256-GCM x" }), codes::invalidConfiguration },
        { "tap device", "deviceType", "tap", codes::invalidConfiguration },
        { "an option that runs a program", "otherOptions", Json::array({ "up /bin/sh" }), codes::invalidConfiguration },
        { "a kept option with more words", "otherOptions", Json::array({ "verb 3 extra" }), codes::invalidConfiguration },
        { "an unknown pull kind", "noPullMask", Json::array({ "everything" }), codes::invalidConfiguration },
        { "an unknown routing policy", "routingPolicies", Json::array({ "IPv5" }), codes::invalidConfiguration },
        { "a route of the other family", "ipv4", Json { { "includedRoutes", { { { "destination", "fd00::/8" } } } } }, codes::invalidRoute },
        { "a DNS server that is a name", "dnsServers", Json::array({ "dns.example" }), codes::invalidDnsServer },
        { "a proxy without port", "httpProxy", "proxy.example", codes::invalidEndpoint },
        { "a scramble mask with a blank", "xorMethod", Json { { "type", "xormask" }, { "mask", "a b" } }, codes::invalidConfiguration },
        { "a negative keep-alive", "keepAliveTimeout", -1, codes::invalidConfiguration },
        { "a revocation list that is a path", "crl", "/etc/openvpn/crl.pem", codes::invalidConfiguration },
        { "a revocation list that is a certificate", "crl", certificate, codes::invalidConfiguration },
        { "a revocation list beside a certificate", "crl", crl + certificate, codes::invalidConfiguration },
        { "a SHA-1 fingerprint", "peerFingerprints", Json::array({ fingerprint.substr(0, 59) }), codes::invalidConfiguration },
        { "a fingerprint without colons", "peerFingerprints", Json::array({ std::string(64, 'a') }), codes::invalidConfiguration },
        { "a fingerprint with a directive after it", "peerFingerprints", Json::array({ fingerprint + "\nplugin /x.so" }), codes::invalidConfiguration },
        { "fingerprints that are not a list", "peerFingerprints", fingerprint, codes::invalidConfiguration },
        { "PKCS#12 that is a path", "clientPKCS12", "/home/ada/client.p12", codes::invalidConfiguration },
        { "PKCS#12 with padding inside", "clientPKCS12", "AAA=AAAA", codes::invalidConfiguration },
        { "PKCS#12 cut short", "clientPKCS12", "AAAAAA", codes::invalidConfiguration },
        { "PKCS#12 holding a block's end", "clientPKCS12", "AAAA\n</pkcs12>\nAAAA", codes::invalidConfiguration },
        { "setenv opt, which makes a directive of the rest", "otherOptions", Json::array({ "setenv opt block-outside-dns" }), codes::invalidConfiguration },
        { "setenv of a loader variable", "otherOptions", Json::array({ "setenv LD_PRELOAD /tmp/x.so" }), codes::invalidConfiguration },
        { "setenv of the program path", "otherOptions", Json::array({ "setenv path /tmp" }), codes::invalidConfiguration },
        { "setenv of OpenSSL's configuration", "otherOptions", Json::array({ "setenv OPENSSL_CONF /tmp/x" }), codes::invalidConfiguration },
        // openvpn stops on an assertion for a one-letter name.
        { "setenv of a one-letter name", "otherOptions", Json::array({ "setenv A 1" }), codes::invalidConfiguration },
        { "setenv with a quoted value", "otherOptions", Json::array({ "setenv NAME \"a b\"" }), codes::invalidConfiguration },
        { "setenv with a comment sign", "otherOptions", Json::array({ "setenv NAME a#b" }), codes::invalidConfiguration },
        { "setenv with a backslash", "otherOptions", Json::array({ "setenv NAME a\\b" }), codes::invalidConfiguration },
        { "setenv without a name", "otherOptions", Json::array({ "setenv" }), codes::invalidConfiguration },
        { "setenv of what root's openvpn tells the server", "otherOptions", Json::array({ "setenv PUSH_PEER_INFO 1" }), codes::invalidConfiguration },
        { "setenv of the home folder", "otherOptions", Json::array({ "setenv HOME /tmp" }), codes::invalidConfiguration },
        { "setenv of the locale path", "otherOptions", Json::array({ "setenv LOCPATH /tmp" }), codes::invalidConfiguration },
        { "push-peer-info", "otherOptions", Json::array({ "push-peer-info" }), codes::invalidConfiguration },
        { "a TLS version that is a dot", "otherOptions", Json::array({ "tls-version-min ." }), codes::invalidConfiguration },
        { "a TLS version of 50 characters", "otherOptions", Json::array({ "tls-version-min " + std::string(50, '1') }), codes::invalidConfiguration },
        { "or-highest on the highest version", "otherOptions", Json::array({ "tls-version-max 1.2 or-highest" }), codes::invalidConfiguration },
        { "an HTTP proxy with a file of credentials", "otherOptions", Json::array({ "http-proxy proxy.example 3128 creds.txt" }), codes::invalidConfiguration },
        { "an HTTP proxy to a UDP server", "otherOptions", Json::array({ "http-proxy proxy.example 3128" }), codes::invalidConfiguration },
        { "lport above 65535", "otherOptions", Json::array({ "lport 65536" }), codes::invalidConfiguration },
        { "lport by name", "otherOptions", Json::array({ "lport openvpn" }), codes::invalidConfiguration },
        { "passtos with a word", "otherOptions", Json::array({ "passtos yes" }), codes::invalidConfiguration },
    };
    for (const auto& c : cases) {
        Json configuration = baseConfiguration();
        configuration[c.key] = c.value;
        EXPECT_EQ(codeOf(module(configuration)), c.code) << c.what;
    }

    // openvpn takes the client's certificate and key from a PKCS#12 file or from the PEM blocks.
    Json both = baseConfiguration();
    both["clientPKCS12"] = "AAAA";
    both["clientKey"] = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(codeOf(module(both)), codes::invalidConfiguration);

    Json credentials = { { "credentials", { { "username", "ada" }, { "password", "pass\nword" } } } };
    EXPECT_EQ(codeOf(module({ { "remotes", { "a.example" } }, { "authUserPass", true } }, credentials)), codes::invalidConfiguration);

    // Scrambling only with an openvpn that has it.
    Json scrambled = baseConfiguration();
    scrambled["xorMethod"] = { { "type", "xormask" }, { "mask", "abc" } };
    EXPECT_EQ(codeOf(module(scrambled)), codes::scramblingUnsupported);
    EXPECT_TRUE(hasLine(configOf(module(scrambled), true), "scramble xormask abc"));

    // The same refusals reach the helper's plan.
    Json profile = { { "modules", { { { "type", "OpenVPN" }, { "value", module({ { "remotes", { "vpn example.net:UDP:1194" } } }) } } } },
        { "activeModulesIds", { "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E" } } };
    auto result = planTunnel(profile.dump());
    auto* error = std::get_if<PlanError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, codes::invalidEndpoint);
}

TEST(OpenVpnConfig, IncludingAllNetworksRedirectsTheGatewayUnlessPoliciesSayHow)
{
    auto redirect = [](Json configuration, bool all) {
        Json profile = openVpnProfile(module(std::move(configuration)));
        profile["behavior"] = { { "includesAllNetworks", all } };
        auto result = planTunnel(profile.dump());
        auto* plan = std::get_if<TunnelPlan>(&result);
        EXPECT_NE(plan, nullptr);
        if (!plan || !plan->openVpn->redirectGateway)
            return std::string();
        return openVpnConfigText(*plan->openVpn, { "kst1o", "/s", false });
    };
    EXPECT_TRUE(hasLine(redirect(baseConfiguration(), true), "redirect-gateway def1"));
    EXPECT_EQ(redirect(baseConfiguration(), false), "");
    Json sixOnly = baseConfiguration();
    sixOnly["routingPolicies"] = { "IPv6" };
    EXPECT_TRUE(hasLine(redirect(sixOnly, true), "redirect-gateway def1 ipv6 !ipv4"));
}

TEST(OpenVpnConfig, CiphersAreCheckedAgainstWhatOpenvpnOffers)
{
    const std::string output = "The following ciphers and cipher modes are available for use\n"
                               "with OpenVPN.  Each cipher shown below may be used as a\n"
                               "See also openssl list -cipher-algorithms\n\n"
                               "AES-128-CBC  (128 bit key, 128 bit block)\n"
                               "AES-256-GCM  (256 bit key, 128 bit block, TLS client/server mode only)\n"
                               "CHACHA20-POLY1305  (256 bit key, stream cipher, TLS client/server mode only)\n\n"
                               "The following ciphers have a block size of less than 128 bits, \n"
                               "BF-CBC  (128 bit key by default, 64 bit block)\n";
    auto known = parseCipherList(output);
    EXPECT_EQ(known, (std::set<std::string> { "aes-128-cbc", "aes-256-gcm", "chacha20-poly1305", "bf-cbc" }));
    struct Case {
        Json configuration;
        const char* code;
    };
    const Case cases[] = {
        { { { "remotes", { "a.example" } }, { "cipher", "aes-256-gcm" }, { "dataCiphers", { "CHACHA20-POLY1305", "AES-128-CBC" } } }, "accepted" },
        { { { "remotes", { "a.example" } }, { "cipher", "AES-512-XYZ" } }, codes::invalidCipher },
        { { { "remotes", { "a.example" } }, { "dataCiphers", { "AES-256-GCM", "NOPE-1" } } }, codes::invalidCipher },
    };
    for (const auto& c : cases) {
        std::string code = "accepted";
        try {
            checkCiphers(readOpenVpnModule(module(c.configuration)), known);
        } catch (const OpenVpnRefusal& refusal) {
            code = refusal.code;
        }
        EXPECT_EQ(code, c.code) << c.configuration.dump();
    }
}

TEST(OpenVpnConfig, SettingsThatAreNotAppliedNeverReachTheFile)
{
    // openvpn runs as root with the helper's own device and without compression.
    Json configuration = baseConfiguration();
    std::string plain = configOf(module(configuration));
    configuration["user"] = "nobody";
    configuration["group"] = "nogroup\nplugin /x.so";
    configuration["deviceName"] = "corp0";
    configuration["adaptiveCompression"] = true;
    configuration["compressionFraming"] = 1;
    configuration["compressionAlgorithm"] = 1;
    OpenVpnPlan plan = readOpenVpnModule(module(configuration));
    EXPECT_EQ(plan.notApplied, (std::vector<std::string> { "user", "group", "deviceName", "adaptiveCompression" }));
    EXPECT_EQ(openVpnConfigText(plan, { "kst42o", "/run/kestrine-tunnel/42/management", false }), plain);
}
