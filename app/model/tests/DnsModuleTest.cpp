// The DNS module editor and its check.

#include "app/model/DnsModule.h"
#include "app/model/Localization.h"
#include "app/model/ProfileValidation.h"

#include "app/model/tests/support/ModelTestState.h"
#include "app/model/tests/support/ModuleEditorHarness.h"

#include <gtest/gtest.h>

using namespace kestrine;
using kestrine::testing::ModuleEditorHarness;

namespace {

// Gives each test a DNS module to edit through the harness. The editor state lives in the cache
// behind dnsEditorCache(), outside the fixture, and every module here has the same id. The cache
// is therefore emptied before and after each test, so that no state passes from one test to the
// next.
class DnsModuleTest : public ::testing::Test {
protected:
    // dnsModule() is static, so it can be called here while the members are still being built.
    DnsModuleTest() : harness(dnsModule(cv::Value::object()), dnsEditorSections)
    {
        // The tests compare labels and problem texts word for word, so the locale must be English
        // before any section is built.
        resolveAppLocale({ "en_US.UTF-8" });
        dnsEditorCache().clear();
    }
    ~DnsModuleTest() override { dnsEditorCache().clear(); }

    static Module dnsModule(cv::Value value)
    {
        // Written over any id in the JSON, so a module opened later in a test has the same id as
        // the one before it.
        value["id"] = "DNS-1";
        return Module("DNS", std::move(value));
    }
    void open(const char* json)
    {
        // The new module has the id of the old one. Clearing first makes the next state come from
        // the JSON and not from edits to the previous module.
        dnsEditorCache().clear();
        harness.module = dnsModule(cv::Value::parse(json));
    }
    // The state is shared with the cache. A change made through this pointer reaches
    // harness.module only after a commit whose result is assigned back.
    std::shared_ptr<DnsEditorState> state() { return dnsEditorCache().stateFor(harness.module); }
    // An empty result means that the check passes.
    std::optional<std::string> problem() { return dnsModuleProblem(harness.module); }
    // Flips the switch with the view key.
    void flip(const std::string& key, bool on)
    {
        for (auto& section : harness.sections()) {
            if (auto* form = std::get_if<FormSection>(&section)) {
                for (auto& row : form->rows) {
                    if (auto* toggle = row.as<SwitchRow>(); toggle && toggle->key == key) {
                        // A disabled switch is one without a callback. A failed assertion leaves
                        // only this helper, so the calling test still runs its next lines.
                        ASSERT_TRUE(toggle->onChanged) << key << " is disabled";
                        toggle->onChanged(on);
                        // Leave at once: the callback may have changed the module, and the loop is
                        // still walking the sections built before that.
                        return;
                    }
                }
            }
        }
        FAIL() << "no switch " << key;
    }
    // Picks an option by its position in the row's list, so index 2 in "Default", "Yes", "No"
    // picks "No". As in flip(), the sections are built anew for the call and the search ends after
    // the callback.
    void choose(const std::string& key, int index)
    {
        for (auto& section : harness.sections()) {
            if (auto* form = std::get_if<FormSection>(&section)) {
                for (auto& row : form->rows) {
                    if (auto* choice = row.as<ChoiceRow>(); choice && choice->key == key) {
                        choice->onSelected(index);
                        return;
                    }
                }
            }
        }
        FAIL() << "no choice " << key;
    }

    kestrine::testing::ModelTestState model;
    ModuleEditorHarness harness;
};

TEST_F(DnsModuleTest, ProtocolFormsOpenAndTheOlderOnesAreWrittenWithType)
{
    struct Case {
        const char* value;
        const char* protocol;
        const char* url;
        const char* hostname;
    };
    // The protocol comes from "type" or, in the older form, from the name of the nested object;
    // the third row mixes both and still finds the nested URL. An unknown type such as "quic", an
    // empty object and a missing key all fall back to cleartext. A field that the JSON doesn't
    // give is an empty string.
    const Case cases[] = {
        { R"({"protocolType": {"type": "https", "url": "https://a/q"}})", "https", "https://a/q", "" },
        { R"({"protocolType": {"https": {"url": "https://b/q"}}})", "https", "https://b/q", "" },
        { R"({"protocolType": {"type": "https", "https": {"url": "https://c/q"}}})", "https", "https://c/q", "" },
        { R"({"protocolType": {"type": "https"}})", "https", "", "" },
        { R"({"protocolType": {"tls": {"hostname": "dot.example"}}})", "tls", "", "dot.example" },
        { R"({"protocolType": {"type": "tls", "hostname": "x.example"}})", "tls", "", "x.example" },
        { R"({"protocolType": {}})", "cleartext", "", "" },
        { R"({"protocolType": {"type": "quic"}})", "cleartext", "", "" },
        { R"({})", "cleartext", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto s = DnsEditorState::fromValue(cv::Value::parse(c.value));
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(s.dohURL, c.url);
        EXPECT_EQ(s.dotHostname, c.hostname);
    }
}

TEST_F(DnsModuleTest, AnOlderHttpsFormIsWrittenBackWithTypeOnTheNextEdit)
{
    open(R"({"protocolType": {"https": {"url": "https://dns.example/q"}}, "servers": []})");
    // Typing the text that is already there still commits, so the rewrite can be seen without a
    // change of the URL. The whole object is compared, which proves that the nested "https" key is
    // gone.
    harness.type("dns/dohURL", "https://dns.example/q");
    EXPECT_EQ(harness.value().at("protocolType"), cv::Value::parse(R"({"type": "https", "url": "https://dns.example/q"})"));
}

TEST_F(DnsModuleTest, DomainNameAndSearchDomainsMergeIntoOneList)
{
    struct Case {
        const char* value;
        std::optional<std::vector<std::string>> domains;
        bool firstIsPrimary;
    };
    // The domain name goes to the front unless the list has it already: "z.example" with
    // ["a.example"] gives z, a, while "a.example" with ["a.example", "b.example"] stays at two
    // items. Having a domain name is what sets firstIsPrimary. With neither key there is no list
    // at all, which is not the same as an empty one.
    const Case cases[] = {
        { R"({"domainName": "a.example", "searchDomains": ["a.example", "b.example"]})",
            std::vector<std::string> { "a.example", "b.example" }, true },
        { R"({"domainName": "z.example", "searchDomains": ["a.example"]})", std::vector<std::string> { "z.example", "a.example" },
            true },
        { R"({"domainName": "z.example"})", std::vector<std::string> { "z.example" }, true },
        { R"({"searchDomains": ["a.example"]})", std::vector<std::string> { "a.example" }, false },
        { R"({})", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto s = DnsEditorState::fromValue(cv::Value::parse(c.value));
        EXPECT_EQ(s.firstIsPrimary, c.firstIsPrimary);
        if (c.domains) {
            // Stops the test before the list is dereferenced below.
            ASSERT_TRUE(s.domainItems);
            EXPECT_EQ(itemValues(*s.domainItems), *c.domains);
        } else {
            EXPECT_FALSE(s.domainItems);
        }
    }

    open(R"({"protocolType": {"type": "cleartext"}, "servers": ["1.1.1.1"], "domainName": "z.example", "searchDomains": ["a.example"]})");
    // Item 1 is "a.example" because the merge put "z.example" at 0. Retyping it commits the merged
    // list, so the primary domain is afterwards stored in domainName and also as the first search
    // domain.
    harness.typeItem("dns/domains", 1, "a.example");
    EXPECT_EQ(harness.value().at("domainName"), "z.example");
    EXPECT_EQ(harness.value().at("searchDomains"), cv::Value::parse(R"(["z.example", "a.example"])"));
}

TEST_F(DnsModuleTest, ToJsonOverInheritsProtocolAndUrl)
{
    struct Case {
        bool inherits;
        const char* protocol;
        const char* url;
        const char* hostname;
        // None: the key is left out and the old value stays.
        const char* protocolType;
    };
    // An https URL with the wrong scheme, no text or an unclosed bracket leaves the key out, and
    // so does tls without a host name. In the last two rows inheriting wins: the protocol fields
    // are ignored, even a bad URL, and cleartext is written.
    const Case cases[] = {
        { false, "cleartext", "", "", R"({"type": "cleartext"})" },
        { false, "https", "https://dns.example/q", "", R"({"type": "https", "url": "https://dns.example/q"})" },
        { false, "https", "http://dns.example/q", "", nullptr },
        { false, "https", "", "", nullptr },
        { false, "https", "https://[::1", "", nullptr },
        { false, "tls", "", "dot.example", R"({"type": "tls", "hostname": "dot.example"})" },
        { false, "tls", "", "", nullptr },
        { true, "https", "http://bad", "", R"({"type": "cleartext"})" },
        { true, "tls", "", "dot.example", R"({"type": "cleartext"})" },
    };
    const char* old = R"({"type": "tls", "hostname": "old.example"})";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.url + c.hostname + (c.inherits ? " inherits" : ""));
        // Each case starts from a stored tls protocol that differs from all the new ones, so a key
        // left out by toJson() shows up as "old.example". The policy and route keys are there to
        // prove that a commit keeps settings the case didn't touch.
        open(R"({"protocolType": {"type": "tls", "hostname": "old.example"}, "servers": ["9.9.9.9"],
            "domainName": "a.example", "searchDomains": ["a.example"], "domainPolicy": "matchAndSearch", "routesThroughVPN": true})");
        auto s = state();
        // The fields are set directly, without the form, so that each row can combine any
        // protocol, texts and inherit flag in a single commit.
        s->protocol = c.protocol;
        s->dohURL = c.url;
        s->dotHostname = c.hostname;
        s->inheritsVPN = c.inherits;
        // commit() returns the changed module. Without the assignment harness.value() would still
        // read the old one.
        harness.module = dnsEditorCache().commit(harness.module, s, s->toJson());
        EXPECT_EQ(harness.value().at("protocolType"), cv::Value::parse(c.protocolType ? c.protocolType : old));
        EXPECT_EQ(harness.value().at("inheritsVPN"), c.inherits);
        EXPECT_EQ(harness.value().at("domainPolicy"), "matchAndSearch");
        EXPECT_EQ(harness.value().at("routesThroughVPN"), true);
        // Here the domain keys must really disappear and the servers become an empty array. Just
        // leaving them out would keep the old values, as happens with protocolType above.
        if (c.inherits) {
            EXPECT_EQ(harness.value().at("servers"), cv::Value::array());
            EXPECT_FALSE(harness.value().contains("domainName"));
            EXPECT_FALSE(harness.value().contains("searchDomains"));
        } else {
            EXPECT_EQ(harness.value().at("servers"), cv::Value::parse(R"(["9.9.9.9"])"));
            EXPECT_EQ(harness.value().at("domainName"), "a.example");
        }
    }
}

TEST_F(DnsModuleTest, SwitchingInheritOffAgainRestoresTheCustomSettings)
{
    // "dns.example" is not an IP address, so it can stay in the editor state but is not written to
    // the module.
    open(R"({"protocolType": {"type": "cleartext"}, "servers": ["10.0.0.1", "dns.example"], "searchDomains": ["a.example"]})");
    // Inheriting empties the stored servers and removes the domains, while the editor state keeps
    // what was entered. The flip back further down relies on that state.
    flip("dns/inheritsVPN", true);
    EXPECT_EQ(harness.value().at("servers"), cv::Value::array());
    EXPECT_FALSE(harness.value().contains("searchDomains"));
    EXPECT_EQ(harness.sections().size(), 3u);
    EXPECT_EQ(problem(), std::nullopt) << "inheriting passes even with a host name among the servers";

    flip("dns/inheritsVPN", false);
    // Only the IP address returns to the module. The host name is still in the editor state, and
    // the check reports it from there although the stored list looks valid.
    EXPECT_EQ(harness.value().at("servers"), cv::Value::parse(R"(["10.0.0.1"])"));
    EXPECT_EQ(harness.value().at("searchDomains"), cv::Value::parse(R"(["a.example"])"));
    EXPECT_EQ(harness.value().at("inheritsVPN"), false);
    EXPECT_EQ(problem(), "Servers must be IP addresses.");
}

TEST_F(DnsModuleTest, SectionsPerProtocolAndThePolicySwitch)
{
    struct Case {
        const char* value;
        std::size_t sections;
        bool policyEnabled;
    };
    // The policy switch can be used when inheriting or with cleartext, but not with https or tls.
    // The first row has a stored https protocol and still enables it, since inheriting counts
    // first. It also cuts the form to three sections.
    const Case cases[] = {
        { R"({"inheritsVPN": true, "protocolType": {"type": "https", "url": "https://a/q"}})", 3, true },
        { R"({"protocolType": {"type": "cleartext"}})", 7, true },
        { R"({"protocolType": {"type": "https", "url": "https://a/q"}})", 5, false },
        { R"({"protocolType": {"type": "tls", "hostname": "a"}})", 5, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        open(c.value);
        EXPECT_EQ(harness.sections().size(), c.sections);
        // Kept in a local because as() returns a pointer into the section's rows, which must
        // outlive the checks below.
        auto policySection = harness.formSection("dns/domainPolicy");
        auto policy = policySection.rows.at(0).as<SwitchRow>();
        EXPECT_EQ(policy->label, "Only for configured domains");
        EXPECT_EQ(bool(policy->onChanged), c.policyEnabled);
    }

    open(R"({"protocolType": {"type": "cleartext"}, "servers": ["1.1.1.1"], "domainPolicy": "matchAndSearch"})");
    EXPECT_TRUE(harness.formSection("dns/domainPolicy").rows.at(0).as<SwitchRow>()->value);
    EXPECT_FALSE(harness.formSection("dns/firstIsPrimary").rows.at(0).as<SwitchRow>()->onChanged) << "no domains";
    // Off is stored as a missing key, not as another policy value. On writes "matchAndSearch"
    // again.
    flip("dns/domainPolicy", false);
    EXPECT_FALSE(harness.value().contains("domainPolicy"));
    flip("dns/domainPolicy", true);
    EXPECT_EQ(harness.value().at("domainPolicy"), "matchAndSearch");

    auto routeSection = harness.formSection("dns/routesThroughVPN");
    auto route = routeSection.rows.at(0).as<ChoiceRow>();
    EXPECT_EQ(route->options, (std::vector<std::string> { "Default", "Yes", "No" }));
    // The choice has three states: "Default" stands for a missing key, the others for true and
    // false. Going from "No" back to index 0 must therefore remove the key.
    EXPECT_EQ(route->selectedIndex, 0);
    choose("dns/routesThroughVPN", 2);
    EXPECT_EQ(harness.value().at("routesThroughVPN"), false);
    choose("dns/routesThroughVPN", 0);
    EXPECT_FALSE(harness.value().contains("routesThroughVPN"));

    // Index 1 is "Over HTTPS". The form follows the editor state at once and shows the URL field,
    // but an empty URL can't be written, so the stored protocol remains cleartext. The check looks
    // at the state and reports the missing URL.
    choose("dns/protocol", 1);
    auto custom = harness.formSection("dns/custom");
    EXPECT_EQ(custom.rows.at(0).as<ChoiceRow>()->options, (std::vector<std::string> { "Cleartext", "Over HTTPS", "Over TLS" }));
    EXPECT_EQ(custom.rows.at(1).as<TextFieldRow>()->key, "dns/dohURL");
    EXPECT_EQ(harness.value().at("protocolType"), cv::Value::parse(R"({"type": "cleartext"})")) << "empty URL: old value stays";
    EXPECT_EQ(problem(), "Invalid DoH URL.");
}

TEST_F(DnsModuleTest, TheCheckReportsTheFirstProblemInOrder)
{
    struct Case {
        const char* value;
        std::vector<std::string> servers;
        std::optional<std::vector<std::string>> domains;
        std::optional<std::string> problem;
    };
    // Empty strings are skipped, but blanks count as entries: { "", "" } gives "Empty servers."
    // while { "   " } is a server that is no IP address. Domains work alike, so "" beside
    // "a.example" passes and " " does not. https and tls need no servers, and inheriting passes
    // whatever the lists hold.
    const Case cases[] = {
        { R"({"protocolType": {"type": "cleartext"}})", { "1.1.1.1" }, std::nullopt, std::nullopt },
        { R"({"protocolType": {"type": "cleartext"}})", { "   " }, std::nullopt, "Servers must be IP addresses." },
        { R"({"protocolType": {"type": "cleartext"}})", { "", "" }, std::nullopt, "Empty servers." },
        { R"({"protocolType": {"type": "cleartext"}})", {}, std::nullopt, "Empty servers." },
        { R"({"protocolType": {"type": "cleartext"}})", { "1.1.1.1", "dns.example" }, std::nullopt,
            "Servers must be IP addresses." },
        { R"({"protocolType": {"type": "cleartext"}})", { "1.1.1.1" }, std::vector<std::string> { "a.example", "" },
            std::nullopt },
        { R"({"protocolType": {"type": "cleartext"}})", { "1.1.1.1" }, std::vector<std::string> { " " },
            "Domains must be hostnames." },
        { R"({"protocolType": {"type": "cleartext"}})", { "1.1.1.1" }, std::vector<std::string> { "10.0.0.1" },
            "Domains must be hostnames." },
        { R"({"protocolType": {"type": "https", "url": "https://a/q"}})", {}, std::nullopt, std::nullopt },
        { R"({"protocolType": {"type": "https", "url": "http://a/q"}})", {}, std::nullopt, "Invalid DoH URL." },
        { R"({"protocolType": {"type": "https", "url": "dns-query"}})", {}, std::nullopt, "Invalid DoH URL." },
        { R"({"protocolType": {"type": "tls", "hostname": "a"}})", {}, std::nullopt, std::nullopt },
        { R"({"protocolType": {"type": "tls", "hostname": ""}})", {}, std::nullopt, "Empty DoT hostname." },
        { R"({"inheritsVPN": true})", { "not an address" }, std::vector<std::string> { "10.0.0.1" }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        cv::Value value = cv::Value::parse(c.value);
        value["servers"] = c.servers;
        // Without domains the key stays absent, so those rows test a missing list and not an empty
        // one.
        if (c.domains)
            value["searchDomains"] = *c.domains;
        // This loop sets the module without open(), so it has to drop the state of the previous
        // row itself.
        dnsEditorCache().clear();
        harness.module = dnsModule(value);
        EXPECT_EQ(problem(), c.problem);
    }
}

TEST_F(DnsModuleTest, FirstIsPrimaryWithOnlyIpDomainsGivesNoDomainName)
{
    open(R"({"protocolType": {"type": "cleartext"}, "servers": ["1.1.1.1"], "searchDomains": ["10.0.0.1"]})");
    // The switch is enabled because the list has an item, even though that item is an IP address.
    // Writing drops the address, which leaves no first domain to store as domainName and an empty
    // array for searchDomains. The check still sees the item in the editor state.
    flip("dns/firstIsPrimary", true);
    EXPECT_FALSE(harness.value().contains("domainName"));
    EXPECT_EQ(harness.value().at("searchDomains"), cv::Value::array());
    EXPECT_EQ(problem(), "Domains must be hostnames.");
}

} // namespace
