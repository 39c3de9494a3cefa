// The module routes in a real window: which page resolving a module route gives, the module page's
// sections and the section page's fallbacks, and duplicate module ids.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/profile/ModulePages.h"

#include "app/model/AppGlobals.h"
#include "app/model/Localization.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"

#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace kestrine;
using namespace cv::ui;

namespace {

constexpr const char* kId = "7A1C7E4A-2B3D-4C5E-8F90-A1B2C3D4E5F6";

cv::Value entry(const std::string& type, const std::string& id)
{
    return cv::Value { { "type", type }, { "value", cv::Value { { "id", id } } } };
}

Profile profileOf(std::vector<cv::Value> modules, std::vector<std::string> active)
{
    return Profile(cv::Value { { "version", 1 }, { "id", kId }, { "name", "Work" }, { "modules", modules }, { "activeModulesIds", active } });
}

std::vector<std::string> shownTexts(GtkWidget* root)
{
    std::vector<std::string> found;
    std::vector<GtkWidget*> stack { root };
    while (!stack.empty()) {
        GtkWidget* w = stack.back();
        stack.pop_back();
        if (GTK_IS_LABEL(w) && gtk_widget_get_mapped(w))
            found.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
        if (GTK_IS_CONTAINER(w)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* it = children; it; it = it->next)
                stack.push_back(GTK_WIDGET(it->data));
            g_list_free(children);
        }
    }
    return found;
}

bool shows(ViewTester& tester, const std::string& text)
{
    auto texts = shownTexts(GTK_WIDGET(tester.window()));
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class ModulePagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolveAppLocale();
        resetProfileDraft();
        publishProfilesState(ProfilesState { .loaded = true });
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = {
                Route { .path = "/", .builder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("home"), PageTransition::none() }; } },
                Route { .path = "/profiles/:id/modules/:moduleId", .builder = [](const RouteState& state) {
                           return RoutePage { state.pageKey, modulePage(state.pathParameters->at("id"), state.pathParameters->at("moduleId")), PageTransition::none() };
                       } },
                Route { .path = "/profiles/:id/modules/:moduleId/:section", .builder = [](const RouteState& state) {
                           const auto& p = *state.pathParameters;
                           return RoutePage { state.pageKey, moduleSectionPage(p.at("id"), p.at("moduleId"), p.at("section")), PageTransition::none() };
                       } },
                dialogRoute(),
            },
            .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("error"), PageTransition::none() }; },
        });
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
    }
    void TearDown() override
    {
        tester.mount(makeView<LabelView>("done"));
        tester.settle();
        clearModuleEditorCaches();
        appGlobals().resetForTesting();
    }
    void open(const std::string& location)
    {
        cv::spawn(router->pushAny(location));
        tester.settle();
    }

    std::shared_ptr<CVRouter> router;
    ViewTester tester { { 700, 900 } };
};

} // namespace

TEST_F(ModulePagesTest, ResolvingTheRouteGivesTheRingNoContentOrTheModule)
{
    Profile stored = profileOf({ entry("DNS", "D") }, { "D" });
    struct Case {
        const char* what;
        bool loaded;
        std::optional<Profile> storedProfile;
        std::optional<Profile> draft;
        std::string moduleId;
        std::string shownText;
        bool draftOpened;
    };
    const Case cases[] = {
        { "profiles not loaded", false, std::nullopt, std::nullopt, "D", "", false },
        { "unknown profile", true, std::nullopt, std::nullopt, "D", "No content", false },
        { "unknown module", true, stored, std::nullopt, "X", "No content", true },
        { "a stored profile, opened as the draft", true, stored, std::nullopt, "D", "Enabled", true },
        { "the draft's profile", true, std::nullopt, stored, "D", "Enabled", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetProfileDraft();
        publishProfilesState(ProfilesState { .profiles = c.storedProfile ? std::vector<Profile> { *c.storedProfile } : std::vector<Profile> {}, .loaded = c.loaded });
        if (c.draft)
            openProfileDraft(c.draft);
        auto before = globalInstance<ProfileDraft>();
        open(std::string("/profiles/") + kId + "/modules/" + c.moduleId);
        if (c.shownText.empty())
            EXPECT_TRUE(tester.find("module/loading"));
        else
            EXPECT_TRUE(shows(tester, c.shownText));
        auto after = globalInstance<ProfileDraft>();
        EXPECT_EQ(bool(after->profile), c.draftOpened);
        if (!c.draftOpened)
            EXPECT_EQ(after, before) << "nothing registered";
        tester.settle();
        EXPECT_EQ(globalInstance<ProfileDraft>(), after) << "rebuilds register nothing more";
        router->pop();
        tester.settle();
    }
}

TEST_F(ModulePagesTest, TheEnabledSwitchAnUnknownTypeAndSectionFallbacks)
{
    publishProfilesState(ProfilesState { .profiles = { profileOf({ entry("IP", "I"), entry("Mystery", "M") }, { "I" }) }, .loaded = true });
    open(std::string("/profiles/") + kId + "/modules/I");
    EXPECT_TRUE(shows(tester, "IP"));
    tester.tap("module/enabled");
    tester.settle();
    EXPECT_FALSE(globalInstance<ProfileDraft>()->profile->isModuleActive("I"));
    router->pop();
    tester.settle();

    open(std::string("/profiles/") + kId + "/modules/M");
    EXPECT_TRUE(shows(tester, "Unknown"));
    router->pop();
    tester.settle();

    open(std::string("/profiles/") + kId + "/modules/I/addresses");
    EXPECT_TRUE(shows(tester, "IP")) << "titled with the type";
    EXPECT_TRUE(shows(tester, "No content"));
}

TEST_F(ModulePagesTest, TwoModulesWithOneIdOpenWithoutACrash)
{
    publishProfilesState(ProfilesState { .profiles = { profileOf({ entry("DNS", "SAME"), entry("IP", "SAME") }, { "SAME" }) }, .loaded = true });
    open(std::string("/profiles/") + kId + "/modules/SAME");
    EXPECT_TRUE(shows(tester, "DNS")) << "the first module of the id";
    open(std::string("/profiles/") + kId + "/modules/SAME/x");
    EXPECT_TRUE(shows(tester, "No content"));
}
