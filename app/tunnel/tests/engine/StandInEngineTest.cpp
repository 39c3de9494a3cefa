// The binding over the built engine library: real keys, and configurations that survive import and
// export.

#include "app/tunnel/LinuxTunnelController.h"

#include "corvane_core/support/Bytes.h"

#include "EngineTestSupport.h"

using namespace kestrine;
using namespace kestrine::testing;

namespace {

// One controller serves every test here. It is built on first use, so the library is opened then
// and stays open until the process ends.
LinuxTunnelController& engine()
{
    static LinuxTunnelController controller({ "/helper", ENGINE_LIBRARY });
    return controller;
}

// The configuration without the ids an import makes afresh.
cv::Value withoutIds(cv::Value value)
{
    // The value is taken by copy, so the caller's document keeps its ids. The function calls
    // itself for each member and element, which removes an "id" at any depth, such as inside a
    // list of peers.
    if (value.is_object()) {
        value.erase("id");
        // The id is erased before this loop starts, so no iterator is in use when the object
        // changes; member is a reference, and assigning to it updates the object in place.
        for (auto& [key, member] : value.items())
            member = withoutIds(member);
    } else if (value.is_array()) {
        for (auto& member : value)
            member = withoutIds(member);
    }
    return value;
}

// Import, export, import again: the second module has the configuration of the first.
void expectRoundTrip(const std::string& fixture, const std::string& type, std::optional<std::string> hint)
{
    Module first = valueOf(engine().importModuleText(readFixture(fixture), hint));
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_EQ(first.type(), type);
    EXPECT_TRUE(cv::isUpperUuid(first.id())) << first.id();
    std::string text = valueOf(engine().exportModuleWithEngine(first));
    Module second = valueOf(engine().importModuleText(text, hint));
    EXPECT_EQ(second.type(), type);
    // Each import makes a new id, which is why ids are stripped before the comparison below.
    EXPECT_NE(second.id(), first.id());
    EXPECT_TRUE(cv::deepEquals(withoutIds(first.valueRef()), withoutIds(second.valueRef())))
        << cv::dumpValue(first.json(), 2) << "\n---\n" << cv::dumpValue(second.json(), 2);
    // The second export must match the first byte for byte although the ids differ, so the written
    // text depends on the configuration alone.
    EXPECT_EQ(valueOf(engine().exportModuleWithEngine(second)), text);
}

} // namespace

TEST(StandInEngine, KeysAreX25519)
{
    std::string privateKey = valueOf(engine().generateWireGuardPrivateKey());
    EXPECT_EQ(privateKey.size(), 44u);
    // Two generated keys must differ; a fixed key would pass the length check above.
    EXPECT_NE(valueOf(engine().generateWireGuardPrivateKey()), privateKey);
    EXPECT_EQ(valueOf(engine().deriveWireGuardPublicKey(privateKey)).size(), 44u);

    // RFC 7748, section 6.1: Alice's key pair.
    EXPECT_EQ(valueOf(engine().deriveWireGuardPublicKey("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=")),
        "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
    // A malformed key gives the same text as a null answer.
    EXPECT_EQ(failureOf(engine().deriveWireGuardPublicKey("not a key")),
        "Format error: Lumetra could not parse this configuration");
    // "Unknown" stands for a null version, so this engine has to report a real one.
    EXPECT_NE(valueOf(engine().engineVersion()), "Unknown");
}

TEST(StandInEngine, WireGuardConfigurationSurvivesTheRoundTrip)
{
    Module module = valueOf(engine().importModuleText(readFixture("branch-office.conf"), std::string(kWireGuardTypeHint)));
    // This refers into the module, which has to stay alive as long as it is used.
    const cv::Value& configuration = module.valueRef().at("configuration");
    EXPECT_EQ(configuration.at("interface").at("addresses"), cv::parseValue(R"(["10.20.0.7/24","fd20::7/64"])"));
    EXPECT_EQ(configuration.at("interface").at("mtu"), 1380);
    EXPECT_EQ(configuration.at("interface").at("dns").at("servers"), cv::parseValue(R"(["10.20.0.1"])"));
    EXPECT_EQ(configuration.at("interface").at("dns").at("searchDomains"), cv::parseValue(R"(["branch.example.org"])"));
    ASSERT_EQ(configuration.at("peers").size(), 2u);
    EXPECT_EQ(configuration.at("peers")[0].at("keepAlive"), 21);
    // The IPv6 address keeps its brackets, without which the port could not be told from the
    // address.
    EXPECT_EQ(configuration.at("peers")[1].at("endpoint"), "[2001:db8::20]:51821");

    expectRoundTrip("branch-office.conf", "WireGuard", std::string(kWireGuardTypeHint));
    // Without the hint the engine has to recognise the kind from the text itself.
    expectRoundTrip("branch-office.conf", "WireGuard", std::nullopt);
}

TEST(StandInEngine, OpenVpnConfigurationSurvivesTheRoundTrip)
{
    Module module = valueOf(engine().importModuleText(readFixture("lab-tcp.ovpn")));
    const cv::Value& configuration = module.valueRef().at("configuration");
    // Each remote is written as host, protocol and port, in the order they are listed here.
    EXPECT_EQ(configuration.at("remotes"), cv::parseValue(R"(["lab.example.net:TCP:443","198.51.100.9:UDP:8443"])"));
    EXPECT_EQ(configuration.at("tlsWrap").at("strategy"), "crypt");
    // rfind with position 0 can only match at the very start, so the result is 0 for a text with
    // this prefix and npos for any other.
    EXPECT_EQ(configuration.at("ca").get<std::string>().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_TRUE(configuration.contains("clientKey"));

    expectRoundTrip("lab-tcp.ovpn", "OpenVPN", std::nullopt);
}

TEST(StandInEngine, RefusedAndUnknownTexts)
{
    std::string withScript = readFixture("branch-office.conf");
    // The line goes in just before MTU, which places it in the interface section. The fixture must
    // contain "MTU": otherwise find gives npos and insert throws.
    withScript.insert(withScript.find("MTU"), "PostUp = touch /tmp/owned\n");
    EXPECT_EQ(failureOf(engine().importModuleText(withScript, std::string(kWireGuardTypeHint))),
        "Format error: Lumetra rejected this configuration");
    EXPECT_EQ(failureOf(engine().importModuleText("client\nremote vpn.example 1194\nscript-security 2\nup /bin/sh\n")),
        "Format error: Lumetra rejected this configuration");
    // A text of no known kind reads as unparsable, whereas the recognised configurations with
    // scripts above are rejected.
    EXPECT_EQ(failureOf(engine().importModuleText("just some words")), "Format error: Lumetra could not parse this configuration");
    EXPECT_EQ(failureOf(engine().importModuleText("")), "Format error: Lumetra could not parse this configuration");

    // A module the engine cannot write.
    Module dns = Module::fromJson(cv::parseValue(R"({"type":"DNS","value":{"id":"D"}})"));
    EXPECT_EQ(failureOf(engine().exportModuleWithEngine(dns)), "Format error: Lumetra could not parse this configuration");
}
