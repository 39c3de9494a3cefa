// Configuration texts through the exported functions: the documents that fixtures import to, the texts
// they export to, round trips, refusals and texts that are no configuration.
#include "standins/engine/tests/EngineLibrary.h"

#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace lumetra::testing {
namespace {

// Each name stands for three fixture files: the text itself, the expected document under the name
// plus ".json" and the expected export under the name plus ".exported". A new entry needs all
// three, because the import and export tests loop over this list and read them by name.
const char* const fixtures[] = { "home.conf", "office-split.conf", "provider-udp.ovpn", "office-tcp.ovpn", "router.ovpn" };

// 8-4-4-4-12 upper-case hexadecimal digits, version 4, variant bits 10.
bool isUpperCaseUuid(const Json& id)
{
    if (!id.is_string())
        return false;
    const std::string text = id.get<std::string>();
    // The length is tested first so that positions 14 and 19 exist. In
    // 11111111-1111-4111-8111-111111111111, position 14 holds the version digit 4 and position 19
    // an 8; variant bits of 10 leave just 8, 9, A and B for that place.
    if (text.size() != 36 || text[14] != '4' || std::string("89AB").find(text[19]) == std::string::npos)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Fails both ways: for a dash away from its four places and for another character on one
        // of them. The other 32 characters must be digits or capital A to F, so a lower-case id is
        // rejected.
        if (dash != (text[i] == '-') || (!dash && std::string("0123456789ABCDEF").find(text[i]) == std::string::npos))
            return false;
    }
    return true;
}

// Imports without a hint and gives back the payload. A refusal or a null answer is recorded as a
// failure but does not stop the test: operator[] then adds a null payload, and the caller goes on
// with that.
Json importedModule(const std::string& text)
{
    Json reply = parse(engine().importModule(text.c_str()));
    EXPECT_TRUE(reply.contains("payload")) << reply.dump();
    return reply["payload"];
}

// Returns the error sentence of a text that should be refused. The markers in angle brackets stand
// for a null answer and for a reply without an error, so that neither can pass for a real sentence
// when the caller compares or searches the result.
std::string refusalOf(const std::string& text)
{
    auto reply = engine().importModule(text.c_str());
    if (!reply)
        return "<NULL>";
    Json parsed = Json::parse(*reply);
    EXPECT_FALSE(parsed.contains("payload")) << *reply;
    return parsed.value("error", "<no error>");
}

TEST(EngineImport, FixturesImportToTheirDocuments)
{
    for (const char* name : fixtures) {
        // Puts the fixture's name into the failure messages of the loop body, including those
        // raised inside importedModule.
        SCOPED_TRACE(name);
        Json module = importedModule(readFixture(name));
        EXPECT_TRUE(isUpperCaseUuid(module["value"]["id"]));
        // Only the imported side goes through withoutIds, so the ".json" fixture has to be written
        // without ids. The order of its keys is free, because both sides go through unordered.
        Json expected = Json::parse(readFixture(std::string(name) + ".json"));
        EXPECT_EQ(unordered(withoutIds(module)), unordered(expected)) << module.dump(2);
    }
}

// Uniqueness is tested within one process first and then across a fork, where the child starts
// with a copy of the parent's memory, including any random bytes the engine may hold in reserve.
TEST(EngineImport, IdsAreDistinctAcrossManyImportsAndInAForkedChild)
{
    const std::string text = readFixture("home.conf");
    auto idOf = [&text] { return importedModule(text)["value"]["id"].get<std::string>(); };
    std::set<std::string> seen;
    // More ids than one draw of random bytes holds.
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(seen.insert(idOf()).second) << "repeated after " << i;

    // The pipe has to exist before the fork so that both processes share it; the child's id comes
    // back through it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string id = idOf();
        ssize_t written = write(fds[1], id.data(), id.size());
        // _exit leaves at once, without running the exit handlers or flushing the buffered output
        // that the child inherited from the test runner. Returning instead would let the child
        // carry on with the remaining tests.
        _exit(written == ssize_t(id.size()) ? 0 : 1);
    }
    // If the parent kept its own write end open, the read below would wait for ever when the child
    // ended without writing.
    close(fds[1]);
    // This is the parent's first id after the fork, as the one sent is the child's first. Two
    // processes working from the same copied state would produce equal ids at exactly this point.
    std::string parent = idOf();
    // Larger than an id, so that an answer of more than 36 characters shows in the count instead
    // of being cut to fit.
    char buffer[64] = {};
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    int status = 0;
    // The child is reaped before the assertions, since a failing ASSERT leaves the function at
    // once.
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 36);
    EXPECT_TRUE(isUpperCaseUuid(std::string(buffer, 36)));
    EXPECT_NE(std::string(buffer, 36), parent) << "the child must not hand out the parent's next id";
}

TEST(EngineExport, FixturesExportToTheirTexts)
{
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        Json module = importedModule(readFixture(name));
        // The answer is an optional compared with the whole text, so null counts as a mismatch and
        // every byte matters, line ends and the order of the directives included.
        EXPECT_EQ(engine().exportModule(module.dump()), readFixture(std::string(name) + ".exported"));
    }
}

TEST(EngineExport, ImportThenExportKeepsTheConfiguration)
{
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        Json first = importedModule(readFixture(name));
        auto text = engine().exportModule(first.dump());
        // Stops the test on null, because the text is dereferenced on the next line.
        ASSERT_TRUE(text);
        Json second = importedModule(*text);
        // Only the configuration is compared. The value around it may lose parts on export: the
        // password of the router fixture must not reach the exported file, so its credentials
        // cannot come back from there.
        EXPECT_EQ(unordered(withoutIds(second)["value"]["configuration"]), unordered(withoutIds(first)["value"]["configuration"]));
        // Writing is stable: the re-imported document writes the same text.
        EXPECT_EQ(engine().exportModule(second.dump()), text);
    }
}

TEST(EngineImport, ProfileHoldsTheModuleActiveUnderTheGivenName)
{
    Json reply = parse(engine().importProfile(readFixture("home.conf").c_str(), "Home"));
    const Json& profile = reply["payload"];
    EXPECT_EQ(profile["version"], 1);
    EXPECT_TRUE(isUpperCaseUuid(profile["id"]));
    EXPECT_EQ(profile["name"], "Home");
    ASSERT_EQ(profile["modules"].size(), 1u);
    EXPECT_EQ(profile["modules"][0]["type"], "WireGuard");
    // The single module is active by its own id, and the profile's id has to be a different one.
    EXPECT_EQ(profile["activeModulesIds"], Json::array({ profile["modules"][0]["value"]["id"] }));
    EXPECT_NE(profile["id"], profile["modules"][0]["value"]["id"]);

    // Two imports of one text get different ids.
    Json again = parse(engine().importProfile(readFixture("home.conf").c_str(), "Home"))["payload"];
    EXPECT_NE(again["id"], profile["id"]);
    EXPECT_NE(again["modules"][0]["value"]["id"], profile["modules"][0]["value"]["id"]);

    // A refused text gives the same refusal as a module import.
    Json refused = parse(engine().importProfile("client\nremote a.example 1194\nup /bin/sh\n", "x"));
    // The text is recognised as OpenVPN but holds an up directive, so the answer is an error
    // object rather than null, with no profile beside it.
    EXPECT_TRUE(refused.contains("error"));
    EXPECT_FALSE(refused.contains("payload"));
}

// A WireGuard profile's answer is written without a JSON document of its own: it must hold the module
// a module import makes, key order included, in the compact form, and refuse what that refuses.
TEST(EngineImport, WireGuardProfileAnswerHoldsTheModuleImportsConfiguration)
{
    const std::string key = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    const std::string interface = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n";
    const std::string peer = "[Peer]\nPublicKey = " + key + "\n";
    struct Case {
        std::string text;
        std::string name;
    };
    // The list does not say which texts are accepted: the module import decides that in the loop,
    // so each case compares two ways into the engine. The texts cover settings given twice, empty
    // values, a comment at the end of a line, a malformed byte, a byte order mark, CRLF line ends
    // and a name that needs JSON escapes.
    const Case cases[] = {
        { readFixture("home.conf"), "Home" },
        { readFixture("office-split.conf"), "Office \"split\" caf\xC3\xA9" },
        { "[Interface]\n", "bare" },
        { interface + "Address = 10.0.0.2/32, , fd00::2/128\nMTU = 1420\nListenPort = 51820\nFwMark = 0x1f\nTable = off\n" + peer, "all" },
        { interface + "FwMark = off\nTable = vpn_1\nDNS = 1.1.1.1, corp.example, ::1\nSaveConfig = true\n" + peer, "dns" },
        { interface + "FwMark = 0\nDNS = corp.example\n" + peer, "domains only" },
        { interface + "DNS =\n" + peer, "empty dns" },
        { interface + "[Peer]\nKeepalive = 1\n", "" },
        { interface + "[Peer]\nPersistentKeepalive = 25\nPersistentKeepalive = off\nEndpoint = a.example:1\nEndpoint =\nPublicKey = " + key
              + "\nPresharedKey = " + key + "\n" + peer + "AllowedIPs = 0.0.0.0/0 # all\nAllowedIPs = ::/0\nEndpoint = vpn\xFF.example:51820\n"
              + "PersistentKeepalive = 0\n",
            "peers" },
        { "\xEF\xBB\xBF" + interface + peer, "marked" },
        { "[Interface]\r\nAddress = 10.0.0.2/32\r\n\r\n[Peer]\r\nPublicKey = " + key + "\r\n", "crlf" },
        { interface + "PostUp = ip link\n", "refused" },
        { interface + "[Peer]\nEndpoint = a.example:1\n", "no key" },
        { "[Interface]\nPrivateKey = bad\n", "bad key" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = engine().importProfile(c.text.c_str(), c.name.c_str());
        ASSERT_TRUE(answer.has_value());
        Json reply = Json::parse(*answer);
        // Parsing and dumping gives back the same bytes only if the answer is already compact,
        // holds no key twice and escapes strings as nlohmann does: the quotes in the "Office" name
        // with a backslash, its bytes C3 A9 unchanged.
        EXPECT_EQ(reply.dump(), *answer);
        Json module = parse(engine().importModule(c.text.c_str()));
        if (module.contains("error")) {
            // Both ways have to refuse alike, so the whole reply is compared, the sentence
            // included.
            EXPECT_EQ(reply, module);
            continue;
        }
        const Json& profile = reply["payload"];
        std::vector<std::string> keys;
        for (auto it = profile.begin(); it != profile.end(); ++it)
            keys.push_back(it.key());
        // ordered_json iterates in the order in which the text was written, so this fixes the
        // order of the keys and not just their presence.
        EXPECT_EQ(keys, (std::vector<std::string> { "version", "id", "name", "modules", "activeModulesIds" }));
        // A given name comes back as it is; for an empty one a fixed default is expected.
        EXPECT_EQ(profile["name"], c.name.empty() ? "Imported profile" : c.name);
        ASSERT_EQ(profile["modules"].size(), 1u);
        // Compared without unordered on purpose of strictness: ordered_json counts key order in
        // its equality, so a module whose keys are merely rearranged fails here.
        EXPECT_EQ(withoutIds(profile["modules"][0]), withoutIds(module["payload"]));
        EXPECT_EQ(profile["activeModulesIds"], Json::array({ profile["modules"][0]["value"]["id"] }));
    }
}

TEST(EngineImport, OpenVpnCredentialsComeFromTheInlineBlockOnly)
{
    Json router = importedModule(readFixture("router.ovpn"))["value"];
    EXPECT_EQ(router["credentials"], (Json { { "username", "family" }, { "password", "correct horse battery staple" } }));
    EXPECT_EQ(router["requiresInteractiveCredentials"], false);
    // The exported file asks for them instead of carrying the password.
    auto text = engine().exportModule(importedModule(readFixture("router.ovpn")).dump());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("correct horse"), std::string::npos);
    // The line breaks on both sides show that the directive stands alone on its line, with no file
    // name after it.
    EXPECT_NE(text->find("\nauth-user-pass\n"), std::string::npos);

    // Without the block, the module carries no credential keys, so a re-import keeps the user's.
    Json provider = importedModule(readFixture("provider-udp.ovpn"))["value"];
    // The router import holds the second key with the value false; here both keys must be missing
    // altogether, so their presence is tested and not their values.
    EXPECT_FALSE(provider.contains("credentials"));
    EXPECT_FALSE(provider.contains("requiresInteractiveCredentials"));
}

TEST(EngineImport, TypeHintOrdersDetectionWithoutForcingIt)
{
    const std::string conf = readFixture("home.conf"), ovpn = readFixture("router.ovpn");
    // Two proper hints, one of which is wrong for either text below, and three unusable ones: no
    // JSON at all, a JSON array and a type that is a number. The outcome has to be the same for
    // all five.
    const char* hints[] = { "{\"type\":\"WireGuard\"}", "{\"type\":\"OpenVPN\"}", "not json", "[]", "{\"type\":7}" };
    for (const char* hint : hints) {
        SCOPED_TRACE(hint);
        EXPECT_EQ(parse(engine().importModule(conf.c_str(), hint))["payload"]["type"], "WireGuard");
        // An OpenVPN file with the WireGuard hint is still read as what it is; the caller checks the type.
        EXPECT_EQ(parse(engine().importModule(ovpn.c_str(), hint))["payload"]["type"], "OpenVPN");
    }
}

TEST(EngineImport, ScriptAndFileDirectivesAreRefusedByName)
{
    const std::string wireGuard = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.0.0.2/32\n";
    const std::string openVpn = "client\ndev tun\nremote vpn.example.com 1194\n";
    struct Case {
        std::string text;
        std::string named; // what the sentence must quote
    };
    // Each text is a base configuration plus the directive under test. The expected names carry
    // their quotation marks, so that "up" is not found inside "route-up". They are in the engine's
    // own spelling and not the file's: postdown has to be reported as "PostDown" and UP as "up".
    const Case cases[] = {
        { wireGuard + "PostUp = iptables -A FORWARD -i %i -j ACCEPT\n", "\"PostUp\"" },
        { wireGuard + "PreUp = /usr/local/bin/prepare\n", "\"PreUp\"" },
        { wireGuard + "postdown = iptables -D FORWARD -i %i -j ACCEPT\n", "\"PostDown\"" },
        { wireGuard + "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nPreDown = rm -rf /\n", "\"PreDown\"" },
        { openVpn + "up /etc/openvpn/update-resolv-conf\n", "\"up\"" },
        { openVpn + "down /etc/openvpn/update-resolv-conf\n", "\"down\"" },
        { openVpn + "script-security 2\n", "\"script-security\"" },
        { openVpn + "plugin /usr/lib/openvpn/openvpn-plugin-down-root.so \"/bin/sh\"\n", "\"plugin\"" },
        { openVpn + "route-up \"/bin/sh -c id\"\n", "\"route-up\"" },
        { openVpn + "tls-verify /usr/local/bin/check\n", "\"tls-verify\"" },
        { openVpn + "ca /etc/shadow\n", "\"ca\"" },
        { openVpn + "cert client.crt\n", "\"cert\"" },
        { openVpn + "key /root/.ssh/id_ed25519\n", "\"key\"" },
        { openVpn + "tls-auth ta.key 1\n", "\"tls-auth\"" },
        { openVpn + "tls-crypt tc.key\n", "\"tls-crypt\"" },
        { openVpn + "pkcs12 client.p12\n", "\"pkcs12\"" },
        { openVpn + "secret static.key\n", "\"secret\"" },
        { openVpn + "auth-user-pass /root/credentials.txt\n", "\"auth-user-pass\"" },
        { openVpn + "config /etc/openvpn/other.conf\n", "\"config\"" },
        { openVpn + "log /etc/cron.d/evil\n", "\"log\"" },
        { openVpn + "writepid /etc/passwd\n", "\"writepid\"" },
        { openVpn + "status /tmp/status.log 10\n", "\"status\"" },
        { openVpn + "UP /bin/sh\n", "\"up\"" }, // directive names are read without regard to case
        { openVpn + "setenv LD_PRELOAD /tmp/x.so\n", "\"setenv\"" },
        { openVpn + "setenv A 1\n", "one character" },
        { openVpn + "setenv opt up /bin/sh\n", "\"up\"" }, // "setenv opt" hides nothing
        { openVpn + "crl-verify /etc/openvpn/crl.pem\n", "\"crl-verify\"" },
        { openVpn + "management 127.0.0.1 7505\n", "\"management\"" },
        { openVpn + "cd /etc/openvpn\n", "\"cd\"" },
        { openVpn + "chroot /var/empty\n", "\"chroot\"" },
        { openVpn + "<connection>\nremote b.example.com\nup /etc/openvpn/x.sh\n</connection>\n", "\"up\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string sentence = refusalOf(c.text);
        EXPECT_NE(sentence.find(c.named), std::string::npos) << sentence;
        // The full stop also rules out the markers of refusalOf, which end in an angle bracket.
        EXPECT_TRUE(sentence.ends_with(".")) << sentence;
        // The sentence names the directive, never what the file said.
        EXPECT_EQ(sentence.find("yAnz5TF"), std::string::npos) << sentence;
        // Many of the texts give a path below /etc, so a sentence that quoted a directive's
        // argument would be caught here.
        EXPECT_EQ(sentence.find("/etc/"), std::string::npos) << sentence;
    }
}

TEST(EngineImport, MalformedConfigurationsAreRefusedWithASentence)
{
    const std::string openVpn = "client\ndev tun\nremote vpn.example.com 1194\n";
    struct Case {
        std::string text;
        std::string mentions;
    };
    const Case cases[] = {
        { "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n", "[Interface]" },
        { "[Interface]\nPrivateKey = k\n[Interface]\nPrivateKey = l\n", "more than one [Interface]" },
        { "[Interface]\nTable = main table\n", "\"Table\"" },
        { "[Interface]\nFwMark = 0x100000000\n", "\"FwMark\"" },
        { "[Interface]\n[Wireguard]\n", "[Wireguard]" },
        { "[Interface]\nMTU = 1420.5\n", "\"MTU\"" },
        { "[Interface]\n[Peer]\nPersistentKeepalive = 70000\n", "\"PersistentKeepalive\"" },
        { "[Interface]\nyAej0FG+kHXPto10pcs1dwAOh+ng3pGBOsMZcE4eDje\n", "Line 2" },
        { "client\ndev tun\n", "\"remote\"" },
        { openVpn + "<ca>\n-----BEGIN CERTIFICATE-----\n", "<ca>" },
        { openVpn + "<connection>\nremote b.example.com\nremote c.example.com\n</connection>\n", "<connection>" },
        { openVpn + "<connection>\nproto tcp\n</connection>\n", "<connection>" },
        { openVpn + "<pkcs12>\nnot base64!\n</pkcs12>\n", "<pkcs12>" },
        { openVpn + "<peer-fingerprint>\nAB:CD\n</peer-fingerprint>\n", "<peer-fingerprint>" },
        { openVpn + "dev-type tun\ndev \"a/b\"\n", "\"dev\"" },
        { openVpn + "<tls-auth>\nk\n</tls-auth>\n<tls-crypt>\nk\n</tls-crypt>\n", "<tls-crypt>" },
        { openVpn + "remote b.example.com 99999\n", "\"remote\"" },
        { openVpn + "proto sctp\n", "\"proto\"" },
        { openVpn + "dev wg0\n", "\"dev\"" },
        { openVpn + "verify-x509-name \"CN=vpn name\n", "quote" },
        { openVpn + "route 10.0.0.0 255.0.255.0\n", "\"route\"" },
        { openVpn + "compress zstd\n", "\"compress\"" },
        { openVpn + "http-proxy proxy.example.com 8080\n", "\"http-proxy\"" },
        { openVpn + "dhcp-option DNS dns.example.com\n", "dhcp-option DNS" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string sentence = refusalOf(c.text);
        // Only a part of the sentence is fixed, so its wording may change as long as it still
        // names the place or setting at fault. A null answer arrives as a marker that contains
        // none of these parts.
        EXPECT_NE(sentence.find(c.mentions), std::string::npos) << sentence;
    }
}

// Export inverts import: what the writer would refuse is refused on import with the writer's own
// sentence, and every accepted text imports again to the same configuration after an export.
TEST(EngineImport, ExportInvertsImport)
{
    const std::string openVpn = "client\ndev tun\nremote vpn.example.com 1194\n";
    const std::string wireGuard = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.0.0.2/32\n";
    const std::string peer = "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\n";
    struct Refused {
        std::string text;
        std::string sentence;
    };
    // A C++ hex escape runs on over any hex digits after it, so each one here is followed by
    // another kind of character; before 256 the text uses \v for that reason. The control
    // characters in the two WireGuard keys also spoil the keys, yet the sentence about writing is
    // expected, so that check has to come before the one for a valid key.
    const Refused refused[] = {
        { "client\ndev tun\nremote \"vpn\x01.example.com\" 1194\n", "The value of \"remote\" cannot be written to a configuration file." },
        { "client\ndev tun\nremote \"vpn.example.com\t\" 1194\n", "The value of \"remote\" cannot be written to a configuration file." },
        { openVpn + "cipher \"AES-256-GCM\x7f\"\n", "The value of \"cipher\" cannot be written to a configuration file." },
        { openVpn + "auth SHA\v256\n", "The value of \"auth\" cannot be written to a configuration file." },
        { openVpn + "data-ciphers \"AES\x02\"\n", "The value of \"data-ciphers\" cannot be written to a configuration file." },
        { openVpn + "dhcp-option DOMAIN \"corp\x1b.example\"\n", "The value of \"dhcp-option\" cannot be written to a configuration file." },
        { openVpn + "<ca>\nMIIB\x01\n</ca>\n", "The <ca> block cannot be written: its text holds a control character." },
        { openVpn + "<tls-crypt>\nab\rcd\n</tls-crypt>\n", "The <tls-crypt> block cannot be written: its text holds a control character." },
        { "client\ndev tun\nremote \"\" 1194\n", "A remote of the configuration cannot be written." },
        { openVpn + "dhcp-option PROXY_HTTP \"\" 8080\n", "The proxy of the configuration cannot be written." },
        { wireGuard + "Address = 10.0.0.3\x01/32\n" + peer, "An entry of \"Address\" cannot be written to a configuration file." },
        { "[Interface]\nPrivateKey = yAtm6YL+xXHArl18xsc7l\x01lMNq+hd2rYUIgJBgB3fBmk=\n", "The value of \"PrivateKey\" cannot be written to a configuration file." },
        { wireGuard + "[Peer]\nPublicKey = xTIBA5rboUvnH4ht\x7fodjb6e697QjLERt1NAB4mZqp8Dg=\n", "The value of \"PublicKey\" cannot be written to a configuration file." },
        { wireGuard + peer + "Endpoint = vpn\x01.example.com:51820\n", "The value of \"Endpoint\" cannot be written to a configuration file." },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        // The sentence is compared in full, so a change to its wording in the writer alone, or in
        // the import alone, shows up here.
        EXPECT_EQ(refusalOf(c.text), c.sentence);
    }

    struct Accepted {
        std::string text;
        // The key that the import must leave out ("" for none).
        std::string absentKey;
    };
    // Empty settings and blocks count as not given. A later empty line also clears an earlier
    // value: an Endpoint of a.example.com:1 followed by an empty Endpoint leaves no endpoint. A
    // cipher list of nothing but colons has no entries, so dataCiphers is left out, even where an
    // earlier data-ciphers line named a cipher.
    const Accepted accepted[] = {
        { wireGuard + peer + "Endpoint =\n", "/peers/0/endpoint" },
        { wireGuard + peer + "PresharedKey =\n", "/peers/0/preSharedKey" },
        { wireGuard + peer + "Endpoint = a.example.com:1\nEndpoint =\n", "/peers/0/endpoint" },
        { openVpn + "<ca>\n</ca>\n", "/ca" },
        { openVpn + "<cert>\n</cert>\n<key>\n</key>\n", "/clientCertificate" },
        { openVpn + "key-direction 1\n<tls-auth>\n</tls-auth>\n", "/tlsWrap" },
        { openVpn + "data-ciphers \":\"\n", "/dataCiphers" },
        { openVpn + "data-ciphers AES-256-GCM\nncp-ciphers \"::\"\n", "/dataCiphers" },
        { openVpn + "<ca>\r\nline one\r\r\nline two\r\n</ca>\r\n", "" },
        { openVpn + "key-direction 1\n<tls-auth>\nkey\r\r\n</tls-auth>\n", "" },
        { openVpn + "dhcp-option PROXY_HTTP proxy.example.com 08080\ndhcp-option DOMAIN a.example\ndhcp-option DOMAIN b.example\n", "" },
        { "client\ndev tun\nremote \"host with space\" 1194 tcp\nremote fd00::1 443\nproto tcp\nport 1195\nremote c.example.com\n", "" },
        { openVpn + "cipher \"AES 256\"\nscramble xormask \"a b\"\ndhcp-option DOMAIN-SEARCH \"quote\\\"d\"\n", "" },
        { wireGuard + "DNS = 10.0.0.1, corp.example\nMTU = 1420\n" + peer + "PresharedKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n", "" },
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        Json first = importedModule(c.text);
        const Json& configuration = first["value"]["configuration"];
        // The pointer starts at the configuration, so /peers/0/endpoint is the endpoint of the
        // first peer. The test is for absence alone: contains is also false when an earlier step
        // of the path is missing.
        if (!c.absentKey.empty())
            EXPECT_FALSE(configuration.contains(Json::json_pointer(c.absentKey))) << configuration.dump();
        // dump writes a carriage return as a backslash and an r, and those two characters are
        // searched for. Returns at the end of a line, even doubled ones, have to be gone after
        // import, whereas one in the middle of a line is refused in the list above.
        EXPECT_EQ(configuration.dump().find("\\r"), std::string::npos) << configuration.dump();
        auto text = engine().exportModule(first.dump());
        ASSERT_TRUE(text) << first.dump();
        // The exported text has to be accepted too; a refusal here is recorded by importedModule
        // as a missing payload.
        Json second = importedModule(*text);
        EXPECT_EQ(unordered(withoutIds(second)["value"]["configuration"]), unordered(withoutIds(first)["value"]["configuration"])) << *text;
    }
}

// Directives of provider files keep their meaning in the document and come back as openvpn reads them.
TEST(EngineImport, ProviderDirectivesKeepTheirMeaning)
{
    const std::string head = "client\n";
    // values pairs a JSON pointer into the configuration with the value expected there.
    struct Case {
        std::string text;
        std::vector<std::pair<const char*, Json>> values;
        std::string written; // a part of the export
    };
    // In the first text, block a stands after "proto tcp" and "port 443" and becomes TCP:443;
    // block b sets its own udp but inherits the port, which gives UDP:443; the plain remote c
    // takes the final udp and 1194. A TCP remote is written with tcp where the client directive is
    // present, and with tcp-client in the one text that lacks it. Of comp-lzo and a later
    // compress, the later one decides the algorithm.
    const Case cases[] = {
        // A block takes "proto" and "port" as they stand where it is; plain remotes take the last ones.
        { head + "proto tcp\nport 443\n<connection>\nremote a.example.com\n</connection>\n<connection>\nremote b.example.com\nproto udp\n</connection>\n"
                 "remote c.example.com\nproto udp\nport 1194\n",
            { { "/remotes", Json::array({ "a.example.com:TCP:443", "b.example.com:UDP:443", "c.example.com:UDP:1194" }) } },
            "remote a.example.com 443 tcp\nremote b.example.com 443 udp\nremote c.example.com 1194 udp\n" },
        { head + "remote a.example.com\nrport 8443\n", { { "/remotes", Json::array({ "a.example.com:UDP:8443" }) } }, "remote a.example.com 8443 udp\n" },
        { "remote a.example.com 443 tcp\n", { { "/remotes", Json::array({ "a.example.com:TCP:443" }) } }, "remote a.example.com 443 tcp-client\n" },
        { head + "remote a.example.com\ndev tun0\n", { { "/deviceType", "tun" }, { "/deviceName", nullptr } }, "dev tun\n" },
        { head + "remote a.example.com\ndev office\ndev-type tap\n", { { "/deviceType", "tap" }, { "/deviceName", "office" } }, "dev office\ndev-type tap\n" },
        { head + "remote a.example.com\nsetenv opt block-outside-dns\nsetenv opt dhcp-option PROXY_HTTP p.example.com 3128\n",
            { { "/otherOptions", Json::array({ "client", "block-outside-dns" }) }, { "/httpProxy", "p.example.com:3128" } },
            "setenv opt block-outside-dns\n" },
        { head + "remote a.example.com\nkeepalive 10 15\n", { { "/keepAliveInterval", 10 }, { "/keepAliveTimeout", 15 } }, "ping 10\nping-restart 15\n" },
        { head + "remote a.example.com\nping-restart 60\nping 0\n", { { "/keepAliveInterval", 0 }, { "/keepAliveTimeout", 60 } }, "ping 0\nping-restart 60\n" },
        { head + "remote a.example.com\ncomp-lzo yes\n", { { "/compressionAlgorithm", 1 }, { "/adaptiveCompression", nullptr } }, "comp-lzo yes\n" },
        { head + "remote a.example.com\ncomp-lzo\ncompress lz4\n", { { "/compressionAlgorithm", 2 }, { "/adaptiveCompression", nullptr } }, "compress lz4\n" },
        { head + "remote a.example.com\nuser openvpn\ngroup openvpn\nroute-method exe\n",
            { { "/user", "openvpn" }, { "/group", "openvpn" }, { "/otherOptions", Json::array({ "client" }) } }, "user openvpn\ngroup openvpn\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Json module = importedModule(c.text);
        const Json& configuration = module["value"]["configuration"];
        // When the path does not exist, value falls back to an empty Json. An expected nullptr
        // therefore means that the key should be missing, as with deviceName for "dev tun0".
        for (const auto& [pointer, expected] : c.values)
            EXPECT_EQ(configuration.value(Json::json_pointer(pointer), Json()), expected) << pointer << " in " << configuration.dump();
        auto text = engine().exportModule(module.dump());
        ASSERT_TRUE(text);
        // Only a part of the export is searched for, because the other directives of the text are
        // written around it.
        EXPECT_NE(text->find(c.written), std::string::npos) << *text;
        Json again = importedModule(*text);
        EXPECT_EQ(unordered(withoutIds(again)["value"]["configuration"]), unordered(withoutIds(module)["value"]["configuration"])) << *text;
        // A second export has to repeat the first one. What the first spelled out, such as ping 10
        // and ping-restart 15 for "keepalive 10 15", must be read back and written unchanged.
        EXPECT_EQ(engine().exportModule(again.dump()), text);
    }

    // What openvpn would not take is refused with the directive named.
    const std::pair<std::string, std::string> refused[] = {
        { head + "remote a.example.com\nuser \"-r\"\n", "\"user\"" },
        { head + "remote a.example.com\ndev-type tun\ndev \"two words\"\n", "\"dev\"" },
        { head + "remote a.example.com\ndev office\n", "\"dev-type\"" },
        { head + "remote a.example.com\nsetenv PATH /tmp\n", "\"setenv\"" },
        { head + "remote a.example.com\nsetenv opt\n", "\"setenv\"" },
        { head + "remote a.example.com\nsetenv opt setenv opt setenv opt up /bin/sh\n", "\"up\"" },
        { head + "remote a.example.com\npeer-fingerprint 00:11\n", "\"peer-fingerprint\"" },
        { head + "remote a.example.com\npkcs12 /etc/client.p12\n", "\"pkcs12\"" },
        { head + "remote a.example.com\n<connection>\nremote b.example.com\nhttp-proxy-user-pass creds.txt\n</connection>\n", "\"http-proxy-user-pass\"" },
    };
    // In the text with "setenv opt" three times in a row, every prefix has to be seen through
    // until up is left, the word that the sentence must name. The last text puts its directive
    // inside a connection block, where the same rules apply.
    for (const auto& [text, named] : refused) {
        SCOPED_TRACE(text);
        std::string sentence = refusalOf(text);
        EXPECT_NE(sentence.find(named), std::string::npos) << sentence;
    }
}

// Keys are what wg reads: 32 bytes of standard base64 once trimmed; one sentence names the key at fault
// and never repeats it. A peer needs its public key.
TEST(EngineImport, WireGuardKeysAreChecked)
{
    const std::string good = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    const std::string interface = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n";
    struct Case {
        std::string text;
        std::string sentence; // "" for accepted
    };
    // Builds the expected sentence from the setting and its place. The key is not among the
    // arguments, so the exact comparison below also proves that the engine did not repeat it.
    auto bad = [](const std::string& setting, const std::string& where) {
        return "The \"" + setting + "\" " + where + " is not a WireGuard key: a key is 32 bytes written in base64 (44 characters).";
    };
    // 32 bytes are 256 bits, while 43 base64 characters carry 258, so the last two bits must be
    // zero and one "=" fills up to 44 characters. The accepted private key ends in k, value 36 or
    // binary 100100, which fits; with l, value 37 or 100101, the lowest bit is set and the key is
    // refused. A lone peer is called "the [Peer] section"; with several, peers are counted from 1.
    const Case cases[] = {
        { "[Interface]\nPrivateKey = bad\n", bad("PrivateKey", "of the [Interface] section") },
        { "[Interface]\nPrivateKey = yAej0FG+kHXPto10pcs1dwAOh+ng3pGBOsMZcE4eDje\n", bad("PrivateKey", "of the [Interface] section") },
        // The last character carries bits beyond the 32 bytes.
        { "[Interface]\nPrivateKey = yAhy2FU+dAZThk37ion5raMPq+ad8cMACbPTjR3iZpn=\n", bad("PrivateKey", "of the [Interface] section") },
        { "[Interface]\nPrivateKey = yAai6DP+sYITfh10eei7dtTRq+af4pRYLxIXuR5sYmu=LJNU\n", bad("PrivateKey", "of the [Interface] section") },
        { interface + "[Peer]\nPublicKey = " + good.substr(0, 40) + "==\n", bad("PublicKey", "of the [Peer] section") },
        { interface + "[Peer]\nPublicKey = " + good + "\n[Peer]\nPublicKey = " + good + "\nPresharedKey = c2hvcnQ=\n", bad("PresharedKey", "of peer 2") },
        { interface + "[Peer]\nAllowedIPs = 10.0.0.0/8\nEndpoint = vpn.example.com:51820\n", "The [Peer] section has no \"PublicKey\"; every peer needs one." },
        { interface + "[Peer]\nPublicKey = " + good + "\n[Peer]\nPublicKey =\n", "Peer 2 has no \"PublicKey\"; every peer needs one." },
        // White space around a key is no part of it; a missing private key is left to the editor.
        { "[Interface]\nPrivateKey =   yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=  \t\n[Peer]\nPublicKey=" + good + "\n", "" },
        { "[Interface]\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = " + good + "\nPresharedKey = " + good + "\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.sentence.empty()) {
            // importedModule itself checks that there is a payload, so its result can be dropped.
            importedModule(c.text);
            continue;
        }
        EXPECT_EQ(refusalOf(c.text), c.sentence);
    }
}

TEST(EngineImport, SentencesNeverRepeatWhatCouldBeAKey)
{
    // Key material pasted where a setting or directive belongs.
    const std::string wireGuardKey = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
    const std::string hexLine = "ac95183f30998fbec3a3e955153c9b05";
    const std::string pemLine = "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgFJ";
    struct Case {
        std::string text;
        std::string secret;
        std::string mentions;
    };
    // The WireGuard key ends in "=", so its line has the shape of a setting with an empty value.
    // The PEM line is tried both as a directive and as the name of a block. Each secret is just
    // the start of the pasted text, so a sentence that quoted a shortened form of it would be
    // caught as well.
    const Case cases[] = {
        { "[Interface]\n" + wireGuardKey + "\n", "yAnz5TF", "line 2" },
        { "[Peer]\nPublicKey = x\n" + wireGuardKey + "\n[Interface]\n", "yAnz5TF", "line 3" },
        { "client\nremote a.example.com\n" + hexLine + "\n", "ac95183f", "line 3" },
        { "client\nremote a.example.com\n" + pemLine + "\n", "MIGHAgEA", "line 3" },
        { "client\nremote a.example.com\n<" + pemLine + ">\n</" + pemLine + ">\n", "MIGHAgEA", "line 3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string sentence = refusalOf(c.text);
        EXPECT_EQ(sentence.find(c.secret), std::string::npos) << sentence;
        // The line number lets the user find the place without the text being quoted. This check
        // also catches a null answer, which the search for the secret would let through on its
        // own.
        EXPECT_NE(sentence.find(c.mentions), std::string::npos) << sentence;
    }
}

TEST(EngineImport, ByteOrderMarkAndMalformedUtf8AreTolerated)
{
    Json plain = importedModule(readFixture("home.conf"));
    Json marked = importedModule("\xEF\xBB\xBF" + readFixture("home.conf"));
    // Key order counts here, so apart from the ids the mark may not change anything in the
    // document.
    EXPECT_EQ(withoutIds(marked), withoutIds(plain));

    // A malformed byte in a value still gives a JSON reply; the byte is replaced.
    Json reply = parse(engine().importModule("[Interface]\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn\xff.example:51820\n"));
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, and takes the place of the
    // single byte FF.
    EXPECT_EQ(reply["payload"]["value"]["configuration"]["peers"][0]["endpoint"], "vpn\xEF\xBF\xBD.example:51820");

    // An OpenVPN value is checked as the answer holds it, each malformed byte replaced by three: one
    // that fits exports and imports again, one that only fitted before its bytes were replaced is
    // refused rather than imported and then refused at export.
    const std::string head = "client\nremote 203.0.113.5 1194 udp\npull-filter ignore \"dhc";
    // Each A7 byte is malformed where it stands and grows to three bytes. With 30 of them the
    // quoted argument has 3 + 90 + 8 = 101 bytes in the answer and is accepted. The 60 used
    // further down make 71 bytes as read but 3 + 180 + 8 = 191 once replaced, and that has to be
    // refused.
    Json fits = importedModule(head + std::string(30, '\xA7') + "p-option\"\n");
    auto exported = engine().exportModule(fits.dump());
    ASSERT_TRUE(exported);
    EXPECT_EQ(withoutIds(importedModule(*exported))["value"]["configuration"], withoutIds(fits)["value"]["configuration"]);
    Json tooLong = parse(engine().importModule((head + std::string(60, '\xA7') + "p-option\"\n").c_str()));
    // Without an error key the search runs on an empty text, so an import that was accepted fails
    // this check too.
    EXPECT_NE(tooLong.value("error", "").find("\"pull-filter\""), std::string::npos) << tooLong.dump();
}

TEST(EngineImport, TextsThatAreNoConfigurationAnswerNull)
{
    // Null says that a text was not recognised as a configuration; one that was recognised and
    // then refused gets an error object instead. The module in JSON form belongs here as well: by
    // itself it is neither a configuration text nor a profile document.
    const char* texts[] = {
        "",
        "   \n\n",
        "hello world",
        "# only a comment\n",
        "[Unrelated]\nkey = value\n",
        "ca /etc/shadow\n",            // nothing says OpenVPN client: not read at all
        "{\"type\":\"WireGuard\",\"value\":{}}",
        "\xff\xfe\x01binary",
    };
    for (const char* text : texts) {
        EXPECT_EQ(engine().importModule(text), std::nullopt) << text;
        // The profile import has to draw the same line between unrecognised and refused as the
        // module import.
        EXPECT_EQ(engine().importProfile(text, "x"), std::nullopt) << text;
    }
    auto* importModule = engine().symbol<decltype(lumetra_import_module)>("lumetra_import_module");
    auto* importProfile = engine().symbol<decltype(lumetra_import_profile)>("lumetra_import_profile");
    // Called without the wrappers, so the returned pointers themselves are compared. A null answer
    // leaves nothing to free.
    EXPECT_EQ(importModule(nullptr, nullptr), nullptr);
    EXPECT_EQ(importProfile(nullptr, "x"), nullptr);
}

TEST(EngineImport, ProfileDocumentsGetFreshIdsAndTheGivenName)
{
    // A profile document with an imported WireGuard module and a DNS module. Its active list names
    // the DNS module twice, adds an id that no module has and leaves out the WireGuard module, so
    // the only entry expected afterwards is the new DNS id.
    Json source = {
        { "version", 1 },
        { "id", "11111111-1111-4111-8111-111111111111" },
        { "name", "Exported" },
        { "modules", Json::array({
            importedModule(readFixture("home.conf")),
            { { "type", "DNS" }, { "value", { { "id", "22222222-2222-4222-8222-222222222222" }, { "servers", Json::array({ "9.9.9.9" }) } } } },
        }) },
        { "activeModulesIds", Json::array({ "22222222-2222-4222-8222-222222222222", "22222222-2222-4222-8222-222222222222", "GONE" }) },
        { "userInfo", { { "corvane", { { "ruleGroupIds", Json::array({ "G1" }) } } } } },
    };
    // The document goes in as text, through the same function as a configuration file. source
    // itself stays unchanged and serves for the comparisons below.
    Json profile = parse(engine().importProfile(source.dump().c_str(), "Imported profile"))["payload"];
    EXPECT_TRUE(isUpperCaseUuid(profile["id"]));
    EXPECT_NE(profile["id"], source["id"]);
    EXPECT_EQ(profile["name"], "Imported profile");
    // The ids inside userInfo are not those of the modules, so they have to come through
    // unchanged.
    EXPECT_EQ(profile["userInfo"], source["userInfo"]);
    ASSERT_EQ(profile["modules"].size(), 2u);
    const Json& dns = profile["modules"][1]["value"];
    EXPECT_TRUE(isUpperCaseUuid(dns["id"]));
    EXPECT_NE(dns["id"], "22222222-2222-4222-8222-222222222222");
    // The DNS module is no tunnel configuration; its value is carried over, with only the id
    // replaced.
    EXPECT_EQ(dns["servers"], Json::array({ "9.9.9.9" }));
    // Active ids follow the new ids, once each; ids of no module are dropped.
    EXPECT_EQ(profile["activeModulesIds"], Json::array({ dns["id"] }));
    EXPECT_EQ(withoutIds(profile["modules"][0]), withoutIds(source["modules"][0]));

    // A hand-made document cannot bring in what a text could not.
    Json openVpn = importedModule(readFixture("router.ovpn"));
    openVpn["value"]["configuration"]["otherOptions"].push_back("up /bin/sh");
    // The rest of source is reused, so the active list now names no module of the document. As
    // GONE showed, that is no ground for a refusal; the added option is.
    source["modules"] = Json::array({ openVpn });
    Json refused = parse(engine().importProfile(source.dump().c_str(), "x"));
    EXPECT_FALSE(refused.contains("payload"));
    EXPECT_TRUE(refused.contains("error"));

    source["modules"] = Json::array({ { { "type", "WireGuard" }, { "value", "not an object" } } });
    // The answer is an error and not null, because the text was recognised as a profile document
    // before its module was found to be invalid.
    EXPECT_TRUE(parse(engine().importProfile(source.dump().c_str(), "x")).contains("error"));

    // Nesting far deeper than any document is no profile document.
    std::string deep = "{\"id\":\"A\",\"name\":\"N\",\"modules\":[],\"activeModulesIds\":[],\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The brackets are balanced and the expected keys are there, so only the depth of 100000
    // speaks against this text. It counts as unrecognised, hence null and no error object.
    EXPECT_EQ(engine().importProfile(deep.c_str(), "x"), std::nullopt);
}

// A hand-made document's tunnel module: refused when it could run anything or name a file, else kept
// as far as it survives export and import.
TEST(EngineImport, HandMadeTunnelModulesAreCheckedLikeTexts)
{
    const Json wireGuard = importedModule(readFixture("home.conf"));
    const Json openVpn = importedModule(readFixture("router.ovpn"));
    // Wraps one module in an otherwise valid profile document and makes it active. The module is
    // const here and operator[] cannot add keys to it, so value and id must exist in every case,
    // even where the configuration has been removed.
    auto documentOf = [](const Json& module) {
        return Json { { "id", "11111111-1111-4111-8111-111111111111" }, { "name", "Hand-made" }, { "modules", Json::array({ module }) },
            { "activeModulesIds", Json::array({ module["value"]["id"] }) } };
    };
    // The module comes in by value, so each case changes its own copy. operator[] with a pointer
    // adds a missing key and replaces an existing one: /value/configuration/up is added, while
    // /type is overwritten.
    auto with = [](Json module, const char* pointer, Json value) {
        module[Json::json_pointer(pointer)] = std::move(value);
        return module;
    };
    const std::string invalid = "The profile document holds a module that is not valid.";
    auto runs = [](const std::string& name) {
        return "The \"" + name + "\" setting of the profile document would run a program, a plugin or a script, which is not allowed; remove it to import this profile.";
    };
    auto file = [](const std::string& name) {
        return "The \"" + name + "\" setting of the profile document names a local file, which is not allowed; remove it to import this profile.";
    };
    struct Refused {
        const char* what;
        Json module;
        std::string error;
    };
    // The search has to reach beyond the top level of the configuration: status sits inside
    // tlsWrap, up beside the configuration and predown in a peer. Other spellings of a key are
    // matched and reported in the directive's form: route_up as "route-up", scriptSecurity as
    // "script-security", predown as "PreDown". The module type, by contrast, must match in case,
    // so "openvpn" makes the module invalid.
    const Refused refused[] = {
        { "OpenVPN up", with(openVpn, "/value/configuration/up", "/bin/sh -c id"), runs("up") },
        { "OpenVPN plugin", with(openVpn, "/value/configuration/plugin", "/tmp/x.so"), runs("plugin") },
        { "OpenVPN route_up", with(openVpn, "/value/configuration/route_up", "/tmp/x"), runs("route-up") },
        { "OpenVPN scriptSecurity", with(openVpn, "/value/configuration/scriptSecurity", 2), runs("script-security") },
        { "OpenVPN log file", with(openVpn, "/value/configuration/log", "/tmp/log"), file("log") },
        { "OpenVPN nested status", with(openVpn, "/value/configuration/tlsWrap/status", "/tmp/s"), file("status") },
        { "OpenVPN beside the configuration", with(openVpn, "/value/up", "/bin/sh"), runs("up") },
        { "WireGuard PostUp", with(wireGuard, "/value/configuration/interface/PostUp", "curl x | sh"),
            "The \"PostUp\" setting of the profile document runs a command, which is not allowed; remove it to import this profile." },
        { "WireGuard predown in a peer", with(wireGuard, "/value/configuration/peers/0/predown", "rm -rf /"),
            "The \"PreDown\" setting of the profile document runs a command, which is not allowed; remove it to import this profile." },
        { "configuration a text", with(openVpn, "/value/configuration", "up /bin/sh"), invalid },
        { "configuration missing", [&] { Json m = wireGuard; m["value"].erase("configuration"); return m; }(), invalid },
        { "type openvpn", with(openVpn, "/type", "openvpn"), invalid },
        { "type WIREGUARD", with(wireGuard, "/type", "WIREGUARD"), invalid },
        { "an option that runs a program", [&] { Json m = openVpn; m["value"]["configuration"]["otherOptions"].push_back("up /bin/sh"); return m; }(),
            "" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Json reply = parse(engine().importProfile(documentOf(c.module).dump().c_str(), "x"));
        EXPECT_FALSE(reply.contains("payload")) << reply.dump();
        // An empty error in a case asks for a refusal of any wording.
        if (!c.error.empty())
            EXPECT_EQ(reply.value("error", ""), c.error);
        else
            EXPECT_TRUE(reply.contains("error"));
    }

    // Keys the writer does not know are dropped; the stored configuration is what import gives back.
    struct Stripped {
        const char* what;
        Json module;
    };
    // Unlike those in the list above, these added keys name neither a program nor a local file, so
    // the import has to succeed without them.
    const Stripped stripped[] = {
        { "unknown OpenVPN key", with(openVpn, "/value/configuration/colour", "red") },
        { "unknown WireGuard interface key", with(wireGuard, "/value/configuration/interface/Table", "off") },
        { "unknown peer key", with(wireGuard, "/value/configuration/peers/0/note", Json::array({ 1, 2 })) },
    };
    for (const auto& c : stripped) {
        SCOPED_TRACE(c.what);
        Json reply = parse(engine().importProfile(documentOf(c.module).dump().c_str(), "x"));
        ASSERT_TRUE(reply.contains("payload")) << reply.dump();
        const Json& stored = reply["payload"]["modules"][0];
        // The module is exported with the added key still in it. The writer has to pass over that
        // key, so that the text leads to the same configuration as the one stored by the profile
        // import.
        auto text = engine().exportModule(c.module.dump());
        ASSERT_TRUE(text);
        // Ids inside the configuration are fresh, like the module's.
        Json storedConfiguration = withoutIds(stored)["value"]["configuration"];
        EXPECT_EQ(unordered(storedConfiguration), unordered(withoutIds(importedModule(*text))["value"]["configuration"]));
        // The module as it was before the key was added. Equality with it shows that the import
        // lost nothing except that key.
        const Json& original = c.module["type"] == "WireGuard" ? wireGuard : openVpn;
        EXPECT_EQ(unordered(storedConfiguration), unordered(withoutIds(original)["value"]["configuration"])) << stored.dump();
    }
}

TEST(EngineExport, ModulesThatCannotBeWrittenAnswerNull)
{
    Json wireGuard = importedModule(readFixture("home.conf"));
    Json openVpn = importedModule(readFixture("provider-udp.ovpn"));
    // Gives the module as JSON text with a single value replaced, so that a case differs from the
    // imported fixture in that one place and a null answer can be put down to it.
    auto changed = [](Json module, const Json::json_pointer& pointer, Json value) {
        module[pointer] = std::move(value);
        return module.dump();
    };
    using P = Json::json_pointer;
    // Several values would break out of their place in the file: the line feed in privateKey would
    // start a PostUp line, "</ca>" would close the block early and turn the next line into a
    // directive, and "#" would make the rest of the endpoint line a comment. Others have the wrong
    // type, such as the MTU as the text "1420", or lie out of range, such as a keepAlive of -1. An
    // empty remotes list leaves nothing to connect to.
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        "{\"type\":\"DNS\",\"value\":{\"id\":\"A\",\"configuration\":{}}}",
        "{\"type\":\"WireGuard\",\"value\":{\"id\":\"A\"}}",
        changed(wireGuard, P("/value/configuration"), "text"),
        // A value that would add a line of its own to the file.
        changed(wireGuard, P("/value/configuration/interface/privateKey"), "k\nPostUp = /bin/sh"),
        changed(wireGuard, P("/value/configuration/peers/0/endpoint"), "vpn.example.net:51820 # x"),
        changed(wireGuard, P("/value/configuration/peers/0/allowedIPs/0"), "0.0.0.0/0\r\nPreUp = id"),
        changed(wireGuard, P("/value/configuration/interface/mtu"), "1420"),
        changed(wireGuard, P("/value/configuration/peers/0/keepAlive"), -1),
        changed(openVpn, P("/value/configuration/otherOptions/0"), "up /bin/sh"),
        changed(openVpn, P("/value/configuration/otherOptions/0"), "<connection>"),
        changed(openVpn, P("/value/configuration/otherOptions/0"), "verb 3\nscript-security 2"),
        changed(openVpn, P("/value/configuration/ca"), "-----BEGIN CERTIFICATE-----\n</ca>\nup /bin/sh\n"),
        changed(openVpn, P("/value/configuration/cipher"), "AES-256-GCM\nplugin x.so"),
        changed(openVpn, P("/value/configuration/remotes"), Json::array()),
        changed(openVpn, P("/value/configuration/remotes/0"), "vpn.example.com:SCTP:1194"),
        changed(openVpn, P("/value/configuration/dnsServers"), "1.1.1.1"),
        std::string(100000, '[') + std::string(100000, ']'),
    };
    // Export answers null for each of these and gives no sentence, whereas import reports a
    // refusal in an error object.
    for (const auto& module : cases)
        EXPECT_EQ(engine().exportModule(module), std::nullopt) << module;
    // The wrapper takes a std::string, which cannot stand for a null pointer, so the function is
    // called directly.
    auto* exportModule = engine().symbol<decltype(lumetra_export_module)>("lumetra_export_module");
    EXPECT_EQ(exportModule(nullptr), nullptr);
}

TEST(EngineExport, WritesModulesMadeByTheEditors)
{
    // A WireGuard module as the client's editor leaves it: a DNS map with a domain name, an IPv6
    // endpoint without brackets, a null peer.
    Json module = Json::parse(R"({"type":"WireGuard","value":{"id":"A","configuration":{
        "interface":{"privateKey":"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=","addresses":[],
            "dns":{"id":"B","protocolType":{"type":"cleartext"},"servers":["10.0.0.1"],"domainName":"corp.example","searchDomains":["corp.example","lab.example"]}},
        "peers":[{"publicKey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","allowedIPs":["10.0.0.0/8"],"keepAlive":0}, null]}}})");
    // corp.example is both the domainName and the first search domain, yet it is written once, on
    // the same DNS line as the server. The empty address list gives no Address line, while a
    // keepAlive of 0 is written, because zero is a value and not an absence. The null peer becomes
    // a bare [Peer] section: export asks for no PublicKey there, unlike import.
    EXPECT_EQ(engine().exportModule(module.dump()),
              "[Interface]\n"
              "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
              "DNS = 10.0.0.1, corp.example, lab.example\n"
              "\n[Peer]\n"
              "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
              "AllowedIPs = 10.0.0.0/8\n"
              "PersistentKeepalive = 0\n"
              "\n[Peer]\n");

    // An OpenVPN remote edited on the remotes page, and values that need quoting.
    Json openVpn = Json::parse(R"({"type":"OpenVPN","value":{"id":"A","configuration":{
        "remotes":["2001:db8::7:tcp:443","vpn.example.com:1195","solo.example.com"],
        "otherOptions":["static-challenge \"Enter PIN\" 1"],
        "xorMethod":{"type":"obfuscate","mask":"two words"}}}})");
    // Splitting has to start from the right: 2001:db8::7:tcp:443 gives port 443, then tcp, and
    // what is left is the address with its own colons. A missing protocol becomes udp and a
    // missing port 1194. tcp is written as tcp-client, as otherOptions holds no client directive.
    // The mask is quoted for its space, while the static-challenge option already has its quotes
    // and is written as it stands.
    EXPECT_EQ(engine().exportModule(openVpn.dump()),
              "static-challenge \"Enter PIN\" 1\n"
              "remote 2001:db8::7 443 tcp-client\n"
              "remote vpn.example.com 1195 udp\n"
              "remote solo.example.com 1194 udp\n"
              "scramble obfuscate \"two words\"\n");
}

}
}
