// The save checks: validateProfile, the module checks in document order, and kestrine-model validate.

#include "app/model/DnsModule.h"
#include "app/model/HttpProxyModule.h"
#include "app/model/Localization.h"
#include "app/model/OpenVpn.h"
#include "app/model/ProfileValidation.h"

#include "app/model/UrlCheck.h"
#include "app/model/tests/support/ModelTestState.h"
#include "corvane_core/tests/support/MissingLibrary.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

using namespace kestrine;

namespace {

// The editor caches outlive a single test, so they are cleared before and after each one to keep
// one test's edits from changing another's checks. The locale is fixed because the tests compare
// English messages. The model member is built before the constructor body runs and destroyed after
// the destructor body, so it exists during both clearings.
class ProfileValidationTest : public ::testing::Test {
protected:
    ProfileValidationTest()
    {
        resolveAppLocale({ "en_US.UTF-8" });
        clearModuleEditorCaches();
    }
    ~ProfileValidationTest() override { clearModuleEditorCaches(); }

    kestrine::testing::ModelTestState model;
};

// The value is taken as a copy, so shared constants such as kConfigured stay unchanged. The id is
// set last and replaces one already in the value.
cv::Value moduleEntry(const char* type, const char* id, cv::Value value = cv::Value::object())
{
    value["id"] = id;
    return cv::Value { { "type", type }, { "value", std::move(value) } };
}

// Nothing is checked here: blank names and active ids without a module pass straight into the
// document, as the tests need them to.
Profile profileOf(const char* name, std::vector<cv::Value> modules, std::vector<std::string> active)
{
    cv::Value document = cv::Value::parse(R"({"version": 1, "id": "6F1C7E4A-2B3D-4C5E-8F90-A1B2C3D4E5F6"})");
    document["name"] = name;
    document["modules"] = modules;
    document["activeModulesIds"] = active;
    return Profile(document);
}

// Enough to count as a finished configuration in validateProfile, which looks for an object that
// is not empty. It has no private key, so the WireGuard module check still rejects it.
const cv::Value kConfigured = cv::Value::parse(R"({"configuration": {"remotes": ["vpn.example:1194"]}})");

TEST_F(ProfileValidationTest, ProfilesGiveTheirFirstProblem)
{
    struct Case {
        const char* what;
        Profile profile;
        // Empty means the profile must pass.
        std::optional<ProfileProblemKind> kind;
        // Holds the modules that take part in the problem. With W1, W2, O and D active, the DNS
        // module D is no tunnel and stays out of the set.
        std::set<std::string> moduleIds;
        std::string message;
    };
    // The rows fix an order and a scope. A blank name is reported even when nothing is active
    // either. Only active modules count, so an inactive second WireGuard or an unfinished inactive
    // OpenVPN is no problem, and an active id without a module is the same as none. A
    // configuration that is missing, null, empty or plain text is treated as unfinished.
    const Case cases[] = {
        { "blank name, no modules", profileOf("  \t", {}, {}), ProfileProblemKind::emptyName, {}, "Profile name is empty." },
        { "a name of no-break and ideographic spaces", profileOf("\u00a0\u00a0\u3000", { moduleEntry("DNS", "D") }, { "D" }),
            ProfileProblemKind::emptyName, {}, "Profile name is empty." },
        { "nothing active", profileOf("Work", { moduleEntry("DNS", "D") }, {}), ProfileProblemKind::noActiveModules, {},
            "The profile has no active modules." },
        { "active id without a module", profileOf("Work", { moduleEntry("DNS", "D") }, { "X" }),
            ProfileProblemKind::noActiveModules, {}, "The profile has no active modules." },
        { "two WireGuard and an OpenVPN",
            profileOf("Work",
                { moduleEntry("WireGuard", "W1", kConfigured), moduleEntry("WireGuard", "W2", kConfigured),
                    moduleEntry("OpenVPN", "O", kConfigured), moduleEntry("DNS", "D") },
                { "W1", "W2", "O", "D" }),
            ProfileProblemKind::incompatibleModules, { "W1", "W2", "O" },
            "Some active modules are incompatible, try to only activate one of them." },
        { "an inactive second WireGuard",
            profileOf("Work", { moduleEntry("WireGuard", "W1", kConfigured), moduleEntry("WireGuard", "W2", kConfigured) },
                { "W1" }),
            std::nullopt, {}, "" },
        { "OpenVPN without configuration", profileOf("Work", { moduleEntry("OpenVPN", "O") }, { "O" }),
            ProfileProblemKind::incompleteModule, { "O" }, "Please finish the configuration of the OpenVPN module." },
        { "WireGuard with a null configuration",
            profileOf("Work", { moduleEntry("WireGuard", "W", cv::Value::parse(R"({"configuration": null})")) }, { "W" }),
            ProfileProblemKind::incompleteModule, { "W" }, "Please finish the configuration of the WireGuard module." },
        { "OpenVPN with an empty configuration",
            profileOf("Work", { moduleEntry("OpenVPN", "O", cv::Value::parse(R"({"configuration": {}})")) }, { "O" }),
            ProfileProblemKind::incompleteModule, { "O" }, "Please finish the configuration of the OpenVPN module." },
        { "OpenVPN with a text configuration",
            profileOf("Work", { moduleEntry("OpenVPN", "O", cv::Value::parse(R"({"configuration": "remote x"})")) }, { "O" }),
            ProfileProblemKind::incompleteModule, { "O" }, "Please finish the configuration of the OpenVPN module." },
        { "an inactive incomplete OpenVPN",
            profileOf("Work", { moduleEntry("OpenVPN", "O"), moduleEntry("DNS", "D") }, { "D" }), std::nullopt, {}, "" },
        { "only a DNS module", profileOf("Work", { moduleEntry("DNS", "D") }, { "D" }), std::nullopt, {}, "" },
        { "a configured OpenVPN", profileOf("Work", { moduleEntry("OpenVPN", "O", kConfigured) }, { "O" }), std::nullopt, {}, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto problem = validateProfile(c.profile);
        if (!c.kind) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        // The assertion ends the whole test when it fails, since the lines below read through the
        // optional.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, *c.kind);
        EXPECT_EQ(problem->moduleIds, c.moduleIds);
        EXPECT_EQ(problem->message(), c.message);
        // Among these kinds, only the unfinished module has a message that needs a module name, so
        // the others leave it unset.
        EXPECT_EQ(problem->moduleName.has_value(), *c.kind == ProfileProblemKind::incompleteModule);
    }
    // Without a module name the message is still built and just leaves a gap, which explains the
    // two spaces.
    EXPECT_EQ((ProfileProblem { ProfileProblemKind::incompleteModule }).message(),
        "Please finish the configuration of the  module.");
}

TEST_F(ProfileValidationTest, ModuleChecksRunOverEveryModuleInDocumentOrder)
{
    // The module check passes a missing or textual configuration, as validateProfile reports those
    // as unfinished. It looks inside once the configuration is an object, even an empty one.
    Module wireGuardWithout("WireGuard", cv::Value::parse(R"({"id": "W"})"));
    EXPECT_EQ(wireGuardModuleProblem(wireGuardWithout), std::nullopt);
    EXPECT_EQ(wireGuardModuleProblem(Module("WireGuard", cv::Value::parse(R"({"id": "W", "configuration": "x"})"))), std::nullopt);
    EXPECT_TRUE(wireGuardModuleProblem(Module("WireGuard", cv::Value::parse(R"({"id": "W", "configuration": {}})"))))
        << "an empty configuration has no private key";

    // The inactive proxy comes first in the document, so it is the one reported.
    Profile profile = profileOf("Work",
        { moduleEntry("IP", "I"), moduleEntry("HTTPProxy", "P", cv::Value::parse(R"({"proxy": "proxy.example:8080", "bypassDomains": []})")),
            moduleEntry("DNS", "D", cv::Value::parse(R"({"protocolType": {"type": "cleartext"}, "servers": []})")) },
        { "D" });
    auto first = checkProfileModules(profile);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->moduleId, "P");
    EXPECT_EQ(first->message, "Invalid HTTP address.");
    // Here the proxy address is absent, so the check moves on to the bypass list, where an IP
    // address does not count as a domain.
    auto failure = checkProfileModules(profileOf("Work",
        { moduleEntry("HTTPProxy", "P", cv::Value::parse(R"({"bypassDomains": ["10.0.0.1"]})")),
            moduleEntry("DNS", "D", cv::Value::parse(R"({"protocolType": {"type": "cleartext"}, "servers": []})")) },
        { "D" }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->moduleId, "P");
    // This is the display name with its space, not the type string HTTPProxy.
    EXPECT_EQ(failure->moduleName, "HTTP Proxy");
    EXPECT_EQ(failure->message, "Invalid bypass domains.");

    // OpenVPN modules have no module check: their remotes are not checked at save.
    EXPECT_FALSE(checkProfileModules(profileOf("Work",
        { moduleEntry("OpenVPN", "O", cv::Value::parse(R"({"configuration": {"remotes": ["vpn.example.com:1194:udp", "bad host:99999"]}})")) },
        { "O" })));
}

TEST_F(ProfileValidationTest, TheChecksReadTheCachedEditorState)
{
    Module proxy("HTTPProxy", cv::Value::parse(R"({"id": "P", "bypassDomains": []})"));
    // Edits are made on this state object and then committed. The module returned by commit is the
    // one to pass on from there.
    auto state = httpProxyEditorCache().stateFor(proxy);
    state->address = "proxy.example";
    state->port = "8080";
    proxy = httpProxyEditorCache().commit(proxy, state, state->toJson());
    // The unusable address is left out of the JSON, which by itself would look like a module
    // without a proxy. The problem reported next can therefore only come from the cached state,
    // which still holds the typed text.
    EXPECT_FALSE(proxy.valueRef().contains("proxy"));
    EXPECT_EQ(httpProxyModuleProblem(proxy), "Invalid HTTP address.");
    // With port 0 or no port the same bad address is no longer reported.
    for (const char* port : { "0", "" }) {
        state->port = port;
        proxy = httpProxyEditorCache().commit(proxy, state, state->toJson());
        EXPECT_EQ(httpProxyModuleProblem(proxy), std::nullopt) << port;
    }

    Module dns("DNS", cv::Value::parse(R"({"id": "D", "protocolType": {"type": "cleartext"}, "servers": []})"));
    auto dnsState = dnsEditorCache().stateFor(dns);
    // Three spaces are an entry that is no IP address, while the two empty strings further down
    // are ignored and leave no servers at all. The two cases therefore give different messages.
    dnsState->serverItems = keyedItems(std::vector<std::string> { "   " });
    dns = dnsEditorCache().commit(dns, dnsState, dnsState->toJson());
    EXPECT_EQ(dnsModuleProblem(dns), "Servers must be IP addresses.");
    dnsState->serverItems = keyedItems(std::vector<std::string> { "", "" });
    dns = dnsEditorCache().commit(dns, dnsState, dnsState->toJson());
    EXPECT_EQ(dnsModuleProblem(dns), "Empty servers.");

    // Entries of Unicode white space are blank, as trimming sees them: problems, not dropped.
    for (const char* blank : { " ", "\u00a0", "\u3000\u2009", "\ufeff" }) {
        SCOPED_TRACE(blank);
        // The address and port are made valid first. Otherwise the address problem would be
        // reported and the bypass domains never reached.
        state->port = "8080";
        state->address = "10.0.0.1";
        state->bypassItems = keyedItems(std::vector<std::string> { "example.com", blank });
        proxy = httpProxyEditorCache().commit(proxy, state, state->toJson());
        EXPECT_EQ(httpProxyModuleProblem(proxy), "Invalid bypass domains.");
        // A valid server serves the same purpose for DNS, letting the check get as far as the
        // domains.
        dnsState->serverItems = keyedItems(std::vector<std::string> { "10.0.0.53" });
        dnsState->domainItems = keyedItems(std::vector<std::string> { "example.com", blank });
        dns = dnsEditorCache().commit(dns, dnsState, dnsState->toJson());
        EXPECT_EQ(dnsModuleProblem(dns), "Domains must be hostnames.");
    }
}

#ifdef KESTRINE_MODEL_CLI

struct ValidateRun {
    // Stays at -1 when the program cannot be started or is ended by a signal, a value that no
    // normal exit can give.
    int exitCode = -1;
    std::string out;
};

ValidateRun runValidate(const std::string& document)
{
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/kestrine-validate-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::string path = dir + "/profile.json";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the program reads it.
    std::ofstream(path) << document;
    std::vector<std::string> argvText { KESTRINE_MODEL_CLI, "validate", path };
    // The pointers refer to the strings in argvText, which must stay alive and unchanged until the
    // call returns. The closing null pointer marks the end of the arguments.
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    // The setter may move the array, so its result has to be kept. Pointing the data directory at
    // the temporary one keeps the program away from the user's own profiles.
    env = g_environ_setenv(env, "XDG_DATA_HOME", dir.c_str(), TRUE);
    gchar* out = nullptr;
    gint status = 0;
    ValidateRun result;
    // The call waits for the program to end. The status it gives is a raw wait status, so the exit
    // code must be taken out with the macros. Error output is discarded and only standard output
    // is compared.
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status, nullptr)) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = out ? out : "";
    }
    g_free(out);
    g_strfreev(env);
    // Done last, when the program has ended and its output has been copied into the result.
    std::filesystem::remove_all(dir);
    return result;
}

TEST(ValidateCliTest, PrintsOkOrTheFirstProblemWithItsEnglishMessage)
{
    struct Case {
        Profile profile;
        int exitCode;
        std::string out;
    };
    // A problem gives exit code 1 and a line with the kind, any module ids and the message. The
    // ids come from a sorted set, so O2 followed by O1 in the document is printed as O1,O2. In the
    // last row both the name and the DNS module are wrong, and the DNS problem is the one printed.
    const Case cases[] = {
        { profileOf("Work", { moduleEntry("OpenVPN", "O", kConfigured) }, { "O" }), 0, "ok\n" },
        { profileOf(" ", {}, {}), 1, "emptyName: Profile name is empty.\n" },
        { profileOf("Work", { moduleEntry("OpenVPN", "O2", kConfigured), moduleEntry("OpenVPN", "O1", kConfigured) }, { "O2", "O1" }),
            1, "incompatibleModules O1,O2: Some active modules are incompatible, try to only activate one of them.\n" },
        // The module checks come first: an unusable WireGuard configuration, an inactive module.
        { profileOf("Work", { moduleEntry("WireGuard", "W1", kConfigured), moduleEntry("OpenVPN", "O", kConfigured) }, { "W1", "O" }),
            1, "module W1 WireGuard: Interface\u2019s private key is required.\n" },
        { profileOf(" ",
              { moduleEntry("DNS", "D", cv::Value::parse(R"({"protocolType": {"type": "tls", "hostname": ""}, "servers": []})")) },
              {}),
            1, "module D DNS: Empty DoT hostname.\n" },
    };
    for (const auto& c : cases) {
        auto run = runValidate(cv::dumpValue(c.profile.json()));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_EQ(run.out, c.out);
    }
    // Text that cannot be parsed ends with the same exit code as a problem, so the code alone does
    // not tell them apart.
    EXPECT_EQ(runValidate("{not json").exitCode, 1);
}

#endif

} // namespace

// Without liburiparser the URL fields cannot be checked: the checks still answer (nothing raises
// out of an edit or a save), and the save check names the field and the library's sentence.
TEST_F(ProfileValidationTest, WithoutTheUriLibraryTheUrlFieldsReportItAndNothingRaises)
{
    // Holds the library's name only in a child process started without it. In a normal run it is
    // empty and the test skips itself.
    auto missing = cv::testing::missingLibraryInChild();
    if (!missing)
        GTEST_SKIP() << "runs in the child of ProfileValidationMissingLibrary";
    // A well-formed address is refused and has no scheme, so without the library nothing is taken
    // as checked.
    EXPECT_FALSE(isUriReference("https://dns.example.com/q"));
    EXPECT_EQ(uriScheme("https://dns.example.com/q"), std::nullopt);
    ASSERT_TRUE(uriCheckUnavailable());
    const std::string sentence = *missing + " cannot be loaded: ";
    // Searching backwards from position 0 tests for a prefix. The rest of the text is the loader's
    // own reason, which differs between systems.
    EXPECT_EQ(uriCheckUnavailable()->rfind(sentence, 0), 0u) << *uriCheckUnavailable();

    Module dns("DNS", cv::Value::parse(R"({"id": "D", "protocolType": {"type": "https", "url": "https://1.1.1.1/dns-query"}, "servers": []})"));
    auto dnsState = dnsEditorCache().stateFor(dns);
    // The address is also put into the editor state, so the DNS check is covered after an edit.
    // The proxy below is checked straight from its JSON.
    dnsState->dohURL = "https://1.1.1.1/dns-query";
    dns = dnsEditorCache().commit(dns, dnsState, dnsState->toJson());
    auto dnsProblem = dnsModuleProblem(dns);
    ASSERT_TRUE(dnsProblem);
    EXPECT_EQ(dnsProblem->rfind("DoH URL: " + sentence, 0), 0u) << *dnsProblem;

    Module proxy("HTTPProxy", cv::Value::parse(R"({"id": "P", "pacURL": "http://proxy.example.com/pac", "bypassDomains": []})"));
    auto proxyProblem = httpProxyModuleProblem(proxy);
    ASSERT_TRUE(proxyProblem);
    EXPECT_EQ(proxyProblem->rfind("PAC URL: " + sentence, 0), 0u) << *proxyProblem;

    // The check of the whole profile must pass on the same text unchanged, together with the id of
    // the module.
    auto failure = checkProfileModules(profileOf("Work", { moduleEntry("HTTPProxy", "P", proxy.valueRef()) }, { "P" }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->moduleId, "P");
    EXPECT_EQ(failure->message, *proxyProblem);
}

TEST(ProfileValidationMissingLibrary, TheChildRunsWithoutLiburiparser)
{
    // Starts this test program again with a filter that matches the test above. Renaming that test
    // means changing the filter too.
    auto child = cv::testing::runWithoutLibrary("liburiparser.so.1", "ProfileValidationTest.WithoutTheUriLibrary*");
    EXPECT_EQ(child.status, 0) << child.output;
    // A status of 0 is not enough, because a skipped test or a filter without matches also ends
    // well. The summary has to show that one test really passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}
