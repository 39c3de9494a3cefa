// The clipboard methods against xclip on the test's X server, and CVShare.text.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/bindings/Share.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/Clipboard.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace cv {
namespace {

using testing::DesktopTest;
using testing::runLoopUntil;
using testing::runProgram;
using testing::runUntilDone;

// Checks the clipboard bindings from both ends of an X selection, then the text share call. `call`
// runs a binding and pumps the main loop until its task ends, while xclip plays the other program,
// either reading what was written or owning a selection for the bindings to read. A selection
// owned by this process is served from its own loop, so waiting goes through helpers that keep the
// loop running. The share test uses no fixture; it works on the process-wide binding registry and
// clears it at both ends.
class Clipboard : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // The callback takes the place of the application's quit and counts how often it is asked
        // for. It captures the fixture, so it must not run after the fixture is gone.
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay([this] { ++shutdowns; }));
    }

    static Value call(const char* method, Value argument = Value::object())
    {
        auto task = callNativeBinding<Value>(method, std::move(argument));
        // A fatal assertion cannot be used in a function that returns a value, hence EXPECT.
        EXPECT_TRUE(runUntilDone(task));
        return task.result();
    }

    // What xclip reads from the selection while our loop serves it.
    static std::string xclipReads(const char* selection)
    {
        auto result = runProgram({ "xclip", "-o", "-selection", selection });
        EXPECT_TRUE(result.finished);
        return result.out;
    }

    int shutdowns = 0;
};

TEST_F(Clipboard, WritesAreReadByAnotherProgramOnTheirOwnSelection)
{
    EXPECT_EQ(call("clipboard.copy", Value { { "text", "héllo" } }), true);
    // Both selections are written before either is read, so a write that landed on the wrong one
    // would show up.
    EXPECT_EQ(call("clipboard.writeSelection", Value { { "text", "primary text" } }), true);
    EXPECT_EQ(xclipReads("clipboard"), "héllo\n");
    EXPECT_EQ(xclipReads("primary"), "primary text\n");

    // Not a map: the empty text.
    EXPECT_EQ(call("clipboard.copy", Value(42)), true);
    // Empty text is a value of its own: paste gives an empty string here, whereas a selection
    // without an owner gives null.
    EXPECT_EQ(call("clipboard.paste"), "");
    // Invalid UTF-8 is repaired at the boundary.
    EXPECT_EQ(call("clipboard.copy", Value { { "text", "a\xff" } }), true);
    // The byte ff cannot occur in UTF-8, so it becomes U+FFFD, encoded as ef bf bd; the letter
    // before it is kept.
    EXPECT_EQ(call("clipboard.paste"), "a\xef\xbf\xbd");
}

TEST_F(Clipboard, PasteAnswersAnotherProgramsTextAndNoneWhenEmpty)
{
    for (auto names : { std::pair { "clipboard", "clipboard.paste" }, std::pair { "primary", "clipboard.readSelection" } }) {
        const char* selection = names.first;
        const char* method = names.second;
        SCOPED_TRACE(selection);
        // xclip keeps serving the selection in the background until someone else takes it.
        testing::startProgram({ "sh", "-c", std::string("printf %s 'from xclip' | xclip -i -selection ") + selection });
        // xclip takes the selection some time after it was started, so the read is repeated until
        // its text appears.
        EXPECT_TRUE(runLoopUntil([&] { return call(method) == "from xclip"; }, std::chrono::seconds(10)));

        // We take the selection (xclip ends), then let it go: nobody owns it.
        EXPECT_EQ(call(std::string(method) == "clipboard.paste" ? "clipboard.copy" : "clipboard.writeSelection", Value { { "text", "ours" } }),
            true);
        gtk_clipboard_clear(gtk_clipboard_get(std::string(selection) == "clipboard" ? GDK_SELECTION_CLIPBOARD : GDK_SELECTION_PRIMARY));
        EXPECT_TRUE(call(method).is_null());
    }
}

TEST_F(Clipboard, TheShutdownStoresTheClipboardOnceBeforeTheApplicationQuits)
{
    // The count may already be above zero from earlier tests, so only the difference is checked.
    int before = clipboardStoreCount();
    call("clipboard.copy", Value { { "text", "keep me" } });
    runDesktopShutdown();
    // The repeated call must have no effect: one store and one quit in total.
    runDesktopShutdown();
    EXPECT_EQ(clipboardStoreCount(), before + 1);
    EXPECT_EQ(shutdowns, 1);
}

TEST(Share, FailsWithTheRegistrysTextOrTheRejection)
{
    NativeBindingRegistry::instance().clearForTesting();
    auto unregistered = CVShare::text("report");
    // A missing binding comes back as a task that has already failed, not as an exception, so no
    // loop is needed.
    ASSERT_TRUE(unregistered.isDone());
    EXPECT_EQ(testing::failureOf(unregistered),
        "Bad state: Native binding \"share.text\" is not registered. Generate the FFI or JNI binding for this platform and "
        "register it before calling this API.");

    Value seen;
    // An answer of false counts as a refusal, which the share call turns into an error. Keeping
    // the argument shows that the text travels under the key "text".
    registerNativeBindingSync("share.text", [&seen](Value argument) -> Value {
        seen = argument;
        return false;
    });
    auto rejected = CVShare::text("report");
    ASSERT_TRUE(rejected.isDone());
    EXPECT_EQ(testing::failureOf(rejected), "Bad state: Native share binding rejected the request.");
    EXPECT_EQ(seen, (Value { { "text", "report" } }));

    // Registering the name again replaces the refusing handler, which held a reference to `seen`.
    registerNativeBindingSync("share.text", [](Value) -> Value { return true; });
    auto accepted = CVShare::text("report");
    ASSERT_TRUE(accepted.isDone());
    EXPECT_EQ(testing::failureOf(accepted), "no error");
    NativeBindingRegistry::instance().clearForTesting();
}

} // namespace
} // namespace cv
