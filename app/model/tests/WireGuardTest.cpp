// The WireGuard module: configuration checks, keys, endpoints, private-range routes and the editor.

#include "app/model/EngineKeys.h"
#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"
#include "app/model/WireGuard.h"
#include "app/model/WireGuardEditor.h"

#include "support/FakeViewHost.h"
#include "support/ModelTestState.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

using namespace kestrine;

namespace {

// Exercises the WireGuard module from its pure helpers up to the editor. The first tests feed
// configurations and texts to the validator, the key, endpoint and number checks and the route
// arithmetic. The editor tests build rows or pages from a fake editor, call their callbacks and
// read the changed module back. Tests that need the engine, the importer or navigation put fakes
// into the global editor bindings and clear them at the end. Asynchronous work moves when the
// virtual scheduler is run, so a test decides what happens before an answer arrives.
const std::string kKeyA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const std::string kKeyB = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kKeyC = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";

// Passes validation without issues, so a test that changes one field knows that any issue comes
// from that change. Each call builds a new value, which the caller may edit freely.
cv::Value validConfiguration()
{
    return cv::Value { { "interface", { { "privateKey", kKeyA }, { "addresses", { "10.0.0.2/32" } } } },
        { "peers", cv::Value::array({ cv::Value { { "publicKey", kKeyB }, { "allowedIPs", { "0.0.0.0/0" } } } }) } };
}

// The id given here reappears in the locations that the summary rows navigate to.
Module wireGuardModule(cv::Value configuration)
{
    return Module("WireGuard", cv::Value { { "id", "WG-1" }, { "configuration", std::move(configuration) } });
}

// Joins key and issue into one text, so that a whole result compares in order with a list of
// strings. An issue without a detail keeps the comma, as in "private-key
// WireGuardIssue(privateKeyRequired, )".
std::vector<std::string> keysOf(const WireGuardIssues& issues)
{
    std::vector<std::string> keys;
    for (const auto& [key, issue] : issues)
        keys.push_back(key + " " + issue.text());
    return keys;
}

class WireGuardTest : public ::testing::Test {
protected:
    // The tests compare English messages, so the locale is fixed here instead of being taken from
    // the machine. The state member is constructed before this body runs.
    WireGuardTest() { resolveAppLocale({ "en_US.UTF-8" }); }
    kestrine::testing::ModelTestState state;
};

} // namespace

TEST_F(WireGuardTest, ChecksAConfigurationInCheckOrderWithTheEnglishMessages)
{
    cv::Value bad = {
        { "interface",
            { { "privateKey", "short" }, { "addresses", { "10.0.0.2/24", "nope", "also-bad" } }, { "mtu", 575 },
                { "dns", { { "servers", { "1.1.1.1", "dns.example" } } } } } },
        { "peers",
            cv::Value::array({ cv::Value { { "publicKey", "" }, { "preSharedKey", "x" }, { "endpoint", "host:0" },
                                   { "allowedIPs", { "10.0.0.0/33" } }, { "keepAlive", 65536 } },
                nullptr,
                cv::Value { { "publicKey", "bad" } } }) },
    };
    WireGuardIssues issues = validateWireGuard(&bad);
    // The order matters: interface fields first, then the peers one after another, numbered from
    // 1. The null entry still takes number 2, so the last peer is peer-3.
    std::vector<std::pair<std::string, std::string>> expected {
        { "private-key", "Private key is invalid. Interface’s private key must be a 32-byte key in base64 encoding." },
        { "addresses",
            "Address ‘nope’ is invalid. Interface addresses must be a list of comma-separated IP addresses, optionally in CIDR notation." },
        { "mtu", "MTU ‘575’ is invalid. Interface’s MTU must be between 576 and 65535, or unspecified." },
        { "dns-servers", "DNS ‘dns.example’ is invalid. Interface’s DNS servers must be a list of comma-separated IP addresses." },
        { "peer-1-public-key", "Peer’s public key is required." },
        { "peer-1-preshared-key", "Preshared key is invalid Peer’s preshared key must be a 32-byte key in base64 encoding." },
        { "peer-1-endpoint", "Endpoint ‘host:0’ is invalid Peer’s endpoint must be of the form ‘host:port’ or ‘[host]:port’." },
        { "peer-1-allowed-ips",
            "Allowed IP ‘10.0.0.0/33’ is invalid Peer’s allowed IPs must be a list of comma-separated IP addresses, optionally in CIDR "
            "notation." },
        { "peer-1-keep-alive",
            "Persistent keepalive value ‘65536’ is invalid Peer’s persistent keepalive must be between 0 to 65535, or unspecified." },
        { "peer-2-public-key", "Peer’s public key is required." },
        { "peer-3-public-key", "Public key is invalid Peer’s public key must be a 32-byte key in base64 encoding." },
    };
    // Stops the test on a wrong count, since the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(issues.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(issues[i].first, expected[i].first);
        EXPECT_EQ(issues[i].second.message(), expected[i].second) << expected[i].first;
    }
    // Index 2 is the MTU issue. Its detail holds the number as text, which the message then puts
    // between quotes.
    EXPECT_EQ(issues[2].second.text(), "WireGuardIssue(mtuInvalid, 575)");
    EXPECT_EQ(enumText(WireGuardIssueKind::endpointInvalid), "WireGuardIssueKind.endpointInvalid");

    // An empty key gives "required", where the text "short" above gave "invalid". Missing
    // addresses and peers are no issue.
    cv::Value required = { { "interface", { { "privateKey", "" } } } };
    EXPECT_EQ(keysOf(validateWireGuard(&required)), std::vector<std::string> { "private-key WireGuardIssue(privateKeyRequired, )" });
    // Built by hand, because the configuration above has no duplicate to report.
    EXPECT_EQ(
        (WireGuardIssue { WireGuardIssueKind::publicKeyDuplicated, "" }.message()), "Two or more peers cannot have the same public key.");
    EXPECT_EQ((WireGuardIssue { WireGuardIssueKind::privateKeyRequired, "" }.message()), "Interface’s private key is required.");
    // A null pointer stands for a module without a configuration and gives no issues.
    EXPECT_TRUE(validateWireGuard(nullptr).empty());
    cv::Value valid = validConfiguration();
    EXPECT_TRUE(validateWireGuard(&valid).empty());
}

TEST_F(WireGuardTest, DuplicatedKeysAndNumberLimits)
{
    cv::Value config = validConfiguration();
    // Peers 1 and 2 share a valid key, and peers 4 and 5 share an invalid one.
    config["peers"] = cv::Value::array({ cv::Value { { "publicKey", kKeyB } }, cv::Value { { "publicKey", kKeyB } },
        cv::Value { { "publicKey", kKeyC } }, cv::Value { { "publicKey", "bad" } }, cv::Value { { "publicKey", "bad" } } });
    // The first holder of a key is not flagged, so peer 1 is absent and peer 2 is the duplicate.
    // Two equal invalid keys are each reported as invalid and not as duplicated.
    EXPECT_EQ(keysOf(validateWireGuard(&config)),
        (std::vector<std::string> { "peer-2-public-key WireGuardIssue(publicKeyDuplicated, )",
            "peer-4-public-key WireGuardIssue(publicKeyInvalid, )", "peer-5-public-key WireGuardIssue(publicKeyInvalid, )" }));

    struct Case {
        const char* key;
        cv::Value value;
        bool ok;
    };
    // Both sides of each limit are tried: 575 fails and 576 passes, 65535 passes and 65536 fails.
    // A keepalive of 0 is allowed. Values may be numbers or texts; an empty text counts as
    // unspecified, and spaces around a number are ignored.
    for (const auto& c : std::vector<Case> { { "mtu", 575, false }, { "mtu", 576, true }, { "mtu", 65535, true }, { "mtu", 65536, false },
             { "mtu", "", true }, { "mtu", " 1400 ", true }, { "mtu", "abc", false }, { "keepAlive", 0, true },
             { "keepAlive", 65535, true }, { "keepAlive", 65536, false }, { "keepAlive", -1, false } }) {
        // A new configuration per case keeps one bad value from making the next case fail.
        cv::Value configuration = validConfiguration();
        if (std::string(c.key) == "mtu")
            configuration["interface"]["mtu"] = c.value;
        else
            configuration["peers"][0]["keepAlive"] = c.value;
        EXPECT_EQ(validateWireGuard(&configuration).empty(), c.ok) << c.key << " " << c.value.dump();
    }
}

TEST_F(WireGuardTest, KeyCheck)
{
    struct Case {
        std::string text;
        bool key;
    };
    // A 32-byte key takes 44 base64 characters, and since 32 is 3 * 10 + 2 it ends in exactly one
    // padding sign. Two signs, none (the first 43 characters) or an extra one therefore fail.
    // White space around the key is trimmed, but a space inside it is an error.
    for (const auto& c : std::vector<Case> { { kKeyA, true }, { "  " + kKeyB + "\n", true },
             { "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false }, { kKeyA.substr(0, 43), false }, { kKeyA + "=", false },
             { "AAAAAAAAAAAAAAAAAAAAAA*AAAAAAAAAAAAAAAAAAAA=", false }, { "AAAAAAAAAAAAAAAAAAAAAA AAAAAAAAAAAAAAAAAAAA=", false },
             { "", false } })
        EXPECT_EQ(isWireGuardKey(c.text), c.key) << c.text;
}

TEST_F(WireGuardTest, EndpointCheckAndDisplayForm)
{
    struct Case {
        const char* text;
        bool ok;
    };
    for (const auto& c : std::vector<Case> { { "", true }, { "vpn.example.com:51820", true }, { "1.2.3.4:1", true },
             { "1.2.3.4:65535", true }, { "[2001:db8::1]:51820", true }, { " host:443 ", true }, { "host:0", false },
             { "host:65536", false }, { ":51820", false }, { "host:", false }, { "host", false }, { "[1.2.3.4]:51820", false },
             { "[2001:db8::1]", false }, { "[name]:1", false }, { "-host:1", false }, { "host-:1", false }, { "ho st:1", false },
             { "host:+1", false }, { "host:000001", false }, { "2001:db8::1:51820", false } })
        EXPECT_EQ(!checkWireGuardEndpoint(c.text).has_value(), c.ok) << c.text;
    // The detail is the trimmed text, so messages quote the endpoint without its outer spaces.
    EXPECT_EQ(checkWireGuardEndpoint(" host:0 ")->detail, "host:0");

    // The last colon is taken as the start of the port and the rest goes into brackets. A text
    // with a single colon or with brackets already in place comes back unchanged.
    EXPECT_EQ(bracketIPv6Endpoint("2001:db8::1:51820"), "[2001:db8::1]:51820");
    EXPECT_EQ(bracketIPv6Endpoint("host:1"), "host:1");
    EXPECT_EQ(bracketIPv6Endpoint("[::1]:1"), "[::1]:1");
    cv::Value config = validConfiguration();
    config["peers"][0]["endpoint"] = "2001:db8::1:51820";
    // The same text that checkWireGuardEndpoint refuses above is accepted when it is stored in a
    // configuration, and the peer view returns it with brackets.
    EXPECT_TRUE(validateWireGuard(&config).empty());
    EXPECT_EQ(WireGuardPeerView(config["peers"][0]).endpoint(), "[2001:db8::1]:51820");
}

TEST_F(WireGuardTest, ListTextAndWholeNumbers)
{
    // Entries are trimmed and blank ones dropped, so doubled or trailing commas leave no empty
    // strings behind.
    EXPECT_EQ(splitListText(" a, ,b ,,c"), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_TRUE(splitListText(" , ").empty());
    EXPECT_EQ(wireGuardWholeNumber(" 30 "), 30);
    EXPECT_EQ(wireGuardWholeNumber("65535"), 65535);
    // 65535 is the upper limit of the parser itself, so callers get nullopt for a larger number
    // and not a cut-off value.
    EXPECT_EQ(wireGuardWholeNumber("65536"), std::nullopt);
    EXPECT_EQ(wireGuardWholeNumber("-1"), std::nullopt);
    EXPECT_EQ(wireGuardWholeNumber("1e3"), std::nullopt);
    // This number does not fit in 64 bits either; it must end as nullopt and not wrap round or
    // throw.
    EXPECT_EQ(wireGuardWholeNumber("99999999999999999999"), std::nullopt);
}

TEST_F(WireGuardTest, NonPrivateRoutesAreTheFortyFourSubnets)
{
    std::vector<std::string> expected { "0.0.0.0/5", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/3",
        "96.0.0.0/4", "112.0.0.0/5", "120.0.0.0/6", "124.0.0.0/7", "126.0.0.0/8", "128.0.0.0/3", "160.0.0.0/5", "168.0.0.0/8",
        "169.0.0.0/9", "169.128.0.0/10", "169.192.0.0/11", "169.224.0.0/12", "169.240.0.0/13", "169.248.0.0/14", "169.252.0.0/15",
        "169.255.0.0/16", "170.0.0.0/7", "172.0.0.0/12", "172.32.0.0/11", "172.64.0.0/10", "172.128.0.0/9", "173.0.0.0/8",
        "174.0.0.0/7", "176.0.0.0/4", "192.0.0.0/9", "192.128.0.0/11", "192.160.0.0/13", "192.169.0.0/16", "192.170.0.0/15",
        "192.172.0.0/14", "192.176.0.0/12", "192.192.0.0/10", "193.0.0.0/8", "194.0.0.0/7", "196.0.0.0/6", "200.0.0.0/5",
        "208.0.0.0/4" };
    EXPECT_EQ(nonPrivateIPv4Routes(), expected);
    EXPECT_EQ(ipv4RangeOf("10.1.2.3/8"), (IPv4Range { 0x0A000000u, 0x0AFFFFFFu }));
    EXPECT_EQ(ipv4RangeOf("::/0"), std::nullopt);
    // The full range holds 2^32 addresses, a count that no longer fits in 32 bits, and must still
    // come out as one subnet.
    EXPECT_EQ(rangeToSubnets({ 0, 0xFFFFFFFFu }), std::vector<std::string> { "0.0.0.0/0" });
    EXPECT_EQ(rangeToSubnets({ 0x0A000001u, 0x0A000002u }), (std::vector<std::string> { "10.0.0.1/32", "10.0.0.2/32" }));
}

TEST_F(WireGuardTest, PrivateExclusionRoundTrip)
{
    std::vector<std::string> allowed { "0.0.0.0/0", "::/0" };
    // One private IPv4 server, one public one and one IPv6 server. Only the first needs a route of
    // its own once the private ranges are left out.
    std::vector<std::string> servers { "10.0.0.53", "1.1.1.1", "fd00::53" };
    EXPECT_TRUE(offersPrivateExclusion(allowed));
    EXPECT_FALSE(excludesPrivateIPs(allowed));
    EXPECT_EQ(privateDnsRoutes(servers), (std::vector<std::string> { "10.0.0.53/32" }));

    auto on = applyPrivateExclusion(allowed, servers);
    std::vector<std::string> expected = nonPrivateIPv4Routes();
    expected.push_back("::/0");
    expected.push_back("10.0.0.53/32");
    EXPECT_EQ(on, expected);
    EXPECT_TRUE(excludesPrivateIPs(on));
    EXPECT_TRUE(offersPrivateExclusion(on));
    // Switching on twice must not add the routes a second time.
    EXPECT_EQ(applyPrivateExclusion(on, servers), on);

    // The servers are passed again so that the added DNS route can be told from the user's entries
    // and removed with the subnets.
    EXPECT_EQ(removePrivateExclusion(on, servers), allowed);
    EXPECT_EQ(removePrivateExclusion(allowed, servers), allowed);

    std::vector<std::string> narrow { "10.0.0.0/8", "::/0" };
    EXPECT_FALSE(offersPrivateExclusion(narrow));
    // A plain address and a written-out default route compare by their canonical texts.
    EXPECT_TRUE(offersPrivateExclusion({ " 0.0.0.0/00 " }));
}

// Editor.

namespace {

// Stands in for the editor's owner. A change made by a row is recorded in updates and becomes the
// current module, so the next context() shows it. The callback holds a pointer to this object,
// which must outlive the contexts it hands out.
struct FakeEditor {
    Module module;
    std::vector<Module> updates;

    ModuleEditorContext context()
    {
        return ModuleEditorContext { "P-1", module, [this](const Module& changed) {
                                        updates.push_back(changed);
                                        module = changed;
                                    } };
    }
    cv::Value configuration() const { return WireGuardModuleView(module).configuration(); }
};

// A row has to match in type as well as in key; otherwise the result is null. The pointer leads
// into the given sections, so it must be looked up again after they are rebuilt.
template<typename Row>
const Row* findRow(const std::vector<SectionView>& sections, const std::string& key)
{
    for (const auto& section : sections)
        if (const auto* form = std::get_if<FormSection>(&section))
            for (const auto& view : form->rows)
                if (const Row* row = view.as<Row>(); row && row->key == key)
                    return row;
    return nullptr;
}

class FakeKeys : public WireGuardKeys {
public:
    // Read when generatePrivateKey is called. A test sets a new completer before it asks again, as
    // one completer gives one answer.
    cv::Completer<std::string> pending;
    // The completer comes by value, so the coroutine keeps its own copy while it is suspended,
    // even if the member is replaced meanwhile.
    static cv::Task<std::string> awaitKey(cv::Completer<std::string> completer)
    {
        std::string key = co_await completer;
        co_return key;
    }
    cv::Task<std::string> generatePrivateKey() override { return awaitKey(pending); }
    // Answers at once unless held; a text that is no key fails as the engine does.
    bool hold = false;
    // One entry per call in call order, so the size counts the requests and an index picks the one
    // to answer.
    std::vector<std::pair<std::string, cv::Completer<std::string>>> derivations;
    cv::Task<std::string> derivePublicKey(std::string privateKey) override
    {
        derivations.push_back({ privateKey, cv::Completer<std::string>() });
        // Copies of a completer share one state: completing the recorded one later also wakes the
        // task that waits on this copy.
        cv::Completer<std::string> answer = derivations.back().second;
        if (!hold) {
            // The answer carries the first four characters of the private key, so kKeyA gives
            // "pub:AAAA" and a test can see which key it belongs to.
            if (isWireGuardKey(privateKey))
                answer.complete("pub:" + privateKey.substr(0, 4));
            else
                answer.completeError(std::make_exception_ptr(cv::StateError("Lumetra rejected this key")));
        }
        return awaitKey(answer);
    }
};

// Keeps what the editor asked for so that tests can read it afterwards. The two tasks that would
// fetch something from outside finish at once with nothing.
class FakeServices : public EditorServices {
public:
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<std::string> locations;
    std::vector<std::string> confirmedCopies;
    void showAlert(const std::string& title, const std::string& message) override { alerts.emplace_back(title, message); }
    void copyText(const std::string&) override { }
    void copySecretAfterConfirmation(const std::string&, const std::string& text) override { confirmedCopies.push_back(text); }
    void navigate(const std::string& location) override { locations.push_back(location); }
    cv::Task<std::optional<std::string>> pickConfigurationText() override { co_return std::nullopt; }
    cv::Task<std::optional<Module>> importOpenVpnInto(Module) override { co_return std::nullopt; }
};

} // namespace

TEST_F(WireGuardTest, ThePublicKeyRowDerivesAfterTheBuildOncePerPrivateKey)
{
    // Created before the fakes are used, so that answers wait until a test runs the scheduler.
    cv::ScopedVirtualScheduler scheduler;
    auto keys = std::make_shared<FakeKeys>();
    auto services = std::make_shared<FakeServices>();
    editorBindings().keys = keys;
    editorBindings().services = services;
    cv::Value configuration = validConfiguration();
    FakeEditor editor { wireGuardModule(configuration), {} };
    std::vector<SectionView> sections;
    kestrine::testing::FakeFrames frames;
    std::size_t derivedInBuilds = 0;
    // Counts the derivations made inside the build itself. The sum must stay 0, because the
    // request belongs after the frame.
    auto& view = frames.mount([&](kestrine::testing::FakeView& self) {
        std::size_t before = keys->derivations.size();
        sections = wireGuardEditorSections(self, editor.context());
        derivedInBuilds += keys->derivations.size() - before;
    });
    // A frame first builds and runs its follow-up work, then lets the tasks started there finish.
    // A result that arrives in the second half shows in the next frame.
    auto frame = [&] {
        frames.pump();
        scheduler->runUntilIdle();
    };
    // Looked up on each use, because every build replaces the sections that the pointer leads
    // into.
    auto row = [&] { return findRow<ValueRow>(sections, "public-key"); };

    // The first build shows the row without a key and derives after the frame; the result rebuilds.
    frames.pump();
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->label, "Public key");
    // The request has been made by now, but the scheduler has not run, so there is no key to show
    // yet.
    EXPECT_FALSE(row()->detail);
    EXPECT_EQ(keys->derivations.size(), 1u) << "derived after the frame";
    scheduler->runUntilIdle();
    frame();
    EXPECT_EQ(row()->detail, "pub:AAAA");
    EXPECT_EQ(row()->copyText, "pub:AAAA");
    // Builds with the same key ask the engine nothing more.
    view.markNeedsBuild();
    frame();
    view.markNeedsBuild();
    frame();
    EXPECT_EQ(keys->derivations.size(), 1u);
    EXPECT_EQ(row()->detail, "pub:AAAA");

    // An empty or invalid private key: the row stays, without a key, an icon or an action.
    for (const std::string& privateKey : { std::string(), std::string("not a key") }) {
        SCOPED_TRACE(privateKey);
        configuration["interface"]["privateKey"] = privateKey;
        editor.module = wireGuardModule(configuration);
        view.markNeedsBuild();
        // The first frame builds with the new key and may ask the engine; the second shows what
        // came of it.
        frame();
        frame();
        ASSERT_TRUE(row());
        EXPECT_FALSE(row()->detail);
        EXPECT_FALSE(row()->copyText);
        EXPECT_FALSE(row()->onTap);
        EXPECT_FALSE(row()->trailing);
    }
    // One call for the first key and one for "not a key", which the fake rejects.
    EXPECT_EQ(keys->derivations.size(), 2u) << "an empty key asks the engine nothing";

    // Two keys in quick succession: a late answer for the first is dropped.
    keys->hold = true;
    for (const std::string& privateKey : { kKeyB, kKeyC }) {
        configuration["interface"]["privateKey"] = privateKey;
        editor.module = wireGuardModule(configuration);
        view.markNeedsBuild();
        frame();
    }
    // With two calls made earlier, index 2 belongs to kKeyB and index 3 to kKeyC.
    ASSERT_EQ(keys->derivations.size(), 4u);
    // The newer request is answered first, so the older answer arrives last and would win if it
    // were simply stored.
    keys->derivations[3].second.complete("pub:C");
    frame();
    keys->derivations[2].second.complete("pub:B");
    frame();
    EXPECT_EQ(row()->detail, "pub:C");

    // An answer after the view went away changes nothing.
    configuration["interface"]["privateKey"] = kKeyA;
    editor.module = wireGuardModule(configuration);
    view.markNeedsBuild();
    // Pumps without running the scheduler, so the request is out but unanswered when the view is
    // discarded.
    frames.pump();
    frames.discard(view);
    scheduler->runUntilIdle();
    ASSERT_EQ(keys->derivations.size(), 5u);
    keys->derivations[4].second.complete("pub:late");
    scheduler->runUntilIdle();
    // A late answer must not mark the discarded view for another build.
    EXPECT_EQ(frames.dirtyCount(), 0u);
    EXPECT_EQ(derivedInBuilds, 0u) << "no build calls the engine";
    // The bindings are global; left in place, these fakes would be seen by the tests that run
    // after this one.
    editorBindings().keys = nullptr;
    editorBindings().services = nullptr;
}

TEST_F(WireGuardTest, EditorRowsWriteBackTheModule)
{
    FakeEditor editor { wireGuardModule(validConfiguration()), {} };
    kestrine::testing::FakeFrames frames;
    // The section builder needs a view, but nothing here depends on rebuilding, so the view builds
    // nothing.
    auto& view = frames.mount([](kestrine::testing::FakeView&) { });
    auto sections = wireGuardEditorSections(view, editor.context());

    // MTU: a number out of range is stored and flagged; a non-number removes the key.
    findRow<TextFieldRow>(sections, "mtu")->onChanged("100");
    EXPECT_EQ(editor.configuration()["interface"]["mtu"], 100);
    // Rows describe the module they were built from, so the error shows only after the sections
    // are built again.
    sections = wireGuardEditorSections(view, editor.context());
    EXPECT_EQ(*findRow<TextFieldRow>(sections, "mtu")->error,
        "MTU ‘100’ is invalid. Interface’s MTU must be between 576 and 65535, or unspecified.");
    findRow<TextFieldRow>(sections, "mtu")->onChanged("abc");
    EXPECT_FALSE(editor.configuration()["interface"].contains("mtu"));

    // The private key's summary is masked.
    sections = wireGuardEditorSections(view, editor.context());
    EXPECT_EQ(findRow<SummaryRow>(sections, "private-key")->value, kSecretMask);
    EXPECT_EQ(findRow<SummaryRow>(sections, "peer-1-public-key")->value, kKeyB);

    // DNS: domains without servers change nothing; clearing the servers drops the whole map.
    auto field = [&](const std::string& key) { return *findWireGuardField(editor.context(), key); };
    field("dns-domains").onChanged("example.com");
    // The two updates are the MTU edits above; the domains sent none.
    EXPECT_TRUE(editor.updates.size() == 2);
    field("dns-servers").onChanged("10.0.0.53, 1.1.1.1");
    cv::Value dns = editor.configuration()["interface"]["dns"];
    // The first servers create the whole DNS map, including a clear-text protocol and a new
    // upper-case UUID as its id. From then on the search domains have a place to be stored.
    EXPECT_EQ(dns["servers"], (cv::Value { "10.0.0.53", "1.1.1.1" }));
    EXPECT_EQ(dns["protocolType"], (cv::Value { { "type", "cleartext" } }));
    EXPECT_TRUE(cv::isUpperUuid(dns["id"].get<std::string>()));
    field("dns-domains").onChanged("a.example, b.example");
    EXPECT_EQ(editor.configuration()["interface"]["dns"]["searchDomains"], (cv::Value { "a.example", "b.example" }));
    // This text splits into no entries, so it counts as clearing the field.
    field("dns-servers").onChanged(" , ");
    EXPECT_FALSE(editor.configuration()["interface"].contains("dns"));

    // Unknown keys survive every edit.
    EXPECT_EQ(editor.configuration()["peers"][0]["allowedIPs"], cv::Value { "0.0.0.0/0" });
}

TEST_F(WireGuardTest, PeersAddDeleteAndTheExclusionSwitch)
{
    cv::Value config = validConfiguration();
    // A private DNS server makes the switch add a route for it, and the unknown engineOnly key
    // shows whether a peer is edited in place or rebuilt.
    config["interface"]["dns"] = { { "servers", { "10.0.0.53" } } };
    config["peers"][0]["allowedIPs"] = { "0.0.0.0/0", "::/0" };
    config["peers"][0]["engineOnly"] = 7;
    FakeEditor editor { wireGuardModule(config), {} };
    kestrine::testing::FakeFrames frames;
    auto& view = frames.mount([](kestrine::testing::FakeView&) { });

    auto sections = wireGuardEditorSections(view, editor.context());
    // The switch key counts peers from 0, while the field keys such as peer-1-keep-alive count
    // from 1; both mean the same peer here.
    const SwitchRow* exclude = findRow<SwitchRow>(sections, "wireguard-peer-0-exclude-private");
    ASSERT_TRUE(exclude);
    EXPECT_FALSE(exclude->value);
    exclude->onChanged(true);
    auto allowed = WireGuardModuleView(editor.module).peers()[0].allowedIPs();
    // 44 subnets, then the IPv6 default route at index 44 and the DNS route at index 45.
    ASSERT_EQ(allowed.size(), 46u);
    EXPECT_EQ(allowed[44], "::/0");
    EXPECT_EQ(allowed[45], "10.0.0.53/32");
    EXPECT_EQ(editor.configuration()["peers"][0]["engineOnly"], 7);
    sections = wireGuardEditorSections(view, editor.context());
    EXPECT_TRUE(findRow<SwitchRow>(sections, "wireguard-peer-0-exclude-private")->value);
    findRow<SwitchRow>(sections, "wireguard-peer-0-exclude-private")->onChanged(false);
    EXPECT_EQ(WireGuardModuleView(editor.module).peers()[0].allowedIPs(), (std::vector<std::string> { "0.0.0.0/0", "::/0" }));

    // Add peer: the new peer has an empty key, which disables the next add.
    sections = wireGuardEditorSections(view, editor.context());
    const ValueRow* add = findRow<ValueRow>(sections, "wireguard-add-peer");
    ASSERT_TRUE(add->onTap);
    add->onTap();
    EXPECT_EQ(editor.configuration()["peers"][1], (cv::Value { { "publicKey", "" }, { "allowedIPs", cv::Value::array() } }));
    sections = wireGuardEditorSections(view, editor.context());
    add = findRow<ValueRow>(sections, "wireguard-add-peer");
    EXPECT_TRUE(add->disabled);
    EXPECT_FALSE(add->onTap);
    // The new peer allows no addresses, so it has no default route to exclude anything from.
    EXPECT_FALSE(findRow<SwitchRow>(sections, "wireguard-peer-1-exclude-private"));

    // Keep-alive out of range removes the key; delete removes the peer.
    findRow<TextFieldRow>(sections, "peer-1-keep-alive")->onChanged("25");
    EXPECT_EQ(editor.configuration()["peers"][0]["keepAlive"], 25);
    findRow<TextFieldRow>(sections, "peer-1-keep-alive")->onChanged("65536");
    EXPECT_FALSE(editor.configuration()["peers"][0].contains("keepAlive"));
    findRow<ValueRow>(sections, "peer-1-delete")->onTap();
    ASSERT_EQ(editor.configuration()["peers"].size(), 1u);
    // The empty key shows that the peer added above is left and the original one is gone.
    EXPECT_EQ(editor.configuration()["peers"][0]["publicKey"], "");

    // Without a configuration only the import row is shown.
    FakeEditor empty { Module("WireGuard", cv::Value { { "id", "WG-2" } }), {} };
    auto only = wireGuardEditorSections(view, empty.context());
    ASSERT_EQ(only.size(), 1u);
    EXPECT_TRUE(findRow<ValueRow>(only, "import-from-file"));
}

TEST_F(WireGuardTest, FieldPagesAndMaskedKeys)
{
    cv::Value config = validConfiguration();
    config["peers"].push_back(cv::Value { { "publicKey", kKeyC }, { "preSharedKey", kKeyA } });
    FakeEditor editor { wireGuardModule(config), {} };
    kestrine::testing::FakeFrames frames;
    auto services = std::make_shared<FakeServices>();
    editorBindings().services = services;

    // There are two peers, numbered 1 and 2, so 0 and 3 find nothing.
    EXPECT_FALSE(findWireGuardField(editor.context(), "peer-3-endpoint"));
    EXPECT_FALSE(findWireGuardField(editor.context(), "peer-0-endpoint"));
    EXPECT_FALSE(findWireGuardField(editor.context(), "nothing"));
    EXPECT_TRUE(findWireGuardField(editor.context(), "peer-2-endpoint"));
    // The temporary editor lives until the end of the full expression, so the context stays usable
    // during the lookup. Without a configuration even a known key finds no field.
    EXPECT_FALSE(findWireGuardField(FakeEditor { Module("WireGuard", cv::Value { { "id", "X" } }), {} }.context(), "private-key"));

    // The private key page starts masked and reveals on request.
    std::optional<PageView> page;
    // Each build overwrites page, so pointers into it hold only until the next pump.
    auto& view = frames.mount([&](kestrine::testing::FakeView& v) { page = wireGuardFieldPage(v, editor.context(), "private-key"); });
    frames.pump();
    const auto* masked = std::get_if<AppPage>(&*page);
    ASSERT_TRUE(masked);
    const auto& rows = std::get<FormSection>(masked->body.sections[0]).rows;
    EXPECT_EQ(rows[0].as<ValueRow>()->label, kSecretMask);
    // Row 0 holds the mask and row 1 reveals the key. After the pump the page is of another type,
    // and neither masked nor rows may be used again.
    rows[1].as<ValueRow>()->onTap();
    frames.pump();
    const auto* revealed = std::get_if<TextPage>(&*page);
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->text, kKeyA);
    EXPECT_EQ(revealed->title, "Private key");

    // Emptying the text keeps the stored key and shows privateKeyRequired.
    revealed->onChanged("");
    EXPECT_EQ(editor.configuration()["interface"]["privateKey"], kKeyA);
    EXPECT_EQ(revealed->validate(""), "Interface’s private key is required.");
    // This view's builder writes to the same page variable as the next one, so it is discarded
    // before the other is mounted.
    frames.discard(view);

    // A non-secret page is plain; the endpoint page checks the text as typed.
    auto& endpointView = frames.mount([&](kestrine::testing::FakeView& v) { page = wireGuardFieldPage(v, editor.context(), "peer-1-endpoint"); });
    frames.pump();
    const auto* endpoint = std::get_if<TextPage>(&*page);
    ASSERT_TRUE(endpoint);
    // The typed text is checked without adding brackets, so this form is refused here although a
    // stored one passes validation.
    EXPECT_TRUE(endpoint->validate("2001:db8::1:51820").has_value());
    endpoint->onChanged(" host:51820 ");
    EXPECT_EQ(editor.configuration()["peers"][0]["endpoint"], "host:51820");
    // Emptying an optional field removes its key, unlike the private key above, which is kept.
    endpoint->onChanged("");
    EXPECT_FALSE(editor.configuration()["peers"][0].contains("endpoint"));
    frames.discard(endpointView);

    // Summary rows navigate to the field page.
    auto& sectionsView = frames.mount([](kestrine::testing::FakeView&) { });
    auto sections = wireGuardEditorSections(sectionsView, editor.context());
    EXPECT_EQ(findRow<SummaryRow>(sections, "peer-2-preshared-key")->value, kSecretMask);
    findRow<SummaryRow>(sections, "peer-2-preshared-key")->onTap();
    // The profile id comes from FakeEditor, the module id from wireGuardModule, and the last part
    // is the row's key.
    EXPECT_EQ(services->locations, std::vector<std::string> { "/profiles/P-1/modules/WG-1/peer-2-preshared-key" });
    editorBindings().services = nullptr;
}

TEST_F(WireGuardTest, KeyGenerationAppliesToTheCurrentDraftModule)
{
    cv::ScopedVirtualScheduler scheduler;
    auto keys = std::make_shared<FakeKeys>();
    auto services = std::make_shared<FakeServices>();
    editorBindings().keys = keys;
    editorBindings().services = services;

    Profile profile = startNewProfileDraft("Work");
    Module module = wireGuardModule(validConfiguration());
    putModuleInDraft(module);
    // Takes ids and not the module, so the answer can be applied to whatever the draft holds when
    // it arrives.
    auto generation = generatePrivateKeyAction(profile.id(), module.id());
    // An edit made while the engine works survives.
    putModuleInDraft(WireGuardModuleView(module).withInterfaceKey("mtu", cv::Value(1400)));
    keys->pending.complete(kKeyC);
    scheduler->runUntilIdle();
    ASSERT_TRUE(generation.isDone());
    auto draftModule = globalInstanceOf<ProfileDraft>()->profile->modules().at(0);
    EXPECT_EQ(WireGuardModuleView(draftModule).privateKey(), kKeyC);
    // An action that wrote back the module it had started with would lose this MTU.
    EXPECT_EQ(WireGuardModuleView(draftModule).mtuText(), "1400");

    // A failure shows the error alert and changes nothing.
    keys->pending = cv::Completer<std::string>();
    // The completer was renewed first, since this call waits on the one that pending holds now.
    auto failing = generatePrivateKeyAction(profile.id(), module.id());
    keys->pending.completeError(std::make_exception_ptr(cv::StateError("no engine")));
    scheduler->runUntilIdle();
    ASSERT_EQ(services->alerts.size(), 1u);
    EXPECT_EQ(services->alerts[0].first, "Error");
    // The key from the successful run is still there after the failure.
    EXPECT_EQ(WireGuardModuleView(globalInstanceOf<ProfileDraft>()->profile->modules().at(0)).privateKey(), kKeyC);

    // An answer for a profile that is no longer in the draft is dropped.
    startNewProfileDraft("Other");
    keys->pending = cv::Completer<std::string>();
    // Asks with the id of the first profile while the draft already holds "Other".
    auto late = generatePrivateKeyAction(profile.id(), module.id());
    keys->pending.complete(kKeyB);
    scheduler->runUntilIdle();
    // The new draft has no modules, so a module put there by mistake would show up.
    EXPECT_TRUE(globalInstanceOf<ProfileDraft>()->profile->modules().empty());

    editorBindings().keys = nullptr;
    editorBindings().services = nullptr;
}

namespace {

class FakeImporter : public ConfigImporter {
public:
    // The configuration to return, or nullopt to make the import fail.
    std::optional<cv::Value> answer;
    std::vector<std::string> texts;
    cv::Task<cv::Value> importWireGuard(std::string text) override
    {
        texts.push_back(text);
        return reply(answer);
    }
    cv::Task<cv::Value> importOpenVpn(std::string) override { return reply(std::nullopt); }
    // The co_return makes the whole function a coroutine, so the throw goes into the task and
    // reaches the code that awaits it. The answer comes by value, so a later change to the member
    // does not affect a running import.
    static cv::Task<cv::Value> reply(std::optional<cv::Value> answer)
    {
        if (!answer)
            throw cv::FormatError("Invalid line ‘x’.");
        co_return *answer;
    }
};

} // namespace

TEST_F(WireGuardTest, ImportPutsTheConfigurationIntoTheDraftModule)
{
    cv::ScopedVirtualScheduler scheduler;
    auto importer = std::make_shared<FakeImporter>();
    auto services = std::make_shared<FakeServices>();
    editorBindings().importer = importer;
    editorBindings().services = services;
    Profile profile = startNewProfileDraft("Work");
    // Starts without a configuration, as a new module would, and carries an extra key that the
    // import has to leave alone.
    Module module("WireGuard", cv::Value { { "id", "WG-9" }, { "note", "kept" } });
    putModuleInDraft(module);

    importer->answer = validConfiguration();
    auto done = importWireGuardConfiguration(profile.id(), module.id(), "[Interface]");
    scheduler->runUntilIdle();
    ASSERT_TRUE(done.isDone());
    Module imported = globalInstanceOf<ProfileDraft>()->profile->modules().at(0);
    EXPECT_EQ(imported.valueRef()["configuration"], validConfiguration());
    EXPECT_EQ(imported.valueRef()["note"], "kept");
    EXPECT_EQ(importer->texts, std::vector<std::string> { "[Interface]" });

    importer->answer = std::nullopt;
    auto failed = importWireGuardConfiguration(profile.id(), module.id(), "x");
    scheduler->runUntilIdle();
    ASSERT_EQ(services->alerts.size(), 1u);
    // An import failure is titled with the module type and shows the parser's own text, where a
    // failed key generation is titled "Error".
    EXPECT_EQ(services->alerts[0], (std::pair<std::string, std::string> { "WireGuard", "Invalid line ‘x’." }));
    // The configuration from the first import stays in place after the failed one.
    EXPECT_EQ(globalInstanceOf<ProfileDraft>()->profile->modules().at(0).valueRef()["configuration"], validConfiguration());
    editorBindings().importer = nullptr;
    editorBindings().services = nullptr;
}
