/*
 * Checks the native binding registry from the caller's side: a test registers a handler under a
 * name, calls it with callNativeBinding or lookupNativeBinding, and compares the typed answer or
 * the error text. The registry is shared by the process, so the fixture empties it before and
 * after each test. A handler that suspends answers on the virtual loop, which must run before the
 * task is read; failureOf does that itself. The clipboard and update tests cover helpers that
 * depend on the same registry.
 */
#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/updates/CodePushUpdater.h"

#include <gtest/gtest.h>

using namespace cv;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override { NativeBindingRegistry::instance().clearForTesting(); }
    void TearDown() override { NativeBindingRegistry::instance().clearForTesting(); }
    ScopedVirtualScheduler loop;
};

// Suspends once, so the task is still open when the call returns and the loop must run before
// result() is read.
Task<Value> answerLater(Value answer)
{
    co_await yieldOnce();
    co_return answer;
}

// A task that ends well gives "no failure", so a missing exception shows up as a plain text
// mismatch in the caller's EXPECT_EQ.
template<typename T>
std::string failureOf(Task<T> task, VirtualScheduler& loop)
{
    loop.runUntilIdle();
    try {
        task.result();
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return "no failure";
}

} // namespace

TEST_F(Registry, LaterRegistrationReplacesAndNamesAreSortedOnce)
{
    registerNativeBindingSync("window.setSize", [](Value) { return Value(1); });
    registerNativeBindingSync("clipboard.copy", [](Value) { return Value(true); });
    registerNativeBindingSync("window.setSize", [](Value) { return Value(2); });
    EXPECT_EQ(registeredBindingNames(), std::vector<std::string>({ "clipboard.copy", "window.setSize" }));
    auto call = callNativeBinding<std::int64_t>("window.setSize");
    EXPECT_EQ(call.result(), 2);
    EXPECT_TRUE(hasNativeBinding("clipboard.copy"));
    EXPECT_FALSE(hasNativeBinding("tray.show"));
}

TEST_F(Registry, MissingAndWrongTypedAnswers)
{
    EXPECT_EQ(failureOf(callNativeBinding<bool>("tray.show"), *loop),
        "Bad state: Native binding \"tray.show\" is not registered. Generate the FFI or JNI binding for this platform and "
        "register it before calling this API.");
    // The lookup form gives nullopt for a name that callNativeBinding fails on.
    auto missing = lookupNativeBinding<bool>("tray.show");
    EXPECT_EQ(missing.result(), std::nullopt);

    registerNativeBindingSync("nothing", [](Value) { return Value(); });
    EXPECT_EQ(failureOf(callNativeBinding<bool>("nothing"), *loop), "Bad state: Native binding \"nothing\" returned Null, expected bool.");
    EXPECT_EQ(lookupNativeBinding<bool>("nothing").result(), std::nullopt);
    // With an optional as the requested type Null is a valid answer, so the handler that failed
    // for bool succeeds here.
    EXPECT_EQ(callNativeBinding<std::optional<bool>>("nothing").result(), std::nullopt);

    struct Case {
        Value answer;
        std::string expectedFailure;
    };
    // The handler echoes its argument, so a case picks the type of the answer by what it passes
    // in.
    registerNativeBinding("later", [](Value argument) { return answerLater(argument); });
    std::vector<Case> cases = {
        { Value("text"), "Bad state: Native binding \"later\" returned String, expected Map." },
        { Value::array(), "Bad state: Native binding \"later\" returned List, expected Map." },
        { Value(1.5), "Bad state: Native binding \"later\" returned double, expected Map." },
        { bytesValue({ 1 }), "Bad state: Native binding \"later\" returned Bytes, expected Map." },
    };
    for (auto& c : cases) {
        EXPECT_EQ(failureOf(callNativeBinding<MapValue>("later", c.answer), *loop), c.expectedFailure);
        auto looked = lookupNativeBinding<MapValue>("later", c.answer);
        loop->runUntilIdle();
        EXPECT_EQ(looked.result(), std::nullopt);
    }
    auto map = callNativeBinding<MapValue>("later", Value { { "path", "/tmp/x" } });
    loop->runUntilIdle();
    EXPECT_EQ(map.result()["path"], "/tmp/x");
}

TEST_F(Registry, HandlerFailuresPassThroughUnchanged)
{
    // The return type is spelled out because the body just throws; it would be deduced as void and
    // not fit a handler that returns a Value.
    registerNativeBindingSync("dialogs.saveFile", [](Value) -> Value { throw UnsupportedError("no portal"); });
    EXPECT_EQ(failureOf(callNativeBinding<MapValue>("dialogs.saveFile"), *loop), "Unsupported operation: no portal");
    // A lookup hides a missing name or a mistyped answer, but not an exception from the handler.
    EXPECT_EQ(failureOf(lookupNativeBinding<MapValue>("dialogs.saveFile"), *loop), "Unsupported operation: no portal");
}

TEST_F(Registry, CopyToClipboardSendsTheTextAndRefusesFalse)
{
    Value seen;
    bool answer = true;
    // Captured by reference, so setting answer to false below changes what the registered handler
    // returns.
    registerNativeBindingSync("clipboard.copy", [&](Value argument) {
        seen = argument;
        return Value(answer);
    });
    auto ok = copyToClipboard("secret?");
    EXPECT_NO_THROW(ok.result());
    EXPECT_EQ(dumpValue(seen), R"({"text":"secret?"})");
    answer = false;
    EXPECT_EQ(failureOf(copyToClipboard("x"), *loop), "Bad state: Native clipboard binding rejected copy.");
}

TEST_F(Registry, WithoutTheUpdaterNoUpdateBindingsAreRegistered)
{
    EXPECT_FALSE(CodePushUpdater().present());
    EXPECT_FALSE(registerUpdateBindings());
    EXPECT_FALSE(hasNativeBinding("updates.check"));
    EXPECT_FALSE(hasNativeBinding("updates.apply"));
    EXPECT_FALSE(hasNativeBinding("updates.rollback"));
}
