// kestrine-model ip … and l10n …, run as a developer would.

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <sys/wait.h>
#include <vector>

#ifdef KESTRINE_MODEL_CLI

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The environment is the test's own, with the locale variables replaced.
CliRun runCli(std::vector<std::string> arguments, std::vector<std::pair<std::string, std::string>> locale = {})
{
    std::vector<std::string> argvText { KESTRINE_MODEL_CLI };
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
        env = g_environ_unsetenv(env, name);
    for (const auto& [name, value] : locale)
        env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    CliRun result;
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error)) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = out ? out : "";
        result.err = err ? err : "";
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return result;
}

} // namespace

TEST(AddressCliTest, CanonicalTextsAndRuleEntries)
{
    EXPECT_EQ(runCli({ "ip", "canon", "2001:0db8:0000:0000:0000:ff00:0042:8329" }).out, "2001:db8::ff00:42:8329\n");
    EXPECT_EQ(runCli({ "ip", "canon", " 10.1.2.3/8 " }).out, "10.1.2.3/8\n");
    CliRun bad = runCli({ "ip", "canon", "10.0.0.0/33" });
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "kestrine-model: not an IP subnet: \"10.0.0.0/33\"\n");
    EXPECT_EQ(runCli({ "ip", "rule", "Printer.Office.Lan." }).out, "domain printer.office.lan.\n");
    EXPECT_EQ(runCli({ "ip", "rule", "localhost" }).exitCode, 1);
    EXPECT_EQ(runCli({ "ip", "classify", "10.0.0.0/+8" }).out, "family: none\ncidr: 10.0.0.0/8\n");
}

TEST(TextCliTest, TextsInALocale)
{
    CliRun english = runCli({ "l10n", "--locale", "en", "global.nouns.entries_n", "3" });
    EXPECT_EQ(english.exitCode, 0) << english.err;
    EXPECT_EQ(english.out, "3 Entries\n");
    EXPECT_EQ(runCli({ "l10n", "--locale", "en", "no.such.key" }).out, "no.such.key\n");
    CliRun unknown = runCli({ "l10n", "--locale", "xx", "global.nouns.ok" });
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("zh-Hans"), std::string::npos) << unknown.err;

    EXPECT_EQ(runCli({ "l10n", "locale" }, { { "LANG", "zh_TW.UTF-8" } }).out, "zh-Hans\n");
    EXPECT_EQ(runCli({ "l10n", "locale" }, { { "LANG", "de_DE.UTF-8" }, { "LANGUAGE", "sv:de" } }).out, "sv\n");
    EXPECT_EQ(runCli({ "l10n", "locale" }, { { "LC_ALL", "C" }, { "LANGUAGE", "sv" } }).out, "en\n");
    EXPECT_EQ(runCli({ "l10n", "locale" }).out, "en\n");
    EXPECT_EQ(runCli({ "l10n", "global.nouns.ok" }, { { "LANG", "pt_BR.UTF-8" } }).exitCode, 0);
}

#endif
