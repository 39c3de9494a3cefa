// The credits document read strictly and sorted, the credits, licence and version pages by their
// queries, the licence cache against a loopback server and the engine row over the stand-in engine.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/routes/FetchText.h"
#include "app/screens/settings/AboutPages.h"
#include "app/screens/settings/Credits.h"
#include "app/screens/tests/controls/ControlsTestSupport.h"
#include "app/screens/tests/support/WidgetTestSupport.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/Localization.h"
#include "app/tunnel/LinuxTunnelController.h"

#include "LoopbackServer.h"

#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <set>

#include <fstream>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;
using cv::test::LoopbackServer;
using cv::test::ScriptedAnswer;

namespace {

// An asset folder holding one credits document.
class CreditsFolder {
public:
    // Writes the document to credits/credits.json under a new temporary folder and points
    // CORVANE_ASSET_DIR at it. The variable belongs to the whole process, so the object must exist
    // before a page reads its asset and must outlive that reading.
    explicit CreditsFolder(const std::string& document)
    {
        gchar* root = g_dir_make_tmp("kestrine-credits-XXXXXX", nullptr);
        m_root = root;
        g_free(root);
        g_mkdir_with_parents((m_root + "/credits").c_str(), 0700);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the variable below makes it reachable.
        std::ofstream(m_root + "/credits/credits.json") << document;
        // Copied into a string before g_setenv, because the pointer from g_getenv may not outlive
        // a change of the environment.
        m_previous = g_getenv("CORVANE_ASSET_DIR") ? g_getenv("CORVANE_ASSET_DIR") : "";
        g_setenv("CORVANE_ASSET_DIR", m_root.c_str(), TRUE);
    }
    ~CreditsFolder() { g_setenv("CORVANE_ASSET_DIR", m_previous.c_str(), TRUE); }

private:
    std::string m_root;
    std::string m_previous;
};

// Wraps the view in RouteData, which hands the path and query parameters down to the page. That is
// how CreditsPage learns of "?license=libfoo". Without a transition the page stands in place at
// once.
RoutePage routedPage(const RouteState& state, ViewRef view)
{
    return RoutePage { state.pageKey, makeView<RouteData>(state.pathParameters, state.queryParameters, std::move(view)), PageTransition::none() };
}

class AboutPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed locale, since the tests compare English texts such as "LICENSES" and "Unknown"
        // that would otherwise follow the machine's language.
        resolveAppLocale({ "en_US.UTF-8" });
        clearAppLog();
        tester.root().setTheme(std::make_shared<const ThemeData>(appTheme(Brightness::light)));
    }
    void TearDown() override
    {
        // The router is null when a test ends before its first mount. Each pop is settled before
        // canPop is asked again, so pages close one by one and the globals are reset only after
        // the last of them.
        while (router && router->canPop()) {
            router->pop();
            tester.settle();
        }
        appGlobals().resetForTesting();
    }

    // Starts a new router directly at the location, query included. The fetch is captured by value
    // because the builders run later, when the router builds its pages.
    void mount(const std::string& location, CreditsFetchText fetch)
    {
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = { Route { .path = "/settings/about/credits", .builder = [fetch](const RouteState& s) { return routedPage(s, makeView<CreditsPage>(fetch)); } },
                Route { .path = "/settings/version", .builder = [fetch](const RouteState& s) { return routedPage(s, makeView<VersionPage>(fetch)); } },
                dialogRoute() },
            .errorPageBuilder = [](const RouteState& s) { return routedPage(s, makeView<LabelView>("error")); },
            .initialLocation = location,
        });
        // The facade gets the new router before the view is mounted, so pages built during the
        // mount already navigate on it and not on the router of the last mount.
        CVNavigation::attach(router);
        // A new navigator each time: nothing of the last mount's pages is reused.
        tester.mount(makeView<NavigatorView>(router, ViewKey("navigator-" + std::to_string(++mounts))));
        tester.settle();
    }
    // Raised before use, so the keys run navigator-1, navigator-2 and so on within one test.
    int mounts = 0;

    // Runs the loop (real answers from a server or a library) until done, at most about 5 s.
    void waitUntil(const std::function<bool()>& done)
    {
        // 1000 rounds with a sleep of 5 ms give the limit. The iteration does not block, so done()
        // is asked again even when no event arrives. Running out of rounds is silent, which is why
        // callers check the condition once more afterwards.
        for (int i = 0; i < 1000 && !done(); ++i) {
            g_main_context_iteration(nullptr, FALSE);
            tester.pump();
            g_usleep(5000);
        }
    }

    std::vector<std::string> texts() { return labelTexts(GTK_WIDGET(tester.window())); }
    // Compares whole labels, not parts of them: a licence text ending in a line break is found
    // only with that line break.
    bool shows(const std::string& text)
    {
        auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    ViewTester tester { { 600, 900 } };
    std::shared_ptr<CVRouter> router;
};

// Stands in for the network and echoes the address it was asked for, so the shown text proves
// which licence URL the page chose.
cv::Task<std::string> noDownload(std::string url) { co_return "downloaded " + url; }

} // namespace

// A section that is absent or null counts as empty, while a wrong type at any level tried here
// throws FormatError.
TEST(Credits, TheDocumentIsReadStrictly)
{
    struct Case {
        const char* name;
        const char* json;
        // Compared only in the cases that parse; a failing case leaves them at 0 and never reads
        // them.
        std::size_t licenses, notices, translations;
        bool fails;
    };
    // A language with an empty list still counts, so "de" and "fr" give 2 translations. An unknown
    // key such as "other" is ignored.
    const Case cases[] = {
        { "empty", "{}", 0, 0, 0, false },
        { "nulls", R"({"licenses": null, "notices": null, "translations": null})", 0, 0, 0, false },
        { "only translations", R"({"translations": {"de": ["Anna"], "fr": []}})", 0, 0, 2, false },
        { "all", R"({"licenses": [{"name": "GTK", "licenseName": "LGPL", "licenseURL": "https://x.example/l"}],
                     "notices": [{"name": "N", "message": "M"}], "other": 1})", 1, 1, 0, false },
        { "licence name not a text", R"({"licenses": [{"name": "GTK", "licenseName": 2, "licenseURL": "u"}]})", 0, 0, 0, true },
        { "licence field missing", R"({"licenses": [{"name": "GTK", "licenseName": "L"}]})", 0, 0, 0, true },
        { "licences not a list", R"({"licenses": {"name": "GTK"}})", 0, 0, 0, true },
        { "a notice that is no object", R"({"notices": ["N"]})", 0, 0, 0, true },
        { "translations a list", R"({"translations": ["de"]})", 0, 0, 0, true },
        { "a language without a list", R"({"translations": {"de": "Anna"}})", 0, 0, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            // Every text in the table is valid JSON, so the exception comes from creditsFromJson
            // and not from the parser.
            EXPECT_THROW(creditsFromJson(cv::parseValue(c.json)), cv::FormatError);
            continue;
        }
        Credits credits = creditsFromJson(cv::parseValue(c.json));
        EXPECT_EQ(credits.licenses.size(), c.licenses);
        EXPECT_EQ(credits.notices.size(), c.notices);
        EXPECT_EQ(credits.translations.size(), c.translations);
    }
}

TEST(Credits, SortsAndLanguageNames)
{
    // Both inputs below are given in the wrong order, so a sort that did nothing would leave
    // "zlib" and "beta" in front.
    auto licenses = sortedLicenses({ { "zlib", "Zlib", "u" }, { "Apache Thing", "Apache-2.0", "u" } });
    EXPECT_EQ(licenses.front().name, "Apache Thing");
    auto notices = sortedNotices({ { "beta", "" }, { "Alpha", "" } });
    EXPECT_EQ(notices.front().name, "Alpha");
    Credits credits;
    credits.translations = { { "fr", {} }, { "de", {} } };
    EXPECT_EQ(sortedLanguageCodes(credits), (std::vector<std::string> { "de", "fr" }));
    // A region shares its language's name, as "pt-BR" and "pt" do. Codes are matched by case, and
    // a code without a name comes back as it is: "PT" stays "PT" and "xx" stays "xx".
    for (auto [code, name] : std::vector<std::pair<std::string, std::string>> { { "pt-BR", "Português" }, { "pt", "Português" }, { "PT", "PT" },
             { "xx", "xx" }, { "zh-Hans", "中文" }, { "el", "Ελληνικά" } })
        EXPECT_EQ(languageDisplayName(code), name) << code;
}

// The shipped document names the libraries the client links (and not those only the tests use).
TEST(Credits, TheShippedDocumentListsWhatTheClientLinks)
{
    // No CreditsFolder is set up here, so this reads the document from the asset folder the test
    // program runs with.
    Credits credits = readCreditsAsset();
    std::set<std::string> names;
    for (const auto& license : credits.licenses)
        names.insert(license.name);
    // The names must match the document's entries letter for letter. A library newly linked by the
    // client needs an entry there and a name in this list.
    for (const char* linked : { "GTK", "GLib", "Pango", "cairo", "libcurl", "OpenSSL", "PCRE2", "SQLite", "uriparser", "libzip", "zlib", "ZBar",
             "libxcb", "xcb-util-keysyms", "Xlib", "libXtst", "libxkbcommon", "JSON for Modern C++" })
        EXPECT_TRUE(names.count(linked)) << linked;
    EXPECT_FALSE(names.count("libqrencode")) << "only the tests draw QR codes with it";
}

TEST_F(AboutPages, TheListShowsOnlyTheSectionsItHasAndABadDocumentIsOneWarning)
{
    struct Case {
        const char* name;
        const char* json;
        std::vector<std::string> titles;
        int warnings;
    };
    // In the third case the translations are well formed, yet no section shows: one wrong field
    // loses the whole document, not just its own section.
    const Case cases[] = {
        { "only translations", R"({"translations": {"fr": ["Jeanne"], "de": ["Anna", "Ben"]}})", { "TRANSLATIONS" }, 0 },
        { "empty", "{}", {}, 0 },
        { "a wrong type", R"({"licenses": [{"name": 1}], "translations": {"de": ["Anna"]}})", {}, 1 },
        { "not JSON", "{", {}, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearAppLog();
        // Made before the mount so the page reads this case's document, and destroyed at the end
        // of the round so the next case starts from the earlier asset folder.
        CreditsFolder folder(c.json);
        mount("/settings/about/credits", noDownload);
        // Only headings are picked out of all labels, so a section that should be absent fails the
        // comparison just as a missing one does.
        std::vector<std::string> titles;
        for (const auto& text : texts())
            if (text == "LICENSES" || text == "NOTICES" || text == "TRANSLATIONS")
                titles.push_back(text);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(warningsContaining("Unable to load credits: "), c.warnings);
        if (std::string(c.name) == "only translations") {
            // One copy of the labels for both searches, because iterators can be compared only
            // within the same vector. The document names "fr" first, so finding Deutsch earlier
            // shows that the page sorts.
            auto all = texts();
            auto de = std::find(all.begin(), all.end(), "Deutsch");
            auto fr = std::find(all.begin(), all.end(), "Français");
            ASSERT_NE(de, all.end());
            ASSERT_NE(fr, all.end());
            EXPECT_LT(de, fr);
            EXPECT_TRUE(shows("Ben"));
        }
    }
}

TEST_F(AboutPages, TwoLicencesOfOneNameListTwiceAndTheQueryOpensTheFirst)
{
    CreditsFolder folder(R"({"licenses": [
        {"name": "libfoo", "licenseName": "MIT", "licenseURL": "https://first.example/l"},
        {"name": "libfoo", "licenseName": "BSD", "licenseURL": "https://second.example/l"}]})");
    mount("/settings/about/credits", noDownload);
    // Rows are keyed by their position, not by their name, so two entries called libfoo do not
    // collide.
    EXPECT_TRUE(tester.find("credits/license/0"));
    EXPECT_TRUE(tester.find("credits/license/1"));
    EXPECT_TRUE(shows("MIT"));
    EXPECT_TRUE(shows("BSD"));

    // Emptied so that the text shown next must come from noDownload and not from an earlier test.
    licenseTextCache().clear();
    mount("/settings/about/credits?license=libfoo", noDownload);
    EXPECT_TRUE(shows("libfoo")) << "the licence page, titled with the entry's name";
    // The licence text arrives after the page is built. The query carries only a name, so the
    // first entry of that name decides the address.
    waitUntil([&] { return shows("downloaded https://first.example/l"); });
    EXPECT_TRUE(shows("downloaded https://first.example/l")) << ::testing::PrintToString(texts());

    mount("/settings/about/credits?license=nothing", noDownload);
    EXPECT_TRUE(tester.find("credits/license/0")) << "a query naming no entry shows the list";
}

TEST_F(AboutPages, ALicenceIsDownloadedOnceAndAFailedDownloadIsTriedAgain)
{
    LoopbackServer server;
    server.answer("/mit", ScriptedAnswer { 200, "Permission is hereby granted.\n" });
    server.answer("/gone", ScriptedAnswer { 404, "not here" });
    // The server's address is known only at run time, so it is spliced between pieces of the raw
    // string.
    CreditsFolder folder(R"({"licenses": [
        {"name": "libok", "licenseName": "MIT", "licenseURL": ")" + server.baseUrl() + R"(/mit"},
        {"name": "libgone", "licenseName": "MIT", "licenseURL": ")" + server.baseUrl() + R"(/gone"}]})");
    // Cleared once before the loop and not inside it: the second round has to meet what the first
    // one stored.
    licenseTextCache().clear();
    CreditsFetchText fetch = [](std::string url) { return fetchText(std::move(url)); };
    // Round 0 asks the server for both texts. Round 1 finds /mit in the cache and asks only for
    // /gone, which gives 1 and 2 requests in the end.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        mount("/settings/about/credits?license=libok", fetch);
        waitUntil([&] { return shows("Permission is hereby granted.\n"); });
        EXPECT_TRUE(shows("Permission is hereby granted.\n"));
        mount("/settings/about/credits?license=libgone", fetch);
        waitUntil([&] { return shows("HTTP 404"); });
        EXPECT_TRUE(shows("HTTP 404")) << "the error's text as the licence text";
    }
    std::size_t ok = 0, gone = 0;
    // Every target other than /mit is counted as gone, so a stray request would also break the
    // expected 2.
    for (const auto& request : server.requests())
        (request.target == "/mit" ? ok : gone) += 1;
    EXPECT_EQ(ok, 1u) << "the second opening comes from the cache";
    EXPECT_EQ(gone, 2u) << "a failed download is tried again";
}

TEST_F(AboutPages, TheEngineRowShowsTheEnginesVersionOrUnknownWithOneWarning)
{
    // Read from the environment of the test run; without it the first case has no library to load,
    // so the test stops here.
    const char* engine = g_getenv("KESTRINE_ENGINE_LIBRARY");
    ASSERT_TRUE(engine) << "the stand-in engine's path";
    struct Case {
        std::string library;
        std::string shown;
        int warnings;
    };
    for (const Case& c : { Case { engine, "1.0.0", 0 }, Case { "/nonexistent/liblumetra.so", "Unknown", 1 } }) {
        SCOPED_TRACE(c.library);
        clearAppLog();
        // The path is set before the controller is dropped, so the controller made for the next
        // mount meets the new library and not the one of the last round.
        g_setenv("LUMETRA_LIBRARY", c.library.c_str(), TRUE);
        resetTunnelControllerForTesting();
        mount("/settings/version", noDownload);
        GtkWidget* row = tester.require("version/engine-row");
        // The row shows "…" until the engine has answered or failed, and comparing earlier would
        // catch that placeholder.
        waitUntil([&] { auto t = labelTexts(row); return std::find(t.begin(), t.end(), "…") == t.end(); });
        auto rowTexts = labelTexts(row);
        EXPECT_EQ(rowTexts, (std::vector<std::string> { "Lumetra", c.shown }));
        EXPECT_EQ(warningsContaining("Unable to read the engine version: "), c.warnings);
        // Checked in both rounds: an engine that cannot be loaded changes its own row and leaves
        // the app's name and version in place.
        EXPECT_TRUE(shows("Corvane VPN"));
        EXPECT_TRUE(shows("0.0.1"));
        EXPECT_EQ(labelTexts(tester.require("app-bar/title")), std::vector<std::string> { "Settings" }) << "the settings title, not a version title";
    }
    // Leaves no controller behind that was made for the nonexistent library.
    resetTunnelControllerForTesting();
}

TEST_F(AboutPages, AnyChangelogQueryShowsTheChangelogWithNoContent)
{
    // Both values lead to the same page, so "0" does not switch the changelog off.
    for (const char* location : { "/settings/version?changelog=0", "/settings/version?changelog=1" }) {
        SCOPED_TRACE(location);
        mount(location, noDownload);
        EXPECT_EQ(labelTexts(tester.require("app-bar/title")), std::vector<std::string> { "CHANGELOG" });
        EXPECT_TRUE(shows("No content"));
        EXPECT_FALSE(tester.find("version/engine-row"));
    }
}
