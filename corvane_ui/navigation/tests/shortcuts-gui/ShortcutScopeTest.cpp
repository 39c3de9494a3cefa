// Shortcut scopes in a real window: text fields, the help dialog on a navigator, nested scopes, held
// keys, and the studio shortcut layer over a stored shortcuts document.

#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"
#include "corvane_ui/navigation/shortcuts/ShortcutScope.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

// Sends key events to shortcut scopes in a GTK window and checks which action ran, which pages the
// router holds and which labels are mapped. The tests before the last pass a page holding a scope
// to mountPage, which shows it through a router and navigator, then send keys and settle before
// they look. Actions and the text field write to runs and typed. The error hook fills errors,
// which TearDown requires to be empty, so a test that expects an error must clear the list itself.
// The last test goes through the router bootstrap instead.
class ShortcutsInAWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Studio pages live outside the fixture, so they are cleared before and after each test;
        // otherwise one test's stored shortcuts could reach the next.
        resetStudioPagesForTesting();
        // The hook captures this, so the previous hook is kept and put back before the fixture is
        // destroyed.
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.context + ": " + d.text()); });
    }
    void TearDown() override
    {
        // The order matters: the empty box replaces the views that use the router, then the router
        // is dropped, and only then is the hook removed, so errors raised while unmounting are
        // still collected.
        tester.mount(makeView<CVBox>(CVBox::Fields {}));
        router.reset();
        setToolkitErrorHook(m_previous);
        resetStudioPagesForTesting();
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }

    // A router whose only page "/" is the view, shown by a navigator.
    void mountPage(ViewRef page)
    {
        RouterSettings settings;
        Route home;
        home.path = "/";
        home.builder = [page](const RouteState& state) { return RoutePage { state.pageKey, page }; };
        settings.routes.push_back(home);
        settings.errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}) }; };
        router = std::make_shared<CVRouter>(std::move(settings));
        tester.mount(makeView<NavigatorView>(router));
        // Tests send keys as soon as this returns, so the first frame, in which a scope takes the
        // focus, must be over by then.
        tester.settle();
    }

    ViewRef field()
    {
        EntryProps props;
        // Holds the field's latest value, not a log of the changes.
        props.onChanged = [this](const std::string& value) { typed = value; };
        return makeView<EntryView>(props, ViewKey("field"));
    }

    bool shows(const std::string& text)
    {
        // The pair carries the wanted text down and the answer back through the one data pointer a
        // GTK callback gets.
        std::pair<std::string, bool> search { text, false };
        collect(GTK_WIDGET(tester.window()), search);
        return search.second;
    }
    static void collect(GtkWidget* widget, std::pair<std::string, bool>& search)
    {
        // The whole text must be equal, and the label must be mapped: one that exists but is not
        // on screen does not count.
        if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && search.first == gtk_label_get_text(GTK_LABEL(widget)))
            search.second = true;
        if (GTK_IS_CONTAINER(widget))
            gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
                collect(child, *static_cast<std::pair<std::string, bool>*>(data));
            }, &search);
    }

    ViewTester tester { { 800, 600 } };
    std::shared_ptr<CVRouter> router;
    std::vector<std::string> errors;
    std::string typed;
    // Runs per command; reading a command that never ran gives 0.
    std::map<std::string, int> runs;

private:
    ToolkitErrorHook m_previous;
};

TEST_F(ShortcutsInAWindow, TextFieldsKeepTheirKeysUnlessAShortcutAllowsThem)
{
    ShortcutActions actions { { "plain", [this] { ++runs["plain"]; } }, { "anywhere", [this] { ++runs["anywhere"]; } } };
    mountPage(makeView<ShortcutScope>(actions,
        std::vector<ShortcutDefinition> { { "ctrl+k", "plain", "Plain", false }, { "ctrl+j", "anywhere", "Anywhere", true } }, true, field()));
    gtk_widget_grab_focus(tester.require("field"));
    // Shift and the question mark is also the help key, so this press shows that the focused field
    // wins: the character is typed and no second page opens.
    tester.sendKey(GDK_KEY_question, GDK_SHIFT_MASK);
    tester.settle();
    EXPECT_EQ(typed, "?");
    EXPECT_EQ(router->pages().size(), 1u);
    EXPECT_EQ(tester.find(kShortcutHelpKey), nullptr);

    // Both keys go to the focused field; only ctrl+j runs, because its definition has the text
    // field allowance set.
    tester.sendKey(GDK_KEY_k, GDK_CONTROL_MASK);
    tester.sendKey(GDK_KEY_j, GDK_CONTROL_MASK);
    tester.settle();
    EXPECT_EQ(runs["plain"], 0);
    EXPECT_EQ(runs["anywhere"], 1);
}

TEST_F(ShortcutsInAWindow, TheHelpKeyOpensOneDialogAndCloseTakesItAway)
{
    ShortcutActions actions { { "search", [] { } }, { "profiles", [] { } } };
    mountPage(makeView<ShortcutScope>(actions,
        std::vector<ShortcutDefinition> { { "ctrl+k", "search", "Search", false }, { "mod+shift+p", "profiles", "Open profiles", false } }, true,
        makeView<LabelView>("page")));
    // After its first frame the scope took the focus, so keys reach it.
    tester.sendKey(GDK_KEY_question, GDK_SHIFT_MASK);
    // The second press comes before anything settles, and the stack must still end at two pages,
    // the page and one dialog, not three.
    tester.sendKey(GDK_KEY_question, GDK_SHIFT_MASK);
    tester.settle();
    EXPECT_EQ(router->pages().size(), 2u);
    ASSERT_NE(tester.find(kShortcutHelpKey), nullptr);
    // In the help text "mod" becomes the platform's name, so "mod+shift+p" reads "Ctrl+shift+p",
    // while a literal "ctrl" stays in lower case. The last two texts are the help key's own row,
    // which no definition here supplies.
    for (const char* text : { "Keyboard shortcuts", "Search", "ctrl+k", "Open profiles", "Ctrl+shift+p", "Show keyboard shortcuts", "?" })
        EXPECT_TRUE(shows(text)) << text;
    tester.tap("cv-control:Close");
    tester.settle();
    EXPECT_EQ(router->pages().size(), 1u);
    EXPECT_EQ(tester.find(kShortcutHelpKey), nullptr);
}

TEST_F(ShortcutsInAWindow, AnInnerScopeHidesTheOuterBindingAndHandlesTheKey)
{
    ShortcutActions outer { { "outer", [this] { ++runs["outer"]; } }, { "other", [this] { ++runs["other"]; } } };
    ShortcutActions inner { { "inner", [this] { ++runs["inner"]; } } };
    // "Ctrl+K" and the outer "ctrl+k" differ only in case and name the same combination, so the
    // inner one hides the outer one.
    auto innerScope = makeView<ShortcutScope>(inner, std::vector<ShortcutDefinition> { { "Ctrl+K", "inner", "Inner search", false } }, true,
        makeView<LabelView>("page"));
    mountPage(makeView<ShortcutScope>(outer,
        std::vector<ShortcutDefinition> { { "ctrl+k", "outer", "Outer search", false }, { "ctrl+o", "other", "Outer other", false } }, true,
        innerScope));
    tester.sendKey(GDK_KEY_k, GDK_CONTROL_MASK);
    // The inner scope has no binding for ctrl+o, so the key travels on to the outer scope.
    tester.sendKey(GDK_KEY_o, GDK_CONTROL_MASK);
    tester.settle();
    EXPECT_EQ(runs["inner"], 1);
    EXPECT_EQ(runs["outer"], 0);
    EXPECT_EQ(runs["other"], 1);
    tester.sendKey(GDK_KEY_question, GDK_SHIFT_MASK);
    tester.settle();
    ASSERT_NE(tester.find(kShortcutHelpKey), nullptr);
    EXPECT_TRUE(shows("Inner search"));
    EXPECT_TRUE(shows("Outer other"));
    EXPECT_FALSE(shows("Outer search"));
}

TEST_F(ShortcutsInAWindow, AHeldKeyRunsItsShortcutOnce)
{
    ShortcutActions actions { { "search", [this] { ++runs["search"]; } } };
    mountPage(makeView<ShortcutScope>(actions, std::vector<ShortcutDefinition> { { "ctrl+k", "search", "Search", false } }, true,
        makeView<LabelView>("page")));
    for (int i = 0; i < 4; ++i)
        tester.sendKey(GDK_KEY_k, GDK_CONTROL_MASK, true);
    // The four presses above have no release between them and count as one held key; this release
    // ends it, so the next press runs the action again and the count goes from 1 to 2.
    tester.releaseKey(GDK_KEY_k, GDK_CONTROL_MASK);
    tester.settle();
    EXPECT_EQ(runs["search"], 1);
    tester.sendKey(GDK_KEY_k, GDK_CONTROL_MASK);
    tester.settle();
    EXPECT_EQ(runs["search"], 2);
}

TEST_F(ShortcutsInAWindow, AConflictShowsThePlaceholderForTheScopeAlone)
{
    ShortcutActions actions { { "a", [] { } }, { "b", [] { } } };
    // Here "mod" means ctrl, so the two definitions claim the same keys. The label beside the
    // scope must survive its failure.
    mountPage(makeView<CVBox>(CVBox::Fields { .children = { makeView<LabelView>("kept"),
                                                  makeView<ShortcutScope>(actions,
                                                      std::vector<ShortcutDefinition> { { "mod+k", "a", "A", false }, { "ctrl+k", "b", "B", false } },
                                                      true, makeView<LabelView>("inside")) } }));
    EXPECT_TRUE(shows("kept"));
    EXPECT_FALSE(shows("inside"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Conflicting shortcut: ctrl+k"), std::string::npos);
    // The conflict was expected; left in the list, it would fail the test in TearDown.
    errors.clear();
}

Task<std::vector<Value>> storedShortcutRows()
{
    std::vector<Value> rows;
    rows.push_back(Value { { "route", "/_corvane/shortcuts" },
        { "document", R"({"route":"/_corvane/shortcuts","root":{"type":"box","properties":{"shortcuts":[
            {"keys":"ctrl+k","command":"go:/settings","label":"Settings"}]}}})" } });
    rows.push_back(Value { { "route", "/guide" }, { "document", R"({"route":"/guide","root":{"type":"text","properties":{"text":"Guide"}}})" } });
    co_return rows;
}

TEST_F(ShortcutsInAWindow, AStoredShortcutsDocumentMovesThePageShellsRouter)
{
    resetNavigationForTesting();
    resetRouterBootstrapForTesting();
    setStudioPageRowSource(storedShortcutRows);
    CVRouteTableHooks hooks;
    // The titles are ignored; the hook only serves to start loading the stored pages, so it and
    // the row source are set before the router is created.
    hooks.registerRouteTitles = [](std::vector<std::string>) { cv::spawn(ensureStudioPagesLoaded()); };
    setRouteTableHooks(std::move(hooks));
    auto app = createCorvaneRouter({});
    tester.mount(buildRouterApp());
    navigateTo(CVLocation("/guide"));
    tester.advance(std::chrono::milliseconds(300));
    tester.settle();
    // Without the page on screen the key press would prove nothing, so the test stops here if it
    // is missing.
    ASSERT_TRUE(shows("Guide"));
    tester.sendKey(GDK_KEY_k, GDK_CONTROL_MASK);
    tester.advance(std::chrono::milliseconds(300));
    tester.settle();
    // No row describes /settings, so the router's location is checked and not a page's text.
    EXPECT_EQ(app->currentLocation().text(), "/settings");
    tester.mount(makeView<CVBox>(CVBox::Fields {}));
    resetNavigationForTesting();
    resetRouterBootstrapForTesting();
}

} // namespace
} // namespace cv::ui
