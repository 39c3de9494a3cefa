// The OpenVPN module: configuration page, value texts, detail pages, remotes and credentials.

#include "app/model/EngineKeys.h"
#include "app/model/Localization.h"
#include "app/model/OpenVpn.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/OpenVpnEditor.h"
#include "app/model/WireGuardEditor.h"

#include "support/FakeViewHost.h"
#include "support/ModelTestState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrine;
using kestrine::testing::FakeFrames;
using kestrine::testing::FakeView;

namespace {

// Without a configuration the key is left out altogether, which is a different case from an empty
// object.
Module openVpnModule(std::optional<cv::Value> configuration, cv::Value extra = cv::Value::object())
{
    cv::Value value { { "id", "OV-1" } };
    if (configuration)
        value["configuration"] = *configuration;
    // Applied last, so an extra item replaces an id or configuration of the same key.
    for (auto& [key, item] : extra.items())
        value[key] = item;
    return Module("OpenVPN", value);
}

// "Title: label=value, label" per section; "-" for no title, no "=" for no value.
std::vector<std::string> describe(const std::vector<SectionView>& sections)
{
    std::vector<std::string> lines;
    for (const auto& section : sections) {
        // Expects form sections holding value rows; std::get throws for another kind of section. A
        // row labelled "Remote endpoints" with detail "1 Entry" and a chevron becomes "Remote
        // endpoints=1 Entry>;".
        const auto& form = std::get<FormSection>(section);
        std::string line = form.title.value_or("-") + ":";
        for (const auto& view : form.rows) {
            const ValueRow* row = view.as<ValueRow>();
            line += " " + row->label + (row->detail ? "=" + *row->detail : "") + (row->chevron ? ">" : "") + ";";
        }
        lines.push_back(line);
    }
    return lines;
}

class OpenVpnTest : public ::testing::Test {
protected:
    // Fixes the locale so the expected English labels do not depend on the machine running the
    // tests.
    OpenVpnTest() { resolveAppLocale({ "en_US.UTF-8" }); }
    kestrine::testing::ModelTestState state;
    FakeFrames frames;
};

// Builds the sections from a fresh module with no update callback, since these cases look at the
// rows without tapping them.
std::vector<std::string> sectionsOf(FakeView& view, std::optional<cv::Value> configuration)
{
    return describe(openVpnConfigurationSections(view, ModuleEditorContext { "P", openVpnModule(std::move(configuration)), {} }));
}

} // namespace

// Checks which sections appear, in what order, and with which row texts. The import row is present
// in each case, including those with no usable configuration.
TEST_F(OpenVpnTest, ConfigurationPageSectionsAndRows)
{
    auto& view = frames.mount([](FakeView&) { });
    const std::vector<std::string> importOnly { "-: Import from file;" };
    // A missing configuration, one that is not an object and an empty object all lead to the same
    // page.
    EXPECT_EQ(sectionsOf(view, std::nullopt), importOnly);
    EXPECT_EQ(sectionsOf(view, cv::Value("text")), importOnly);
    EXPECT_EQ(sectionsOf(view, cv::Value::object()), importOnly);

    struct Case {
        cv::Value configuration;
        // The expected sections in page order, so a section that moves fails the test as much as a
        // wrong label.
        std::vector<std::string> lines;
    };
    // Known mask and policy names match without regard to case, as "ROUTES" gives Routes, while an
    // unknown one such as "block-ipv6" is shown as written. A pullMask that is a plain string is
    // ignored, yet noPullMask still fills the same section. Empty route lists add no row, but an
    // empty remotes list keeps its row, without a count, so that entries can be added. Secrets
    // such as the CA and key show "PEM" in place of their text.
    std::vector<Case> cases {
        { { { "remotes", cv::Value::array() } }, { "-: Import from file;", "Connection: Remote endpoints>;" } },
        { { { "remotes", { "a:UDP:1194" } } }, { "-: Import from file;", "Connection: Remote endpoints=1 Entry>;" } },
        { { { "remotes", { "a", "b", "c" } }, { "authUserPass", true } },
            { "-: Import from file;", "Connection: Remote endpoints=3 Entries>;", "Account: Credentials>;" } },
        { { { "pullMask", { "ROUTES", "dns", "block-ipv6" } }, { "authUserPass", false } },
            { "-: Import from file;", "Pull: Routes; DNS; block-ipv6;" } },
        { { { "noPullMask", { "proxy" } } }, { "-: Import from file;", "Pull: Proxy;" } },
        { { { "pullMask", "routes" }, { "noPullMask", { "dns" } } }, { "-: Import from file;", "Pull: DNS;" } },
        { { { "ipv4", { { "subnets", { "10.8.0.2/24" } }, { "defaultGateway", "10.8.0.1" } } }, { "routes4", { "10.9.0.0/16" } },
              { "routes6", cv::Value::array() } },
            { "-: Import from file;", "IPv4: Address=10.8.0.2/24; Gateway=10.8.0.1; Included routes=1 Entry;" } },
        { { { "ipv6", { { "address", "fd00::2" }, { "excludedRoutes", { "a", "b" } } } }, { "routingPolicies", { "IPv4", "blockLocal" } } },
            { "-: Import from file;", "Redirect gateway: IPv4; Block local LAN;", "IPv6: Address=fd00::2; Excluded routes=2 Entries;" } },
        { { { "dnsServers", { "1.1.1.1", "9.9.9.9" } }, { "dnsDomain", "corp" }, { "httpProxy", "proxy:8080" },
              { "proxyBypassDomains", { "a", "b" } } },
            { "-: Import from file;", "DNS: Servers=1.1.1.1, 9.9.9.9; Domain=corp;", "Proxy: HTTP=proxy:8080; Bypass domains=a, b;" } },
        { { { "dataCiphers", { "AES-256-GCM", "CHACHA20-POLY1305" } }, { "cipher", "AES-256-CBC" }, { "xorMethod", { { "mask", "ab" } } },
              { "compressionFraming", 3 }, { "compressionAlgorithm", 0 } },
            { "-: Import from file;", "Communication: Data ciphers=AES-256-GCM:CHACHA20-POLY1305>; Cipher=AES-256-CBC; XOR>;",
                "Compression: Framing=compress; Algorithm=Disabled;" } },
        { { { "ca", "PEM-CA" }, { "clientKey", "PEM-KEY" }, { "tlsWrap", { { "strategy", "cryptV2" } } }, { "checksEKU", true },
              { "keepAliveInterval", 10 }, { "keepAliveTimeout", 3665 }, { "renegotiatesAfter", 3600 }, { "randomizeEndpoint", false } },
            { "-: Import from file;", "TLS: CA=PEM>; Key=PEM>; Wrapping=--tls-crypt-v2>; Extended verification=Enabled;",
                "Keep-alive: Interval=10s; Timeout=1h1m5s;", "Other: Renegotiation=1h; Randomize endpoint=Disabled;" } },
        { { { "ipv4", nullptr }, { "routes4", cv::Value::array() }, { "cipher", "" } }, { "-: Import from file;" } },
    };
    // The same view serves all cases, since the sections are built afresh from the configuration
    // passed in; the dump tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(sectionsOf(view, c.configuration), c.lines) << c.configuration.dump();
}

// Pins the small formatters the pages rely on, above all what they return for values outside their
// known range.
TEST_F(OpenVpnTest, ValueTexts)
{
    struct Seconds {
        double value;
        const char* text;
    };
    // Parts that are zero are dropped, so 3600 gives "1h" and 120 gives "2m", while 3665 splits
    // into 3600 + 60 + 5 and gives "1h1m5s". Fractions are cut, so 0.5 becomes "0s". Zero is a
    // real duration, but negative numbers and NaN read as Disabled.
    for (const auto& c : std::vector<Seconds> { { 10, "10s" }, { 3665, "1h1m5s" }, { 0.5, "0s" }, { 0, "0s" }, { -1, "Disabled" },
             { 3600, "1h" }, { 120, "2m" }, { std::nan(""), "Disabled" } })
        EXPECT_EQ(formatSeconds(c.value), c.text) << c.value;
    // Far beyond any whole number of seconds: clamped, not undefined.
    EXPECT_EQ(formatSeconds(1e300), formatSeconds(9.0e18));
    // Infinity follows the large-number path and not that of NaN. The value compared with, 9.0e18,
    // still fits a signed 64-bit integer, whose limit is about 9.22e18; converting a larger double
    // to one would be undefined.
    EXPECT_EQ(formatSeconds(std::numeric_limits<double>::infinity()), formatSeconds(9.0e18));

    EXPECT_EQ(tlsWrapText({ { "strategy", "auth" } }), "--tls-auth");
    EXPECT_EQ(tlsWrapText({ { "strategy", "crypt" } }), "--tls-crypt");
    // Both spellings of the strategy, "crypt-v2" and "cryptV2", must give the same option text.
    EXPECT_EQ(tlsWrapText({ { "strategy", "crypt-v2" } }), "--tls-crypt-v2");
    EXPECT_EQ(tlsWrapText({ { "strategy", "cryptV2" } }), "--tls-crypt-v2");
    EXPECT_EQ(tlsWrapText(cv::Value::object()), "Disabled");
    EXPECT_EQ(compressionFramingText(1), "comp-lzo");
    EXPECT_EQ(compressionFramingText(2), "compress");
    // An unknown framing falls back to Disabled, whereas the algorithm code 2 below is reported as
    // Unsupported, so the two codes do not share a fallback.
    EXPECT_EQ(compressionFramingText(7), "Disabled");
    EXPECT_EQ(compressionAlgorithmText(1), "LZO");
    EXPECT_EQ(compressionAlgorithmText(2), "Unsupported");
    EXPECT_EQ(compressionAlgorithmText(0), "Disabled");
    EXPECT_EQ(enabledText(true), "Enabled");
    // A real boolean is required: the number 1 does not count as true.
    EXPECT_EQ(enabledText(1), "Disabled");
    // No text at all for zero or fewer, which lets a row appear without a detail instead of saying
    // "0 Entries".
    EXPECT_EQ(entriesText(0), std::nullopt);
    EXPECT_EQ(entriesText(-3), std::nullopt);
    EXPECT_EQ(entriesText(1), "1 Entry");
    EXPECT_EQ(entriesText(4), "4 Entries");
}

// Opens section pages by name from one configuration. A section the configuration has no content
// for and a name that is not known both give no page.
TEST_F(OpenVpnTest, SectionPages)
{
    cv::Value configuration { { "dataCiphers", { "A", "B" } }, { "xorMethod", { { "mask", "ab" } } }, { "ca", "CA-PEM" },
        { "clientKey", "KEY-PEM" }, { "tlsWrap", { { "strategy", "cryptV2" }, { "key", { { "data", "k" } } } } } };
    ModuleEditorContext editor { "P", openVpnModule(configuration), {} };
    std::optional<PageView> page;
    std::string section;
    // The builder reads section by reference at build time, so changing the string has no effect
    // until the view is rebuilt.
    auto& view = frames.mount([&](FakeView& v) { page = openVpnSectionPage(v, editor, section); });
    // Sets the name, marks the view for rebuilding and pumps. Without the mark the pump would have
    // nothing to build and page would keep the previous section.
    auto open = [&](std::string name) {
        section = std::move(name);
        view.markNeedsBuild();
        frames.pump();
    };

    open("data-ciphers");
    // The page puts one cipher on each line, unlike the summary row, which joins them with ":".
    EXPECT_EQ(std::get<TextPage>(*page).text, "A\nB");
    open("xor");
    EXPECT_EQ(std::get<TextPage>(*page).text, "XOR\n\nMask: ab");
    open("ca");
    EXPECT_EQ(std::get<TextPage>(*page).title, "CA");
    // No change handler means that the text page is for reading and cannot be edited.
    EXPECT_FALSE(std::get<TextPage>(*page).onChanged);
    open("certificate");
    // The configuration holds no certificate, so the CA page opened just before must be replaced
    // by nothing.
    EXPECT_FALSE(page);
    open("unknown");
    EXPECT_FALSE(page);
    // Both views write to the same page variable, so the first one is given up before the next is
    // mounted.
    frames.discard(view);

    // Keys start masked; "Show" reveals the text; nothing is copied without asking.
    auto& keyView = frames.mount([&](FakeView& v) { page = openVpnSectionPage(v, editor, "tls-wrap"); });
    frames.pump();
    // These rows live inside page, and the next build replaces page. They are therefore fetched
    // again after the pump and not reused.
    const auto& masked = std::get<FormSection>(std::get<AppPage>(*page).body.sections[0]).rows;
    EXPECT_EQ(masked[0].as<ValueRow>()->label, kSecretMask);
    // Row 0 holds the text and row 1 the toggle. Tapping it swaps the mask for the real text,
    // turns its own label into "Hide", and row 2 is then the copy action.
    masked[1].as<ValueRow>()->onTap();
    frames.pump();
    const auto& shown = std::get<FormSection>(std::get<AppPage>(*page).body.sections[0]).rows;
    // The key is stored as an object with a data field, and the page shows that inner text.
    EXPECT_EQ(shown[0].as<ValueRow>()->label, "Strategy: --tls-crypt-v2\nKey: k");
    EXPECT_EQ(shown[1].as<ValueRow>()->label, "Hide");
    EXPECT_EQ(shown[2].as<ValueRow>()->key, "secret-copy");
    frames.discard(keyView);

    ModuleEditorContext plain { "P", openVpnModule(cv::Value { { "xorMethod", { { "type", "" } } } }), {} };
    auto& xorView = frames.mount([&](FakeView& v) { page = openVpnSectionPage(v, plain, "xor"); });
    frames.pump();
    // This xorMethod has no mask, so there is nothing to show, unlike the one above.
    EXPECT_FALSE(page);
    frames.discard(xorView);
}

// Parsing is lenient: whatever cannot be read falls back to UDP and port 1194.
TEST_F(OpenVpnTest, ParsesRemotes)
{
    struct Case {
        const char* text;
        OpenVpnRemote remote;
    };
    // The protocol and port are taken from the right, so an IPv6 address keeps its own colons:
    // "2001:db8::1:udp6:1195" gives address "2001:db8::1", protocol "UDP6" and port 1195. With one
    // suffix, as in "vpn.example.com:443", it is read as the port. Protocols come out in upper
    // case.
    for (const auto& c : std::vector<Case> { { "vpn.example.com", { "vpn.example.com", "UDP", 1194 } },
             { "vpn.example.com:443", { "vpn.example.com", "UDP", 443 } }, { "host:tcp:443", { "host", "TCP", 443 } },
             { "2001:db8::1:udp6:1195", { "2001:db8::1", "UDP6", 1195 } }, { "host:udp:port", { "host", "UDP", 1194 } },
             { "host:x", { "host", "UDP", 1194 } } })
        EXPECT_EQ(parseOpenVpnRemote(c.text), c.remote) << c.text;
    // Empty arguments keep the current address and protocol, so just the port changes.
    EXPECT_EQ((OpenVpnRemote { "h", "TCP", 1 }).copyWith(std::nullopt, std::nullopt, 2).text(), "h:TCP:2");
}

// The strict counterpart to parsing: a text that parses by falling back to a default is still
// refused here, so the two must not be swapped. For instance "host:abc" parses with port 1194 but
// has a problem.
TEST_F(OpenVpnTest, RemotesAreCheckedBeforeTheyAreHandedOn)
{
    struct Case {
        const char* text;
        bool sound;
    };
    // Ports 1 and 65535 bound the range, with 0 and 65536 refused. A bare "2001:db8::1" is refused
    // because its last fields are read as protocol and port, while the same address followed by
    // ":TCP6:443" is accepted. Spaces, line breaks, semicolons, a leading dash and an empty host
    // are refused; a trailing dot is accepted.
    for (const auto& c : std::vector<Case> { { "vpn.example.com:UDP:1194", true }, { "10.0.0.1:tcp4:443", true },
             { "2001:db8::1:TCP6:443", true }, { "host", true }, { "host:443", true }, { "host.:udp:1", true },
             { "host:UDP:0", false }, { "host:UDP:65536", false }, { "host:UDP:", false }, { "host:SCTP:443", false },
             { "ho st:UDP:1194", false }, { "host;rm -rf /:UDP:1194", false }, { "host\n:UDP:1194", false }, { ":UDP:1194", false },
             { "-host:UDP:1194", false }, { "host:abc", false }, { "2001:db8::1", false } })
        EXPECT_EQ(!openVpnRemoteProblem(c.text).has_value(), c.sound) << c.text;
}

namespace {

// Finds the first row of the wanted type with the wanted key, looking one level into inline rows
// as well. Null means that no such row exists, which tests use to show that a row is absent. The
// pointer leads into page and is good until page is built again.
template<typename Row>
const Row* rowIn(const AppPage& page, const std::string& key)
{
    for (const auto& section : page.body.sections)
        for (const auto& view : std::get<FormSection>(section).rows) {
            // The key is compared only once the type matches, so a row of another type with the
            // same key is passed over.
            if (const Row* row = view.as<Row>(); row && row->key == key)
                return row;
            if (const InlineRow* line = view.as<InlineRow>())
                for (const auto& item : line->items)
                    if (const Row* row = item.as<Row>(); row && row->key == key)
                        return row;
        }
    return nullptr;
}

// Sections without a footer are skipped, so the result gives the visible footers in page order and
// not one item per section.
std::vector<std::string> footers(const AppPage& page)
{
    std::vector<std::string> texts;
    for (const auto& section : page.body.sections)
        if (auto footer = std::get<FormSection>(section).footer)
            texts.push_back(*footer);
    return texts;
}

} // namespace

// Follows the editor from empty credentials to an interactive login. Handlers report the new
// module at once, whereas the page shows the change after a pump.
TEST_F(OpenVpnTest, CredentialsPage)
{
    std::vector<Module> updates;
    // Each edit hands over a whole module, so the last element of updates is the state as it would
    // be stored.
    OpenVpnCredentialsEditor editor { openVpnModule(cv::Value::object()), [&](const Module& m) { updates.push_back(m); } };
    AppPage page;
    frames.mount([&](FakeView& v) { page = editor.build(v); });
    frames.pump();
    EXPECT_EQ(page.title, "Credentials");
    EXPECT_FALSE(rowIn<SwitchRow>(page, "interactive")->value);
    // The one-time password choice belongs to interactive login, so it is absent while that switch
    // is off.
    EXPECT_FALSE(rowIn<ChoiceRow>(page, "otp-method"));
    EXPECT_EQ(rowIn<TextFieldRow>(page, "username")->value, "");
    EXPECT_TRUE(rowIn<TextFieldRow>(page, "password")->obscured);

    rowIn<TextFieldRow>(page, "username")->onChanged("a");
    ASSERT_EQ(updates.size(), 1u);
    // Just the edited field is stored; the untouched password is not written as an empty value.
    EXPECT_EQ(updates[0].valueRef()["credentials"], (cv::Value { { "username", "a" } }));
    frames.pump();
    EXPECT_EQ(rowIn<TextFieldRow>(page, "username")->value, "a");
    rowIn<TextFieldRow>(page, "password")->onChanged("pw");
    // The second edit still contains the username, which shows that the editor builds on its own
    // last module and not on the one it was created with.
    EXPECT_EQ(updates[1].valueRef()["credentials"], (cv::Value { { "username", "a" }, { "password", "pw" } }));

    rowIn<SwitchRow>(page, "interactive")->onChanged(true);
    frames.pump();
    EXPECT_TRUE(requiresInteractiveCredentials(updates.back()));
    // With no method stored the first choice is selected.
    EXPECT_EQ(rowIn<ChoiceRow>(page, "otp-method")->selectedIndex, 0);
    EXPECT_EQ(footers(page), std::vector<std::string> { "On-demand will be disabled." });
    // The third choice is stored by its key, "encode", and adds the second footer. Rows are looked
    // up again because the pump replaced the page.
    rowIn<ChoiceRow>(page, "otp-method")->onSelected(2);
    frames.pump();
    EXPECT_EQ(updates.back().valueRef()["credentials"]["otpMethod"], "encode");
    EXPECT_EQ(footers(page), (std::vector<std::string> { "On-demand will be disabled.", "The OTP will be encoded in Base64 with the password." }));
}

// Starts from stored values and not from edits, so odd spellings and types reach the page as they
// would from a saved module.
TEST_F(OpenVpnTest, StoredCredentialsAndOnDemand)
{
    struct Case {
        cv::Value extra;
        bool switchOn;
        // Here -1 covers both an absent choice row and a row with nothing selected.
        int selected;
        std::vector<std::string> footers;
    };
    // "APPEND" matches without regard to case and selects index 1. The text "true" is not a
    // boolean, so the switch stays off and the method's footer is absent even though a method is
    // stored. An unknown method leaves the switch on but has no index and no footer of its own.
    // The on-demand footer appears in all three cases.
    std::vector<Case> cases {
        { { { "requiresInteractiveCredentials", true }, { "credentials", { { "otpMethod", "APPEND" } } } }, true, 1,
            { "On-demand will be disabled.", "The OTP will be appended to the password." } },
        { { { "requiresInteractiveCredentials", "true" }, { "credentials", { { "otpMethod", "append" } } } }, false, -1,
            { "On-demand will be disabled." } },
        { { { "requiresInteractiveCredentials", true }, { "credentials", { { "otpMethod", "other" } } } }, true, -1,
            { "On-demand will be disabled." } },
    };
    for (const auto& c : cases) {
        OpenVpnCredentialsEditor editor { openVpnModule(cv::Value::object(), c.extra), {} };
        AppPage page;
        auto& view = frames.mount([&](FakeView& v) { page = editor.build(v); });
        frames.pump();
        EXPECT_EQ(rowIn<SwitchRow>(page, "interactive")->value, c.switchOn) << c.extra.dump();
        const ChoiceRow* otp = rowIn<ChoiceRow>(page, "otp-method");
        EXPECT_EQ(otp ? otp->selectedIndex : -1, c.selected) << c.extra.dump();
        EXPECT_EQ(footers(page), c.footers) << c.extra.dump();
        // The view's builder refers to the editor and page of this round, so it must go before
        // they do.
        frames.discard(view);
    }
    EXPECT_EQ(otpMethodLabel("ENCODE"), "Encode");
    // An unknown method is labelled None, although the page does not select the first choice for
    // it.
    EXPECT_EQ(otpMethodLabel("x"), "None");
    EXPECT_EQ(otpApproachText("none"), "");

    // The on-demand check reads the same flag: an interactive profile is never followed.
    Module interactive = openVpnModule(cv::Value::object(), { { "requiresInteractiveCredentials", true } });
    EXPECT_TRUE(requiresInteractiveCredentials(interactive));
    // The flag is read from the module alone and through a profile holding it; both must agree, or
    // the page and the on-demand check would treat the same login differently.
    EXPECT_TRUE(requiresInteractiveCredentials(Profile::empty("Work").withModule(interactive, true)));
}

// Edits a list of remotes through adding, changing and deleting. Each step pumps before the next
// lookup, because the handlers belong to rows of the page built last.
TEST_F(OpenVpnTest, RemotesPage)
{
    std::vector<Module> updates;
    // There is no configuration to begin with, so the first addition has to create it. The
    // unrelated "other" item is there to show that edits keep what they do not understand.
    OpenVpnRemotesEditor editor { openVpnModule(std::nullopt, { { "other", 1 } }), [&](const Module& m) { updates.push_back(m); } };
    AppPage page;
    frames.mount([&](FakeView& v) { page = editor.build(v); });
    frames.pump();
    EXPECT_EQ(page.title, "Remote endpoints");
    rowIn<ValueRow>(page, "add-remote")->onTap();
    frames.pump();
    rowIn<ValueRow>(page, "add-remote")->onTap();
    frames.pump();
    // New remotes start from the same default text, and duplicates are kept, since a row is told
    // apart by its position.
    EXPECT_EQ(openVpnRemotes(updates.back()), (std::vector<std::string> { "vpn.example.com:UDP:1194", "vpn.example.com:UDP:1194" }));
    EXPECT_EQ(updates.back().valueRef()["other"], 1);

    // Endpoint edits: without ":" only the address changes; a trailing ":" keeps the port.
    rowIn<TextFieldRow>(page, "remote-1-endpoint")->onChanged("second.example");
    frames.pump();
    EXPECT_EQ(openVpnRemotes(updates.back())[1], "second.example:UDP:1194");
    // The last colon splits the text: what comes before it is the address, colons included, and
    // the missing port leaves 1194 in place.
    rowIn<TextFieldRow>(page, "remote-1-endpoint")->onChanged("2001:db8::1:");
    frames.pump();
    EXPECT_EQ(openVpnRemotes(updates.back())[1], "2001:db8::1:UDP:1194");
    rowIn<TextFieldRow>(page, "remote-1-endpoint")->onChanged("b.example:443");
    frames.pump();
    // Choice 3 is TCP. It must change the protocol while keeping the address and port just typed.
    rowIn<ChoiceRow>(page, "remote-1-protocol")->onSelected(3);
    frames.pump();
    EXPECT_EQ(openVpnRemotes(updates.back())[1], "b.example:TCP:443");
    // The field leaves out the protocol, which has its own row, so typing in it cannot change the
    // protocol.
    EXPECT_EQ(rowIn<TextFieldRow>(page, "remote-1-endpoint")->value, "b.example:443");

    // Deleting the first moves the second to position 0.
    const InlineRow* first = std::get<FormSection>(page.body.sections[0]).rows[0].as<InlineRow>();
    // The delete action is the first item of the remote's inline row. It is used before the pump,
    // while the row pointer is still good.
    first->items[0].as<IconAction>()->onPressed();
    frames.pump();
    EXPECT_EQ(openVpnRemotes(updates.back()), std::vector<std::string> { "b.example:TCP:443" });
    // Row keys carry the position, so the former second remote now answers to "remote-0" and must
    // bring its own TCP along.
    EXPECT_EQ(rowIn<ChoiceRow>(page, "remote-0-protocol")->selectedText(), "TCP");
}

namespace {

// Answers the import dialog's result the test sets; records the module each opening was given.
class ImportDialogServices : public EditorServices {
public:
    // No value plays the part of a cancelled dialog, which is also the starting state.
    std::optional<Module> answer;
    bool fails = false;
    // Filled before a failure is thrown, so an opening that fails is recorded as well.
    std::vector<Module> opened;
    std::vector<std::pair<std::string, std::string>> alerts;
    void showAlert(const std::string& title, const std::string& message) override { alerts.emplace_back(title, message); }
    void copyText(const std::string&) override { }
    void copySecretAfterConfirmation(const std::string&, const std::string&) override { }
    void navigate(const std::string&) override { }
    cv::Task<std::optional<std::string>> pickConfigurationText() override { co_return std::nullopt; }
    // Completes without suspending, so the outcome is there as soon as the tap returns and the
    // test needs no loop or pump. The answer is copied out and can serve several taps.
    cv::Task<std::optional<Module>> importOpenVpnInto(Module module) override
    {
        opened.push_back(module);
        if (fails)
            throw cv::StateError("no window");
        co_return answer;
    }
};

} // namespace

// Taps the same row three times, for a cancelled, a successful and a failing dialog, and checks
// after each what reached the update callback.
TEST_F(OpenVpnTest, TheImportRowOpensTheDialogAndStoresWhatItAnswers)
{
    auto services = std::make_shared<ImportDialogServices>();
    // The services are a global binding, so the fake is removed again at the end to keep it out of
    // later tests.
    editorBindings().services = services;
    std::vector<Module> updates;
    ModuleEditorContext editor { "P", openVpnModule(std::nullopt, cv::Value { { "credentials", { { "username", "ann" } } } }),
        [&updates](const Module& module) { updates.push_back(module); } };
    auto& view = frames.mount([](FakeView&) { });
    auto sections = openVpnConfigurationSections(view, editor);
    // The row points into the local sections, which are not rebuilt here, so one pointer serves
    // all three taps.
    const ValueRow* row = std::get<FormSection>(sections.at(0)).rows.at(0).as<ValueRow>();
    ASSERT_TRUE(row && row->onTap);

    // Cancelled: nothing is handed on.
    row->onTap();
    ASSERT_EQ(services->opened.size(), 1u);
    // The dialog is given the module being edited, not a new one, so that it can import into it.
    EXPECT_EQ(services->opened[0].id(), "OV-1");
    EXPECT_TRUE(updates.empty());

    // Imported: the dialog's module goes to update as it is.
    services->answer = openVpnModule(cv::Value { { "remotes", { "a:UDP:1194" } } });
    row->onTap();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].valueRef()["configuration"]["remotes"][0], "a:UDP:1194");

    // A dialog that cannot open shows why, and changes nothing.
    services->fails = true;
    row->onTap();
    // The count is still the one from the successful import, so the failure handed on nothing.
    EXPECT_EQ(updates.size(), 1u);
    ASSERT_EQ(services->alerts.size(), 1u);
    // The row's label becomes the alert's title. The message is the bare "no window", without the
    // "Bad state: " prefix that such an error has in the on-demand log.
    EXPECT_EQ(services->alerts[0], (std::pair<std::string, std::string> { "Import from file", "no window" }));
    editorBindings().services = nullptr;
}
