// The navigator in a real window: fades on the frame clock, covered pages that keep their state
// and focus, disposal on go, and dialog routes over a modal barrier.

#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace cv::ui {
namespace {

using Log = std::vector<std::string>;

using gui::Builder;

// A page whose state logs its disposal and keeps a text field.
class FieldPage final : public StatefulView {
public:
    // The log is borrowed from the fixture and has to outlive the page, because disposal writes to
    // it.
    FieldPage(std::string name, Log* log) : name(std::move(name)), log(log) { }
    class State final : public ViewState<FieldPage> {
    public:
        // Logs the end of the state rather than of the view, which is how the tests tell a page
        // that is covered from one that is gone.
        void dispose() override { view().log->push_back("dispose " + view().name); }
        ViewRef build(ViewContext&) override
        {
            EntryProps props;
            props.text = text;
            // Typed text is stored in the state, so a later build hands the entry the same text
            // instead of clearing it.
            props.onChanged = [this](const std::string& value) { text = value; };
            return makeView<CVBox>(CVBox::Fields {
                .children = { makeView<LabelView>(view().name), makeView<EntryView>(props, ViewKey("field " + view().name)) } });
        }
        std::string text;
    };
    std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }
    std::string name;
    Log* log;
};

// A page with one control that counts its taps under the page's name.
ViewRef tapPage(const std::string& name, std::map<std::string, int>* taps)
{
    // The name is copied into the callback because taps come after this function has returned. The
    // counters belong to the caller.
    ProxyBehaviour tap;
    tap.onTap = [name, taps] { ++(*taps)[name]; };
    return makeView<CVBox>(CVBox::Fields { .children = { makeView<ProxyView>(tap, makeView<LabelView>("Tap " + name), ViewKey("tap " + name)) } });
}

class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Errors the toolkit reports during a test are collected here, so that a test fails on
        // them even if its own checks pass.
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.context + ": " + d.text()); });
    }
    void TearDown() override
    {
        // The mounted tree goes before the router it shows. The hook is put back after both, so
        // errors raised while they are torn down are still collected.
        tester.reset();
        router.reset();
        setToolkitErrorHook(std::move(m_previous));
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }

    // With `tapPages`, "/", "/a", "/b" and "/c" are tap pages instead of field pages.
    void start(bool tapPages = false)
    {
        RouterSettings settings;
        for (const char* path : { "/", "/a", "/b", "/c" }) {
            Route route;
            route.path = path;
            // The builder is kept by the router and runs on each navigation, so the flag is copied
            // while the log and counters are reached through the fixture.
            route.builder = [this, tapPages](const RouteState& state) {
                ViewRef page = tapPages ? tapPage(state.path, &taps) : makeView<FieldPage>(state.path, &log);
                return RoutePage { state.pageKey, page, PageTransition::fade() };
            };
            settings.routes.push_back(std::move(route));
        }
        Route tip;
        tip.path = "/tip";
        tip.builder = [](const RouteState& state) {
            // The text field inside the tooltip gives the test something to focus, which is how it
            // brings the tip up.
            return RoutePage { state.pageKey, makeView<CVTooltip>("Tip", makeView<EntryView>(EntryProps {}, ViewKey("tip field"))), PageTransition::fade() };
        };
        settings.routes.push_back(std::move(tip));
        Route dialog;
        dialog.path = "/confirm";
        dialog.builder = [this](const RouteState& state) {
            auto content = makeView<Builder>([this](ViewContext& context) {
                // Records the location as seen from inside the dialog, which should be the
                // dialog's own and not that of the page below.
                dialogLocation = currentRouterLocation(context).location.text();
                ProxyBehaviour ok;
                ViewContext* holder = &context;
                // The value has to be a bool, because the tests open this route with push<bool>
                // and a different type would throw when the result is read.
                ok.onTap = [holder] { popNavigator(*holder, std::any(true)); };
                return makeView<CVBox>(CVBox::Fields { .children = { makeView<LabelView>("Sure?", LabelStyle {}, ViewKey("question")),
                                                           makeView<EntryView>(EntryProps {}, ViewKey("answer")),
                                                           makeView<ProxyView>(ok, makeView<LabelView>("OK"), ViewKey("ok")) } });
            });
            // The last argument makes this a dialog route. Without a transition it opens and
            // closes without advancing the clock.
            return RoutePage { state.pageKey, content, PageTransition::none(), true };
        };
        settings.routes.push_back(std::move(dialog));
        settings.errorPageBuilder = routerErrorPage;
        router = std::make_shared<CVRouter>(std::move(settings));
        // As CVNavigation.attach sets it.
        router->setReportPushedLocations(true);
        tester->mount(makeView<NavigatorView>(router));
    }

    // A page's widget is found by its page key. Index 0 is the bottom of the stack, and an index
    // beyond the top throws.
    GtkWidget* slot(std::size_t index) { return tester->require(router->pages().at(index).page.key); }

    std::unique_ptr<ViewTester> tester = std::make_unique<ViewTester>(Size { 400, 300 });
    std::shared_ptr<CVRouter> router;
    Log log;
    std::map<std::string, int> taps;
    std::vector<std::string> errors;
    std::string dialogLocation;

private:
    ToolkitErrorHook m_previous;
};

// A fade lasts 200 ms of virtual time. The covered page stays visible until the new one is opaque,
// and it is then hidden but not destroyed.
TEST_F(NavigatorTest, PushedPageFadesInAndTheCoveredPageKeepsItsTextAndFocus)
{
    start();
    // The pointer is kept for the whole test, so that finding the same widget after the pop proves
    // the page was not built anew.
    GtkWidget* field = tester->require("field /");
    gtk_widget_grab_focus(field);
    tester->typeText("draft");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "draft");

    auto pushed = router->push<int>("/a");
    tester->settle();
    GtkWidget* covered = slot(0);
    GtkWidget* top = slot(1);
    // The new page is already in place but transparent, since the clock has not moved yet.
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(top), 0.0);
    EXPECT_TRUE(gtk_widget_get_visible(covered));
    tester->advance(std::chrono::milliseconds(100));
    // 100 of the 200 ms have passed, so the opacity is about half.
    EXPECT_NEAR(gtk_widget_get_opacity(top), 0.5, 0.01);
    EXPECT_TRUE(gtk_widget_get_visible(covered));
    tester->advance(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(top), 1.0);
    EXPECT_FALSE(gtk_widget_get_visible(covered));
    // Focus must not remain in a field that is now hidden.
    EXPECT_NE(tester->focused(), field);

    // Back: the covered page shows at once under the leaving one, with its text and focus.
    router->pop(5);
    tester->settle();
    EXPECT_EQ(pushed.result(), std::optional<int>(5));
    EXPECT_TRUE(gtk_widget_get_visible(covered));
    EXPECT_EQ(tester->find("field /"), field);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "draft");
    EXPECT_EQ(tester->focused(), field);
    // The popped page is still fading out, so its state is alive although the push has already
    // completed.
    EXPECT_TRUE(log.empty());
    tester->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(tester->find("field /a"), nullptr);
    EXPECT_EQ(log, (Log { "dispose /a" }));
}

TEST_F(NavigatorTest, ARealClickDuringTheLeavingFadeReachesThePageThatStays)
{
    // The returned string is owned by the caller and is freed below; only its presence matters.
    gchar* program = g_find_program_in_path("xdotool");
    if (!program)
        GTEST_SKIP() << "xdotool is not installed (scripts/packages/ui.txt)";
    g_free(program);
    start(true);
    auto pushed = router->push<int>("/a");
    tester->settle();
    // Longer than the 200 ms fade, so "/a" is settled and on top.
    tester->advance(std::chrono::milliseconds(300));
    // The X server's pointer, at the centre of the control both pages have in the same place.
    GtkWidget* control = tester->require("tap /a");
    GtkAllocation box;
    gtk_widget_get_allocation(control, &box);
    int x = 0, y = 0, originX = 0, originY = 0;
    // Converts the control's centre to window coordinates. Adding the window's origin on the
    // screen then gives the position the X pointer needs.
    ASSERT_TRUE(gtk_widget_translate_coordinates(control, GTK_WIDGET(tester->window()), box.width / 2, box.height / 2, &x, &y));
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(tester->window())), &originX, &originY);
    // The arguments are copied so that their text stays valid and writable while argv points into
    // it. A failed assertion in here leaves just this lambda, not the test.
    auto xdotool = [](std::vector<std::string> arguments) {
        std::vector<gchar*> argv { const_cast<gchar*>("xdotool") };
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        // The spawn call finds the end of the argument list by this null entry.
        argv.push_back(nullptr);
        gint status = 0;
        ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, nullptr));
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
        gdk_display_sync(gdk_display_get_default());
    };
    // The events arrive on real time; a fade stays where the virtual clock holds it.
    auto clickAndWait = [&](int expectedTaps) {
        xdotool({ "click", "1" });
        // Taps are summed over all pages, so a tap that reaches the wrong page also ends the wait
        // and then fails the comparison by name.
        auto total = [&] {
            int sum = 0;
            for (const auto& [_, count] : taps)
                sum += count;
            return sum;
        };
        // Limits the wait in real time, so a click that never arrives fails the test instead of
        // hanging it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (total() < expectedTaps && std::chrono::steady_clock::now() < deadline) {
            // Does not block, otherwise the deadline would not be checked while no event comes in.
            g_main_context_iteration(nullptr, FALSE);
            tester->pump();
        }
    };
    // The pointer is moved once. The second click lands on the same spot, where "/" has its own
    // control.
    xdotool({ "mousemove", "--sync", std::to_string(originX + x), std::to_string(originY + y) });
    clickAndWait(1);
    EXPECT_EQ(taps, (std::map<std::string, int> { { "/a", 1 } })) << "the settled top page takes the tap";

    router->pop(1);
    tester->settle();
    // 50 of the 200 ms, so the leaving page is still drawn above the page that stays.
    tester->advance(std::chrono::milliseconds(50));
    ASSERT_NE(tester->find("tap /a"), nullptr) << "still fading out";
    clickAndWait(2);
    EXPECT_EQ(taps, (std::map<std::string, int> { { "/", 1 }, { "/a", 1 } })) << "the tap reaches the page under the leaving one";
    EXPECT_EQ(pushed.result(), std::optional<int>(1));
}

TEST_F(NavigatorTest, ATooltipOfAPageHidesOnceTheEntryOnTopChanges)
{
    start();
    // The tip is brought up through keyboard focus, not the pointer, so focus is made visible
    // first.
    gtk_window_set_focus_visible(tester->window(), TRUE);
    // Covers an ordinary page that fades in and a dialog that leaves the page below it visible.
    for (const char* over : { "/a", "/confirm" }) {
        SCOPED_TRACE(over);
        // Also clears what the previous round pushed, since go replaces the whole stack.
        router->go("/tip");
        tester->settle();
        tester->advance(std::chrono::milliseconds(250));
        gtk_widget_grab_focus(tester->require("tip field"));
        tester->settle();
        ASSERT_EQ(visibleTooltipMessage(), std::optional<std::string>("Tip"));
        cv::spawn(router->pushAny(over));
        tester->settle();
        // The clock has not moved since the push, so the tip can't have gone as a result of the
        // fade ending.
        EXPECT_EQ(visibleTooltipMessage(), std::nullopt) << "at once, not after the fade";
        tester->advance(std::chrono::milliseconds(250));
        EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
        EXPECT_FALSE(tester->find("cv-tooltip"));
    }
}

TEST_F(NavigatorTest, GoDisposesTheStatesOfTheReplacedPages)
{
    start();
    auto a = router->push<int>("/a");
    auto b = router->push<int>("/b");
    tester->advance(std::chrono::milliseconds(300));
    // The middle page is covered, yet its widgets remain in the tree.
    EXPECT_NE(tester->find("field /a"), nullptr);
    router->go("/c");
    tester->advance(std::chrono::milliseconds(300));
    // All three states end, from the bottom page to the top one, including the two that were
    // hidden.
    EXPECT_EQ(log, (Log { "dispose /", "dispose /a", "dispose /b" }));
    EXPECT_NE(tester->find("field /c"), nullptr);
    EXPECT_EQ(tester->find("field /"), nullptr);
}

// Escape and a tap on the barrier close the dialog without a value, while its own button answers
// true. The same checks run for each way of closing.
TEST_F(NavigatorTest, DialogRouteShowsABarrierAndAnswersItsResult)
{
    start();
    struct Case {
        const char* name;
        std::function<void()> close;
        std::optional<bool> result;
    };
    const Case cases[] = {
        { "Escape", [this] { tester->sendKey(GDK_KEY_Escape); }, std::nullopt },
        // Beside the dialog, which covers the barrier's middle.
        { "a tap on the barrier", [this] { tester->tapAt(kDialogBarrierName, 5, 5); }, std::nullopt },
        { "a pop with a result", [this] { tester->tap("ok"); }, true },
    };
    // Focus starts in the page, so that each round can check that the dialog takes it and hands it
    // back.
    GtkWidget* field = tester->require("field /");
    gtk_widget_grab_focus(field);
    for (auto& c : cases) {
        auto answer = router->push<bool>("/confirm");
        tester->settle();
        ASSERT_NE(tester->find(kDialogBarrierName), nullptr) << c.name;
        EXPECT_NE(tester->find("question"), nullptr) << c.name;
        // The dialog takes the keyboard focus and gives it back when it closes.
        EXPECT_EQ(tester->focused(), tester->find("answer")) << c.name;
        // The location follows the push because the fixture has turned on reporting of pushed
        // locations.
        EXPECT_EQ(dialogLocation, "/confirm") << c.name;
        // The page under the dialog stays shown.
        EXPECT_TRUE(gtk_widget_get_visible(slot(0)));
        c.close();
        tester->settle();
        ASSERT_TRUE(answer.isDone()) << c.name;
        EXPECT_EQ(answer.result(), c.result) << c.name;
        EXPECT_EQ(tester->find(kDialogBarrierName), nullptr) << c.name;
        // Each round has to end with the page alone, as the next one pushes the dialog again.
        EXPECT_EQ(router->pages().size(), 1u) << c.name;
        EXPECT_EQ(tester->focused(), field) << c.name;
    }
    // Escape without a dialog is left to the page.
    tester->sendKey(GDK_KEY_Escape);
    tester->settle();
    EXPECT_EQ(router->pages().size(), 1u);
}

TEST_F(NavigatorTest, LookupFindsTheNavigatorHoldingAContextElseTheFirstBelow)
{
    start();
    auto pushed = router->push<int>("/a");
    tester->advance(std::chrono::milliseconds(300));
    // From above the navigator (the window's root), the first navigator below answers.
    ViewContext* root = tester->root().contentContext();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(navigatorOf(*root), router.get());
    // The root lies outside every page, so there is no page key to give.
    EXPECT_EQ(pageKeyOf(*root), "");
    // A pop from above the navigator still reaches its top page, and the value 9 completes the
    // push.
    popNavigator(*root, 9);
    tester->settle();
    EXPECT_EQ(pushed.result(), std::optional<int>(9));
    // On the only page there is nothing to pop.
    popNavigator(*root);
    EXPECT_EQ(router->pages().size(), 1u);

    // Replaces the tree with one that holds no navigator, so the lookup finds none above or below
    // and gives null.
    tester->mount(makeView<CVBox>(makeView<LabelView>("no navigator")));
    ASSERT_NE(tester->root().contentContext(), nullptr);
    EXPECT_EQ(navigatorOf(*tester->root().contentContext()), nullptr);
}

// The router app as the executable builds it, over the stand-in route table.
TEST(RouterApp, ShowsTheStandInHomeAndTheNotFoundPageForUnknownPaths)
{
    // Navigation and bootstrap state is shared by the whole process, so it is cleared before the
    // test and again at its end.
    resetNavigationForTesting();
    resetRouterBootstrapForTesting();
    ViewTester tester({ 400, 300 });
    CVRouteTableHooks hooks;
    // The app calls for a title hook, but no titles matter here, so it does nothing.
    hooks.registerRouteTitles = [](std::vector<std::string>) { };
    // The hooks are in place before the router is created from them.
    setRouteTableHooks(std::move(hooks));
    createCorvaneRouter({});
    tester.mount(buildRouterApp());
    EXPECT_NE(tester.find("cv-home"), nullptr);
    navigateTo(CVLocation("/no/such/page/"));
    // Lets the change of page finish, so that the old home page is gone when it is looked for
    // below.
    tester.advance(std::chrono::milliseconds(300));
    // No studio page exists: the host shows the not-found page.
    EXPECT_NE(tester.find("cv-studio-page-host"), nullptr);
    std::vector<GtkWidget*> labels;
    // The message is not looked up by a key, so all labels under the host are gathered and
    // compared by text.
    collectWidgetsOfType(tester.require("cv-studio-page-host"), GTK_TYPE_LABEL, labels);
    bool notFound = false;
    for (GtkWidget* label : labels)
        notFound = notFound || std::string(gtk_label_get_text(GTK_LABEL(label))) == "Page not found";
    EXPECT_TRUE(notFound);
    EXPECT_EQ(tester.find("cv-home"), nullptr);
    // Takes the router app off the window before the state it uses is reset.
    tester.mount(makeView<CVBox>(makeView<LabelView>("done")));
    resetNavigationForTesting();
    resetRouterBootstrapForTesting();
}

} // namespace
} // namespace cv::ui
