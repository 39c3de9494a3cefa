// The page shell and the page states in a real window: anchors and fragment retries, the text menu's
// copy and Escape, the page background, snack messages and the still loading bar.

#include "corvane_ui/kit/core/Actions.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Clipboard.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/SelectionRegion.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/kit/tests/gui/GuiSupport.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"
#include "corvane_ui/navigation/gtk/PageShell.h"
#include "corvane_ui/navigation/gtk/PageStates.h"
#include "corvane_ui/navigation/shortcuts/ShortcutScope.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

using namespace std::chrono_literals;

using gui::Builder;
using gui::pixelAt;

// Gives the colour at a window position as 0xRRGGBB. The mask drops the alpha byte, and the
// screenshot belongs to the caller, so it is destroyed after the read.
std::uint32_t probe(ViewTester& tester, int x, int y)
{
    cairo_surface_t* shot = tester.screenshot();
    std::uint32_t pixel = pixelAt(shot, x, y);
    cairo_surface_destroy(shot);
    return pixel & 0xFFFFFF;
}

// A long page of headings and paragraphs; the heading "Late" only from the given build on.
class LongPage final : public StatefulView {
public:
    // The default of -1 leaves the late heading out for good. With 5 it is missing from builds 1
    // to 5 and present from build 6 on.
    LongPage(std::shared_ptr<ScrollController> scroll, int lateAfterBuilds = -1) : scroll(std::move(scroll)), lateAfterBuilds(lateAfterBuilds) { }
    class State final : public ViewState<LongPage> {
    public:
        ViewRef build(ViewContext& context) override
        {
            // Counted before use, so the first build sees 1.
            ++builds;
            std::vector<ViewRef> rows;
            for (int i = 0; i < 20; ++i) {
                rows.push_back(makeView<CVText>("Heading " + std::to_string(i), CVBoxStyle(CVBoxStyle::Fields { .headingLevel = 2 })));
                rows.push_back(makeView<CVText>("Paragraph " + std::to_string(i) + " with some words in it."));
            }
            if (view().lateAfterBuilds >= 0 && builds > view().lateAfterBuilds)
                rows.push_back(makeView<CVText>("Late", CVBoxStyle(CVBoxStyle::Fields { .headingLevel = 2 })));
            // These lines leave content below the late heading, so it can be scrolled to the top
            // of the view instead of stopping short at the end of the scroll range.
            for (int i = 0; i < 10; ++i)
                rows.push_back(makeView<CVText>("Tail " + std::to_string(i)));
            // The page drives its own rebuilds: each build without the heading asks for another
            // after the frame with an empty change. The build that adds the heading asks for none,
            // so the page comes to rest.
            if (view().lateAfterBuilds >= 0 && builds <= view().lateAfterBuilds)
                context.afterFrame([this] { change([] { }); });
            return makeView<ScrollView>(makeView<CVBox>(CVBox::Fields { .children = std::move(rows) }), ScrollAxis::vertical, view().scroll, ViewKey("list"));
        }
        int builds = 0;
    };
    std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }
    std::shared_ptr<ScrollController> scroll;
    int lateAfterBuilds;
};

// Fixture for shells mounted in a small window. Unlike a suite that inspects errors itself, it
// fails any test that reported a toolkit error, so a test here must not provoke one.
class PageShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.context + ": " + d.text()); });
    }
    void TearDown() override
    {
        tester.reset();
        router.reset();
        setToolkitErrorHook(std::move(m_previous));
        // Checked after the window is gone, so errors raised while the views are disposed count as
        // well.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
    // Takes the shell mounted last. A test must have mounted a page shell and not yet replaced it.
    PageShellState& shell()
    {
        EXPECT_FALSE(mountedPageShells().empty());
        return *mountedPageShells().back();
    }
    // The top of the first label with the text, relative to the scroll view's top.
    double headingTop(const std::string& text)
    {
        for (GtkLabel* label : labels())
            if (text == gtk_label_get_text(label)) {
                int x = 0, y = 0;
                // The position is measured in the widget with the key "list", which LongPage gives
                // its scroll view. It is 0 when the heading sits at the top edge and negative once
                // it has scrolled past.
                gtk_widget_translate_coordinates(GTK_WIDGET(label), tester->require("list"), 0, 0, &x, &y);
                return y;
            }
        ADD_FAILURE() << "no label " << text;
        return -1;
    }
    std::vector<GtkLabel*> labels()
    {
        std::vector<GtkWidget*> found;
        collectWidgetsOfType(GTK_WIDGET(tester->window()), GTK_TYPE_LABEL, found);
        std::vector<GtkLabel*> out;
        for (GtkWidget* w : found)
            out.push_back(GTK_LABEL(w));
        return out;
    }
    // Matches the whole text, not a part of it, and gives null when there is no such label. Tests
    // use that null to show that a message is gone: "Saved" does not match "Saved again".
    GtkLabel* labelWith(const std::string& text)
    {
        for (GtkLabel* label : labels())
            if (text == gtk_label_get_text(label))
                return label;
        return nullptr;
    }

    std::unique_ptr<ViewTester> tester = std::make_unique<ViewTester>(Size { 400, 300 });
    std::shared_ptr<CVRouter> router;
    // Handed to LongPage so the test can read the offset of the scroll view it builds.
    std::shared_ptr<ScrollController> scroll = std::make_shared<ScrollController>();
    std::vector<std::string> errors;

private:
    ToolkitErrorHook m_previous;
};

TEST_F(PageShellTest, AnAnchorIsScrolledToAtOnceWithAnimationsDisabled)
{
    tester->root().setDisableAnimations(true);
    tester->mount(makeView<CVPageShell>(makeView<LongPage>(scroll)));
    tester->settle();
    std::vector<std::string> texts;
    // The blocks come in page order with their tag, so the first heading is followed by its
    // paragraph.
    for (auto& [element, block] : collectFindBlocks())
        texts.push_back(block.textForm());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "CVFindBlock(h2: Heading 0)");
    EXPECT_EQ(texts[1], "CVFindBlock(p: Paragraph 0 with some words in it.)");

    std::optional<bool> found;
    // The lambda captures nothing and takes its inputs as parameters, because those are copied
    // into the coroutine's frame while captures would live in the lambda object. The result is
    // written through a pointer to a local that must outlive the task.
    auto run = [](std::string id, std::optional<bool>* out) -> Task<void> { *out = co_await scrollToAnchor(std::move(id)); };
    spawn(run("heading-12", &found));
    // No frame was needed: the scroll happened at once.
    EXPECT_EQ(found, true);
    tester->settle();
    EXPECT_GT(scroll->offset(), 0);
    EXPECT_NEAR(headingTop("Heading 12"), 0, 1);

    // Starts without a value, so a result of false means the search finished and found nothing,
    // not that the task is still waiting.
    std::optional<bool> missing;
    spawn(run("nothing-here", &missing));
    EXPECT_EQ(missing, false);
    std::optional<bool> body;
    // The paragraph exists and this is its text in anchor form, but only headings serve as anchors
    // here, so the search fails.
    spawn(run("paragraph-3-with-some-words-in-it", &body));
    EXPECT_EQ(body, false);
}

TEST_F(PageShellTest, AnAnchorThatAppearsAfterALaterRebuildIsReachedThroughTheRouterFragment)
{
    tester->root().setDisableAnimations(true);
    RouterSettings settings;
    Route route;
    route.path = "/guide";
    route.builder = [this](const RouteState& state) {
        // With 5, the heading named by the fragment first exists in the sixth build, so a single
        // lookup after mounting would miss it and the shell has to try again.
        return RoutePage { state.pageKey, makeView<CVPageShell>(makeView<LongPage>(scroll, 5)), PageTransition::none() };
    };
    settings.routes.push_back(std::move(route));
    settings.errorPageBuilder = routerErrorPage;
    settings.initialLocation = "/guide#late";
    router = std::make_shared<CVRouter>(std::move(settings));
    tester->mount(makeView<NavigatorView>(router));
    // Twenty pumps leave room for the six builds and for the retries that follow the heading's
    // appearance.
    for (int i = 0; i < 20; ++i)
        tester->pump();
    tester->settle();
    EXPECT_EQ(shell().lastFragment(), "late");
    EXPECT_GT(scroll->offset(), 0);
    EXPECT_NEAR(headingTop("Late"), 0, 1);
}

TEST_F(PageShellTest, CopyCopiesTheSelectedTextAndEscapeClosesOnlyTheMenu)
{
    int enclosingDismissals = 0;
    // Stands in for whatever surrounds the page. Its count shows which Escape got past the shell
    // and which one the shell used up.
    auto enclosing = std::make_shared<CallbackAction>([&](ViewContext&) { ++enclosingDismissals; });
    tester->mount(makeView<ActionsScope>(ActionMap { { Intent::dismiss, enclosing } },
        makeView<CVPageShell>(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVText>("Hello selectable world"), makeView<CVText>("Second") } }))));
    tester->settle();
    GtkLabel* label = labelWith("Hello selectable world");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(gtk_label_get_selectable(label));
    // GTK makes a selectable label focusable by default. Here it must not be, so that text does
    // not become a stop for the keyboard.
    EXPECT_FALSE(gtk_widget_get_can_focus(GTK_WIDGET(label)));

    // Without a menu, Escape goes to the enclosing dismiss action.
    EXPECT_TRUE(shell().dismissAction()->enabled());
    tester->sendKey(GDK_KEY_Escape);
    tester->settle();
    EXPECT_EQ(enclosingDismissals, 1);

    // Offsets count characters: "Hello " takes 0 to 5, and the ten letters of "selectable" run
    // from 6 up to, but not including, 16.
    gtk_label_select_region(label, 6, 16);
    gboolean shown = FALSE;
    // This is the signal GTK emits when the keyboard asks for a context menu, so the test needs no
    // pointer position.
    g_signal_emit_by_name(label, "popup-menu", &shown);
    tester->settle();
    ASSERT_NE(shell().toolbarOwner(), nullptr);
    EXPECT_EQ(shell().lastSelection(), "selectable");

    // Escape with the menu open closes only the menu; the selection stays.
    EXPECT_TRUE(shell().dismissAction()->enabled());
    // The intent is invoked from the context of the shell's content instead of through a key
    // event, so the test does not depend on which widget has the keyboard while the menu is open.
    invokeIntent(*shell().contentKey().currentContext(), Intent::dismiss);
    tester->settle();
    EXPECT_EQ(shell().toolbarOwner(), nullptr);
    EXPECT_EQ(enclosingDismissals, 1);
    EXPECT_EQ(labelSelectedText(label), "selectable");

    // The copy item of the menu copies exactly the selection.
    g_signal_emit_by_name(label, "popup-menu", &shown);
    tester->settle();
    GtkWidget* menu = shell().toolbarMenu();
    ASSERT_NE(menu, nullptr);
    GtkWidget* copy = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    // The item is looked up by widget name, so a change to its visible label does not break the
    // search.
    for (GList* l = children; l; l = l->next)
        if (std::string(gtk_widget_get_name(GTK_WIDGET(l->data))) == "cv-copy-selection")
            copy = GTK_WIDGET(l->data);
    g_list_free(children);
    ASSERT_NE(copy, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(copy));
    tester->settle();
    // Waits for the clipboard's owner to answer and gives a newly allocated string, or null when
    // there is no text, so it is checked first and freed after the comparison.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "selectable");
    g_free(text);
    EXPECT_EQ(shell().toolbarOwner(), nullptr);
}

TEST_F(PageShellTest, AShortcutLayerWithADefinitionLeavesTheKeyboardScrollWorking)
{
    int runs = 0;
    // The layer is a process-wide setting and this one refers to a local counter, which is why the
    // standard layer is set again at the end of the test.
    setPageShellShortcutLayer([&runs](ViewRef content) -> ViewRef {
        return makeView<ShortcutScope>(ShortcutActions { { "run", [&runs] { ++runs; } } },
            std::vector<ShortcutDefinition> { { .keys = "Ctrl+K", .command = "run", .label = "Run" } }, false, std::move(content));
    });
    tester->mount(makeView<CVPageShell>(makeView<LongPage>(scroll)));
    tester->settle();
    tester->advance(20ms);
    // Without a range to scroll, End, the arrow and Home would all leave the offset at 0 and the
    // checks below would prove nothing.
    ASSERT_GT(scroll->maxOffset(), 0);

    // The scroll animates over 180 ms of frames.
    auto animate = [this] {
        // Fifteen steps of 16 ms make 240 ms, enough to finish the animation so that exact offsets
        // can be compared.
        for (int i = 0; i < 15; ++i)
            tester->advance(16ms);
    };
    auto focusLabel = [this] {
        FocusNode* node = nullptr;
        // Only a proxy widget carries a focus node. With a plain GTK widget focused, or none at
        // all, the result is "(none)".
        if (GtkWidget* focused = tester->focused(); focused && CV_IS_PROXY_WIDGET(focused))
            node = cvProxyWidgetFocusNode(focused);
        return node ? node->debugLabel() : std::string("(none)");
    };
    EXPECT_EQ(focusLabel(), "CVKeyboardScroll");
    tester->sendKey(GDK_KEY_End);
    animate();
    EXPECT_EQ(scroll->offset(), scroll->maxOffset()) << "End";
    EXPECT_EQ(focusLabel(), "CVKeyboardScroll");
    // Pressed from the very end, so the step of 60 shows in full as a distance from the maximum
    // offset.
    tester->sendKey(GDK_KEY_Up);
    animate();
    EXPECT_EQ(scroll->offset(), scroll->maxOffset() - 60) << "arrow up";
    tester->sendKey(GDK_KEY_Home);
    animate();
    EXPECT_EQ(scroll->offset(), 0) << "Home";
    tester->sendKey(GDK_KEY_k, GDK_CONTROL_MASK);
    tester->settle();
    EXPECT_EQ(runs, 1) << "the shortcut still runs";
    setPageShellShortcutLayer([](ViewRef content) -> ViewRef { return makeView<StudioShortcutLayer>(std::move(content)); });
}

TEST_F(PageShellTest, TheScaffoldPaintsThePageBackgroundOfTheNearestTheme)
{
    auto orange = std::make_shared<ThemeData>(frameworkTheme(Brightness::light));
    orange->pageBackground = Color(0xFFFFF3E0);
    // The label is empty, so the pixel in the middle of the window is pure background. The probe
    // drops the alpha byte, which turns 0xFFFFF3E0 into 0xFFF3E0.
    tester->mount(makeView<ThemeScope>(std::shared_ptr<const ThemeData>(orange), makeView<CVPageShell>(makeView<LabelView>(""))));
    tester->settle();
    EXPECT_EQ(probe(*tester, 200, 150), 0xFFF3E0u);

    // The first window is destroyed before the second is created. Assigning directly would build
    // the new one while the old still exists.
    tester.reset();
    tester = std::make_unique<ViewTester>(Size { 400, 300 });
    tester->mount(makeView<CVPageShell>(makeView<LabelView>("")));
    tester->settle();
    EXPECT_EQ(probe(*tester, 200, 150), 0xFFFFFFu);
    // The theme changes under a page that is already mounted, so the background has to follow
    // without a new mount.
    tester->root().setTheme(std::make_shared<const ThemeData>(frameworkTheme(Brightness::dark)));
    tester->settle();
    EXPECT_EQ(probe(*tester, 200, 150), 0x0A0D13u);
}

TEST_F(PageShellTest, ASnackShowsItsTextAndGoesAfterItsDuration)
{
    // Filled in while the page is built, because the messenger is looked up from a context inside
    // the shell. It is valid only as long as that shell is mounted.
    CVSnackMessenger* messenger = nullptr;
    tester->mount(makeView<CVPageShell>(makeView<Builder>([&](ViewContext& context) {
        messenger = snackMessengerOf(context);
        return makeView<LabelView>("page");
    })));
    tester->settle();
    ASSERT_NE(messenger, nullptr);
    messenger->show("Saved", 2s);
    tester->settle();
    ASSERT_NE(tester->find("cv-snack"), nullptr);
    EXPECT_NE(labelWith("Saved"), nullptr);
    // A new message replaces the one shown.
    messenger->show("Saved again", 2s);
    tester->settle();
    EXPECT_EQ(labelWith("Saved"), nullptr);
    // The steps bracket the two seconds: at 1900 ms the replacement is still up, and at 2100 ms it
    // is gone.
    tester->advance(1900ms);
    tester->settle();
    EXPECT_NE(labelWith("Saved again"), nullptr);
    tester->advance(200ms);
    tester->settle();
    EXPECT_EQ(tester->find("cv-snack"), nullptr);
}

TEST_F(PageShellTest, WithAnimationsDisabledTheLoadingBarIsStill)
{
    tester->root().setDisableAnimations(true);
    tester->mount(loadingPage());
    tester->settle();
    Color primary = frameworkTheme(Brightness::light).colorScheme.primary;
    // The bar is the primary colour at 60 percent over white. A channel of 0 gives 102 and one of
    // 255 stays 255; the tolerance of 2 absorbs rounding in the drawing.
    auto expected = [&](int channel) { return int(std::lround(channel * 0.6 + 255 * 0.4)); };
    // The same pixel is read twice with ten pumps in between. A moving bar would show another
    // colour in at least one of many positions, while a still one matches in both rounds.
    for (int round = 0; round < 2; ++round) {
        std::uint32_t pixel = probe(*tester, 200, 1);
        EXPECT_NEAR(int((pixel >> 16) & 0xFF), expected(primary.red()), 2) << round;
        EXPECT_NEAR(int((pixel >> 8) & 0xFF), expected(primary.green()), 2) << round;
        EXPECT_NEAR(int(pixel & 0xFF), expected(primary.blue()), 2) << round;
        for (int i = 0; i < 10; ++i)
            tester->pump();
    }
    // Below the bar: the page background.
    EXPECT_EQ(probe(*tester, 200, 20), 0xFFFFFFu);
}

TEST_F(PageShellTest, TheShellJoinsTheMountedShellsAndReleasesItsResourcesOnDispose)
{
    tester->mount(makeView<CVPageShell>(makeView<CVText>("Page text"), CVPageShellOptions { .title = "Title" }));
    tester->settle();
    ASSERT_EQ(mountedPageShells().size(), 1u);
    PageShellState* state = mountedPageShells()[0];
    EXPECT_EQ(activePageShell(), state);
    // The shared pointer keeps the node alive after the shell is gone, so its disposal can still
    // be checked. The raw state pointer must not be used past the next mount.
    std::shared_ptr<FocusNode> selection = state->selectionNode();
    EXPECT_EQ(selection->debugLabel(), "CVPageShell selection");
    EXPECT_TRUE(selection->skipTraversal());
    EXPECT_EQ(state->contentKey().debugLabel(), "CVPageShell content");
    EXPECT_TRUE(state->current());
    EXPECT_TRUE(state->everCurrent());
    EXPECT_EQ(state->toolbarOwner(), nullptr);
    // The keyboard scroll, not the selection, is the page's keyboard target.
    FocusNode* primary = primaryFocus(tester->window());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->debugLabel(), "CVKeyboardScroll");

    // Mounting another view replaces the shell, which has to leave the list of mounted shells and
    // take its find blocks with it.
    tester->mount(makeView<LabelView>("elsewhere"));
    tester->settle();
    EXPECT_TRUE(mountedPageShells().empty());
    EXPECT_EQ(activePageShell(), nullptr);
    EXPECT_TRUE(selection->disposed());
    EXPECT_TRUE(collectFindBlocks().empty());
}

TEST_F(PageShellTest, AShortPageOfWrappingTextStaysAtTheTopOfItsShellInTheNavigator)
{
    // A wrapping label's minimum height at its minimum width is a column of single characters, far
    // taller than the window; the page must still get the window's height, its text at the top.
    tester->resize({ 480, 640 });
    RouterSettings settings;
    Route home;
    home.path = "/";
    home.builder = [](const RouteState& state) {
        ViewRef text = makeView<CVText>("Press ? for the keyboard shortcuts.", CVBoxStyle {}, ViewKey("short"));
        return RoutePage { state.pageKey, makeView<CVPageShell>(makeView<CVBox>(CVBox::Fields { .child = text, .style = CVBoxStyle({ .padding = EdgeInsets::all(24) }) })),
            PageTransition::none() };
    };
    settings.routes.push_back(std::move(home));
    settings.errorPageBuilder = routerErrorPage;
    router = std::make_shared<CVRouter>(std::move(settings));
    tester->mount(makeView<NavigatorView>(router));
    tester->settle();
    GtkWidget* label = tester->require("short");
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(label, GTK_WIDGET(tester->window()), 0, 0, &x, &y));
    // The label starts right below the padding of 24, so nothing has centred it or pushed it down.
    EXPECT_EQ(y, 24);
    // The padding is taken from both sides: 480 - 48 = 432, so the text has the full line width
    // and not its minimum width.
    EXPECT_EQ(gtk_widget_get_allocated_width(label), 480 - 48);
    // The text is painted from the top of its box: every row of ink lies in the first line.
    cairo_surface_t* shot = tester->screenshot();
    // Scans for rows with a pixel that is not white. The first such row is kept, the last is
    // overwritten as the scan goes down, and the break moves on after one hit per row. Had nothing
    // been painted, both would stay -1 and the first check would fail.
    int first = -1, last = -1;
    for (int row = 0; row < 640; ++row)
        for (int column = 0; column < 480; ++column)
            if ((pixelAt(shot, column, row) & 0xFFFFFF) != 0xFFFFFF) {
                if (first < 0)
                    first = row;
                last = row;
                break;
            }
    cairo_surface_destroy(shot);
    EXPECT_GE(first, 24);
    EXPECT_LT(last, 24 + 40);
    // The page's frame is the window's height, not the text's tallest shape.
    GtkWidget* frame = label;
    // Climbs from the label to the nearest ancestor with the shell's style class, and ends at null
    // when there is none, which the assertion catches before the height is read.
    while (frame && !gtk_style_context_has_class(gtk_widget_get_style_context(frame), "cv-page-shell"))
        frame = gtk_widget_get_parent(frame);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(gtk_widget_get_allocated_height(frame), 640);
}

} // namespace
} // namespace cv::ui
