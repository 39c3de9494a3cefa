/*
 * Puts a view tree through mounts, updates, failures and unmounts, and checks which states and
 * render nodes survive each change. A typical test mounts a view, clears the logs, gives the root
 * another view or marks a context dirty, then pumps so that the frame can run. Probe views write
 * their lifecycle calls to the fixture's events list, the recording host logs node operations, and
 * caught failures arrive in an errors list. The logs gather entries from the mount onwards, so
 * they must be emptied before the step under test or the exact comparisons would see the setup
 * too.
 */
#include "TreeFixture.h"

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Errors.h"

#include <gmock/gmock.h>

using namespace cv::ui;
using namespace cv::ui::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(TreeTest, SameTypeAndKeyUpdatesInPlaceAndKeepsState)
{
    GlobalKey probeKey("probe");
    mount(makeView<Builder>([&](ViewContext&) { return makeView<Probe>("a", &events, makeView<Leaf>("leaf"), ViewKey(probeKey)); }));
    auto* state = probeKey.currentState<Probe::State>();
    ASSERT_NE(state, nullptr);
    // A marker that lives only in the state object. It backs up the pointer check below, since a
    // state made anew could happen to get the same address.
    state->counter = 7;
    host.takeLog();
    events.clear();

    root->setView(makeView<Builder>([&](ViewContext&) { return makeView<Probe>("a", &events, makeView<Leaf>("leaf"), ViewKey(probeKey)); }));
    pump();

    EXPECT_EQ(probeKey.currentState<Probe::State>(), state);
    EXPECT_EQ(state->counter, 7);
    // No init or deps appears, because the state is already set up. The update comes first, so the
    // build sees the new view.
    EXPECT_THAT(events, ElementsAre("update a", "build a"));
    // The node is kept and updated, never made again.
    EXPECT_THAT(host.takeLog(), ElementsAre("update leaf"));
    EXPECT_EQ(tree(), "root(leaf)");
}

TEST_F(TreeTest, KeyChangeDisposesChildrenFirstThenMountsAnew)
{
    auto make = [&](const std::string& key) {
        // Only the outer probe carries the key. The inner one keeps its type and has no key, yet
        // it is replaced as well, because a replaced element takes its whole subtree with it.
        return makeView<Probe>("outer-" + key, &events, makeView<Probe>("inner-" + key, &events, makeView<Leaf>("leaf-" + key)), ViewKey(key));
    };
    mount(make("a"));
    EXPECT_THAT(events, ElementsAre("init outer-a", "deps outer-a", "build outer-a", "init inner-a", "deps inner-a", "build inner-a"));
    EXPECT_EQ(tree(), "root(leaf-a#a)");
    events.clear();
    host.takeLog();

    root->setView(make("b"));
    pump();

    // Disposal goes from the inside out and is finished before the first new state is initialised.
    // Setup then goes from the outside in.
    EXPECT_THAT(events, ElementsAre("dispose inner-a", "dispose outer-a", "init outer-b", "deps outer-b", "build outer-b",
                            "init inner-b", "deps inner-b", "build inner-b"));
    // The old top node leaves the root before anything is destroyed; the new one comes in whole.
    EXPECT_THAT(host.takeLog(), ElementsAre("remove leaf-a from root", "destroy leaf-a", "create leaf-b", "insert leaf-b into root at 0"));
    EXPECT_EQ(tree(), "root(leaf-b#b)");
}

TEST_F(TreeTest, TypeChangeAtOnePlaceRemounts)
{
    mount(makeView<Probe>("p", &events));
    events.clear();
    host.takeLog();

    root->setView(makeView<Leaf>("plain"));
    pump();

    // A Leaf writes nothing to the events list, so its arrival shows only in the host's log.
    EXPECT_THAT(events, ElementsAre("dispose p"));
    EXPECT_THAT(host.takeLog(), ElementsAre("remove p from root", "destroy p", "create plain", "insert plain into root at 0"));
}

TEST_F(TreeTest, KeyedChildrenMoveWithTheirStateAndNodes)
{
    auto column = [&](std::vector<std::string> keys) {
        std::vector<ViewRef> children;
        for (auto& key : keys)
            children.push_back(makeView<Probe>(key, &events, nullptr, ViewKey(key)));
        return makeView<Column>("col", std::move(children));
    };
    mount(column({ "a", "b", "c" }));
    EXPECT_EQ(tree(), "root(col(a#a, b#b, c#c))");
    events.clear();
    host.takeLog();

    root->setView(column({ "c", "a", "b" }));
    pump();

    EXPECT_EQ(tree(), "root(col(c#c, a#a, b#b))");
    // One move is enough: once c is at index 0, a and b already follow in the right order. The
    // updates run in the new order and come before the move.
    EXPECT_THAT(host.takeLog(), ElementsAre("update c", "update a", "update b", "move c in col to 0"));
    EXPECT_THAT(events, ElementsAre("update c", "build c", "update a", "build a", "update b", "build b"));
}

TEST_F(TreeTest, RemovedAndReplacedChildrenGoBeforeNewOnesMount)
{
    auto probe = [&](const std::string& label, std::optional<ViewKey> key) { return makeView<Probe>(label, &events, nullptr, key); };
    mount(makeView<Column>("col", std::vector<ViewRef> { probe("a", ViewKey("a")), probe("x", std::nullopt), probe("b", ViewKey("b")), probe("c", ViewKey("c")) }));
    events.clear();
    host.takeLog();

    // "b" is gone, the unkeyed "x" has no match among keyed neighbours and "n" is new.
    root->setView(makeView<Column>("col", std::vector<ViewRef> { probe("a", ViewKey("a")), probe("n", ViewKey("n")), probe("c", ViewKey("c")) }));
    pump();

    // Both disposals come first, in the old order, although a stands ahead of them in the list.
    // The new list is then walked from front to back, so the mount of n falls between the updates
    // of a and c.
    EXPECT_THAT(events, ElementsAre("dispose x", "dispose b", "update a", "build a", "init n", "deps n", "build n", "update c", "build c"));
    EXPECT_EQ(tree(), "root(col(a#a, n#n, c#c))");
}

TEST_F(TreeTest, UnkeyedChildrenMatchByPosition)
{
    auto column = [&](std::vector<std::string> labels) {
        std::vector<ViewRef> children;
        for (auto& label : labels)
            children.push_back(makeView<Probe>(label, &events));
        return makeView<Column>("col", std::move(children));
    };
    mount(column({ "a", "b" }));
    events.clear();

    // Index 0 goes from label a to b and index 1 from b to a. Index 2 has no old counterpart, so c
    // alone is initialised. Children whose state must follow them when they move need a key.
    root->setView(column({ "b", "a", "c" }));
    pump();

    // Same type, no key: the two states stay where they are and take the new views.
    EXPECT_THAT(events, ElementsAre("update b", "build b", "update a", "build a", "init c", "deps c", "build c"));
}

TEST_F(TreeTest, SameViewObjectIsNotRebuilt)
{
    auto shared = makeView<Probe>("shared", &events);
    int outerBuilds = 0;
    mount(makeView<Builder>([&](ViewContext&) {
        ++outerBuilds;
        return shared;
    }));
    events.clear();

    // Makes the outer builder run again and return the very same object. The update stops at that
    // object, so the probe below gets neither an update nor a build.
    root->rootContext()->markNeedsBuild();
    pump();

    EXPECT_EQ(outerBuilds, 2);
    EXPECT_THAT(events, IsEmpty());
}

// Scopes ----------------------------------------------------------------------------------------

namespace {

// Uses the default rule, which notifies dependants when the new value compares unequal to the old
// one.
struct EqualScope final : InheritedScope<int> {
    using InheritedScope::InheritedScope;
};
// Compares which object the pointer refers to, not the number in it, so a new object holding an
// equal number counts as a change.
struct IdentityScope final : InheritedScope<std::shared_ptr<const int>, NotifyIfDifferentObject> {
    using InheritedScope::InheritedScope;
};
// Stays silent even when the value changes, so a dependant keeps what it last read until something
// else rebuilds it.
struct NeverScope final : InheritedScope<int, NotifyNever> {
    using InheritedScope::InheritedScope;
};
// Notifies on an update even when the value is the same as before.
struct AlwaysScope final : InheritedScope<int, NotifyAlways> {
    using InheritedScope::InheritedScope;
};

// Scope views built from (old, new) integer values; the identity scope gets a new object each time
// unless the values say "same object" (equal values share one pointer).
struct ScopeCase {
    const char* name;
    std::function<ViewRef(int value, ViewRef child)> make;
    int before;
    int after;
    // Whether going from the first value to the second must build the dependant a second time.
    bool rebuilds;
};

} // namespace

TEST_F(TreeTest, ScopeNotifyRules)
{
    // Made once outside the rows, so both calls of the row that captures it pass the same pointer,
    // whatever number they are given.
    auto sharedOne = std::make_shared<const int>(1);
    std::vector<ScopeCase> cases = {
        { "equal, same value", [](int v, ViewRef c) { return makeView<EqualScope>(v, c); }, 1, 1, false },
        { "equal, other value", [](int v, ViewRef c) { return makeView<EqualScope>(v, c); }, 1, 2, true },
        { "identity, same object", [&](int, ViewRef c) { return makeView<IdentityScope>(sharedOne, c); }, 1, 1, false },
        { "identity, equal new object", [](int v, ViewRef c) { return makeView<IdentityScope>(std::make_shared<const int>(v), c); }, 1, 1, true },
        { "never", [](int v, ViewRef c) { return makeView<NeverScope>(v, c); }, 1, 2, false },
        { "always, same value", [](int v, ViewRef c) { return makeView<AlwaysScope>(v, c); }, 1, 1, true },
    };
    for (auto& scopeCase : cases) {
        SCOPED_TRACE(scopeCase.name);
        int dependantBuilds = 0, bystanderBuilds = 0;
        auto dependant = makeView<Builder>([&](ViewContext& c) {
            ++dependantBuilds;
            // Every scope kind is asked; only the one above answers.
            c.dependOn<EqualScope>();
            c.dependOn<IdentityScope>();
            c.dependOn<NeverScope>();
            c.dependOn<AlwaysScope>();
            return makeView<Leaf>("dependant");
        });
        auto bystander = makeView<Builder>([&](ViewContext& c) {
            ++bystanderBuilds;
            // Looking a scope up registers no dependency.
            c.lookup<EqualScope>();
            c.lookup<IdentityScope>();
            c.lookup<NeverScope>();
            c.lookup<AlwaysScope>();
            return makeView<Leaf>("bystander");
        });
        // The scope's child is one shared object, so only notifications rebuild below it.
        auto child = makeView<Column>("col", std::vector<ViewRef> { dependant, bystander });
        mount(scopeCase.make(scopeCase.before, child));
        ASSERT_EQ(dependantBuilds, 1);

        root->setView(scopeCase.make(scopeCase.after, child));
        pump();

        EXPECT_EQ(dependantBuilds, scopeCase.rebuilds ? 2 : 1);
        EXPECT_EQ(bystanderBuilds, 1);
        // Empties the tree while the counters captured by the two builders are still in scope, and
        // lets the next case begin with a fresh mount.
        root->setView(nullptr);
        pump();
    }
}

TEST_F(TreeTest, DependantStateHearsDidChangeDependenciesBeforeItsBuild)
{
    struct Depending final : StatefulView {
        Events* events;
        explicit Depending(Events* e) : events(e) { }
        struct State final : ViewState<Depending> {
            void didChangeDependencies() override
            {
                // Registers the dependency here, not in build, so this method runs once after the
                // state is set up and again when the scope notifies. It needs an EqualScope above
                // it, which the test supplies both times.
                auto* scope = context().dependOn<EqualScope>();
                view().events->push_back("deps " + std::to_string(scope->value()));
            }
            ViewRef build(ViewContext&) override
            {
                view().events->push_back("build");
                return makeView<Leaf>("d");
            }
        };
        std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }
    };
    // The same object goes under both scopes, so the second build can come only from the value
    // changing from 1 to 2.
    auto depending = makeView<Depending>(&events);
    mount(makeView<EqualScope>(1, depending));
    root->setView(makeView<EqualScope>(2, depending));
    pump();
    EXPECT_THAT(events, ElementsAre("deps 1", "build", "deps 2", "build"));
}

TEST_F(TreeTest, DisposedDependantIsForgottenByItsScope)
{
    auto dependant = makeView<Builder>([](ViewContext& c) {
        c.dependOn<EqualScope>();
        return makeView<Leaf>("d");
    });
    auto leaf = makeView<Leaf>("other");
    mount(makeView<EqualScope>(1, dependant));
    // The value stays 1, so this step notifies nobody and only swaps the child, which unmounts the
    // dependant.
    root->setView(makeView<EqualScope>(1, leaf));
    pump();
    // A notification after the dependant went away touches nothing.
    root->setView(makeView<EqualScope>(2, leaf));
    pump();
    EXPECT_EQ(tree(), "root(other)");
    EXPECT_THAT(errors, IsEmpty());
}

// Frames ----------------------------------------------------------------------------------------

namespace {

// A view whose state rebuilds whenever the store it listens to changes.
struct StoreWatcher final : StatefulView {
    cv::ObservableValue<int>* store;
    int* builds;
    StoreWatcher(cv::ObservableValue<int>* s, int* b) : store(s), builds(b) { }
    struct State final : ViewState<StoreWatcher> {
        // Kept as a member so that it lives as long as the state, whose address the listener
        // holds.
        cv::Subscription subscription;
        void initState() override
        {
            // The value passed in is ignored. The change call only asks for a rebuild, and build
            // reads the store itself, so after several sets it shows the latest value.
            subscription = view().store->changes().listen([this](const int&) { change({}); });
        }
        ViewRef build(ViewContext&) override
        {
            ++*view().builds;
            return makeView<Leaf>("v" + std::to_string(view().store->value()));
        }
    };
    std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }
};

} // namespace

TEST_F(TreeTest, RebuildRequestedInsideAStoreWaitsForTheFrame)
{
    cv::ObservableValue<int> store(0);
    int builds = 0;
    mount(makeView<StoreWatcher>(&store, &builds));
    ASSERT_EQ(builds, 1);
    auto framesBefore = owner.frameCount();

    store.set(1);
    store.set(2);
    store.set(3);

    // Nothing is built inside the store; the three requests wait for one frame.
    EXPECT_EQ(builds, 1);
    // An element that is already waiting is not counted again, so three requests leave one entry.
    EXPECT_EQ(owner.dirtyCount(), 1u);
    pump();
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(owner.frameCount(), framesBefore + 1);
}

TEST_F(TreeTest, DirtyParentsBuildFirstAndChildrenOnce)
{
    Events order;
    ViewContext* parentContext = nullptr;
    ViewContext* childContext = nullptr;
    auto grandchild = makeView<Leaf>("leaf");
    mount(makeView<Builder>([&](ViewContext& c) {
        parentContext = &c;
        order.push_back("parent");
        // A new child view each time, so the parent's build updates the child.
        return makeView<Builder>([&](ViewContext& inner) {
            childContext = &inner;
            order.push_back("child");
            return grandchild;
        });
    }));
    order.clear();

    // The child is marked first and twice, to show that neither the order nor the repeats matter.
    // The parent builds first, its build updates the child, and that also settles the child's own
    // request.
    childContext->markNeedsBuild();
    parentContext->markNeedsBuild();
    childContext->markNeedsBuild();
    pump();

    EXPECT_THAT(order, ElementsAre("parent", "child"));
}

TEST_F(TreeTest, AfterFrameCallbacksRunOnceAfterTheBuildsInOrder)
{
    bool registered = false;
    mount(makeView<Builder>([&](ViewContext& c) {
        events.push_back("build");
        // Only the first build registers the callbacks, so whatever shows up in later frames was
        // left over from that one.
        if (!registered) {
            registered = true;
            c.afterFrame([&] { events.push_back("first"); });
            // Binds to the context object itself, because this callback runs after the build call
            // has returned and its parameter is gone.
            c.afterFrame([&, &context = c] {
                events.push_back("second");
                // Registered while after-frame callbacks run: the next frame's.
                context.afterFrame([&] { events.push_back("next frame"); });
            });
        }
        return makeView<Leaf>("x");
    }));
    EXPECT_THAT(events, ElementsAre("build", "first", "second"));

    // The first of these two frames builds and then runs the callback left over from the mount.
    // The second only builds, which shows that a callback is dropped once it has run.
    root->rootContext()->markNeedsBuild();
    pump();
    root->rootContext()->markNeedsBuild();
    pump();
    EXPECT_THAT(events, ElementsAre("build", "first", "second", "build", "next frame", "build"));
}

TEST_F(TreeTest, AfterFrameDoesNotAskForAFrame)
{
    mount(makeView<Leaf>("x"));
    int runs = 0;
    owner.addAfterFrame([&] { ++runs; });
    // Registering a callback leaves the owner idle, so this pump has no frame to run. The callback
    // waits until some other request brings one.
    pump();
    EXPECT_EQ(runs, 0);
    owner.requestFrame();
    pump();
    EXPECT_EQ(runs, 1);
}

TEST_F(TreeTest, IdleTaskRunsOnTheNextTurnAndNotAfterTheOwnerIsGone)
{
    int runs = 0;
    owner.scheduleIdleTask([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    pump();
    EXPECT_EQ(runs, 1);

    auto other = std::make_unique<BuildOwner>();
    other->scheduleIdleTask([&] { ++runs; });
    // The task is still queued when its owner is destroyed. The next turn must drop it, so the
    // count stays at 1.
    other.reset();
    pump();
    EXPECT_EQ(runs, 1);
}

// Failures --------------------------------------------------------------------------------------

namespace {

struct Exploding final : StatelessView {
    // Read through the pointer at build time, so a test can turn the failure off between two
    // builds.
    bool* explode;
    explicit Exploding(bool* e) : explode(e) { }
    ViewRef build(ViewContext&) const override
    {
        if (*explode)
            throw cv::ArgumentError("CVBox.twoPane takes exactly two panes", "children", "3");
        return makeView<Leaf>("fine");
    }
};

} // namespace

TEST_F(TreeTest, FailedBuildShowsAPlaceholderForItsSubtreeOnly)
{
    bool explode = true;
    mount(makeView<Column>("col", std::vector<ViewRef> { makeView<Leaf>("before"), makeView<Exploding>(&explode), makeView<Leaf>("after") }));

    EXPECT_EQ(tree(), "root(col(before, placeholder, after))");
    ASSERT_EQ(errors.size(), 1u);
    // The report puts the activity and the view's type in front of the error's own text, which
    // joins the argument name, the message and the offending value.
    EXPECT_EQ(errors[0], "building Exploding: Invalid argument (children): CVBox.twoPane takes exactly two panes: 3");

    explode = false;
    // These are new view objects at the same places, so the failed one builds again and its leaf
    // takes the placeholder's position between its siblings.
    root->setView(makeView<Column>("col", std::vector<ViewRef> { makeView<Leaf>("before"), makeView<Exploding>(&explode), makeView<Leaf>("after") }));
    pump();
    EXPECT_EQ(tree(), "root(col(before, fine, after))");
}

TEST_F(TreeTest, FailingLifecycleCallbacksAreReportedAndTheTreeGoesOn)
{
    struct Fragile final : StatefulView {
        struct State final : ViewState<Fragile> {
            // Throws while the old view is being torn down. The error has to be caught and
            // reported there, or the replacement leaf would not get mounted.
            void dispose() override { throw std::runtime_error("dispose failed"); }
            ViewRef build(ViewContext&) override { return makeView<Leaf>("fragile"); }
        };
        std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }
    };
    mount(makeView<Fragile>());
    root->setView(makeView<Leaf>("next"));
    pump();
    EXPECT_EQ(tree(), "root(next)");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "disposing Fragile: dispose failed");
}

// What other layers hold on a context ---------------------------------------------------------------

namespace {

struct Table {
    explicit Table(int* d) : destroyed(d) { }
    int* destroyed;
    // Counts destructions through the pointer, so the test can tell a table that was destroyed
    // once from one that was never destroyed.
    ~Table() { ++*destroyed; }
};

} // namespace

TEST_F(TreeTest, ContextHooksEndWithTheElement)
{
    int destroyed = 0;
    ViewContext* context = nullptr;
    mount(makeView<Builder>([&](ViewContext& c) {
        context = &c;
        c.viewLocals().findOrCreate<Table>([&] { return std::make_shared<Table>(&destroyed); });
        return makeView<Leaf>("x");
    }));
    ASSERT_NE(context, nullptr);
    cv::ViewHooks& hooks = *context;
    EXPECT_TRUE(hooks.mounted());
    LifetimeToken token = context->lifetime();
    // Held weakly, since a shared pointer here would keep the table alive and hide whether the
    // element let go of it.
    std::weak_ptr<Table> table = hooks.viewLocals().find<Table>();
    EXPECT_FALSE(token.expired());
    EXPECT_FALSE(table.expired());
    EXPECT_EQ(destroyed, 0);

    // Unmounts the builder. After this only the token, the weak pointer and the counter are asked,
    // not the context or the hooks taken from it.
    root->setView(makeView<Leaf>("y"));
    pump();

    EXPECT_TRUE(token.expired());
    EXPECT_TRUE(table.expired());
    EXPECT_EQ(destroyed, 1);
}

TEST_F(TreeTest, GlobalKeyFindsItsElementWhileMounted)
{
    GlobalKey key("probe");
    mount(makeView<Probe>("p", &events, nullptr, ViewKey(key)));
    auto* state = key.currentState<Probe::State>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(key.currentContext()->view().typeName(), "Probe");

    // A null view empties the root. The key object lives on in the test and answers with null once
    // its element is gone.
    root->setView(nullptr);
    pump();
    EXPECT_EQ(key.currentContext(), nullptr);
    EXPECT_EQ(tree(), "root");
}

TEST_F(TreeTest, NodesAreNamedAfterTheNearestKeyOfTheirComposedViews)
{
    auto keyedLeaf = makeView<Leaf>("own", ViewKey("own-key"));
    // Two keyed builders surround one leaf. The inner key is the nearer one, so the node becomes
    // inner#inner-key and the outer key does not show.
    auto wrapped = makeView<Builder>([](ViewContext&) { return makeView<Builder>([](ViewContext&) { return makeView<Leaf>("inner"); }, ViewKey("inner-key")); },
        ViewKey("outer-key"));
    auto numbered = makeView<Builder>([](ViewContext&) { return makeView<Leaf>("n"); }, ViewKey(42));
    // A global key adds no suffix, so this node is plain g, while the numeric key above is printed
    // as n#42.
    auto global = makeView<Builder>([](ViewContext&) { return makeView<Leaf>("g"); }, ViewKey(GlobalKey("content")));
    mount(makeView<Column>("col", std::vector<ViewRef> { keyedLeaf, wrapped, numbered, global }, ViewKey("column")));
    EXPECT_EQ(tree(), "root(col#column(own#own-key, inner#inner-key, n#42, g))");
}

TEST_F(TreeTest, RenderNodeAndChildrenOfContexts)
{
    mount(makeView<Builder>([](ViewContext&) {
        return makeView<Column>("col", std::vector<ViewRef> { makeView<Leaf>("a"), makeView<Leaf>("b") });
    }));
    ViewContext* context = root->rootContext();
    ASSERT_NE(context, nullptr);
    // The context belongs to a builder, which has no node of its own, so it answers with the node
    // of the column it built.
    EXPECT_EQ(static_cast<RecordingRenderNode*>(context->renderNode())->name(), "col");
    std::vector<std::string> names;
    // Visits direct children only: first the column, one level deeper than the builder, then its
    // two leaves through a nested visit.
    context->visitChildren([&](ViewContext& column) {
        EXPECT_EQ(column.depth(), context->depth() + 1);
        column.visitChildren([&](ViewContext& leaf) { names.push_back(static_cast<RecordingRenderNode*>(leaf.renderNode())->name()); });
    });
    EXPECT_THAT(names, ElementsAre("a", "b"));
}

TEST_F(TreeTest, AncestorStateIsFound)
{
    Probe::State* found = nullptr;
    mount(makeView<Probe>("outer", &events, makeView<Builder>([&](ViewContext& c) {
        // The search goes upwards from the builder and finds the state of the probe around it,
        // which at this point has built once.
        found = c.ancestorState<Probe::State>();
        return makeView<Leaf>("x");
    })));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->builds, 1);
}

TEST_F(TreeTest, UnmountingTheRootDisposesEverything)
{
    mount(makeView<Column>("col", std::vector<ViewRef> { makeView<Probe>("a", &events), makeView<Probe>("b", &events) }));
    events.clear();
    host.takeLog();
    // Takes effect at once, without a pump. The column leaves the root first, then the nodes are
    // destroyed with the children before their parent.
    root->unmount();
    EXPECT_THAT(events, ElementsAre("dispose a", "dispose b"));
    EXPECT_THAT(host.takeLog(), ElementsAre("remove col from root", "destroy a", "destroy b", "destroy col"));
    // Unmounting is final: the root refuses a new view with an error.
    EXPECT_THROW(root->setView(makeView<Leaf>("x")), cv::StateError);
}
