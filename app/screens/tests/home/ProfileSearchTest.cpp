// What a search finds and in which order the main window lists profiles.

#include "app/screens/home/HomePage.h"
#include "app/screens/home/ProfileSearch.h"

#include "app/model/Localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

using namespace kestrine;

namespace {

Profile searchProfile(int n, const std::string& name, cv::Value modules = cv::Value::array())
{
    char id[64];
    // Pads n to twelve digits, so 1 ends in "000000000001" and each number gives its own id of the
    // usual 36 characters.
    std::snprintf(id, sizeof id, "5A5A5A5A-0000-4000-8000-%012d", n);
    return Profile(cv::Value { { "version", 1 }, { "id", id }, { "name", name }, { "modules", std::move(modules) },
        { "activeModulesIds", cv::Value::array() } });
}

// Wraps a configuration in the stored shape of a module. The id is the same for all modules, as no
// test here compares it.
cv::Value module(const std::string& type, cv::Value configuration)
{
    return cv::Value { { "type", type }, { "value", { { "id", "7B7B7B7B-0000-4000-8000-000000000001" }, { "configuration", std::move(configuration) } } } };
}

// Names in the order the filter returns them, so a comparison checks both the selection and the
// sorting.
std::vector<std::string> namesFor(const std::vector<Profile>& profiles, const std::string& query)
{
    std::vector<std::string> names;
    for (const auto& p : filterProfilesByQuery(ProfilesState { profiles, true, query }))
        names.push_back(p.name());
    return names;
}

} // namespace

TEST(FilterProfilesByQuery, EveryTokenMustOccurInNameModuleKindsEndpointsOrRemotes)
{
    resolveAppLocale({ "en" });
    // Only the first peer is well formed. The text entry and the numeric endpoint must be passed
    // over without an error, which is why the query "42" finds nothing.
    cv::Value peers = cv::Value::array({ cv::Value { { "endpoint", "gw.home.example:51820" } }, cv::Value("not a map"),
        cv::Value { { "endpoint", 42 } } });
    std::vector<Profile> profiles {
        searchProfile(1, "Berlin", cv::Value::array({ module("WireGuard", { { "peers", cv::Value::array() } }) })),
        searchProfile(2, "Berlin office"),
        searchProfile(3, "Home", cv::Value::array({ module("WireGuard", { { "peers", peers } }) })),
        searchProfile(4, "Work", cv::Value::array({ module("OpenVPN", { { "remotes", cv::Value::array({ "gw.corp.example 1194", 7 }) } }) })),
    };
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // Each token may match anywhere in the terms and in any order. "wire berlin" finds "wire" in
    // the kind "wireguard" and so leaves out "Berlin office", which has no module. A blank query
    // has no tokens and keeps all four.
    const Case cases[] = {
        { "   ", { "Berlin", "Berlin office", "Home", "Work" } },
        { "wire berlin", { "Berlin" } },
        { "BERLIN", { "Berlin", "Berlin office" } },
        { "51820", { "Home" } },
        { "gw.corp", { "Work" } },
        { "gw.", { "Home", "Work" } },
        { "42", {} },
        { "1194 work", { "Work" } },
        { "nothing", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesFor(profiles, c.query), c.expected) << '"' << c.query << '"';
    // Lower-cased name, module kind and remotes, joined by single spaces. The number 7 among the
    // remotes is left out.
    EXPECT_EQ(profileSearchTerms(profiles[3]), "work openvpn gw.corp.example 1194");
}

TEST(FilterProfilesByQuery, SortsByLowerCasedNameAndKeepsTheStoredOrderOfEqualNames)
{
    // Three names are equal once folded. They must keep their stored order 2, 4, 5, and their
    // different spellings make that visible in the result.
    std::vector<Profile> profiles { searchProfile(1, "beta"), searchProfile(2, "Alpha"), searchProfile(3, "gamma"), searchProfile(4, "ALPHA"),
        searchProfile(5, "alpha") };
    std::vector<std::string> ids;
    for (const auto& p : filterProfilesByQuery(ProfilesState { profiles, true, "" }))
        ids.push_back(p.name());
    EXPECT_EQ(ids, (std::vector<std::string> { "Alpha", "ALPHA", "alpha", "beta", "gamma" }));
}

TEST(FilterProfilesByQuery, FoldsCaseByUnicodeRules)
{
    std::vector<Profile> profiles { searchProfile(1, "ÖSTERREICH"), searchProfile(2, "Straße 5"), searchProfile(3, "Ελλάδα"), searchProfile(4, "Oslo"),
        searchProfile(5, "İstanbul 008") };
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // Folding turns "ß" into "ss", so "STRASSE" finds "Straße 5". The dotted capital "İ" is found
    // by a plain "i" as well as by "i" with a combining dot. Accents still count: "o" finds "Oslo"
    // but not "ÖSTERREICH".
    for (const Case& c : { Case { "österreich", { "ÖSTERREICH" } }, Case { "STRASSE", { "Straße 5" } }, Case { "ΕΛΛΆΔΑ", { "Ελλάδα" } },
             Case { "o", { "Oslo" } }, Case { "istanbul", { "İstanbul 008" } }, Case { "İSTANBUL 008", { "İstanbul 008" } },
             Case { "STANBUL", { "İstanbul 008" } }, Case { "i\xCC\x87stanbul", { "İstanbul 008" } } }) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> names;
        for (const auto& p : filterProfilesByQuery(ProfilesState { profiles, true, c.query }))
            names.push_back(p.name());
        // Only the selection matters in this test, so both lists are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        auto expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

TEST(FilterProfilesByQuery, OrdersNamesByTheLocalesCollationOfTheirFoldedText)
{
    // Under a UTF-8 locale of the system; C orders by code point, which puts "Ö" after "Z".
    const char* previous = setlocale(LC_COLLATE, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string it returned.
    std::string restore = previous ? previous : "C";
    // German is tried only when English is missing. A failed call leaves the locale as it was, so
    // the skip has nothing to restore.
    if (!setlocale(LC_COLLATE, "en_US.UTF-8") && !setlocale(LC_COLLATE, "de_DE.UTF-8"))
        GTEST_SKIP() << "no en_US or de_DE UTF-8 locale installed";
    std::vector<Profile> profiles { searchProfile(1, "Zürich"), searchProfile(2, "österreich"), searchProfile(3, "Oslo"), searchProfile(4, "ÖSTERREICH") };
    std::vector<std::string> names;
    for (const auto& p : filterProfilesByQuery(ProfilesState { profiles, true, "" }))
        names.push_back(p.name());
    // Restored before the check, as the collation is process-wide and later tests must not inherit
    // it.
    setlocale(LC_COLLATE, restore.c_str());
    EXPECT_EQ(names, (std::vector<std::string> { "Oslo", "österreich", "ÖSTERREICH", "Zürich" }));
}

TEST(HomeGridAndKeys, TilesAndRepeatedIds)
{
    // Two columns begin at 313. With a gap of 12 each tile is (313 - 12) / 2 = 150.5 wide, and its
    // height is the width divided by 2.4.
    ProfileTileMetrics one = profileTileMetrics(312), two = profileTileMetrics(313);
    EXPECT_EQ(one.columns, 1);
    EXPECT_DOUBLE_EQ(one.tileWidth, 312);
    EXPECT_EQ(two.columns, 2);
    EXPECT_DOUBLE_EQ(two.tileWidth, 150.5);
    EXPECT_DOUBLE_EQ(two.tileHeight, 150.5 / 2.4);
    // A width of zero, as before the first layout, still gives one column.
    EXPECT_EQ(profileTileMetrics(0).columns, 1);

    Profile a = searchProfile(1, "A"), b = searchProfile(2, "B");
    // The first occurrence keeps the bare id and repeats are numbered from "#2", so keys stay
    // unique when an id comes up several times.
    auto keys = profileListKeys({ a, b, a, a });
    EXPECT_EQ(keys, (std::vector<std::string> { a.id(), b.id(), a.id() + "#2", a.id() + "#3" }));
}
