// kestrine-model ip … and l10n …, run as a developer would.

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/model/tests/support/CliRunner.h"

#ifdef KESTRINE_MODEL_CLI

namespace {

using kestrine::testing::CliRun;

// The environment is the test's own, with the locale variables replaced.
CliRun runCli(std::vector<std::string> arguments, std::vector<std::pair<std::string, std::string>> locale = {})
{
    // The macro holds the path of the program to run; without it this file compiles to no tests.
    return kestrine::testing::runModelCli(KESTRINE_MODEL_CLI, std::move(arguments), locale);
}

} // namespace

TEST(AddressCliTest, CanonicalTextsAndRuleEntries)
{
    // Leading zeros go and the longest run of zero groups becomes "::", so "0042" ends up as "42".
    EXPECT_EQ(runCli({ "ip", "canon", "2001:0db8:0000:0000:0000:ff00:0042:8329" }).out, "2001:db8::ff00:42:8329\n");
    EXPECT_EQ(runCli({ "ip", "canon", " 10.1.2.3/8 " }).out, "10.1.2.3/8\n");
    // An IPv4 prefix has at most 32 bits.
    CliRun bad = runCli({ "ip", "canon", "10.0.0.0/33" });
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "kestrine-model: not an IP subnet: \"10.0.0.0/33\"\n");
    // The name is put in lower case and keeps its final dot.
    EXPECT_EQ(runCli({ "ip", "rule", "Printer.Office.Lan." }).out, "domain printer.office.lan.\n");
    EXPECT_EQ(runCli({ "ip", "rule", "localhost" }).exitCode, 1);
    // With "+8" the text has no address family, yet it is still read as a subnet.
    EXPECT_EQ(runCli({ "ip", "classify", "10.0.0.0/+8" }).out, "family: none\ncidr: 10.0.0.0/8\n");
}

TEST(TextCliTest, TextsInALocale)
{
    CliRun english = runCli({ "l10n", "--locale", "en", "global.nouns.entries_n", "3" });
    EXPECT_EQ(english.exitCode, 0) << english.err;
    EXPECT_EQ(english.out, "3 Entries\n");
    // A key without a text prints itself.
    EXPECT_EQ(runCli({ "l10n", "--locale", "en", "no.such.key" }).out, "no.such.key\n");
    CliRun unknown = runCli({ "l10n", "--locale", "xx", "global.nouns.ok" });
    EXPECT_EQ(unknown.exitCode, 1);
    // The error is expected to name a supported locale.
    EXPECT_NE(unknown.err.find("zh-Hans"), std::string::npos) << unknown.err;

    EXPECT_EQ(runCli({ "l10n", "locale" }, { { "LANG", "zh_TW.UTF-8" } }).out, "zh-Hans\n");
    // LANGUAGE goes before LANG, and its first entry wins.
    EXPECT_EQ(runCli({ "l10n", "locale" }, { { "LANG", "de_DE.UTF-8" }, { "LANGUAGE", "sv:de" } }).out, "sv\n");
    // The C locale switches LANGUAGE off.
    EXPECT_EQ(runCli({ "l10n", "locale" }, { { "LC_ALL", "C" }, { "LANGUAGE", "sv" } }).out, "en\n");
    EXPECT_EQ(runCli({ "l10n", "locale" }).out, "en\n");
    EXPECT_EQ(runCli({ "l10n", "global.nouns.ok" }, { { "LANG", "pt_BR.UTF-8" } }).exitCode, 0);
}

#endif
