// The editors of each module type on their pages: typing with real key events, the WireGuard keys
// and import with the stand-in engine, the secret pages, the IP routes through the route dialog, the
// DNS server list and the on-demand preview with a fake network reader.

#include "ModulesTestSupport.h"

#include "app/model/OnDemandEditor.h"
#include "app/model/WireGuard.h"
#include "app/model/WireGuardEditor.h"

#include <gio/gio.h>

using namespace kestrine;
using namespace kestrine::moduletests;
using namespace cv::ui;

namespace {

// SecretPagesShowNoKeyUntilShowAndCopyOnlyWhenConfirmed repeats the first eight characters of this
// key as a literal when it searches the labels. Change both together, or that search looks for a
// text that could not appear and passes whatever the page shows.
constexpr const char* kPrivateKey = "uFHyHSXfcNi7AOMixEit2O0p6DsP4grCwN2PIUFNMqn=";

class ModuleEditors : public ModuleWindow {
protected:
    // Both branches count characters, not bytes, so the result equals the length of the typed
    // std::string only while that text is ASCII. A widget that is not a GtkEntry is taken to be a
    // GtkTextView.
    int caretOf(GtkWidget* field)
    {
        if (GTK_IS_ENTRY(field))
            return gtk_editable_get_position(GTK_EDITABLE(field));
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
        GtkTextIter iter;
        gtk_text_buffer_get_iter_at_mark(buffer, &iter, gtk_text_buffer_get_insert(buffer));
        return gtk_text_iter_get_offset(&iter);
    }
    // The one editable field under the first widget keyed below the prefix.
    GtkWidget* listField(const std::string& prefix, std::size_t index)
    {
        // Several keyed widgets can lead to the same field, so a field counts once, at its first
        // place; keyed widgets without a field, such as the add row, drop out. With one item and
        // its add row, index 0 is the item and index 1 gives null.
        auto found = keyedUnder(prefix);
        std::vector<GtkWidget*> fields;
        for (GtkWidget* widget : found)
            if (GtkWidget* field = fieldIn(widget); field && std::find(fields.begin(), fields.end(), field) == fields.end())
                fields.push_back(field);
        return index < fields.size() ? fields[index] : nullptr;
    }
    // Asks for index 0, 1, 2 and so on until listField answers null, searching the window again at
    // each step.
    std::size_t listFieldCount(const std::string& prefix)
    {
        std::size_t count = 0;
        while (listField(prefix, count))
            ++count;
        return count;
    }
};

cv::Value wireGuardConfiguration(std::string privateKey, cv::Value addresses = cv::Value::array())
{
    return cv::Value { { "interface", { { "privateKey", std::move(privateKey) }, { "addresses", std::move(addresses) } } },
        { "peers", { { { "publicKey", "zONznbN8xkgJVgTj+wGtitxT2JEQuHFdjaVLkW//Sgg=" }, { "allowedIPs", { "0.0.0.0/0" } } } } } };
}

// The public key `kestrine-tunnel engine pubkey` prints for a private key.
std::string toolPublicKey(const std::string& privateKey)
{
    // Failures come back as a text in parentheses instead of an exception or an assertion; the
    // caller checks for 44 characters and prints what it got, so the reason shows up in the test's
    // output.
    const char* tool = g_getenv("KESTRINE_TUNNEL_TOOL");
    if (!tool)
        return "(no KESTRINE_TUNNEL_TOOL)";
    GError* error = nullptr;
    // Both pipe flags are needed: GLib accepts input text and hands back output only for a process
    // created with them. The argument list must end in nullptr.
    GSubprocess* process = g_subprocess_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error, tool, "engine",
        "pubkey", nullptr);
    if (!process) {
        std::string message = error->message;
        g_error_free(error);
        return "(" + message + ")";
    }
    char* out = nullptr;
    g_subprocess_communicate_utf8(process, (privateKey + "\n").c_str(), nullptr, &out, nullptr, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    g_object_unref(process);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

// If storing a character replaced the field's widget, focus and caret would be lost and the next
// key would go elsewhere, so the checks are made after each single key rather than once at the
// end.
TEST_F(ModuleEditors, TypingKeyByKeyKeepsFocusAndCaretAndStoresTheText)
{
    Profile profile = profileOf({ moduleEntry("IP", "I"), moduleEntry("DNS", "D"), moduleEntry("OnDemand", "N", { { "policy", "including" } }) }, {});
    publishProfilesState(ProfilesState { .profiles = { profile }, .loaded = true });
    // key is the whole key of the field for a plain entry, but a prefix for a list: "dns/servers/"
    // plus "add" gives the add row, and listField searches below it.
    struct Case {
        const char* module;
        const char* key;
        bool listItem;
        const char* typed;
    };
    for (const Case& c : { Case { "I", "ip/v4/address", false, "10.8.0.5" }, Case { "D", "dns/servers/", true, "9.9.9.9" },
             Case { "N", "onDemand/ssids/", true, "Home" } }) {
        SCOPED_TRACE(c.key);
        open(moduleRoute(c.module));
        // A list item is added first.
        if (c.listItem) {
            tester.tap(std::string(c.key) + "add");
            tester.settle();
        }
        GtkWidget* field = c.listItem ? listField(c.key, 0) : fieldIn(tester.require(c.key));
        ASSERT_TRUE(field);
        // Focus is given once, before the first key. Doing it again inside the loop would hide a
        // field that loses it.
        gtk_widget_grab_focus(field);
        std::string expected;
        for (const char* p = c.typed; *p; ++p) {
            // One byte becomes one key, so the typed texts must be ASCII. After "10." expected has
            // three characters and the caret must stand at 3.
            tester.sendKey(gdk_unicode_to_keyval(static_cast<unsigned char>(*p)));
            tester.settle();
            expected += *p;
            // The same widget, still focused, the caret after the last character typed.
            GtkWidget* now = c.listItem ? listField(c.key, 0) : fieldIn(tester.require(c.key));
            // An assertion, not an expectation: once the widget has been replaced, field may point
            // to one that no longer exists, and the calls below would read it.
            ASSERT_EQ(now, field) << "after " << expected;
            ASSERT_EQ(tester.focused(), field) << "after " << expected;
            EXPECT_EQ(fieldText(field), expected);
            EXPECT_EQ(caretOf(field), static_cast<int>(expected.size()));
        }
        std::string stored = draftModule(c.module)->valueRef().dump();
        EXPECT_NE(stored.find(c.typed), std::string::npos) << stored;
        router->pop();
        tester.settle();
    }
}

TEST_F(ModuleEditors, AWireGuardFieldPageShowsItsCheckForTheInitialValue)
{
    // 300 is above the 255 an IPv4 octet can hold, so the stored address is wrong before anyone
    // types, and the error has to be there without an edit.
    Module module("WireGuard", cv::Value { { "id", "W" }, { "configuration", wireGuardConfiguration(kPrivateKey, { "10.0.0.300/24" }) } });
    openStored(profileOf({ cv::Value { { "type", "WireGuard" }, { "value", module.value() } } }, { "W" }), moduleRoute("W", "addresses"));
    auto field = findWireGuardField(ModuleEditorContext { kProfileId, module, {} }, "addresses");
    ASSERT_TRUE(field && field->check);
    auto issue = field->check(field->value);
    ASSERT_TRUE(issue);
    ASSERT_TRUE(tester.find("text-page/error"));
    EXPECT_TRUE(shows(issue->message()));
    EXPECT_EQ(fieldText(fieldIn(tester.require("text-page/field"))), "10.0.0.300/24");
}

TEST_F(ModuleEditors, SecretPagesShowNoKeyUntilShowAndCopyOnlyWhenConfirmed)
{
    std::vector<std::string> copied;
    // Takes the place of the clipboard and keeps what it is given. copied is held by reference, so
    // the binding must not be called after the test's body ends.
    cv::registerNativeBinding("clipboard.copy", [&](cv::Value argument) -> cv::Task<cv::Value> {
        copied.push_back(argument["text"].get<std::string>());
        co_return cv::Value(true);
    });
    cv::Value openVpn = cv::parseValue(fixtureText("office-tcp.ovpn.json"))["value"];
    openVpn["id"] = "O";
    std::string clientKey = openVpn["configuration"]["clientKey"].get<std::string>();
    Profile profile = profileOf({ moduleEntry("WireGuard", "W", { { "configuration", wireGuardConfiguration(kPrivateKey) } }),
                                    cv::Value { { "type", "OpenVPN" }, { "value", openVpn } } },
        {});
    openStored(profile, moduleRoute("W", "private-key"));
    EXPECT_TRUE(shows(std::string(kSecretMask)));
    for (const auto& text : texts())
        EXPECT_EQ(text.find("uFJuXHOs"), std::string::npos) << text;
    tester.tap("secret-toggle");
    tester.settle();
    EXPECT_EQ(fieldText(fieldIn(tester.require("text-page/field"))), kPrivateKey);
    router->pop();
    tester.settle();

    // The OpenVPN client key is read-only: its copy asks first.
    open(moduleRoute("O", "key"));
    EXPECT_TRUE(shows(std::string(kSecretMask)));
    tester.tap("secret-copy");
    settleUntil([&] { return dialogShown(); });
    ASSERT_TRUE(dialogShown());
    tester.tap("cv-control:Cancel");
    tester.settle();
    // Cancel is tried before confirming: the list must still be empty here, which makes the one
    // entry at the end the work of the confirmed copy alone.
    EXPECT_TRUE(copied.empty()) << "cancelled: the clipboard is left as it was";
    tester.tap("secret-copy");
    settleUntil([&] { return dialogShown(); });
    tester.tap("cv-control:" + std::string(kCopySecretConfirm));
    settleUntil([&] { return !copied.empty(); });
    EXPECT_EQ(copied, std::vector<std::string> { clientKey });
}

TEST_F(ModuleEditors, GenerateNewKeyStoresAnEngineKeyAndShowsItsPublicKey)
{
    std::vector<std::string> copied;
    cv::registerNativeBinding("clipboard.copy", [&](cv::Value argument) -> cv::Task<cv::Value> {
        copied.push_back(argument["text"].get<std::string>());
        co_return cv::Value(true);
    });
    openStored(profileOf({ moduleEntry("WireGuard", "W", { { "configuration", wireGuardConfiguration(kPrivateKey) } }) }, { "W" }), moduleRoute("W"));
    tester.tap("wireguard-generate-key");
    std::string key;
    // The new key may arrive some time after the tap, so the draft is read anew on each check; key
    // keeps the last value read for the expectations that follow.
    settleUntil([&] {
        key = WireGuardModuleView(*draftModule("W")).privateKey();
        return key != kPrivateKey;
    });
    // 32 bytes are 256 bits, which base64 writes as 43 characters and one "=", 44 in all.
    ASSERT_EQ(key.size(), 44u) << key;
    EXPECT_TRUE(isWireGuardKey(key));
    tester.settle();
    // The expected public key is worked out by the command-line tool in a process of its own, so
    // the page is not checked against its own answer.
    std::string publicKey = toolPublicKey(key);
    ASSERT_EQ(publicKey.size(), 44u) << publicKey;
    settleUntil([&] { return shows(shortenMiddle(publicKey)); });
    EXPECT_TRUE(shows(shortenMiddle(publicKey))) << publicKey << "\n" << ::testing::PrintToString(texts());

    // A tap copies the public key (the "Copied" snack is the form rows' own, tested with them).
    tester.tap("public-key");
    settleUntil([&] { return !copied.empty(); });
    // The row shows the key shortened in the middle, but the copy must be the full 44 characters.
    EXPECT_EQ(copied, std::vector<std::string> { publicKey });
}

TEST_F(ModuleEditors, TheWireGuardImportRowReadsThePickedFile)
{
    std::string picked = fixturePath("home.conf");
    // picked is captured by reference, so giving it another path later changes what the next pick
    // returns without registering the binding again.
    cv::registerNativeBindingSync("media.pick", [&picked](cv::Value) -> cv::Value { return cv::Value::array({ cv::Value { { "path", picked } } }); });
    // The module starts with no configuration, which lets hasConfiguration tell when the import is
    // done, and with a note, which shows that the import leaves the module's other values alone.
    openStored(profileOf({ moduleEntry("WireGuard", "W", { { "note", "kept" } }) }, { "W" }), moduleRoute("W"));
    tester.tap("import-from-file");
    settleUntil([&] { return WireGuardModuleView(*draftModule("W")).hasConfiguration(); });
    Module imported = *draftModule("W");
    cv::Value expected = cv::parseValue(fixtureText("home.conf.json"))["value"]["configuration"];
    EXPECT_EQ(WireGuardModuleView(imported).privateKey(), expected["interface"]["privateKey"].get<std::string>());
    EXPECT_EQ(imported.valueRef()["configuration"]["peers"][0]["endpoint"], expected["peers"][0]["endpoint"]);
    EXPECT_EQ(imported.valueRef()["note"], "kept");
    EXPECT_TRUE(tester.find("wireguard-peer-0")) << "the page shows the imported peer";

    // An OpenVPN file is refused with an alert titled with the module type, and the module stays as
    // it was.
    picked = fixturePath("office-tcp.ovpn");
    tester.tap("import-from-file");
    settleUntil([&] { return dialogShown(); });
    ASSERT_TRUE(dialogShown());
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), "WireGuard");
    EXPECT_TRUE(shows("Not a WireGuard configuration"));
    EXPECT_EQ(draftModule("W")->value(), imported.value());
}

TEST_F(ModuleEditors, AnIncludedRouteShowsAsACopyRowAndItsRemoveButtonTakesItAway)
{
    openStored(profileOf({ moduleEntry("IP", "I") }, { "I" }), moduleRoute("I"));
    tester.tap("ip/v4/included/add");
    settleUntil([&] { return tester.find("route/destination") != nullptr; });
    typeInto("route/destination", "10.20.0.0/16");
    typeInto("route/gateway", "10.20.0.1");
    tester.tap("cv-control:OK");
    settleUntil([&] { return !dialogShown(); });
    ASSERT_FALSE(dialogShown());
    EXPECT_TRUE(shows("10.20.0.0/16 \u2192 10.20.0.1")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(tester.find("cv-control:Copy"));
    cv::Value routes = draftModule("I")->valueRef()["ipv4"]["includedRoutes"];
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0]["destination"], "10.20.0.0/16");
    EXPECT_EQ(routes[0]["gateway"], "10.20.0.1");

    tester.tap("cv-control:Delete");
    tester.settle();
    EXPECT_FALSE(tester.find("cv-control:Delete"));
    cv::Value after = draftModule("I")->value();
    // Three results are accepted: no ipv4 object, one without includedRoutes, or an empty list.
    // The order matters, since each lookup is made only after the step before has found its key.
    EXPECT_TRUE(!after.contains("ipv4") || !after["ipv4"].contains("includedRoutes") || after["ipv4"]["includedRoutes"].empty()) << after.dump();
}

TEST_F(ModuleEditors, TheDnsServerListAddsAndRemovesAndWaitsForABlankItem)
{
    openStored(profileOf({ moduleEntry("DNS", "D") }, { "D" }), moduleRoute("D"));
    ASSERT_EQ(listFieldCount("dns/servers/"), 0u);
    tester.tap("dns/servers/add");
    tester.settle();
    ASSERT_EQ(listFieldCount("dns/servers/"), 1u);
    // While the last item is blank the add row does nothing.
    tester.tap("dns/servers/add");
    tester.settle();
    EXPECT_EQ(listFieldCount("dns/servers/"), 1u);

    gtk_widget_grab_focus(listField("dns/servers/", 0));
    tester.typeText("1.1.1.1");
    tester.settle();
    tester.tap("dns/servers/add");
    tester.settle();
    ASSERT_EQ(listFieldCount("dns/servers/"), 2u);
    gtk_widget_grab_focus(listField("dns/servers/", 1));
    tester.typeText("9.9.9.9");
    tester.settle();
    EXPECT_EQ(draftModule("D")->valueRef()["servers"], cv::Value({ "1.1.1.1", "9.9.9.9" }));

    // The first item's remove button takes it away; the other keeps its text.
    tester.tap("cv-control:Delete");
    tester.settle();
    ASSERT_EQ(listFieldCount("dns/servers/"), 1u);
    EXPECT_EQ(fieldText(listField("dns/servers/", 0)), "9.9.9.9");
    EXPECT_EQ(draftModule("D")->valueRef()["servers"], cv::Value({ "9.9.9.9" }));
}

TEST_F(ModuleEditors, TheOnDemandPreviewReadsTheCurrentWifiAndAddsIt)
{
    int reads = 0;
    // Set before the page opens, because the page reads the network by itself and the read is
    // counted.
    setNetworkReader([&reads]() -> cv::Task<std::optional<CurrentNetwork>> {
        ++reads;
        co_return CurrentNetwork { NetworkKind::wifi, std::string("Home") };
    });
    openStored(profileOf({ moduleEntry("OnDemand", "N", { { "policy", "including" } }) }, { "N" }), moduleRoute("N"));
    settleUntil([&] { return shows("Home"); });
    Module module = *draftModule("N");
    EXPECT_TRUE(shows(onDemandPreviewFooter(module.value(), CurrentNetwork { NetworkKind::wifi, std::string("Home") })))
        << ::testing::PrintToString(texts());
    EXPECT_EQ(listFieldCount("onDemand/ssids/"), 0u);
    tapLabelled("Add current Wi-Fi");
    EXPECT_EQ(listFieldCount("onDemand/ssids/"), 1u);
    EXPECT_EQ(fieldText(listField("onDemand/ssids/", 0)), "Home");
    // withSSIDs is an object with the name as its key, as in { "Home": true }, so contains looks
    // for a key and not for a list item.
    EXPECT_TRUE(draftModule("N")->valueRef()["withSSIDs"].contains("Home")) << draftModule("N")->valueRef().dump();
    EXPECT_EQ(reads, 1) << "read once while the page lives";
}
