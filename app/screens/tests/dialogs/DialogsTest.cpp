// Confirmations and alerts on the navigator's dialog routes in a real window, failures of page
// actions shown while the page is shown and logged once it is gone, and the callbacks a dialog's
// controls are built with.

#include "app/screens/controls/DialogActions.h"
#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/ScreenServices.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/Localization.h"
#include "app/model/Profile.h"
#include "app/model/StateSlots.h"

#include "app/tunnel/ConfigurationExport.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace cv::ui;

namespace {

// Opens dialogs from a mounted navigator and checks the tasks that stand for the user's answers.
// ProbeView hands out the context of the page it is built in, and the tests pass that context to
// askConfirmation, showAlert or runWithErrorAlert. Calling one gives a pending task; settling lets
// the dialog appear, and after a tap or key another settle lets the task finish. Results are read
// once isDone holds. The app log, the locale and the app globals are shared state, so the fixture
// prepares them before a test and resets the globals after it.
class ProbeView final : public StatelessView {
public:
    ProbeView(ViewContext** out, std::string text) : m_out(out), m_text(std::move(text)) { }
    // The pointer is borrowed from the mounted page and written again on a rebuild, so a test may
    // use it just while that page is mounted.
    ViewRef build(ViewContext& context) const override
    {
        *m_out = &context;
        return makeView<LabelView>(m_text);
    }

private:
    ViewContext** m_out;
    std::string m_text;
};

class DialogsInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests below expect an empty log or exactly one entry, so entries left by earlier tests
        // have to go first.
        clearAppLog();
        // Buttons are found by their labels, such as "cv-control:Cancel", so the language has to
        // be settled before a dialog is built.
        resolveAppLocale();
        // The returned builder runs long after this lambda has ended, so it holds its own copies
        // of the pointer and the text.
        auto page = [](ViewContext** out, std::string text) {
            return [out, text](const RouteState& state) { return RoutePage { state.pageKey, makeView<ProbeView>(out, text), PageTransition::none() }; };
        };
        // Dialogs are routes of this router: without dialogRoute() there would be nothing to push
        // them on. That is also why pages().size() counts an open dialog as a page.
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = { Route { .path = "/", .builder = page(&home, "Home") }, Route { .path = "/other", .builder = page(&other, "Other") }, dialogRoute() },
            .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("error"), PageTransition::none() }; },
        });
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
        // The pointer is filled when the root page is built, so this also proves that the
        // navigator shows "/". A fatal failure here keeps the test body from running with a null
        // context.
        ASSERT_TRUE(home);
    }
    void TearDown() override { appGlobals().resetForTesting(); }

    bool dialogShown() { return tester.find("dialog") != nullptr; }

    ViewTester tester { { 600, 400 } };
    std::shared_ptr<CVRouter> router;
    ViewContext* home = nullptr;
    ViewContext* other = nullptr;
};

} // namespace

// Runs the same question through four ways of closing it. Three count as a refusal, so a caller
// can act on true without asking how the dialog went away.
TEST_F(DialogsInWindow, AConfirmationIsTrueOnlyByItsConfirmButton)
{
    struct Case {
        const char* how;
        std::function<void(ViewTester&)> close;
        bool expected;
    };
    const Case cases[] = {
        // Beside the dialog, which covers the scrim's middle.
        { "scrim", [](ViewTester& t) { t.tapAt(kDialogBarrierName, 5, 5); }, false },
        { "Escape", [](ViewTester& t) { t.sendKey(GDK_KEY_Escape); }, false },
        { "Cancel", [](ViewTester& t) { t.tap("cv-control:Cancel"); }, false },
        { "confirm", [](ViewTester& t) { t.tap("cv-control:Remove"); }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The call returns with the question still open. The dialog is on screen after the settle,
        // which has to come before any lookup.
        cv::Task<bool> asked = askConfirmation(*home, "Remove", "Remove Work?", std::string("Its settings go with it."));
        tester.settle();
        ASSERT_TRUE(dialogShown());
        AtkObject* dialog = tester.atk("dialog");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(atk_object_get_role(dialog), ATK_ROLE_DIALOG);
        // The title doubles as the accessible name, which is what a screen reader announces for
        // the dialog.
        EXPECT_STREQ(atk_object_get_name(dialog), "Remove Work?");
        c.close(tester);
        tester.settle();
        ASSERT_TRUE(asked.isDone());
        EXPECT_EQ(asked.result(), c.expected);
        EXPECT_FALSE(dialogShown());
        // The root page alone is left, so the dialog's route was popped and not merely hidden. A
        // leftover route would also spoil the next case, which starts from the same router.
        EXPECT_EQ(router->pages().size(), 1u);
    }
}

// Runs one failing action twice, with a title and without. In the second pass title is nullopt,
// and the alert falls back to "Error".
TEST_F(DialogsInWindow, AFailedActionShowsItsMessageTitledWithTheTitleOrError)
{
    // A profile without a WireGuard or OpenVPN module: the export fails with its format error.
    auto failing = [] { return exportProfileAction(Profile::empty("Empty")); };
    for (std::optional<std::string> title : { std::optional<std::string>("Export"), std::optional<std::string>() }) {
        cv::Task<void> run = runWithErrorAlert(*home, failing, title);
        tester.settle();
        ASSERT_TRUE(dialogShown());
        EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), title.value_or("Error").c_str());
        GtkWidget* message = tester.find("dialog/message");
        ASSERT_TRUE(message);
        AtkObject* text = tester.atk("dialog/message");
        EXPECT_STREQ(atk_object_get_name(text), "No profile has a WireGuard or OpenVPN connection to export.");
        // The wrapper awaits the alert it shows, so code that awaits the wrapper continues after
        // the user has pressed OK.
        EXPECT_FALSE(run.isDone()) << "waits for the alert";
        tester.tap("cv-control:OK");
        tester.settle();
        EXPECT_TRUE(run.isDone());
        // The failure ends in the alert: the task completes normally and the caller gets no
        // exception to handle.
        EXPECT_NO_THROW(run.result());
        EXPECT_FALSE(dialogShown());
    }
    // A failure the user has seen is not logged as well. The log is for those that can no longer
    // be shown, as in the next test.
    EXPECT_TRUE(globalInstance<AppLog>()->entries.empty());
}

TEST_F(DialogsInWindow, AFailureAfterThePageClosedShowsNothingAndLeavesOneWarning)
{
    auto pushed = router->pushAny("/other");
    tester.settle();
    ASSERT_TRUE(other);
    // The completer lets the test choose the moment of failure. Here the order matters: the action
    // starts on the open page, the page is popped, and the error arrives last.
    cv::Completer<void> slow;
    // The lambda refers to slow, which therefore has to outlive the run.
    cv::Task<void> run = runWithErrorAlert(*other, [&] { return slow.task(); });
    router->pop();
    tester.settle();
    slow.completeError(std::make_exception_ptr(cv::StateError("Tunnel already running")));
    tester.settle();
    EXPECT_TRUE(run.isDone());
    EXPECT_FALSE(dialogShown());
    // Just "/" remains: the failure neither opened a dialog over the home page nor brought
    // "/other" back.
    EXPECT_EQ(router->pages().size(), 1u);
    auto log = globalInstance<AppLog>();
    ASSERT_EQ(log->entries.size(), 1u);
    EXPECT_EQ(log->entries[0].level, "warning");
    // The logged text is a fixed prefix followed by the printed form of the error, in which a
    // StateError starts with "Bad state: ".
    EXPECT_EQ(log->entries[0].message, "Dropped after the page closed: Bad state: Tunnel already running");
}

TEST_F(DialogsInWindow, ADialogFromADialogStacksOnTop)
{
    cv::Task<bool> first = askConfirmation(*home, "Remove", "First");
    tester.settle();
    // Both dialogs are opened with the home page's context, so the order of the calls decides
    // which is on top, not the context they come from.
    cv::Task<void> second = showAlert(*home, "On top", std::string("Second"));
    tester.settle();
    // The three pages are home, the first dialog and the second.
    ASSERT_EQ(router->pages().size(), 3u);
    EXPECT_TRUE(router->pages().back().page.dialog);
    tester.sendKey(GDK_KEY_Escape);
    tester.settle();
    EXPECT_TRUE(second.isDone());
    EXPECT_FALSE(first.isDone()) << "Escape closes the top dialog only";
    tester.sendKey(GDK_KEY_Escape);
    tester.settle();
    ASSERT_TRUE(first.isDone());
    EXPECT_FALSE(first.result());
}

TEST_F(DialogsInWindow, AKeyIsCopiedOnlyAfterTheUserConfirms)
{
    std::vector<std::string> copied;
    // Stands in for the real clipboard and records each text it is given. The binding refers to
    // the local vector, so it may be called just while this test runs.
    cv::registerNativeBinding("clipboard.copy", [&](cv::Value argument) -> cv::Task<cv::Value> {
        copied.push_back(argument["text"].get<std::string>());
        co_return cv::Value(true);
    });
    // The services are made without a page context, so the router has to be attached before they
    // can open a dialog.
    CVNavigation::attach(router);
    auto services = makeScreenEditorServices();

    services->copySecretAfterConfirmation("Private key", "c2VjcmV0");
    tester.settle();
    ASSERT_TRUE(dialogShown());
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), kCopySecretTitle);
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog/message")), kCopySecretMessage);
    tester.tap("cv-control:Cancel");
    tester.settle();
    EXPECT_TRUE(copied.empty()) << "cancelled: the clipboard is left alone";

    services->copySecretAfterConfirmation("Private key", "c2VjcmV0");
    tester.settle();
    tester.tap("cv-control:Copy");
    tester.settle();
    // One entry after two requests: the cancelled one did not reach the clipboard later either.
    EXPECT_EQ(copied, std::vector<std::string> { "c2VjcmV0" });

    services->showAlert("Export", "Nothing to export.");
    tester.settle();
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), "Export");
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_FALSE(dialogShown());
}

TEST_F(DialogsInWindow, PopRouteActionClosesItsDialogWithoutAResultAndOnlyWhileItIsThere)
{
    auto pushed = router->pushAny("/other");
    tester.settle();
    cv::Task<bool> asked = askConfirmation(*other, "Remove", "Remove Work?");
    tester.settle();
    // The action needs a context inside the dialog, since the route it closes is the one that
    // context belongs to. The page's own context would name "/other".
    ViewContext* inside = viewContextOfWidget(tester.require("dialog"));
    ASSERT_TRUE(inside);
    std::function<void()> cancel = popRouteAction(*inside);
    // Closing without a result counts as a refusal, so askConfirmation turns it into false just as
    // it does for Escape.
    cancel();
    tester.settle();
    ASSERT_TRUE(asked.isDone());
    EXPECT_FALSE(asked.result());
    EXPECT_FALSE(dialogShown());
    // "/" and "/other" are left. A second page below the dialog is needed here, so that a pop too
    // many would show in the count.
    ASSERT_EQ(router->pages().size(), 2u);
    // The dialog is gone: its action no longer pops the page below it.
    cancel();
    tester.settle();
    EXPECT_EQ(router->pages().size(), 2u);
    // The push completes when its page is popped, so a pending task confirms that "/other" was
    // left alone.
    EXPECT_FALSE(pushed.isDone());
}

namespace {

// A text and a switch kept in slots, shown in a label.
class SlotPage final : public StatelessView {
public:
    SlotPage(std::function<std::string(std::string)>* text, std::function<bool(bool)>* flag) : m_text(text), m_flag(flag) { }
    // Both actions are handed out during the build, so the test can call them as a control's
    // callback would. Reading the slots through watchProvider ties the label to them: a change
    // causes another build.
    ViewRef build(ViewContext& context) const override
    {
        auto destination = stateSlot(context, "");
        auto isDefault = stateSlot(context, false);
        *m_text = setSlotAction(destination);
        *m_flag = setSlotAction(isDefault);
        return makeView<LabelView>(watchProvider(destination) + (watchProvider(isDefault) ? " default" : ""), LabelStyle {}, ViewKey("slots"));
    }

private:
    std::function<std::string(std::string)>* m_text;
    std::function<bool(bool)>* m_flag;
};

} // namespace

TEST(SetSlotAction, StoresTheNewValueAnswersItAndRebuildsThePage)
{
    std::function<std::string(std::string)> setText;
    std::function<bool(bool)> setFlag;
    ViewTester tester({ 300, 200 });
    tester.mount(makeView<SlotPage>(&setText, &setFlag));
    tester.settle();
    ASSERT_TRUE(setText && setFlag);
    // The action returns the value it stored, but the label still shows the old text until the
    // settle below has run the rebuild.
    EXPECT_EQ(setText("10.0.0.0/8"), "10.0.0.0/8");
    EXPECT_TRUE(setFlag(true));
    tester.settle();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tester.require("slots"))), "10.0.0.0/8 default");
    // This test has no fixture whose TearDown would reset the globals, so it does so itself.
    appGlobals().resetForTesting();
}

// The title and the confirm label are passed in by the caller and appear as given. Cancel and OK
// come from the dialog helpers, so they are the ones that have to follow the locale.
TEST_F(DialogsInWindow, TheDialogButtonsSpeakTheUsersLanguage)
{
    resolveAppLocale({ "de_DE.UTF-8" });
    cv::Task<bool> asked = askConfirmation(*home, "Entfernen", "Work entfernen?");
    tester.settle();
    ASSERT_TRUE(tester.find("cv-control:Abbrechen"));
    tester.tap("cv-control:Abbrechen");
    tester.settle();
    ASSERT_TRUE(asked.isDone());
    EXPECT_FALSE(asked.result());

    cv::Task<void> alert = showAlert(*home, "Nichts zu exportieren.", std::string("Export"));
    tester.settle();
    ASSERT_TRUE(tester.find("cv-control:OK"));
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_TRUE(alert.isDone());
    resolveAppLocale({ "en" });
}

// Drops the answer, turning the bool task into a void one like showAlert's, so that both kinds of
// dialog can be started with cv::spawn. The pointer is copied into the coroutine, but the context
// behind it has to stay valid.
cv::Task<void> confirmAndForget(ViewContext* at)
{
    co_await askConfirmation(*at, "Remove", "Remove Work?", std::nullopt);
}

TEST_F(DialogsInWindow, AfterTypingADialogOpensWithoutATooltipOfItsFirstButton)
{
    // A key press turns on the keyboard focus highlight, under which focus shows a control's tooltip.
    tester.sendKey(GDK_KEY_a);
    // A precondition: without the visible focus no tooltip would be due, and the checks below
    // would pass without testing anything.
    ASSERT_TRUE(gtk_window_get_focus_visible(tester.window()));
    for (bool confirmation : { false, true }) {
        SCOPED_TRACE(confirmation ? "confirmation" : "alert");
        if (confirmation)
            cv::spawn(confirmAndForget(home));
        else
            cv::spawn(showAlert(*home, "Something happened", std::nullopt));
        tester.settle();
        // Tooltips may appear after a delay, so half a second of virtual time passes before their
        // absence is checked.
        tester.advance(std::chrono::milliseconds(500));
        ASSERT_TRUE(dialogShown());
        EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
        EXPECT_FALSE(tester.find("cv-tooltip"));
        // Escape closes both kinds of dialog, so the second pass starts from a bare page.
        tester.sendKey(GDK_KEY_Escape);
        tester.settle();
        ASSERT_FALSE(dialogShown());
    }
}
