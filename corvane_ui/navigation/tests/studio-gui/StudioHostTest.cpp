// The studio page host in a real window: what it shows for a route, the wait for stored pages, the
// rendered controls, and the catch-all route of the router bootstrap.

#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"
#include "corvane_ui/navigation/studio/StudioPageHost.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

// Mounts the studio page host in a window and checks which labels it shows for a route: a studio
// page, the given fallback or the not-found text. Pages arrive in two ways: stored rows, served by
// a coroutine after a delay on the tester's clock, and generated pages, loaded directly. Tests set
// the row source before mounting, let time or frames pass, then search the widget tree. Pages and
// the error hook outlive a test, so the fixture resets them around each one; the router test also
// resets navigation and the bootstrap.
std::string document(const std::string& route, const std::string& text, const std::string& extra = "")
{
    // The extra text lands between the root object and the closing brace, so it has to start with
    // a comma. The strings are inserted unescaped and must not contain quotes or backslashes.
    return R"({"route":")" + route + R"(","root":{"type":"box","children":[{"type":"text","properties":{"text":")" + text + R"("}}]})" + extra
        + "}";
}

Value row(const std::string& route, const std::string& text) { return Value { { "route", route }, { "document", text } }; }

// Both parameters are taken by value, so the coroutine still owns the rows when it resumes after
// the sleep.
Task<std::vector<Value>> rowsAfter(Duration delay, std::vector<Value> rows)
{
    co_await sleepFor(delay);
    co_return rows;
}

// Collects toolkit errors during a test and fails it in TearDown if there were any, so a host that
// shows the right label but reports an error does not pass.
class StudioHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetStudioPagesForTesting();
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.context + ": " + d.text()); });
    }
    void TearDown() override
    {
        // The host is unmounted before the pages are reset, and while the hook is still in place,
        // so errors from its removal are counted.
        tester.mount(makeView<CVBox>(CVBox::Fields {}));
        setToolkitErrorHook(m_previous);
        resetStudioPagesForTesting();
        EXPECT_TRUE(errors.empty()) << errors.front();
    }

    // Stored rows served after the delay on the tester's clock.
    void serveRows(std::vector<Value> rows, Duration delay = std::chrono::milliseconds(50))
    {
        // The source captures copies, because it is called after serveRows has returned.
        setStudioPageRowSource([rows, delay] { return rowsAfter(delay, rows); });
    }
    // Whether any label in the window shows the text.
    bool shows(const std::string& text)
    {
        std::pair<std::string, bool> search { text, false };
        collect(GTK_WIDGET(tester.window()), search);
        return search.second;
    }
    static void collect(GtkWidget* widget, std::pair<std::string, bool>& search)
    {
        // Only mapped labels with exactly this text count.
        if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && search.first == gtk_label_get_text(GTK_LABEL(widget)))
            search.second = true;
        if (GTK_IS_CONTAINER(widget))
            gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
                collect(child, *static_cast<std::pair<std::string, bool>*>(data));
            }, &search);
    }
    ViewRef fallback() { return makeView<LabelView>("fallback", LabelStyle {}, ViewKey("fallback")); }

    ViewTester tester { { 800, 600 } };
    std::vector<std::string> errors;

private:
    ToolkitErrorHook m_previous;
};

TEST_F(StudioHost, ShowsItsFallbackUntilTheStoredPagesArriveThenThePage)
{
    serveRows({ row("/profiles/:id", document("/profiles/:id", "Studio profile")) });
    // Nothing else in this test asks for the stored pages, so mounting the host is what starts the
    // load.
    tester.mount(makeView<CVStudioPageHost>("/profiles/:id", fallback()));
    EXPECT_TRUE(shows("fallback"));
    EXPECT_FALSE(studioPagesLoaded());
    // 60 ms is just past the 50 ms delay of the rows; until then the tester's clock has not moved,
    // and the fallback is showing.
    tester.advance(std::chrono::milliseconds(60));
    tester.settle();
    EXPECT_TRUE(studioPagesLoaded());
    EXPECT_TRUE(shows("Studio profile"));
    EXPECT_FALSE(shows("fallback"));
}

TEST_F(StudioHost, DecidesBetweenThePageTheFallbackAndNotFound)
{
    serveRows({ row("/page", document("/page", "Stored page")), row("/_corvane/shortcuts", document("/_corvane/shortcuts", "Shortcuts")),
                  row("/phones", document("/phones", "Phones only", R"(,"targets":["phones"])")) },
        Duration {});
    // The pages are loaded before a host exists, so each case below is decided at once and not by
    // the wait for rows.
    cv::spawn(ensureStudioPagesLoaded());
    tester.pump();
    ASSERT_TRUE(studioPagesLoaded());
    // Proves that the shortcuts document is stored, so the fallback shown for its route is a
    // decision and not a missing page.
    ASSERT_NE(lookupStudioPage("/_corvane/shortcuts"), nullptr);

    struct Case {
        const char* route;
        bool withFallback;
        const char* shown;
    };
    // The shortcuts route is reserved and is not shown as a page. The /phones page is stored too,
    // but targets only phones, so here it counts as missing. Without a fallback the not-found text
    // takes its place.
    const Case cases[] = {
        { "/page", true, "Stored page" },
        { "/page", false, "Stored page" },
        { "/_corvane/shortcuts", true, "fallback" },
        { "/_corvane/shortcuts", false, "Page not found" },
        { "/phones", true, "fallback" },
        { "/missing", true, "fallback" },
        { "/missing", false, "Page not found" },
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new key each time, so each case is a new host.
        tester.mount(makeView<CVStudioPageHost>(c.route, c.withFallback ? fallback() : nullptr, false, ViewKey(++n)));
        EXPECT_TRUE(shows(c.shown)) << c.route << " " << c.withFallback;
        EXPECT_FALSE(shows("Shortcuts")) << c.route;
    }

    // The same host rebuilt with another route looks up again.
    tester.mount(makeView<CVStudioPageHost>("/missing", fallback(), false, ViewKey("same")));
    EXPECT_TRUE(shows("fallback"));
    tester.mount(makeView<CVStudioPageHost>("/page", fallback(), false, ViewKey("same")));
    EXPECT_TRUE(shows("Stored page"));
}

TEST_F(StudioHost, RendersAButtonAsAPushButtonNamedByItsText)
{
    loadGeneratedStudioPages({ R"({"route":"/form","root":{"type":"box","children":[{"type":"button","properties":{"text":"Save"},"action":{"type":"navigate","to":"/saved"}}]}})" });
    // The empty row set lets the stored load finish, leaving the generated page as the one to
    // show.
    serveRows({}, Duration {});
    tester.mount(makeView<CVStudioPageHost>("/form"));
    tester.settle();
    GtkWidget* button = tester.require("cv-control:Save");
    AtkObject* accessible = gtk_widget_get_accessible(button);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON);
    // The accessible name comes from the button's text property.
    EXPECT_STREQ(atk_object_get_name(accessible), "Save");
}

TEST_F(StudioHost, ThePageChangeStreamMakesTheHostLookAgain)
{
    serveRows({}, Duration {});
    tester.mount(makeView<CVStudioPageHost>("/late", fallback()));
    tester.settle();
    EXPECT_TRUE(shows("fallback"));
    loadGeneratedStudioPages({ document("/late", "Arrived") });
    // A change of another route is ignored: the page is already loaded by now, yet the fallback
    // stays until the host's own route is announced.
    studioPageChanges().emit("/other");
    tester.settle();
    EXPECT_TRUE(shows("fallback"));
    studioPageChanges().emit("/late");
    tester.settle();
    EXPECT_TRUE(shows("Arrived"));
}

TEST_F(StudioHost, TheCatchAllRouteShowsTheNotFoundPageOrAStudioPage)
{
    resetNavigationForTesting();
    resetRouterBootstrapForTesting();
    serveRows({ row("/guide", document("/guide", "Studio guide")) }, Duration {});
    CVRouteTableHooks hooks;
    hooks.registerRouteTitles = [](std::vector<std::string>) { cv::spawn(ensureStudioPagesLoaded()); };
    setRouteTableHooks(std::move(hooks));
    createCorvaneRouter({});
    tester.mount(buildRouterApp());
    // This path has neither a route nor a studio page. /guide further down has no route of its own
    // either, but its stored row gives the catch-all something to show.
    navigateTo(CVLocation("/no/such/page"));
    tester.advance(std::chrono::milliseconds(300));
    tester.settle();
    EXPECT_TRUE(shows("Page not found"));
    navigateTo(CVLocation("/guide"));
    tester.advance(std::chrono::milliseconds(300));
    tester.settle();
    EXPECT_TRUE(shows("Studio guide"));
    tester.mount(makeView<CVBox>(CVBox::Fields {}));
    resetNavigationForTesting();
    resetRouterBootstrapForTesting();
}

// Every widget below, the widget itself included.
void widgetsBelow(GtkWidget* widget, std::vector<GtkWidget*>& out)
{
    // A parent is added before its children, and forall also visits a container's internal
    // children.
    out.push_back(widget);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
            widgetsBelow(child, *static_cast<std::vector<GtkWidget*>*>(data));
        }, &out);
}

// A page far wider than X can map (which ended in BadAlloc) and a word of 8,000 letters.
TEST_F(StudioHost, AnOversizedPageAndALongWordStayWithinWhatGtkMaps)
{
    const std::string word(8000, 'w');
    // Each size is far above the limit of 32767 checked below, and the row adds up two boxes of
    // 90,000 each, so single widgets and sums of widths are both tried.
    loadGeneratedStudioPages({ R"({"route":"/huge","root":{"type":"box","children":[)"
                               R"({"type":"box","properties":{"width":100000,"height":300,"margin":100000,"padding":100000,)"
                               R"("backgroundColor":"#FF0000","shadowColor":"#000000","shadowBlur":100000}},)"
                               R"({"type":"box","layout":"row","children":[{"type":"box","properties":{"width":90000,"backgroundColor":"#00FF00"}},)"
                               R"({"type":"box","properties":{"width":90000,"backgroundColor":"#0000FF"}}]},)"
                               R"({"type":"text","properties":{"text":")" + word + R"("}}]}})" });
    serveRows({}, Duration {});
    tester.mount(makeView<CVStudioPageHost>("/huge"));
    tester.settle();

    int width = 0, height = 0;
    gtk_window_get_size(tester.window(), &width, &height);
    EXPECT_LE(width, 32767);
    std::vector<GtkWidget*> all;
    widgetsBelow(GTK_WIDGET(tester.window()), all);
    GtkWidget* label = nullptr;
    for (GtkWidget* widget : all) {
        EXPECT_LE(gtk_widget_get_allocated_width(widget), 32767) << G_OBJECT_TYPE_NAME(widget);
        // The label's text is longer than the word because of the inserted break opportunities, so
        // it is found by length; comparing it with the word would miss it.
        if (GTK_IS_LABEL(widget) && std::string(gtk_label_get_text(GTK_LABEL(widget))).size() > word.size())
            label = widget;
    }
    // The word is laid out with a break opportunity every 32 letters, so it wraps to the page's width
    // instead of asking for its own.
    ASSERT_NE(label, nullptr);
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(label, &minimum, &natural);
    // 800 is the width the tester's window starts with; an unbroken word would ask for far more.
    EXPECT_LT(minimum, 800);
    EXPECT_LE(gtk_widget_get_allocated_width(label), width);
    // More than one line shows that the word wrapped and was not merely cut off.
    EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(label))), 1);
}

// An ordinary page keeps the whole width of its window: only a page that could be too wide is held.
TEST_F(StudioHost, AnOrdinaryPageFillsItsWindow)
{
    loadGeneratedStudioPages({ R"({"route":"/plain","root":{"type":"box","properties":{"backgroundColor":"#EEEEEE"},)"
                               R"("children":[{"type":"text","properties":{"text":"Short"}}]}})" });
    serveRows({}, Duration {});
    tester.mount(makeView<CVStudioPageHost>("/plain"));
    tester.settle();
    ASSERT_TRUE(shows("Short"));
    std::vector<GtkWidget*> all;
    widgetsBelow(GTK_WIDGET(tester.window()), all);
    GtkWidget* label = nullptr;
    for (GtkWidget* widget : all)
        if (GTK_IS_LABEL(widget) && std::string(gtk_label_get_text(GTK_LABEL(widget))) == "Short")
            label = widget;
    ASSERT_NE(label, nullptr);
    // The root box: the nearest box around the text.
    GtkWidget* root = gtk_widget_get_parent(label);
    // The text is a direct child of the root in the document, so the first box met on the way up
    // is the root. The walk ends with null if no widget has this type name.
    while (root && std::string(G_OBJECT_TYPE_NAME(root)) != "CvBoxWidget")
        root = gtk_widget_get_parent(root);
    ASSERT_NE(root, nullptr);
    // Leaves 20 pixels of slack. A root that had shrunk to its short text would be far narrower
    // than that.
    EXPECT_GE(gtk_widget_get_allocated_width(root), gtk_widget_get_allocated_width(GTK_WIDGET(tester.window())) - 20)
        << "the page's root box spans the window";
}

} // namespace
} // namespace cv::ui
