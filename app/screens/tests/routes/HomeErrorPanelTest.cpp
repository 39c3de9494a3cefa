// The route "/" in a real window when its page unit fails to load: the error panel, whose "Go back"
// never pops the last page; an app page in its page shell, at the top of the window with its snack
// messages at the bottom; and the app bar's hairline once content scrolls under it.

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/controls/SnackMessages.h"
#include "app/screens/routes/AppRoutes.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/routes/DeferredPageLoader.h"
#include "app/screens/routes/HomePlaceholders.h"

#include "app/model/AppGlobals.h"
#include "app/model/ProfileDraft.h"
#include "app/model/AppPreferences.h"
#include "app/model/ProfilesState.h"
#include "app/model/RuleGroups.h"
#include "app/model/TunnelState.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace cv::ui;

namespace {

// True only when the key finds a widget that is also visible and mapped, so a widget that exists
// but is hidden counts as not showing. A missing key gives false, not a null dereference. The
// absence checks below use tester.find alone, which is stricter: the widget must not exist at all.
bool showing(ViewTester& tester, const std::string& key)
{
    GtkWidget* widget = tester.find(key);
    return widget && gtk_widget_is_drawable(widget);
}

class HomeRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The records are registered before a test mounts its window, so the first build and the
        // profile redirect already find them.
        globalInstanceOf<ProfilesState>(ProfilesState { .loaded = true });
        globalInstanceOf<ProfileDraft>(ProfileDraft {});
        globalInstanceOf<AppPreferences>(AppPreferences {});
        globalInstanceOf<TunnelState>(TunnelState {});
        globalInstanceOf<RuleGroupsState>(RuleGroupsState { .loaded = true });
        // A page loader remembers its result beyond one test. Without this reset, "/" could still
        // be loaded or failed from an earlier test and its unit would not be loaded again.
        for (auto& reset : deferredResetCallbacks())
            reset();
    }
    void TearDown() override
    {
        // Clearing the failure mark is not enough by itself: a loader that has already failed
        // keeps that result until its reset callback runs.
        clearPageUnitFailuresForTesting();
        for (auto& reset : deferredResetCallbacks())
            reset();
        appGlobals().resetForTesting();
    }

    std::shared_ptr<CVRouter> mountRouter(ViewTester& tester)
    {
        auto router = std::make_shared<CVRouter>(RouterSettings { .routes = buildAppRoutes(),
            .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, notFoundPageView(state.path), PageTransition::none() }; } });
        // The theme goes on the root before the mount, so the first build already uses its
        // colours.
        tester.root().setTheme(std::make_shared<const ThemeData>(appTheme(Brightness::light)));
        tester.mount(makeView<RouterScope>(router, makeView<NavigatorView>(router)));
        tester.settle();
        return router;
    }
};

} // namespace

TEST_F(HomeRoute, AFailedUnitShowsTheErrorPanelWhoseGoBackKeepsTheOnlyPage)
{
    // The mark must be set before the router is mounted, because mounting resolves "/" and starts
    // its unit load.
    failPageUnitForTesting("/");
    ViewTester tester({ 600, 500 });
    auto router = mountRouter(tester);
    ASSERT_TRUE(showing(tester, "home-load-error"));
    // The panel stands in for the whole page, so the page's app bar must not exist either.
    EXPECT_FALSE(tester.find("app-bar"));
    tester.tap("cv-control:Go back");
    tester.settle();
    // With a single page there is nothing to return to: the tap leaves the count at 1 and the
    // panel in place.
    EXPECT_EQ(router->pages().size(), 1u);
    EXPECT_TRUE(showing(tester, "home-load-error"));

    // Pushed over another page, "Go back" pops it.
    router->go("/settings");
    tester.settle();
    // go leaves one page on the stack and pushAny adds a second. The task it returns stays open
    // until the pushed page is popped, which the last check of this test relies on.
    auto pushed = router->pushAny("/");
    tester.settle();
    ASSERT_EQ(router->pages().size(), 2u);
    ASSERT_TRUE(showing(tester, "home-load-error"));
    tester.tap("cv-control:Go back");
    tester.settle();
    EXPECT_EQ(router->pages().size(), 1u);
    EXPECT_TRUE(pushed.isDone());
}

TEST_F(HomeRoute, ALoadedUnitShowsThePageWithItsTitle)
{
    ViewTester tester({ 600, 500 });
    mountRouter(tester);
    ASSERT_TRUE(showing(tester, "home/title"));
    EXPECT_FALSE(tester.find("home-load-error"));
    // The title is read through its accessible object, so this checks the name a screen reader
    // gets.
    AtkObject* title = tester.atk("home/title");
    ASSERT_TRUE(title);
    EXPECT_STREQ(atk_object_get_name(title), "Corvane VPN");
}

TEST_F(HomeRoute, AnAppPageSitsAtTheTopOfItsShellAndShowsSnackMessagesAtTheBottom)
{
    ViewTester tester({ 600, 500 });
    auto router = mountRouter(tester);
    router->go("/settings/rule-groups");
    tester.settle();
    GtkWidget* note = tester.require("rule-groups/none");
    // The window is 500 pixels high. A page centred in it would put the note near 250, so a limit
    // of 120 shows that the content starts at the top.
    EXPECT_LT(tester.allocation("app-bar").y, 10);
    EXPECT_LT(tester.allocation("rule-groups/none").y, 120);
    // The message is shown from the page's own context, reached through one of its widgets, so it
    // takes the same path as a message sent by the page.
    ViewContext* page = viewContextOfWidget(note);
    ASSERT_TRUE(page);
    showSnackMessage(*page, "Saved");
    tester.settle();
    ASSERT_TRUE(showing(tester, "cv-snack"));
    GdkRectangle snack = tester.allocation("cv-snack");
    // Together the two limits keep the whole snack within the last 100 of the window's 500 pixel
    // rows.
    EXPECT_GT(snack.y, 400);
    EXPECT_LE(snack.y + snack.height, 500);
}

TEST(AppPageFrame, TheAppBarGetsItsHairlineOnlyWhileContentIsScrolledUnderIt)
{
    // Sixty lines overflow the 300 pixel window even at 6 pixels each, so there is something to
    // scroll.
    std::vector<ViewRef> lines;
    for (int i = 0; i < 60; ++i)
        lines.push_back(makeView<CVText>("Line " + std::to_string(i)));
    ViewTester tester({ 400, 300 });
    tester.root().setTheme(std::make_shared<const ThemeData>(appTheme(Brightness::light)));
    tester.mount(makeView<AppPageFrame>("Settings", makeView<CVBox>(CVBox::Fields { .children = lines })));
    tester.settle();
    // Reads one pixel from the bar's last row, halfway across. For a bar at y 0 with height 44
    // that is row 43. The geometry and the screenshot are taken anew on each call, so calls before
    // and after scrolling can be compared.
    auto barBottom = [&] {
        GdkRectangle bar = tester.allocation("app-bar");
        cairo_surface_t* shot = tester.screenshot();
        // Pending drawing must reach the image memory before the data pointer is read.
        cairo_surface_flush(shot);
        int stride = cairo_image_surface_get_stride(shot);
        // The stride counts bytes, so the row offset is added to the byte pointer before the cast
        // to 32-bit pixels.
        const unsigned char* row = cairo_image_surface_get_data(shot) + (bar.y + bar.height - 1) * stride;
        std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[bar.x + bar.width / 2];
        cairo_surface_destroy(shot);
        // The mask drops the top byte: 0xFFF2F2F7 becomes 0xF2F2F7. The pixel was copied out
        // before the surface was released.
        return pixel & 0xFFFFFF;
    };
    EXPECT_EQ(barBottom(), 0xF2F2F7u) << "flat at the top";
    tester.scroll("app-page/content", 5);
    tester.settle();
    EXPECT_NE(barBottom(), 0xF2F2F7u) << "a hairline under scrolled content";
}
