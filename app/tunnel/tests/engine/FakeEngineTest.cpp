// The binding over fake engines that misbehave: null answers, rejected replies, missing symbols, and
// one that records what it is given. Run under ASan/LSan, these also check that every answer is
// released once and the version text never.

#include "app/tunnel/LinuxTunnelController.h"

#include "EngineTestSupport.h"

#include <dlfcn.h>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

// Builds a controller over one fake. The library is opened and lumetra_init is looked up during
// construction, so a missing file or a missing init throws out of this call. The helper path is
// only a filler, as the tests that use this call engine functions alone.
LinuxTunnelController controllerOver(const char* library)
{
    return LinuxTunnelController({ "/helper", library });
}

// The recorded arguments of fake_echo, read through the handle the binding opened.
struct EchoRecord {
    // RTLD_NOLOAD opens nothing new: it gives a handle only when the library is already in the
    // process. A controller over fake_echo must therefore exist first, and both then see the same
    // globals. The handle counts as one more reference, which the destructor gives back.
    EchoRecord()
    {
        m_handle = dlopen(FAKE_ECHO_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (!m_handle)
            throw std::runtime_error("fake_echo is not loaded");
    }
    ~EchoRecord() { dlclose(m_handle); }
    // The symbol's address is used without a check, so the name must be one of the int globals
    // that fake_echo exports.
    int integer(const char* name) const { return *static_cast<int*>(dlsym(m_handle, name)); }
    // The symbol is a char array, so its address is already the text and needs no dereference,
    // unlike the integers.
    std::string text(const char* name) const { return static_cast<const char*>(dlsym(m_handle, name)); }

    int initCalls() const { return integer("fake_init_calls"); }
    int initNullCalls() const { return integer("fake_init_null_calls"); }
    // Holds -1 until the first import, then 1 for a null hint and 0 for a given one.
    int hintWasNull() const { return integer("fake_hint_was_null"); }
    std::string lastText() const { return text("fake_last_text"); }
    // A null second argument is recorded as "", so only hintWasNull can tell a missing hint from
    // an empty one.
    std::string lastSecond() const { return text("fake_last_second"); }

private:
    void* m_handle = nullptr;
};

// A small module for the export tests. Its key contains a non-ASCII letter, so an export that
// damaged UTF-8 would show up in the comparison.
Module someModule()
{
    return Module::fromJson(cv::parseValue(
        R"({"type":"WireGuard","value":{"id":"0F0E8C4B-1D2A-4C3B-9A8F-7E6D5C4B3A21","configuration":{"interface":{"privateKey":"k\u00e9"}}}})"));
}

} // namespace

TEST(FakeEngine, NullAnswersAreParseFailuresAndNullVersionIsUnknown)
{
    auto controller = controllerOver(FAKE_NULL_LIBRARY);
    const std::string expected = "Format error: Lumetra could not parse this configuration";
    EXPECT_EQ(failureOf(controller.generateWireGuardPrivateKey()), expected);
    EXPECT_EQ(failureOf(controller.deriveWireGuardPublicKey("key")), expected);
    EXPECT_EQ(failureOf(controller.importModuleText("[Interface]")), expected);
    EXPECT_EQ(failureOf(controller.importModuleText("[Interface]", std::string(kWireGuardTypeHint))), expected);
    EXPECT_EQ(failureOf(controller.exportModuleWithEngine(someModule())), expected);
    // The version is the exception: a null there is not a failure but reads as "Unknown".
    EXPECT_EQ(valueOf(controller.engineVersion()), "Unknown");
}

TEST(FakeEngine, RejectedRepliesAndAbsentFunctions)
{
    auto controller = controllerOver(FAKE_REJECT_LIBRARY);
    // The fake picks its reply by the first five characters: "error please" gets an "error" reply,
    // and any other text gets a list as payload. Both must end in the same message.
    EXPECT_EQ(failureOf(controller.importModuleText("error please")), "Format error: Lumetra rejected this configuration");
    EXPECT_EQ(failureOf(controller.importModuleText("anything")), "Format error: Lumetra rejected this configuration");

    // This engine has no key or export functions: each of those calls fails with the lookup error,
    // every time, and the imports keep working.
    for (int round = 0; round < 2; ++round) {
        std::string genkey = failureOf(controller.generateWireGuardPrivateKey());
        // Only the part with the symbol's name is searched for, because the loader's message has
        // other text around it.
        EXPECT_NE(genkey.find("undefined symbol: lumetra_wireguard_genkey"), std::string::npos) << genkey;
        std::string exported = failureOf(controller.exportModuleWithEngine(someModule()));
        EXPECT_NE(exported.find("undefined symbol: lumetra_export_module"), std::string::npos) << exported;
    }
    EXPECT_TRUE(failsWith<EngineLoadError>(controller.deriveWireGuardPublicKey("key")));
    // The failed lookups above must not have harmed the functions that do exist.
    EXPECT_EQ(failureOf(controller.importModuleText("x")), "Format error: Lumetra rejected this configuration");
    // A static version text comes back as a copy and is never released.
    EXPECT_EQ(valueOf(controller.engineVersion()), "reject");
}

TEST(FakeEngine, NoInitFailsTheConstruction)
{
    try {
        // The construction itself has to throw, before any operation is asked for.
        controllerOver(FAKE_NOINIT_LIBRARY);
        FAIL() << "an engine without lumetra_init was accepted";
    } catch (const EngineLoadError& error) {
        EXPECT_NE(error.message().find("lumetra_init"), std::string::npos) << error.message();
        // A load error's text is its bare message, with no kind in front, unlike a format error.
        EXPECT_EQ(cv::errorText(error), error.message());
    }
}

TEST(FakeEngine, MissingLibraryFailsWithTheLoaderError)
{
    try {
        controllerOver("/nonexistent/liblumetra.so");
        FAIL() << "a missing library was accepted";
    } catch (const EngineLoadError& error) {
        // The path is part of the loader's message, so the user can see which file was looked for.
        EXPECT_NE(error.message().find("/nonexistent/liblumetra.so"), std::string::npos) << error.message();
    }
}

TEST(FakeEngine, MissingSymbolFailsOnlyThatFunction)
{
    auto controller = controllerOver(FAKE_NOPUBKEY_LIBRARY);
    EXPECT_EQ(valueOf(controller.generateWireGuardPrivateKey()), "nopubkey-private-key");
    for (int round = 0; round < 2; ++round) {
        // Construction over this library succeeded, so the missing function only shows when it is
        // called. The second round checks that the failure repeats in the same form.
        std::string failure = failureOf(controller.deriveWireGuardPublicKey("nopubkey-private-key"));
        EXPECT_NE(failure.find("undefined symbol: lumetra_wireguard_pubkey"), std::string::npos) << failure;
    }
    EXPECT_EQ(valueOf(controller.generateWireGuardPrivateKey()), "nopubkey-private-key");
    EXPECT_EQ(valueOf(controller.engineVersion()), "nopubkey");
    // The fake returns the import text unchanged, so the text given here is itself the reply that
    // gets decoded.
    EXPECT_EQ(valueOf(controller.importModuleText(R"({"payload":{"type":"DNS","value":{"id":"D"}}})")).type(), "DNS");
}

TEST(FakeEngine, InitIsCalledOnceWithNull)
{
    // The counters live in the library and go on counting while it stays loaded, so the test
    // compares differences. When it is not loaded yet, a fresh load starts them at 0 and these
    // baselines are right as they stand.
    int before = 0;
    int nullBefore = 0;
    // This probe comes first because EchoRecord throws when the library is absent.
    if (void* loaded = dlopen(FAKE_ECHO_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
        // The probe's reference can go at once: whoever loaded the library still holds it, so
        // EchoRecord can open it again.
        dlclose(loaded);
        EchoRecord record;
        before = record.initCalls();
        nullBefore = record.initNullCalls();
    }
    auto controller = controllerOver(FAKE_ECHO_LIBRARY);
    // A new record is taken after the controller exists, since the library may only have been
    // loaded by it.
    EchoRecord record;
    // With 4 earlier calls the count must now be 5, and 5 - 4 = 1; the null count has to rise by
    // the same step.
    EXPECT_EQ(record.initCalls() - before, 1);
    EXPECT_EQ(record.initNullCalls() - nullBefore, 1);
    // The operations themselves never call it again.
    (void)valueOf(controller.generateWireGuardPrivateKey());
    (void)valueOf(controller.engineVersion());
    EXPECT_EQ(record.initCalls() - before, 1);
}

TEST(FakeEngine, ImportPassesTheTextAndTheHintOrNull)
{
    auto controller = controllerOver(FAKE_ECHO_LIBRARY);
    EchoRecord record;
    // One text plays both parts: it is what the engine is given and, echoed back, what it answers.
    const std::string reply = R"({"payload":{"type":"WireGuard","value":{"id":"W","configuration":{}}}})";

    Module withoutHint = valueOf(controller.importModuleText(reply));
    EXPECT_EQ(record.hintWasNull(), 1);
    EXPECT_EQ(record.lastText(), reply);
    EXPECT_EQ(withoutHint.type(), "WireGuard");
    EXPECT_EQ(withoutHint.id(), "W");
    // The module keeps the payload as a whole document, not only the type and id read from it.
    EXPECT_EQ(withoutHint.json(), cv::parseValue(reply)["payload"]);

    (void)valueOf(controller.importModuleText(reply, std::string(kWireGuardTypeHint)));
    EXPECT_EQ(record.hintWasNull(), 0);
    EXPECT_EQ(record.lastSecond(), "{\"type\":\"WireGuard\"}");

    (void)valueOf(controller.importModuleText(reply, std::nullopt));
    // An explicit nullopt acts like an omitted hint. Coming after a call with a hint, it also
    // shows that the flag went back from 0 to 1.
    EXPECT_EQ(record.hintWasNull(), 1);
}

TEST(FakeEngine, ImportRepliesThatAreNotModules)
{
    // fake_echo answers the text it is given, so each text here is the engine's reply.
    auto controller = controllerOver(FAKE_ECHO_LIBRARY);
    struct Case {
        const char* reply;
        const char* text;
    };
    const Case cases[] = {
        { R"({"payload":[]})", "Format error: Lumetra rejected this configuration" },
        { R"({"error":"Configuration scripts are not supported."})", "Format error: Lumetra rejected this configuration" },
        { R"(["payload"])", "Type error: Lumetra's reply is a List, not a Map" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(controller.importModuleText(c.reply)), c.text) << c.reply;
    // A payload object that is no module document is the module's own type error.
    for (const char* reply : { R"({"payload":{"type":"WireGuard"}})", R"({"payload":{"type":"WireGuard","value":{"id":7}}})",
             R"({"payload":{"type":1,"value":{"id":"A"}}})" })
        EXPECT_TRUE(failsWith<cv::TypeError>(controller.importModuleText(reply))) << reply;
    // The echoed configuration text is not JSON, so decoding the reply fails in the parser.
    EXPECT_TRUE(failsWith<cv::FormatError>(controller.importModuleText("[Interface]\nPrivateKey = x")));
    // An answer that is not UTF-8 is refused, and released all the same.
    EXPECT_TRUE(failsWith<cv::FormatError>(controller.importModuleText("{\"payload\":{\"a\":\"\xff\"}}")));
}

TEST(FakeEngine, KeysAndExportPassTheirTexts)
{
    auto controller = controllerOver(FAKE_ECHO_LIBRARY);
    EchoRecord record;
    EXPECT_EQ(valueOf(controller.generateWireGuardPrivateKey()), "echo-private-key");
    // The echoed key is both argument and answer, so this checks the way in and the way back
    // together.
    EXPECT_EQ(valueOf(controller.deriveWireGuardPublicKey("private key text")), "private key text");
    EXPECT_EQ(record.lastText(), "private key text");

    Module module = someModule();
    std::string exported = valueOf(controller.exportModuleWithEngine(module));
    // The module's document as compact JSON, UTF-8 kept.
    EXPECT_EQ(exported, cv::dumpValue(module.json()));
    EXPECT_EQ(record.lastText(), exported);
    // Parsing the exported text must give the module's document back, so nothing is lost in
    // writing it.
    EXPECT_EQ(cv::parseValue(exported), module.json());

    // Called repeatedly, the static version text is copied each time and never released.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(valueOf(controller.engineVersion()), "echo 2.0");
}

TEST(FakeEngine, ControllerKeepsTheHelperPath)
{
    LinuxTunnelController controller({ "/opt/helper", FAKE_ECHO_LIBRARY });
    EXPECT_EQ(controller.helperPath(), "/opt/helper");
    // A new controller already has its helper host, but no helper is running and no log is set.
    ASSERT_NE(controller.helperHost(), nullptr);
    EXPECT_EQ(controller.helperHost()->runningHelper, nullptr);
    EXPECT_EQ(controller.helperHost()->log, nullptr);
    EXPECT_EQ(controller.abi().libraryPath(), FAKE_ECHO_LIBRARY);
}
