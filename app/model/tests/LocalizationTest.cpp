/*
 * Follows a text from the choice of locale to the finished string: names from the environment are
 * reduced to the code of a table, the table gives the text for a key, and the arguments fill its
 * placeholders. The current locale and the registered tables are shared state that the fixture
 * resets around each test. A test therefore has to resolve or set a locale before localize() gives
 * anything but the key. The last test compares the built-in tables with their JSON sources, which
 * it finds through CV_SOURCE_DIR or the working directory.
 */
#include "app/model/Localization.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "corvane_core/support/Value.h"

using namespace kestrine;

namespace {

class LocalizationTest : public ::testing::Test {
protected:
    // Resets at both ends: an earlier test may have resolved a locale, and a later one must not
    // find the "xx" tables made here.
    LocalizationTest() { resetLocalizationForTesting(); }
    ~LocalizationTest() override { resetLocalizationForTesting(); }
};

// A file that cannot be opened gives an empty string, not an error, so the failure only shows when
// the caller parses or compares it.
std::string sourceTable(const std::string& code)
{
    const char* source = std::getenv("CV_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(source ? source : ".") / "app" / "model" / "locales" / (code + ".json"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_F(LocalizationTest, BeforeTheLocaleIsResolvedEveryKeyShowsItself)
{
    EXPECT_EQ(currentLocale().code, "en-US");
    EXPECT_EQ(localize("views.settings.title"), "views.settings.title");
    // Registering the tables is not enough: the locale is still "en-US", which has no table of its
    // own.
    registerLocaleTables(localeTables());
    EXPECT_EQ(localize("global.nouns.entries_n", { 3 }), "global.nouns.entries_n");
}

TEST_F(LocalizationTest, EnglishTextsWithArguments)
{
    EXPECT_EQ(resolveAppLocale({ "en_GB.UTF-8" }).code, "en");
    EXPECT_EQ(localize("views.settings.title"), "Settings");
    EXPECT_EQ(localize("global.nouns.entries_n", { 3 }), "3 Entries");
    EXPECT_EQ(localize("views.app_menu.items.quit", { "Corvane VPN" }), "Quit Corvane VPN");
    EXPECT_EQ(localize("modules.wireguard.peer", { 2 }), "Peer #2");
    EXPECT_EQ(localize("views.ui.connection_status.on_demand_suffix").front(), ' ');
    // The arguments are ignored when the key is unknown; the key comes back unchanged.
    EXPECT_EQ(localize("no.such.key", { 1 }), "no.such.key");
    // The typographic quotes survive the embedding.
    EXPECT_EQ(localize("errors.wireguard.interface.mtu.invalid", { "9" }),
        "MTU \u20189\u2019 is invalid. Interface\u2019s MTU must be between 576 and 65535, or unspecified.");
}

TEST_F(LocalizationTest, AKeyMissingFromTheCurrentTableShowsTheKey)
{
    registerLocaleTables(localeTables());
    // A made-up code, so that the table can lack keys without touching a real language.
    registerLocaleTable(LocaleTable { AppLocale { "xx" }, { { "views.settings.title", "Réglages {0}" } } });
    setCurrentLocaleForTesting(AppLocale { "xx" });
    EXPECT_EQ(localize("views.settings.title", { 1, 2 }), "Réglages 1");
    // English is registered and has this key, yet it is not used as a fallback.
    EXPECT_EQ(localize("global.nouns.ok"), "global.nouns.ok");
    // A second registration of a code replaces the first.
    registerLocaleTable(LocaleTable { AppLocale { "xx" }, { { "global.nouns.ok", "D'accord" } } });
    // The replacement is complete, not a merge: the title known a moment ago is gone.
    EXPECT_EQ(localize("views.settings.title"), "views.settings.title");
    EXPECT_EQ(localize("global.nouns.ok"), "D'accord");
}

TEST_F(LocalizationTest, FillPlaceholders)
{
    EXPECT_EQ(fillPlaceholders("{0} {1}", { { "0", "a" } }), "a {1}");
    // Arguments are filled one after the other over the whole text, so an inserted value can be
    // filled again: "{0} {1}" becomes "{1} {1}" and then "b b". Surplus arguments are ignored, and
    // placeholders without one stay as they are.
    EXPECT_EQ(fillPlaceholders("{0} {1}", { { "0", "{1}" }, { "1", "b" } }), "b b");
    EXPECT_EQ(fillPlaceholders("{0}{0}-{1}", { { "0", "x" }, { "1", "y" }, { "2", "z" } }), "xx-y");
    // Doubled braces are no escape: the inner {0} becomes 1 and the outer pair stays, giving
    // "{1}".
    EXPECT_EQ(fillPlaceholders("{{0}} {name}", { { "0", "1" }, { "name", "n" } }), "{1} n");
    EXPECT_EQ(fillPlaceholders("none", {}), "none");

    registerLocaleTable(LocaleTable { AppLocale { "xx" }, { { "two", "{0} and {1}" } } });
    setCurrentLocaleForTesting(AppLocale { "xx" });
    EXPECT_EQ(localize("two", { "one" }), "one and {1}");
    // The first argument puts in a second {1}, and 2.5 then fills both.
    EXPECT_EQ(localize("two", { "{1}", 2.5 }), "2.5 and 2.5");
    EXPECT_EQ(localize("two", { true, std::size_t(7) }), "true and 7");
    // translate() names its placeholders, so the second can be filled while the first is left
    // open.
    EXPECT_EQ(translate("two", { { "1", "B" } }), "{0} and B");
}

TEST_F(LocalizationTest, LocaleChoice)
{
    // Chinese always gives zh-Hans, even with the Hant script, and the script decides for
    // sr-Hans-RS as well. Region, encoding and case do not matter. With "de_DE.UTF-8" and "fr" the
    // first wins. Languages without a table, C, POSIX, an empty name and an empty list all end at
    // English.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        { { "zh-Hant-TW" }, "zh-Hans" },
        { { "zh-CN" }, "zh-Hans" },
        { { "zh_TW.UTF-8" }, "zh-Hans" },
        { { "zh" }, "zh-Hans" },
        { { "sr-Hans-RS" }, "zh-Hans" },
        { { "pt-BR" }, "pt" },
        { { "pt_PT.UTF-8@euro" }, "pt" },
        { { "en-GB" }, "en" },
        { { "de_DE.UTF-8", "fr" }, "de" },
        { { "DE" }, "de" },
        { { "uk_UA" }, "uk" },
        { { "sr_RS@latin" }, "en" },
        { { "ja-JP" }, "en" },
        { { "he-IL" }, "en" },
        { { "iw" }, "en" },
        { { "C" }, "en" },
        { { "C.UTF-8" }, "en" },
        { { "POSIX" }, "en" },
        { { "" }, "en" },
        { {}, "en" },
    };
    for (const auto& [preferred, expected] : cases)
        EXPECT_EQ(localeCodeFor(preferred), expected) << (preferred.empty() ? "(none)" : preferred[0]);

    // The old code iw is read as he. A modifier such as @latin counts as a script, scripts are
    // written with a capital first letter, and the region is dropped.
    EXPECT_EQ(parseLocaleName("iw_IL"), (LocaleSubtags { "he", std::nullopt }));
    EXPECT_EQ(parseLocaleName("sr_RS@latin"), (LocaleSubtags { "sr", "Latn" }));
    EXPECT_EQ(parseLocaleName("zh-hant-tw"), (LocaleSubtags { "zh", "Hant" }));
    EXPECT_FALSE(parseLocaleName("C"));

    EXPECT_EQ(resolveAppLocale({ "ru_RU.UTF-8" }).code, "ru");
    EXPECT_EQ(textTables().size(), 13u);
}

TEST_F(LocalizationTest, PreferredLocalesFollowTheGettextOrder)
{
    // Stands in for the process environment, so the result does not depend on the machine. A
    // variable missing from the map is reported as unset, not as empty.
    auto fromEnvironment = [](std::map<std::string, std::string> variables) {
        return systemPreferredLocales([variables](std::string_view name) -> std::optional<std::string> {
            auto found = variables.find(std::string(name));
            return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(fromEnvironment({}), List {});
    EXPECT_EQ(fromEnvironment({ { "LANG", "de_DE.UTF-8" } }), (List { "de_DE.UTF-8" }));
    EXPECT_EQ(fromEnvironment({ { "LANG", "de_DE.UTF-8" }, { "LC_MESSAGES", "fr_FR" } }), (List { "fr_FR" }));
    EXPECT_EQ(fromEnvironment({ { "LANG", "de_DE" }, { "LC_MESSAGES", "fr_FR" }, { "LC_ALL", "sv_SE" } }), (List { "sv_SE" }));
    // LANGUAGE is a list separated by colons that goes before the locale and does not replace it.
    // The empty entry between the two colons is dropped.
    EXPECT_EQ(fromEnvironment({ { "LANG", "de_DE" }, { "LANGUAGE", "uk::pl" } }), (List { "uk", "pl", "de_DE" }));
    // LANGUAGE does not count while the locale is C.
    EXPECT_EQ(fromEnvironment({ { "LC_ALL", "C" }, { "LANGUAGE", "uk" } }), (List { "C" }));
    // Without a locale LANGUAGE has nothing to refine, so it is ignored here too.
    EXPECT_EQ(fromEnvironment({ { "LANGUAGE", "uk" } }), List {});
}

TEST_F(LocalizationTest, CompiledTablesEqualTheSourceFiles)
{
    const std::vector<std::string> codes = { "de", "el", "en", "es", "fr", "it", "nl", "pl", "pt", "ru", "sv", "uk", "zh-Hans" };
    EXPECT_EQ(localeCodes(), codes);
    ASSERT_EQ(localeTables().size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const LocaleTable& table = localeTables()[i];
        EXPECT_EQ(table.locale.code, codes[i]);
        // Compares addresses: the lookup has to return the element of localeTables() itself, not a
        // copy.
        EXPECT_EQ(findLocaleTable(codes[i]), &table);
        cv::Value source = cv::parseValue(sourceTable(codes[i]));
        // Ends the test on a difference in size, which keeps the index n below within the table.
        ASSERT_EQ(table.texts.size(), source.size()) << codes[i];
        std::size_t n = 0;
        // Both sides advance together, so the position of each key is compared along with its
        // text.
        for (auto it = source.begin(); it != source.end(); ++it, ++n) {
            EXPECT_EQ(table.texts[n].first, it.key()) << codes[i];
            EXPECT_EQ(table.texts[n].second, it.value().get<std::string>()) << codes[i] << " " << it.key();
        }
    }
    EXPECT_FALSE(findLocaleTable("en-US"));
}
