// Links in a real window over a router of fake pages: the hover preview, what hides it, the link's
// own menu, preload failures and keyboard activation.

#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/PageRegistry.h"
#include "corvane_ui/navigation/core/PageShellScope.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Links.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/PageShell.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

using namespace std::chrono_literals;

// Collects the text as displayed, since gtk_label_get_text leaves out markup and mnemonic
// underscores. The expected strings in the tests must therefore be the plain words a user sees.
std::vector<std::string> labelTexts(GtkWidget* root)
{
    std::vector<GtkWidget*> labels;
    collectWidgetsOfType(root, GTK_TYPE_LABEL, labels);
    std::vector<std::string> out;
    for (GtkWidget* label : labels)
        out.push_back(gtk_label_get_text(GTK_LABEL(label)));
    return out;
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Fixture for tests that share process-wide state: the page and loader registries, the navigation
// object and the toolkit error hook. The registries are cleared both before and after a test, so
// neither an earlier suite nor this one can leak titles or loaders into another.
class LinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the context of a reported error is kept, not its message, so a test compares
        // against strings such as "preloading /broken". The replaced hook is stored because
        // TearDown has to put it back.
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.context); });
        PageRegistry::instance().clear();
        PageLoaderRegistry::instance().clear();
        // This is the one title the fixture registers. A link to /profiles/42 matches the pattern
        // and can show "Profile", while a path such as /nothing has no title.
        PageRegistry::instance().registerTitle("/profiles/:id", std::string("Profile"));
    }
    void TearDown() override
    {
        // The window and its views go first, while the navigation object and the router they were
        // built on still exist. The error hook is restored last, so errors raised during this
        // teardown still land in the live errors vector and not in a hook whose captured fixture
        // is gone.
        tester.reset();
        resetNavigationForTesting();
        router.reset();
        PageRegistry::instance().clear();
        PageLoaderRegistry::instance().clear();
        setToolkitErrorHook(std::move(m_previous));
    }

    // "/" shows the given content; every other path a page naming it.
    void start(std::function<ViewRef()> home)
    {
        RouterSettings settings;
        Route root;
        root.path = "/";
        // The home function is captured by value because the router calls this builder long after
        // start has returned and its parameter is gone.
        root.builder = [home](const RouteState& state) { return RoutePage { state.pageKey, home(), PageTransition::none() }; };
        settings.routes.push_back(root);
        Route any;
        // The pattern needs at least one character after the slash, so "/" stays with the first
        // route. The .+ also takes slashes: /profiles/42 matches with rest "profiles/42".
        any.path = "/:rest(.+)";
        // linksPage is read at each build through the captured fixture, so a test has to set it
        // before /links is built. While it is empty, /links gets the same plain label page as
        // other paths.
        any.builder = [this](const RouteState& state) {
            if (state.path == "/links" && linksPage)
                return RoutePage { state.pageKey, linksPage(), PageTransition::none() };
            return RoutePage { state.pageKey, makeView<LabelView>("page " + state.path, LabelStyle {}, ViewKey("page")), PageTransition::none() };
        };
        settings.routes.push_back(any);
        settings.errorPageBuilder = routerErrorPage;
        router = std::make_shared<CVRouter>(std::move(settings));
        CVNavigation::attach(router);
        tester->mount(makeView<NavigatorView>(router));
        tester->settle();
    }

    // The link gets no key here; it is found through the key that linkWidgetKey derives from its
    // location. Give a page at most one link per location, or the lookup becomes ambiguous.
    ViewRef link(const std::string& location, const std::string& text = "Open")
    {
        return makeView<CVNavLink>(CVNavLink::Fields { .location = CVLocation(location), .child = makeView<LabelView>(text) });
    }
    // Adds a label with the key "elsewhere" after the given children, which gives tests a place to
    // press that lies outside every link.
    ViewRef page(std::vector<ViewRef> children)
    {
        children.push_back(makeView<LabelView>("elsewhere", LabelStyle {}, ViewKey("elsewhere")));
        return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .crossAlign = CVCrossAlign::start });
    }
    std::string key(const std::string& location) { return linkWidgetKey(location); }
    // Gives null while no preview is shown, so the tests use the pointer itself as the answer to
    // whether the card is up.
    GtkWidget* card() { return tester->find(kLinkPreviewCardKey); }

    // Created with the fixture object and so before SetUp runs: the window exists before the error
    // hook is installed and the registries are cleared.
    std::unique_ptr<ViewTester> tester = std::make_unique<ViewTester>(Size { 900, 600 });
    std::shared_ptr<CVRouter> router;
    std::vector<std::string> errors;
    std::function<ViewRef()> linksPage;

private:
    ToolkitErrorHook m_previous;
};

TEST_F(LinksTest, HoveringShowsThePreviewCardAfter900Ms)
{
    start([this] { return page({ link("/profiles/42") }); });
    tester->hover(key("/profiles/42"));
    // The two advances pin the delay from both sides: nothing at 899 ms, the card at exactly 900
    // ms.
    tester->advance(899ms);
    EXPECT_FALSE(card());
    tester->advance(1ms);
    ASSERT_TRUE(card());
    auto texts = labelTexts(card());
    EXPECT_TRUE(contains(texts, "/profiles/42")) << "the caption";
    EXPECT_TRUE(contains(texts, "Profile")) << "the registered title";
    EXPECT_TRUE(contains(texts, "Sign in to view this page."));
    GtkAllocation linkBox, cardBox;
    gtk_widget_get_allocation(tester->require(key("/profiles/42")), &linkBox);
    gtk_widget_get_allocation(card(), &cardBox);
    // The window is 900 wide, far more than the card needs, so it keeps its full width of 340.
    // Only a view with less room between the limits makes it narrower.
    EXPECT_EQ(cardBox.width, 340);
    EXPECT_GE(cardBox.y, linkBox.y + linkBox.height) << "below the link";

    // A press outside the link hides it.
    tester->press("elsewhere");
    tester->release("elsewhere");
    tester->settle();
    EXPECT_FALSE(card());
    // The streamed part of a gtest macro is evaluated only when the check fails, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(LinksTest, NoPreviewOfTheCurrentPageOrOfAnUnknownOne)
{
    start([this] { return page({ link("/", "Home"), link("/nothing", "Nothing") }); });
    // "/" is the page being shown. "/nothing" would be served by the catch-all route, yet it has
    // no registered title and so counts as unknown. The second of waiting exceeds the 900 ms
    // delay, so a card that was merely late would be caught.
    for (const char* location : { "/", "/nothing" }) {
        tester->hover(key(location));
        tester->advance(1s);
        EXPECT_FALSE(card()) << location;
        // Ends this hover before the next link is tried, so a result cannot come from the previous
        // round.
        tester->unhover(key(location));
    }
}

TEST_F(LinksTest, APopClosesThePreviewFirstAndKeepsThePage)
{
    linksPage = [this] { return page({ link("/profiles/42") }); };
    start([] { return makeView<LabelView>("home"); });
    // The links page is pushed on top of "/", which gives the two pages the counts below start
    // from. The push result is not awaited.
    auto pushed = router->push<int>("/links");
    tester->settle();
    tester->hover(key("/profiles/42"));
    tester->advance(1s);
    ASSERT_TRUE(card());
    ASSERT_EQ(router->pages().size(), 2u);
    // The same call has two outcomes: with a preview open it closes only that and the count stays
    // 2, and the next call takes the count from 2 to 1.
    router->pop();
    tester->settle();
    EXPECT_FALSE(card()) << "the pop closed the preview";
    EXPECT_EQ(router->pages().size(), 2u) << "and kept the page";
    router->pop();
    tester->settle();
    EXPECT_EQ(router->pages().size(), 1u) << "the next pop leaves the page";
}

TEST_F(LinksTest, TheLinksOwnMenuOutsideAPageShellOnly)
{
    start([this] { return page({ link("/profiles/42"), makeView<CVPageShellScope>(link("/inside", "Inside")) }); });
    GtkWidget* window = GTK_WIDGET(tester->window());

    // The link inside the shell scope comes first, while no menu has been attached to the window.
    // In the other order the menu of the outer link could still be found under the same data name.
    tester->secondaryTap(key("/inside"));
    tester->settle();
    EXPECT_FALSE(g_object_get_data(G_OBJECT(window), "cv-link-menu")) << "inside a page shell the shell's menu serves";
    ASSERT_TRUE(lastLinkPress);
    EXPECT_EQ(lastLinkPress->link, "/inside");

    tester->secondaryTap(key("/profiles/42"));
    tester->settle();
    auto* menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "cv-link-menu"));
    ASSERT_TRUE(menu);
    std::vector<std::string> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next)
        items.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)));
    // Frees only the list cells; the menu items still belong to the menu.
    g_list_free(children);
    EXPECT_EQ(items, (std::vector<std::string> { "Copy link address" })) << "no item that would do nothing";
    EXPECT_EQ(lastLinkPress->link, "/profiles/42");
    gtk_menu_popdown(GTK_MENU(menu));
    // lastLinkPress is a global that outlives the fixture, so the press recorded here is cleared
    // for the tests that follow.
    lastLinkPress.reset();
}

TEST_F(LinksTest, AFailingLoaderIsReportedAndTheLinkStillNavigates)
{
    PageLoaderRegistry::instance().registerLoader("/broken", []() -> Task<void> {
        throw StateError("no code");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being stored in the task and surfacing when the task is
        // awaited.
        co_return;
    });
    int loaded = 0;
    PageLoaderRegistry::instance().registerLoader("/fine", [&loaded]() -> Task<void> {
        ++loaded;
        co_return;
    });
    start([this] { return page({ link("/broken", "Broken"), link("/fine", "Fine") }); });
    // Both links are visible from the first frame, so both loaders are due at 300 ms. The failure
    // of /broken must not keep /fine from loading.
    tester->advance(300ms);
    EXPECT_EQ(loaded, 1) << "visible for 300 ms";
    EXPECT_EQ(errors, (std::vector<std::string> { "preloading /broken" }));
    tester->advance(2s);
    EXPECT_EQ(loaded, 1) << "once";
    tester->tap(key("/broken"));
    tester->settle();
    EXPECT_EQ(router->currentLocation().text(), "/broken");
}

TEST_F(LinksTest, EnterOnAFocusedLinkNavigates)
{
    start([this] { return page({ link("/fine", "Fine") }); });
    gtk_widget_grab_focus(tester->require(key("/fine")));
    tester->sendKey(GDK_KEY_Return);
    tester->settle();
    EXPECT_EQ(router->currentLocation().text(), "/fine");
}

TEST_F(LinksTest, InAPageShellThePointerOnTheLinksWordsPreloadsAndShowsThePreview)
{
    int loaded = 0;
    PageLoaderRegistry::instance().registerLoader("/profiles/42", [&loaded]() -> Task<void> {
        ++loaded;
        co_return;
    });
    // Text in a page shell is a selectable GtkLabel, which has an input window of its own over the
    // words. Pointer events arrive there first, and the link still has to notice them.
    auto words = makeView<CVNavLink>(CVNavLink::Fields { .location = CVLocation("/profiles/42"), .child = makeView<CVText>("Open the profile") });
    start([&] { return makeView<CVPageShell>(page({ words })); });
    tester->hover(key("/profiles/42"));
    // No time has been advanced since the hover, so this load cannot come from the 300 ms
    // visibility timer.
    EXPECT_EQ(loaded, 1) << "preloaded at once on hover";
    tester->advance(900ms);
    ASSERT_TRUE(card());
    EXPECT_TRUE(contains(labelTexts(card()), "Sign in to view this page."));
    tester->unhover(key("/profiles/42"));
    tester->settle();
    EXPECT_FALSE(card()) << "leaving the words hides it";
}

TEST_F(LinksTest, SelectOnAFocusedLinkActivatesTheLinkAlsoInsideAPressableRow)
{
    int rowRuns = 0;
    // Both the links and the row around them can be activated by key. The row counts its runs,
    // which shows whether a key press meant for a link also reached the row.
    start([&] {
        CVPressControl::Fields row;
        row.action = [&rowRuns] { ++rowRuns; };
        row.name = "row";
        row.child = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<LabelView>("A row with"), link("/fine", "Fine"), makeView<CVLinkButton>(CVLocation("/button"), "Button") },
            .layout = CVBoxLayout::row,
            .spacing = 8 });
        return makeView<CVPageShell>(page({ makeView<CVPressControl>(std::move(row)), link("/other", "Other") }));
    });

    struct Case {
        const char* name;
        const char* location;
    };
    for (const Case& c : { Case { "a link", "/other" }, Case { "a link inside the row", "/fine" }, Case { "a link button inside the row", "/button" } }) {
        SCOPED_TRACE(c.name);
        // Each case starts from home again, because the activation in the previous case left the
        // page that holds the links.
        router->go("/");
        tester->settle();
        gtk_widget_grab_focus(tester->require(key(c.location)));
        tester->sendKey(GDK_KEY_Select);
        tester->settle();
        EXPECT_EQ(router->currentLocation().text(), c.location);
    }
    EXPECT_EQ(rowRuns, 0) << "the row around the links never ran";
}

} // namespace
} // namespace cv::ui
