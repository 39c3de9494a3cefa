// Global shortcuts: the accelerator parser, the request protocol against a fake worker on the virtual
// clock, and the real worker against the test's X server with xdotool and a second grabbing client.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/Accelerators.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/GlobalShortcuts.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include "corvane_core/tests/support/MissingLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace cv {
namespace {

using namespace std::chrono_literals;
using ui::CVModifierKey;

// Checks global shortcuts at three levels: parsing of accelerator text, the exchange of requests
// and replies, and real key grabs on an X server. In the protocol tests FakeWorker stores each
// request in a list and the test plays the worker by passing replies to receive, then running the
// virtual clock so that waiting tasks go on. The tests of the real worker press keys with xdotool
// and poll the main loop. Grabs and callbacks live in singletons, so both fixtures reset them
// before and after a test.
std::string formatFailure(std::string_view text)
{
    try {
        parseAccelerator(text);
    } catch (const FormatError& error) {
        return error.text();
    }
    return "parsed";
}

TEST(AcceleratorParser, WordsKeysAndFailures)
{
    auto expected = ui::CVAccelerator({ CVModifierKey::control, CVModifierKey::alt }, "k");
    // Upper case, spaces, the order of modifiers, the word option for alt and an empty part
    // between two plus signs make no difference to the result.
    for (auto text : { "ctrl+alt+k", " CTRL + Alt + K ", "alt+ctrl+k", "control+option+k", "ctrl+alt++k" })
        EXPECT_EQ(parseAccelerator(text), expected) << text;
    EXPECT_EQ(parseAccelerator("ctrl++k"), ui::CVAccelerator({ CVModifierKey::control }, "k"));
    EXPECT_EQ(parseAccelerator("cmdorctrl+q"), ui::CVAccelerator({ CVModifierKey::control }, "q"));
    // The second argument turns the "command or control" word into meta; without it, as in the
    // line above, the word means control.
    EXPECT_EQ(parseAccelerator("CommandOrControl+q", true), ui::CVAccelerator({ CVModifierKey::meta }, "q"));
    // Five words for the same modifier fold into one, so repeating a modifier is not an error.
    EXPECT_EQ(parseAccelerator("super+win+cmd+command+meta+x"), ui::CVAccelerator({ CVModifierKey::meta }, "x"));

    EXPECT_EQ(formatFailure(""), "Format error: An accelerator needs a key.");
    EXPECT_EQ(formatFailure(" + "), "Format error: An accelerator needs a key.");
    EXPECT_EQ(formatFailure("ctrl+shift"), "Format error: An accelerator needs a key; \"ctrl+shift\" is only modifiers.");
    // The message quotes the text as typed but names the keys in their parsed form, so B appears
    // as b.
    EXPECT_EQ(formatFailure("a+B"), "Format error: An accelerator has one key; \"a+B\" names two (a and b).");

    // The columns are text, keysym name, modifier mask and label. The mask adds up shift 1,
    // control 4, alt 8 and meta 64, so the last row gives 1 + 4 + 8 + 64 = 77. Its label also
    // shows that modifiers are put in a fixed order, whatever order they were typed in. f123 stays
    // lower case because it is not treated as a function key.
    const std::vector<std::tuple<std::string, std::string, std::uint32_t, std::string>> keys = {
        { "cmdorctrl+q", "q", 4, "Ctrl+Q" },
        { "meta+tab", "Tab", 64, "Meta+tab" },
        { "ctrl+alt+k", "k", 12, "Ctrl+Alt+K" },
        { "shift+Enter", "Return", 1, "Shift+enter" },
        { "esc", "Escape", 0, "esc" },
        { "ctrl+pageup", "Prior", 4, "Ctrl+pageup" },
        { "pagedown", "Next", 0, "pagedown" },
        { "alt+f5", "F5", 8, "Alt+f5" },
        { "f12", "F12", 0, "f12" },
        { "f123", "f123", 0, "f123" },
        { "printscreen", "Print", 0, "printscreen" },
        { "ctrl+shift+alt+meta+7", "7", 77, "Ctrl+Alt+Shift+Meta+7" },
    };
    for (auto& [text, keysym, mask, label] : keys) {
        auto accelerator = parseAccelerator(text);
        EXPECT_EQ(acceleratorKeysym(accelerator), keysym) << text;
        EXPECT_EQ(acceleratorMask(accelerator), mask) << text;
        EXPECT_EQ(accelerator.label(), label) << text;
    }
    // A grab matches an exact modifier state, so one is needed for each combination of the two
    // lock bits, 2 and 16: 64, 64 + 2, 64 + 16 and 64 + 18. If the mask already contains 16, as on
    // the next line, the four collapse into two.
    EXPECT_EQ(lockVariants(64), (std::vector<std::uint32_t> { 64, 66, 80, 82 }));
    EXPECT_EQ(lockVariants(kNumLockMask), (std::vector<std::uint32_t> { 16, 18 }));
}

// A worker that only records: the test answers for it.
class FakeWorker : public ShortcutWorkerLink {
public:
    // The list is borrowed from the fixture and outlives the worker, because TearDown resets the
    // grabs before the fixture's members are destroyed.
    explicit FakeWorker(std::vector<ShortcutRequest>* sent) : m_sent(sent) { }
    void send(ShortcutRequest request) override { m_sent->push_back(std::move(request)); }
    void stop() override { m_sent->push_back(ShortcutStopRequest {}); }

private:
    std::vector<ShortcutRequest>* m_sent;
};

class ShortcutProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        ShortcutGrabs::resetForTesting();
        CVGlobalShortcuts::resetForTesting();
        // The reply sink is ignored: the tests call receive on the grabs themselves. The factory
        // is set after the resets above, which start from a new state.
        grabs().setWorkerFactory([this](ShortcutReplySink) { return std::make_unique<FakeWorker>(&sent); });
        // CVGlobalShortcuts reaches the grabs through the binding registry, so tests of the facade
        // need both names registered, while registerId and unregisterId call the grabs directly.
        registerNativeBinding("shortcuts.register", [](Value argument) { return ShortcutGrabs::instance().registerMethod(std::move(argument)); });
        registerNativeBinding("shortcuts.unregister", [](Value argument) { return ShortcutGrabs::instance().unregisterMethod(std::move(argument)); });
    }
    void TearDown() override
    {
        // The worker factory holds a pointer to this fixture and the fake worker one to sent, so
        // the singletons have to let go of them before the fixture is destroyed.
        ShortcutGrabs::resetForTesting();
        CVGlobalShortcuts::resetForTesting();
        NativeBindingRegistry::instance().clearForTesting();
    }
    static ShortcutGrabs& grabs() { return ShortcutGrabs::instance(); }

    Task<Value> registerId(const std::string& id, const std::string& accelerator)
    {
        return grabs().registerMethod(Value { { "id", id }, { "accelerator", accelerator } });
    }
    Task<Value> unregisterId(const std::string& id) { return grabs().unregisterMethod(Value { { "id", id } }); }

    // The reference points into sent and may dangle once another request is appended, so a test
    // that needs the request later keeps a copy. If the last request is of another kind, std::get
    // throws.
    const ShortcutGrabRequest& lastGrab() { return std::get<ShortcutGrabRequest>(sent.back()); }
    void grant(const ShortcutGrabRequest& request, std::uint32_t keycode = 45)
    {
        grabs().receive(ShortcutGrabbed { .request = request.request, .id = request.id, .ok = true, .keycode = keycode, .mask = request.mask });
        // receive takes in the reply, but the waiting task continues on the scheduler, so the
        // clock is run before callers look at the result.
        clock->runUntilIdle();
    }

    template<typename T>
    static std::string failure(Task<T>& task)
    {
        return cv::testing::failureOf(task);
    }

    // Replaces real time: a reply timeout of 5 s passes when a test advances this clock, with no
    // waiting.
    ScopedVirtualScheduler clock;
    std::vector<ShortcutRequest> sent;
};

TEST_F(ShortcutProtocolTest, GrabsAreHeldAndKeysDispatchWithoutTheLockBits)
{
    int presses = 0;
    std::vector<std::string> announced;
    auto listening = CVGlobalShortcuts::pressed().listen([&](const std::string& id) { announced.push_back(id); });
    auto registered = CVGlobalShortcuts::registerShortcut({ "lock", "ctrl+k" }, [&] { ++presses; });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(lastGrab().id, "lock");
    EXPECT_EQ(lastGrab().keysym, "k");
    EXPECT_EQ(lastGrab().mask, 4u);
    grant(lastGrab());
    ASSERT_TRUE(registered.isDone());
    EXPECT_EQ(failure(registered), "no error");

    // The states 2 and 16 are lock bits and are ignored, so 4, 20, 6 and 22 all fire. State 5 adds
    // shift, 260 adds a bit that is not ignored and 0 lacks control, so these three do not.
    for (auto [state, fires] : std::vector<std::pair<std::uint32_t, bool>> { { 4, true }, { 4 | 16, true }, { 4 | 2, true }, { 4 | 18, true },
             { 5, false }, { 4 | 256, false }, { 0, false } }) {
        int before = presses;
        grabs().receive(ShortcutKeyPressed { 45, state });
        EXPECT_EQ(presses - before, fires ? 1 : 0) << "state " << state;
    }
    // The right modifier on another key does nothing: the count stays at the 4 presses from the
    // loop above.
    grabs().receive(ShortcutKeyPressed { 46, 4 });
    EXPECT_EQ(presses, 4);
    EXPECT_EQ(announced.size(), 4u);

    // The facade sends the label text; a grab whose callback was dropped no longer fires.
    auto meta = CVGlobalShortcuts::registerShortcut({ "switch", "meta+tab" }, [] { });
    EXPECT_EQ(lastGrab().keysym, "Tab");
    EXPECT_EQ(lastGrab().mask, 64u);
    grant(lastGrab(), 23);
    auto dropped = CVGlobalShortcuts::unregisterShortcut("lock");
    // The release names the keycode from the grant, 45, and the requested mask, 4, so both must be
    // kept for as long as the grab is held.
    auto& ungrab = std::get<ShortcutUngrabRequest>(sent.back());
    EXPECT_EQ(ungrab.keycode, 45u);
    EXPECT_EQ(ungrab.mask, 4u);
    grabs().receive(ShortcutUngrabbed { ungrab.request, "lock" });
    clock->runUntilIdle();
    EXPECT_EQ(failure(dropped), "no error");
    ASSERT_EQ(grabs().held().size(), 1u);
    EXPECT_EQ(grabs().held()[0].first, "switch");
}

TEST_F(ShortcutProtocolTest, FailuresOfTheMethods)
{
    auto noId = grabs().registerMethod(Value { { "accelerator", "ctrl+k" } });
    EXPECT_EQ(failure(noId), "Invalid argument(s): shortcuts.register needs an id.");
    auto twoKeys = registerId("x", "a+b");
    EXPECT_EQ(failure(twoKeys), "Format error: An accelerator has one key; \"a+b\" names two (a and b).");
    // Both faults are found while the arguments are read, before a request goes out to the worker.
    EXPECT_TRUE(sent.empty());

    auto unknown = unregisterId("never");
    ASSERT_TRUE(unknown.isDone());
    EXPECT_EQ(unknown.result(), true);
    EXPECT_TRUE(sent.empty()) << "nothing to release";

    auto refused = registerId("x", "f123");
    // ok is left out of the reply and so counts as false; the error text is then passed on as the
    // failure. The reply without a text further down gets a general sentence instead.
    grabs().receive(ShortcutGrabbed { .request = lastGrab().request, .id = "x", .error = "\"f123\" is not a key this X server knows." });
    clock->runUntilIdle();
    EXPECT_EQ(failure(refused), "Bad state: \"f123\" is not a key this X server knows.");
    auto bare = registerId("x", "k");
    grabs().receive(ShortcutGrabbed { .request = lastGrab().request, .id = "x" });
    clock->runUntilIdle();
    EXPECT_EQ(failure(bare), "Bad state: the grab was refused");
    EXPECT_TRUE(grabs().held().empty());

    // The facade's own texts for a false answer.
    registerNativeBinding("shortcuts.register", [](Value) -> Task<Value> { co_return false; });
    registerNativeBinding("shortcuts.unregister", [](Value) -> Task<Value> { co_return false; });
    auto rejected = CVGlobalShortcuts::registerShortcut({ "x", "ctrl+k" }, [] { });
    EXPECT_EQ(failure(rejected), "Bad state: Native shortcuts binding rejected register.");
    auto rejectedToo = CVGlobalShortcuts::unregisterShortcut("x");
    EXPECT_EQ(failure(rejectedToo), "Bad state: Native shortcuts binding rejected unregister.");
}

TEST_F(ShortcutProtocolTest, TimeoutsAndLateRepliesAreMatchedByRequestNumber)
{
    grabs().setReplyTimeout(5s);
    auto first = registerId("x", "ctrl+k");
    auto firstRequest = lastGrab();
    // One millisecond short of the timeout the call is still open, and the next step completes the
    // 5 s exactly.
    clock->advance(4999ms);
    EXPECT_FALSE(first.isDone());
    clock->advance(1ms);
    EXPECT_EQ(failure(first), "Bad state: the X server did not answer");
    EXPECT_EQ(grabs().pendingCount(), 0u);

    // A second try of the same id: the late reply of the first request completes nothing.
    auto second = registerId("x", "ctrl+j");
    auto secondRequest = lastGrab();
    EXPECT_NE(secondRequest.request, firstRequest.request);
    // The id matches the second call but the request number does not. Matching by id would
    // complete the second call with the key granted to the first.
    grant(firstRequest);
    EXPECT_FALSE(second.isDone());
    EXPECT_TRUE(grabs().held().empty());
    grant(secondRequest, 44);
    EXPECT_EQ(failure(second), "no error");
    ASSERT_EQ(grabs().held().size(), 1u);
    EXPECT_EQ(grabs().held()[0].second.keycode, 44u);

    // Registering the id again releases its grab before the new one is asked for.
    auto again = registerId("x", "ctrl+l");
    // This refers into sent, so its fields are used before the clock runs and the new grab request
    // is appended.
    auto& release = std::get<ShortcutUngrabRequest>(sent.back());
    EXPECT_EQ(release.keycode, 44u);
    grabs().receive(ShortcutUngrabbed { release.request, "x" });
    clock->runUntilIdle();
    EXPECT_EQ(lastGrab().keysym, "l");
    grant(lastGrab(), 46);
    EXPECT_EQ(failure(again), "no error");
    EXPECT_EQ(grabs().held().size(), 1u);
}

TEST_F(ShortcutProtocolTest, CallsForOneIdRunInOrderAndTheLastOneWins)
{
    auto registered = registerId("x", "ctrl+k");
    auto unregistered = unregisterId("x");
    ASSERT_EQ(sent.size(), 1u) << "the unregister waits for the register";
    grant(lastGrab());
    EXPECT_EQ(failure(registered), "no error");
    // Granting the register lets the waiting unregister go on, and it can now release a grab whose
    // keycode is known.
    ASSERT_EQ(sent.size(), 2u);
    auto& release = std::get<ShortcutUngrabRequest>(sent.back());
    grabs().receive(ShortcutUngrabbed { release.request, "x" });
    clock->runUntilIdle();
    EXPECT_EQ(unregistered.result(), true);
    EXPECT_TRUE(grabs().held().empty());

    // Other ids do not wait.
    auto a = registerId("a", "ctrl+a");
    auto b = registerId("b", "ctrl+b");
    // The two requests from above plus one each for a and b, sent although neither has been
    // answered.
    EXPECT_EQ(sent.size(), 4u);
}

TEST_F(ShortcutProtocolTest, ADeadWorkerFailsEveryRequestAtOnce)
{
    auto a = registerId("a", "ctrl+a");
    auto b = registerId("b", "ctrl+b");
    // One message ends both open requests, and its text is kept as the answer for later calls.
    grabs().receive(ShortcutWorkerDead { "no X display" });
    clock->runUntilIdle();
    EXPECT_EQ(failure(a), "Bad state: no X display");
    EXPECT_EQ(failure(b), "Bad state: no X display");
    auto later = registerId("c", "ctrl+c");
    ASSERT_TRUE(later.isDone()) << "no 5 s wait after the worker died";
    EXPECT_EQ(failure(later), "Bad state: no X display");
    // The third call was refused without a request being made, so the list still holds the first
    // two.
    EXPECT_EQ(sent.size(), 2u);
}

// The real worker on the suite's X server.
class ShortcutWorkerTest : public cv::testing::DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        ShortcutGrabs::resetForTesting();
        CVGlobalShortcuts::resetForTesting();
        // The check comes before the bindings are registered, because GTEST_SKIP returns from this
        // function.
        if (!std::getenv("DISPLAY") || !findOnPath("xdotool"))
            GTEST_SKIP() << "needs the suite's X server and xdotool";
        auto& context = desktopContext();
        registerGlobalShortcutBindings(context);
    }
    void TearDown() override
    {
        // The grabs are reset while the desktop set-up still stands, and the base class is torn
        // down last.
        ShortcutGrabs::resetForTesting();
        CVGlobalShortcuts::resetForTesting();
        DesktopTest::TearDown();
    }

    // Registers through the facade, runs the loop until the answer is there and returns the
    // failure text or "no error". The callback keeps the pointer, so the counter must live as long
    // as the registration.
    std::string registerShortcut(const std::string& id, const std::string& accelerator, int* presses = nullptr)
    {
        auto task = CVGlobalShortcuts::registerShortcut({ id, accelerator }, [presses] {
            if (presses)
                ++*presses;
        });
        EXPECT_TRUE(cv::testing::runUntilDone(task));
        return cv::testing::failureOf(task);
    }
    // xdotool can exit before the press has reached the callback, so tests wait in the loop after
    // this instead of reading the counter at once.
    void key(const std::string& keys) { EXPECT_EQ(cv::testing::runProgram({ "xdotool", "key", keys }).status, 0) << keys; }

    // A second client holding a grab until the returned process's input closes.
    using Holder = cv::testing::GrabHolder;
    Holder hold(std::vector<std::string> arguments) { return cv::testing::holdGrab(CV_GRAB_HOLDER, std::move(arguments)); }
    void release(Holder& holder) { cv::testing::releaseGrab(holder); }
};

TEST_F(ShortcutWorkerTest, GrabbedKeysReachTheCallbackWithNumLockButNotWithShift)
{
    int presses = 0;
    ASSERT_EQ(registerShortcut("lock", "ctrl+k", &presses), "no error");
    key("ctrl+k");
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return presses == 1; }));
    key("Num_Lock");
    key("ctrl+k");
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return presses == 2; })) << "Num Lock on";
    // Switches Num Lock off again, as its state belongs to the X server and would carry over into
    // the next presses.
    key("Num_Lock");
    key("ctrl+shift+k");
    // That something does not happen cannot be waited for, so the loop runs for a fixed time that
    // gives a wrong press the chance to arrive.
    cv::testing::runLoopFor(300ms);
    EXPECT_EQ(presses, 2);

    // Registering the id again lets the old combination go: another client can take it.
    ASSERT_EQ(registerShortcut("lock", "ctrl+alt+l"), "no error");
    // The mask 4 is control, so this client asks for the ctrl+k that the first registration held.
    // It could not get it if that grab were still in place.
    auto holder = hold({ "key", "k", "4" });
    EXPECT_EQ(holder.first, "held");
    release(holder);

    auto unknown = CVGlobalShortcuts::unregisterShortcut("never");
    ASSERT_TRUE(cv::testing::runUntilDone(unknown));
    EXPECT_EQ(cv::testing::failureOf(unknown), "no error");
}

TEST_F(ShortcutWorkerTest, RefusalsNameTheirReason)
{
    // The mask 12 is control (4) plus alt (8), the same combination that is registered below.
    auto holder = hold({ "key", "k", "12" });
    ASSERT_EQ(holder.first, "held");
    EXPECT_EQ(registerShortcut("held", "ctrl+alt+k"),
        "Bad state: The X server refused the grab (error 10); another application probably holds that shortcut.");
    release(holder);
    EXPECT_EQ(registerShortcut("held", "ctrl+alt+k"), "no error") << "every variant was released after the refusal";

    EXPECT_EQ(registerShortcut("f", "f123"), "Bad state: \"f123\" is not a key this X server knows.");
    // This differs from f123 above: the name is a known keysym, but no key of the current layout
    // produces it.
    EXPECT_EQ(registerShortcut("layout", "ctrl+hebrew_aleph"), "Bad state: \"hebrew_aleph\" is not on this keyboard layout.");
    EXPECT_EQ(registerShortcut("f12", "f12"), "no error");

    ShortcutGrabs::instance().shutdown();
    EXPECT_FALSE(ShortcutGrabs::instance().workerStarted());
}

TEST_F(ShortcutWorkerTest, WithoutADisplayTheWorkerDiesAndLaterCallsFailAtOnce)
{
    // The worker looks for its display when the first registration starts it, so taking the
    // variable away after SetUp is early enough.
    cv::testing::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_EQ(registerShortcut("a", "ctrl+k"), "Bad state: no X display");
    auto later = CVGlobalShortcuts::registerShortcut({ "b", "ctrl+j" }, [] { });
    // Tested without running the loop: the failure must already be there when the call returns.
    ASSERT_TRUE(later.isDone());
    EXPECT_EQ(cv::testing::failureOf(later), "Bad state: no X display");
}


// Without xcb-keysyms the worker cannot map keys: registering fails at once with the library's
// sentence, and nothing raises past the call.
TEST_F(ShortcutWorkerTest, WithoutXcbKeysymsARegistrationFailsWithTheLibrarysSentence)
{
    // Has a value only in the child process started by the test below; in an ordinary run this
    // test skips.
    auto missing = cv::testing::missingLibraryInChild();
    if (!missing)
        GTEST_SKIP() << "runs in the child of ShortcutWorkerTest.TheWorkerRunsWithoutXcbKeysyms";
    std::string failure = registerShortcut("a", "ctrl+k");
    // Compares the beginning only, because the rest of the sentence comes from the system's
    // library loader and can vary.
    EXPECT_EQ(failure.rfind("Bad state: " + *missing + " cannot be loaded: ", 0), 0u) << failure;
    auto later = CVGlobalShortcuts::registerShortcut({ "b", "ctrl+j" }, [] { });
    ASSERT_TRUE(later.isDone());
    EXPECT_EQ(cv::testing::failureOf(later), failure);
}

TEST_F(ShortcutWorkerTest, TheWorkerRunsWithoutXcbKeysyms)
{
    // The child runs the same test program, so this test stands aside there and cannot start a
    // further child.
    if (cv::testing::missingLibraryInChild())
        GTEST_SKIP();
    auto child = cv::testing::runWithoutLibrary("libxcb-keysyms.so.1", "ShortcutWorkerTest.WithoutXcbKeysyms*");
    EXPECT_EQ(child.status, 0) << child.output;
    // A status of 0 would also come from a child that skipped the test or matched none, so the
    // summary must report one test as passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("Uncaught"), std::string::npos) << child.output;
}

} // namespace
} // namespace cv
