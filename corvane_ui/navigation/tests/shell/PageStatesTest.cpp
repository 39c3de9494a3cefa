// The page states without a display: the message texts, where "Try again" leads, the activity
// count, and the loading views with counting loaders over the recording renderer.

#include "corvane_ui/kit/tests/core/TreeFixture.h"

#include "corvane_ui/navigation/core/PageData.h"
#include "corvane_ui/navigation/core/PageStates.h"

#include <gtest/gtest.h>

namespace cv::ui::testing {
namespace {

using Lines = std::vector<std::string>;

// The recording tree showing one keyed leaf.
std::string shows(const std::string& name)
{
    // The tests give a leaf the same text as name and key, so "loading" is recorded as
    // root(loading#loading).
    return "root(" + name + "#" + name + ")";
}

TEST(PageMessages, OfflineAndNotFoundTexts)
{
    // A known location adds the middle line and becomes the target of "Try again". An empty one
    // drops that line and sends the retry to "/".
    CVPageMessageContent withFrom = offlineMessage("/settings");
    EXPECT_EQ(withFrom.title, "You are offline");
    EXPECT_EQ(withFrom.lines,
        (Lines { "This page is on this device, so it works without a network.", "/settings could not be opened.", "Check the connection, then try again." }));
    EXPECT_EQ(withFrom.actions, (std::vector<CVPageMessageAction> { { "/settings", "Try again" } }));

    CVPageMessageContent without = offlineMessage("");
    EXPECT_EQ(without.lines, (Lines { "This page is on this device, so it works without a network.", "Check the connection, then try again." }));
    EXPECT_EQ(without.actions, (std::vector<CVPageMessageAction> { { "/", "Try again" } }));

    CVPageMessageContent missing = notFoundMessage("/404");
    EXPECT_EQ(missing.title, "Page not found");
    EXPECT_EQ(missing.lines, (Lines { "Nothing is at /404.", "The link may be wrong, or the page may have moved." }));
    EXPECT_EQ(missing.actions, (std::vector<CVPageMessageAction> { { "/", "Go to the home page" } }));
    // Markup in a location stays plain characters in the line.
    EXPECT_EQ(notFoundMessage("/<b>x</b>").lines[0], "Nothing is at /<b>x</b>.");
}

TEST(PageMessages, RetryLocationNeverLeadsToAStatePageOrOutside)
{
    // The path is compared without query, fragment and trailing slashes, so
    // "/offline?from=/settings" counts as a state page and leads home, which keeps a retry from
    // ending on the page it started from. The match is on the whole path: "/404x" and
    // "/offline/more" pass. A location that does not start with exactly one slash, or that holds a
    // backslash, also becomes "/".
    const std::pair<const char*, const char*> cases[] = {
        { "/settings", "/settings" },
        { "/settings?tab=2#top", "/settings?tab=2#top" },
        { "", "/" },
        { "/404", "/" },
        { "/404/", "/" },
        { "/offline", "/" },
        { "/offline//", "/" },
        { "/offline?from=/settings", "/" },
        { "/404x", "/404x" },
        { "/offline/more", "/offline/more" },
        { "https://example.com/settings", "/" },
        { "//x", "/" },
        { "settings", "/" },
        { "/a\\b", "/" },
    };
    for (auto& [from, expected] : cases)
        EXPECT_EQ(retryLocation(from), expected) << from;
}

TEST(PageMessages, StatePagePaths)
{
    // A scheme or host rules a location out even when its path ends in /404, and "/4040" shows
    // that a shared prefix is not enough.
    const std::pair<const char*, bool> cases[] = {
        { "/404", true },
        { "/offline///", true },
        { "/404?x=1", true },
        { "/offline#a", true },
        { "", false },
        { "/", false },
        { "/4040", false },
        { "http:/404", false },
        { "//host/404", false },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ(isStatePagePath(text), expected) << text;
}

TEST(PageActivity, HooksRunWhenTheCountLeavesAndReturnsToZero)
{
    std::vector<std::string> calls;
    // Starts at -1, a value the count does not take, so a start hook that never ran cannot look
    // like one that saw 0.
    int countInStart = -1;
    registerPageActivityHooks("test", [&] { calls.push_back("start"); countInStart = pageActivityCount(); }, [&] { calls.push_back("stop"); });
    registerPageActivityHooks("other", [&] { calls.push_back("other start"); }, [&] { calls.push_back("other stop"); });
    // A second registration under a name replaces the first in place.
    registerPageActivityHooks("other", [&] { calls.push_back("replaced start"); }, nullptr);

    // Lowering at zero is ignored: the count does not go negative, which would make the next raise
    // miss the start hooks.
    lowerPageActivity();
    EXPECT_EQ(pageActivityCount(), 0);
    raisePageActivity();
    raisePageActivity();
    EXPECT_EQ(pageActivityCount(), 2);
    lowerPageActivity();
    // Two raises and one lower took the count from 0 to 2 to 1, so the start hooks ran once and no
    // stop hook did. The replaced hook still runs second, in the place of the one it replaced.
    EXPECT_EQ(calls, (std::vector<std::string> { "start", "replaced start" }));
    lowerPageActivity();
    lowerPageActivity();
    EXPECT_EQ(pageActivityCount(), 0);
    // The name "other" now has a null stop hook, which is skipped, and the extra lower after zero
    // adds no second stop.
    EXPECT_EQ(calls, (std::vector<std::string> { "start", "replaced start", "stop" }));
    // The start hook saw 0 and not 1: hooks run before the count is raised.
    EXPECT_EQ(countInStart, 0);
    // The hooks capture locals of this test and have to be gone before it returns.
    unregisterPageActivityHooks("test");
    unregisterPageActivityHooks("other");
}

struct Item {
    std::string name;
    // Equality decides whether newly loaded data rebuilds the content.
    bool operator==(const Item&) const = default;
};

// A loader whose answers the test gives by hand; it counts its calls.
struct CountingLoader {
    int calls = 0;
    std::vector<Completer<Item>> pending;
    PageDataLoader<Item> loader()
    {
        // The loader captures this object, so it must stay in place while the loader is in use.
        // Call number n leaves its completer in pending[n], and the load stays open until the test
        // completes it.
        return pageDataLoader<Item>([this] {
            ++calls;
            pending.emplace_back();
            return pending.back().task();
        });
    }
};

// Shows the name of the page data.
ViewRef dataContent(int* builds)
{
    // The counter belongs to the caller and must outlive the view. Without page data the leaf is
    // called "none", so a missing value shows in the tree and does not crash.
    return makeView<Builder>([builds](ViewContext& context) {
        ++*builds;
        const Item* item = pageDataOf<Item>(context);
        std::string name = item ? item->name : "none";
        return makeView<Leaf>(name, ViewKey(name));
    });
}

class PageDataTest : public TreeTest {
protected:
    ViewRef dataView(const PageDataLoader<Item>& loader)
    {
        // Passes the same content view each time, so a rise in contentBuilds points to the data
        // and not to a new content view.
        return makeView<PageDataView<Item>>(loader, m_content, makeView<Leaf>("loading", ViewKey("loading")), makeView<Leaf>("error", ViewKey("error")));
    }
    int contentBuilds = 0;
    ViewRef m_content = dataContent(&contentBuilds);
};

TEST_F(PageDataTest, LoadsOncePerStateAndAgainOnlyForANewLoaderOrARefresh)
{
    CountingLoader counting;
    // Kept in a variable because the rebuilds below have to pass the same loader; a different one
    // would start a load.
    auto loader = counting.loader();
    mount(dataView(loader));
    EXPECT_EQ(tree(), shows("loading"));
    // Completing alone does not change the tree; the answer arrives in the pump that follows.
    counting.pending[0].complete(Item { "first" });
    pump();
    EXPECT_EQ(tree(), shows("first"));

    // Ten rebuilds with the same loader: no new load, no loading view.
    for (int i = 0; i < 10; ++i) {
        root->setView(dataView(loader));
        pump();
        EXPECT_EQ(tree(), shows("first"));
    }
    EXPECT_EQ(counting.calls, 1);

    // Another loader loads again; the old data stays while it runs.
    CountingLoader second;
    root->setView(dataView(second.loader()));
    pump();
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(tree(), shows("first"));
    second.pending[0].complete(Item { "second" });
    pump();
    EXPECT_EQ(tree(), shows("second"));

    // Equal data does not rebuild the content; a refresh runs the loader again.
    int before = contentBuilds;
    ViewContext* inside = nullptr;
    // Picks the context just below the root, which is the data view's place in the tree, as the
    // starting point for refreshPage.
    root->rootContext()->visitChildren([&](ViewContext& c) { inside = &c; });
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(refreshPage(*inside));
    pump();
    EXPECT_EQ(second.calls, 2);
    second.pending[1].complete(Item { "second" });
    pump();
    // The refresh did call the loader, as the count of 2 shows, but the answer equals the data
    // already shown, so the content was not built again.
    EXPECT_EQ(contentBuilds, before);
    EXPECT_EQ(errors, std::vector<std::string> {});
}

TEST_F(PageDataTest, ALateAnswerOfAReplacedLoadIsDroppedAndAFailureShowsTheErrorView)
{
    CountingLoader first, second;
    mount(dataView(first.loader()));
    // Replaces the loader while its first load is still open, so two loads are under way and the
    // newer one answers first.
    root->setView(dataView(second.loader()));
    pump();
    second.pending[0].complete(Item { "new" });
    pump();
    // The first load answers last: dropped.
    first.pending[0].complete(Item { "old" });
    pump();
    EXPECT_EQ(tree(), shows("new"));

    CountingLoader failing;
    // Held in a variable so that the later rebuild passes the same loader and the error is not
    // taken for a reason to load again.
    auto failingLoader = failing.loader();
    root->setView(dataView(failingLoader));
    pump();
    failing.pending[0].completeError(std::make_exception_ptr(std::runtime_error("no network")));
    pump();
    // A failure replaces data already on screen: "new" was showing and gives way to the error
    // view.
    EXPECT_EQ(tree(), shows("error"));
    // The error stays over unrelated rebuilds with the same loader.
    root->setView(dataView(failingLoader));
    pump();
    EXPECT_EQ(failing.calls, 1);
    EXPECT_EQ(tree(), shows("error"));
    // A refresh loads again, with the loading view (there is no data to keep).
    ViewContext* inside = nullptr;
    root->rootContext()->visitChildren([&](ViewContext& c) { inside = &c; });
    ASSERT_TRUE(inside && refreshPage(*inside));
    pump();
    EXPECT_EQ(failing.calls, 2);
    EXPECT_EQ(tree(), shows("loading"));
}

TEST_F(PageDataTest, AnAnswerAfterTheViewLeftIsDropped)
{
    CountingLoader counting;
    mount(dataView(counting.loader()));
    root->setView(makeView<Leaf>("elsewhere", ViewKey("elsewhere")));
    pump();
    // The view that asked is gone, so the answer must neither bring it back nor be reported as an
    // error.
    counting.pending[0].complete(Item { "late" });
    pump();
    EXPECT_EQ(tree(), shows("elsewhere"));
    EXPECT_EQ(errors, std::vector<std::string> {});
}

TEST_F(PageDataTest, DeferredPageHostLoadsItsUnitOnceThenShowsThePageWithItsRouteData)
{
    int calls = 0;
    std::vector<Completer<void>> pending;
    auto loader = deferredPageLoader([&] {
        ++calls;
        pending.emplace_back();
        return pending.back().task();
    });
    // The first map holds the path parameters, from which the page reads "id" as 7; the second is
    // empty.
    RouteParameterValues request { std::make_shared<const ParameterMap>(ParameterMap { { "id", "7" } }), std::make_shared<const ParameterMap>() };
    // Names the leaf after the route data it finds, so the tree shows whether the host put the
    // request in scope around the page.
    auto page = makeView<Builder>([](ViewContext& context) {
        const auto* data = RouteParameterScope::of(context);
        std::string name = data ? "page " + data->pathParameters().at("id") : "no data";
        return makeView<Leaf>(name, ViewKey(name));
    });
    auto host = [&](DeferredPageLoader l) {
        return makeView<DeferredPageHost>(DeferredPageHost::Fields {
            .loader = std::move(l), .request = request, .page = page, .placeholders = { makeView<Leaf>("loading", ViewKey("loading")), makeView<Leaf>("error", ViewKey("error")) } });
    };
    mount(host(loader));
    EXPECT_EQ(tree(), shows("loading"));
    pending[0].complete();
    pump();
    EXPECT_EQ(tree(), shows("page 7"));
    for (int i = 0; i < 10; ++i) {
        root->setView(host(loader));
        pump();
    }
    // The rebuilds make new host views, but with the same loader, so the unit is not loaded again
    // and the page stays.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tree(), shows("page 7"));

    // A failing unit shows the error placeholder.
    auto failing = deferredPageLoader([]() -> Task<void> { throw std::runtime_error("missing"); });
    root->setView(host(failing));
    pump();
    pump();
    EXPECT_EQ(tree(), shows("error"));
}

} // namespace
} // namespace cv::ui::testing
