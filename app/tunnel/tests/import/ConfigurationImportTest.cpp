// Configuration texts through the engine: stored profiles with fresh ids and unique names, module
// imports into edited modules, and the bounded reads of picked files and typed paths.

#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/FileImport.h"
#include "app/tunnel/ImportFiles.h"

#include "app/model/AppLog.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/support/Bytes.h"

#include "ImportTestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

using ConfigurationImport = ImportTest;

// Builds the module that imports are applied to. Its id is fixed so that a test can tell whether
// it survived, its interface is empty so that imported values stand out, and the keys of extra are
// added beside them at the top level.
Module wireGuardModule(cv::Value extra = cv::Value::object())
{
    cv::Value value { { "id", "0F0F0F0F-0000-4000-8000-000000000001" }, { "configuration", { { "interface", cv::Value::object() } } } };
    value.update(extra);
    return Module("WireGuard", value);
}

// A name is trimmed first, then replaced by "Imported profile" if nothing is left, and only then
// compared with the stored ones. So "  home \t" is stored as "home", and the next "home" becomes
// "home 2"; numbering starts at 2.
TEST_F(ConfigurationImport, NamesAreTrimmedDefaultedAndMadeUnique)
{
    EXPECT_EQ(run(importProfileText(std::string(kWireGuardText), "   ")).name(), "Imported profile");
    EXPECT_EQ(run(importProfileText(std::string(kWireGuardText), "")).name(), "Imported profile 2");
    EXPECT_EQ(run(importProfileText(std::string(kOpenVpnText), "  home \t")).name(), "home");
    EXPECT_EQ(run(importProfileText(std::string(kOpenVpnText), "home")).name(), "home 2");

    EXPECT_EQ(profileNames(), (std::vector<std::string> { "Imported profile", "Imported profile 2", "home", "home 2" }));
    ASSERT_EQ(model.store->files().size(), 4u);
    for (const auto& profile : profiles()) {
        EXPECT_TRUE(cv::isUpperUuid(profile.id()));
        // The storage key is derived from the profile's id, not from its name. The assertion has
        // to hold before the document is read back from that key.
        ASSERT_TRUE(model.store->files().contains(profileStorageKey(profile.id())));
        EXPECT_EQ(parseProfile(model.store->text(profileStorageKey(profile.id()))).name(), profile.name());
    }
    // The caller never says what kind of text it passes: the module type comes from reading the
    // text.
    EXPECT_EQ(profiles()[0].modules().at(0).type(), "WireGuard");
    EXPECT_EQ(profiles()[2].modules().at(0).type(), "OpenVPN");
}

// The two messages separate a text that cannot be read as a configuration at all from one that is
// recognised but not accepted.
TEST_F(ConfigurationImport, RefusedTextsStoreNothing)
{
    EXPECT_EQ(failure(importProfileText("just some words", "x")), "Format error: Lumetra could not parse this configuration");
    EXPECT_EQ(failure(importProfileText(std::string(kRefusedWireGuardText), "x")), "Format error: Lumetra rejected this configuration");
    EXPECT_TRUE(model.store->files().empty());
    // A refused text does not even create the profiles state, so the failure comes before anything
    // is published or written.
    EXPECT_EQ(globalInstanceOrNull<ProfilesState>(), nullptr);
}

// Lines the engine leaves out of a file are said in the app log; the profile is stored without them.
TEST_F(ConfigurationImport, LinesLeftOutAreLogged)
{
    // Two of the three added lines are dropped and one is kept. The two setenv lines show that the
    // decision depends on the variable's name and not on the directive.
    std::string text = std::string(kOpenVpnText) + "push-peer-info\nsetenv CLIENT_CERT 0\nsetenv UV_PLAN basic\n";
    Profile profile = run(importProfileText(text, "Provider"));
    // The whole module value is searched as text, so a dropped line would be found in whichever
    // field it had ended up.
    std::string document = profile.modules().at(0).valueRef().dump();
    EXPECT_EQ(document.find("push-peer-info"), std::string::npos) << document;
    EXPECT_NE(document.find("setenv UV_PLAN basic"), std::string::npos) << document;
    auto log = globalInstanceOrNull<AppLog>();
    ASSERT_TRUE(log);
    std::vector<std::string> messages;
    // Level and message are joined so that a single search checks both.
    for (const auto& entry : log->entries)
        messages.push_back(entry.level + " " + entry.message);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                  "info Imported \"Provider\": The line \"push-peer-info\" was left out: it would send the server details of this computer."),
        messages.end());
    // The logged line names the variable but leaves out its value, the "0" in the text above.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                  "info Imported \"Provider\": The line \"setenv CLIENT_CERT\" was left out: only UV_ variables and FORWARD_COMPATIBLE are passed on."),
        messages.end());
}

// The engine would stop reading at a NUL byte: a text holding one fails whole, wherever it comes from.
TEST_F(ConfigurationImport, TextsHoldingANulByteAreRefusedWhole)
{
    std::string wireGuard(kWireGuardText);
    std::string nulBeforePeer = wireGuard;
    // The length is given explicitly because a string built from the bare literal would end at its
    // first byte, the NUL.
    nulBeforePeer.insert(nulBeforePeer.find("[Peer]"), std::string("\0\n", 2));
    std::string openVpn(kOpenVpnText);
    // The NUL sits where cutting the text there would do different harm: before [Peer] a readable
    // interface without its peer would remain, at the end or after the JSON document everything
    // that matters would remain, and at the start nothing would.
    const std::string texts[] = {
        nulBeforePeer,
        wireGuard + std::string(1, '\0'),
        std::string(1, '\0') + wireGuard,
        openVpn.substr(0, 10) + std::string(1, '\0') + openVpn.substr(10),
        std::string(R"({"id":"A","name":"N","modules":[],"activeModulesIds":[]})") + std::string(1, '\0') + "trailing",
    };
    const std::string refused = "Format error: Lumetra could not parse this configuration";
    TempDir dir;
    int n = 0;
    for (const auto& text : texts) {
        SCOPED_TRACE(n++);
        // Guards the test itself: if building a text had lost its NUL, the refusals below would
        // prove nothing.
        ASSERT_NE(text.find('\0'), std::string::npos);
        // Pasted or typed text, a typed path, a picked file and an import into an edited module.
        EXPECT_EQ(failure(importProfileText(text, "x")), refused);
        std::string path = dir.write("nul.conf", text);
        // Reading the file succeeds and keeps the NUL, so it is the import that refuses the text,
        // just as it does for pasted text.
        auto read = run(readFileIfExists(path));
        ASSERT_TRUE(read);
        EXPECT_EQ(failure(importProfileText(*read, "x")), refused);
        EXPECT_EQ(failure(importPickedFiles({ { "nul.conf", std::nullopt, textBytesOf(text) } })), refused);
        EXPECT_EQ(failure(importWireGuardConfigInto(wireGuardModule(), text)), refused);
    }
    // Five texts by four routes have failed by now, and none left a file or a published state.
    EXPECT_TRUE(model.store->files().empty());
    EXPECT_EQ(globalInstanceOrNull<ProfilesState>(), nullptr);
}

// A profile document chooses neither its storage path nor which stored profile it replaces.
TEST_F(ConfigurationImport, ImportedDocumentsGetFreshIds)
{
    Profile first = run(importProfileText(std::string(kWireGuardText), "Office"));
    // The document still carries the id of the stored profile and of its module; only the name is
    // changed. If those ids were kept, storing it would overwrite "Office".
    cv::Value document = first.json();
    document["name"] = "Copy";
    Profile second = run(importProfileText(cv::dumpValue(document), "Copy"));
    EXPECT_NE(second.id(), first.id());
    EXPECT_NE(second.modules().at(0).id(), first.modules().at(0).id());
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "Office", "Copy" }));
    // The first profile's file still holds its own name, so the second import was written under
    // another key.
    EXPECT_EQ(parseProfile(model.store->text(profileStorageKey(first.id()))).name(), "Office");

    // An engine that answers whatever ids it was given: the client replaces them all the same.
    LinuxTunnelController echo({ "/helper", FAKE_ECHO_LIBRARY });
    // An id becomes part of the storage key, so "../preferences" would lead out of the profiles
    // folder. The active list names one module that exists, M2, and one that does not, GHOST.
    cv::Value payload = cv::parseValue(R"({"version":1,"id":"../preferences","name":"Echo",
        "modules":[{"type":"WireGuard","value":{"id":"M1","configuration":{}}},
                   {"type":"DNS","value":{"id":"M2"}}],
        "activeModulesIds":["M2","GHOST"],"userInfo":{"kept":true}})");
    Profile echoed = run(importProfileWithEngine(echo, cv::dumpValue(cv::Value { { "payload", payload } }), "Echo"));
    EXPECT_TRUE(cv::isUpperUuid(echoed.id()));
    ASSERT_EQ(echoed.modules().size(), 2u);
    EXPECT_TRUE(cv::isUpperUuid(echoed.modules()[0].id()));
    EXPECT_NE(echoed.modules()[0].id(), echoed.modules()[1].id());
    // Active ids follow their modules: M2 becomes the new id of the second module, while GHOST
    // matches none and is dropped. Without this step the new ids would leave no module active.
    EXPECT_EQ(echoed.activeModulesIds().ids(), (std::vector<std::string> { echoed.modules()[1].id() }));
    // Fields that are neither ids nor references to them pass through unchanged.
    EXPECT_EQ(echoed.json().at("userInfo"), cv::parseValue(R"({"kept":true})"));

    // A payload without its lists is reported as an invalid profile, an answer with an error as a
    // refusal by the engine. The engine's own word "refused" does not reach the message.
    EXPECT_EQ(failure(importProfileWithEngine(echo, R"({"payload":{"name":"no lists"}})", "x")),
        "Format error: Invalid Lumetra profile");
    EXPECT_EQ(failure(importProfileWithEngine(echo, R"({"error":"refused"})", "x")),
        "Format error: Lumetra rejected this configuration");
}

TEST_F(ConfigurationImport, WireGuardImportReplacesOnlyTheConfiguration)
{
    // The extra note stands for whatever else a module's value holds; it has to survive the import
    // together with the id.
    Module edited = wireGuardModule({ { "note", "kept" } });
    Module imported = run(importWireGuardConfigInto(edited, std::string(kWireGuardText)));
    EXPECT_EQ(imported.id(), edited.id());
    EXPECT_EQ(imported.valueRef().at("note"), "kept");
    EXPECT_EQ(imported.valueRef().at("configuration").at("peers").at(0).at("endpoint"), "gw1.branch.example.org:51820");

    // The engine reads this .conf as OpenVPN: not for the WireGuard row.
    EXPECT_EQ(failure(importWireGuardConfigInto(edited, std::string(kOpenVpnText))), "Format error: Not a WireGuard configuration");
    Module withoutConfiguration("WireGuard", cv::Value { { "id", "X" }, { "configuration", nullptr } });
    // applyWireGuardImport is the step without the engine and throws directly. A null
    // configuration is refused there, so it cannot wipe the one being edited.
    EXPECT_THROW(applyWireGuardImport(edited, withoutConfiguration), cv::FormatError);
}

TEST_F(ConfigurationImport, OpenVpnMergeTakesOnlyWhatTheImportHas)
{
    // Each field starts with a value that an import could change, so both a lost field and one
    // taken by mistake show up in the comparison.
    Module edited("OpenVPN", cv::Value { { "id", "E" }, { "configuration", { { "old", true } } },
                                 { "credentials", { { "username", "me" }, { "password", "secret" } } },
                                 { "requiresInteractiveCredentials", true }, { "note", "kept" } });
    struct Case {
        const char* imported;
        const char* expected;
    } cases[] = {
        // No credentials: the edited module's stay.
        { R"({"id":"I","configuration":{"new":1}})",
            R"({"id":"E","configuration":{"new":1},"credentials":{"username":"me","password":"secret"},"requiresInteractiveCredentials":true,"note":"kept"})" },
        { R"({"id":"I","configuration":{"new":1},"credentials":{"username":"u","password":"p"},"requiresInteractiveCredentials":false,"other":9})",
            R"({"id":"E","configuration":{"new":1},"credentials":{"username":"u","password":"p"},"requiresInteractiveCredentials":false,"note":"kept"})" },
        // Null values change nothing.
        { R"({"id":"I","configuration":null,"credentials":null,"requiresInteractiveCredentials":null})",
            R"({"id":"E","configuration":{"old":true},"credentials":{"username":"me","password":"secret"},"requiresInteractiveCredentials":true,"note":"kept"})" },
    };
    for (const auto& c : cases) {
        // The import is given another type on purpose: type and id come from the edited module.
        // From the import only configuration, credentials and requiresInteractiveCredentials are
        // taken, so "other" in the second case disappears.
        Module merged = mergeImportedOpenVpnModule(edited, Module("WireGuard", cv::parseValue(c.imported)));
        EXPECT_EQ(merged.type(), "OpenVPN");
        // Comparing the whole value also catches keys that should not be there, which checks of
        // single fields would miss.
        EXPECT_EQ(merged.valueRef(), cv::parseValue(c.expected)) << c.imported;
    }

    // Through the engine: inline credentials turn the interactive prompt off.
    std::string text = std::string(kOpenVpnText) + "<auth-user-pass>\nalice\nwonder\n</auth-user-pass>\n";
    Module imported = run(tunnelController().importModuleText(text));
    Module merged = mergeImportedOpenVpnModule(edited, imported);
    EXPECT_EQ(merged.valueRef().at("credentials"), cv::parseValue(R"({"username":"alice","password":"wonder"})"));
    // The edited module had true here. If it stayed, the user would be asked for credentials that
    // the file already supplied.
    EXPECT_EQ(merged.valueRef().at("requiresInteractiveCredentials"), false);
    EXPECT_EQ(merged.id(), "E");
}

TEST_F(ConfigurationImport, TypedPathsAreReadWithinTheirLimits)
{
    TempDir dir;
    EXPECT_EQ(run(readFileIfExists(dir.write("home.ovpn", std::string(kOpenVpnText)))), std::string(kOpenVpnText));
    // Bytes that are not valid UTF-8 do not make the read fail. Each of the two lone \xE9 bytes
    // becomes U+FFFD, three bytes long, and the text around them is kept.
    EXPECT_EQ(run(readFileIfExists(dir.write("latin1.ovpn", std::string("client \xE9t\xE9\n")))), "client \xEF\xBF\xBDt\xEF\xBF\xBD\n");
    // The limit is inclusive: exactly kMaxConfigFileBytes bytes are read, and one more, as in
    // big.ovpn below, is refused.
    EXPECT_EQ(run(readFileIfExists(dir.write("exact.ovpn", std::string(kMaxConfigFileBytes, 'x'))))->size(), kMaxConfigFileBytes);

    std::string missing = dir.file("missing.ovpn");
    // A missing file is an empty result and not a failure, which sets it apart from a file that
    // exists but may not be read. The message for it is built separately.
    EXPECT_EQ(run(readFileIfExists(missing)), std::nullopt);
    EXPECT_EQ(fileDoesNotExistText(missing), "File does not exist: " + missing);

    std::string big = dir.write("big.ovpn", std::string(kMaxConfigFileBytes + 1, 'x'));
    EXPECT_EQ(failure(readFileIfExists(big)), "Format error: " + big + ": file too large");
    // Refused by its size alone: ten gigabytes are never read.
    std::string huge = dir.sparse("huge.ovpn", off_t(10) << 30);
    EXPECT_EQ(failure(readFileIfExists(huge)), "Format error: " + huge + ": file too large");

    // Nothing that could block or stream forever is opened for reading.
    std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally waits until something opens it for writing, so a plain
    // open would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string link = dir.file("link.ovpn");
    // The link leads to home.ovpn, which was read without trouble above, so its refusal below is
    // due to the link itself and not to what it points at.
    std::filesystem::create_symlink(dir.file("home.ovpn"), link);
    std::string socketPath = dir.file("socket");
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte less than its size is copied, so the path stays
    // terminated even if it is cut.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding is what creates the socket file. It must succeed, or the last path below would be a
    // missing file with a different result.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& path : { std::string("/dev/zero"), fifo, dir.path().string(), link, socketPath })
        EXPECT_EQ(failure(readFileIfExists(path)), "Format error: Not a regular file: " + path);
    ::close(listener);
}

TEST_F(ConfigurationImport, PickedConfigurationFiles)
{
    EXPECT_EQ(failure(pickConfigFileText()),
        "Unsupported operation: CV.Platform.fileStorage.pick: this target has no file picker binding (media.pick).");

    // A picker that returns no files counts as cancelled and gives an empty result. Having no
    // picker at all, as just before, is a failure.
    fakePicker({});
    EXPECT_EQ(run(pickConfigFileText()), std::nullopt);
    ASSERT_EQ(pickRequests.size(), 1u);
    EXPECT_EQ(pickRequests[0], cv::parseValue(R"({"type":"any","multiple":false})"));

    fakePicker({ pickedBytes("a.conf", textBytesOf("[Interface]\n\xFF")) });
    EXPECT_EQ(run(pickConfigFileText()), "[Interface]\n\xEF\xBF\xBD");

    TempDir dir;
    fakePicker({ pickedPath(dir.sparse("big.conf", kMaxConfigFileBytes + 1)) });
    // The limit holds for files given by path and, in the next case, for those given as bytes. The
    // message has the picked name only, whereas a typed path is reported in full.
    EXPECT_EQ(failure(pickConfigFileText()), "Format error: big.conf: file too large");
    fakePicker({ pickedBytes("big.conf", cv::Bytes(kMaxConfigFileBytes + 1, 'x')) });
    EXPECT_EQ(failure(pickConfigFileText()), "Format error: big.conf: file too large");
    // A picked link to a regular file is read.
    std::string target = dir.write("real.conf", std::string(kWireGuardText));
    std::filesystem::create_symlink(target, dir.file("picked.conf"));
    // Here the link is followed, unlike a typed path that is a link, which is refused as not being
    // a regular file.
    fakePicker({ pickedPath(dir.file("picked.conf")) });
    EXPECT_EQ(run(pickConfigFileText()), std::string(kWireGuardText));
}

} // namespace
