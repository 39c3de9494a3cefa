// Snack messages in a page shell: a notification that a second one replaces and that is gone 4 s
// of virtual time after it; copyAndNotify shows "Copied" only when the copy went through, and with
// the desktop's clipboard another X client reads what was copied.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ScreenServices.h"
#include "app/screens/controls/SnackMessages.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/ChildProcess.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

// Shows snack messages in a mounted page shell and reads them back from the widget tree.
// SnackProbe supplies the page context that showSnackMessage and copyAndNotify need. One copy test
// replaces the clipboard binding to control its answer; another uses the desktop's clipboard and
// starts xclip to read it from outside. That reader depends on this process to answer it, so the
// event loop has to keep running while it works.
class SnackProbe final : public StatelessView {
public:
    explicit SnackProbe(ViewContext** out) : m_out(out) { }
    ViewRef build(ViewContext& context) const override
    {
        *m_out = &context;
        return makeView<LabelView>("Page");
    }

private:
    ViewContext** m_out;
};

// Collects the text of the labels inside the snack, depth first, and answers an empty string when
// no snack is there. It also checks the notification role, so callers get that check whenever a
// snack is found.
std::string snackText(ViewTester& tester)
{
    GtkWidget* snack = tester.find("cv-snack");
    if (!snack)
        return "";
    AtkObject* accessible = tester.atk("cv-snack");
    std::string text;
    // A std::function and not auto, because the lambda calls itself by name.
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget))
            text += gtk_label_get_text(GTK_LABEL(widget));
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* it = children; it; it = it->next)
                walk(GTK_WIDGET(it->data));
            // The list is newly allocated and belongs to the caller, while the widgets in it still
            // belong to the container. Hence the list alone is freed.
            g_list_free(children);
        }
    };
    walk(snack);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_NOTIFICATION);
    return text;
}

// What another X client reads from the clipboard while our loop serves it (at most 10 s).
std::string xclipClipboard(ViewTester& tester)
{
    auto child = cv::ChildProcess::start({ .argv = { "xclip", "-o", "-selection", "clipboard" }, .stdinPipe = false, .stderrMode = cv::ChildOutput::silence });
    std::string out;
    bool ended = false;
    // Everything comes in as a parameter and nothing is captured. The lambda object is gone at the
    // end of this statement while the coroutine is still suspended; parameters are copied into the
    // coroutine's frame, captures would not be.
    auto read = [](std::shared_ptr<cv::ChildProcess> child, std::string* out, bool* ended) -> cv::Task<void> {
        for (;;) {
            std::optional<std::string> line = co_await child->readStdoutLine();
            if (!line)
                break;
            *out += *line + "\n";
        }
        cv::Task<int> finished = child->finished();
        co_await finished;
        *ended = true;
    }(child, &out, &ended);
    // Real time, not the tester's virtual time, because xclip is a separate process.
    gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!ended && g_get_monotonic_time() < limit) {
        // Under X11 the owner of the selection delivers its content on request. Blocking here
        // until xclip ends would leave its request unanswered, so the loop is pumped, with a 1 ms
        // sleep to keep it from spinning.
        tester.pump();
        g_usleep(1000);
    }
    EXPECT_TRUE(ended) << "xclip did not finish";
    return out;
}

} // namespace

TEST(SnackMessages, ASecondReplacesTheFirstAndIsGoneFourSecondsLater)
{
    ViewContext* page = nullptr;
    ViewTester tester({ 500, 400 });
    tester.mount(makeView<CVPageShell>(makeView<SnackProbe>(&page)));
    tester.settle();
    ASSERT_TRUE(page);
    showSnackMessage(*page, "Imported 2 profiles.");
    tester.settle();
    EXPECT_EQ(snackText(tester), "Imported 2 profiles.");
    tester.advance(3s);
    showSnackMessage(*page, "Copied");
    tester.settle();
    EXPECT_EQ(snackText(tester), "Copied");
    // This is 3.5 s after the second message but 6.5 s after the first. Had the first one's timer
    // been left running, it would have removed the second after just 1 s.
    tester.advance(3500ms);
    tester.settle();
    EXPECT_EQ(snackText(tester), "Copied") << "the second runs its own 4 s";
    // 3.5 s and 0.6 s make 4.1 s, just past the second message's 4 s.
    tester.advance(600ms);
    tester.settle();
    EXPECT_EQ(snackText(tester), "");
}

TEST(SnackMessages, CopyAndNotifyShowsCopiedOnlyWhenTheCopyWentThrough)
{
    bool accept = false;
    std::vector<std::string> copied;
    // The answer is read through a reference at the time of the call, so setting accept later
    // changes what the same binding reports.
    cv::registerNativeBinding("clipboard.copy", [&](cv::Value argument) -> cv::Task<cv::Value> {
        copied.push_back(argument["text"].get<std::string>());
        co_return cv::Value(accept);
    });
    ViewContext* page = nullptr;
    ViewTester tester({ 500, 400 });
    tester.mount(makeView<CVPageShell>(makeView<SnackProbe>(&page)));
    tester.settle();
    ASSERT_TRUE(page);

    cv::Task<void> refused = copyAndNotify(*page, "10.0.0.1");
    tester.settle();
    ASSERT_TRUE(refused.isDone());
    // A refused copy surfaces as an exception from the task, which lets the caller show it as a
    // failed action instead of a silent miss.
    EXPECT_THROW(refused.result(), cv::StateError);
    EXPECT_EQ(snackText(tester), "");

    accept = true;
    cv::Task<void> done = copyAndNotify(*page, "10.0.0.2");
    tester.settle();
    ASSERT_TRUE(done.isDone());
    EXPECT_NO_THROW(done.result());
    EXPECT_EQ(snackText(tester), "Copied");
    // Both texts reached the binding, so the refusal came from its answer and not from a copy that
    // was skipped.
    EXPECT_EQ(copied, (std::vector<std::string> { "10.0.0.1", "10.0.0.2" }));
}

TEST(SnackMessages, TheCopiedTextIsOnTheXClipboardAndACancelledSecretLeavesItThere)
{
    // Registers the desktop's own clipboard functions, so this test crosses the process border
    // that the previous one leaves out.
    cv::registerClipboardBindings(cv::desktopContext());
    ViewContext* page = nullptr;
    // A navigator is needed here, not a bare shell, because the secret's confirmation is a dialog
    // route. The shell stays inside the page, where the snack is shown.
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/",
                        .builder = [&page](const RouteState& state) {
                            return RoutePage { state.pageKey, makeView<CVPageShell>(makeView<SnackProbe>(&page)), PageTransition::none() };
                        } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("error"), PageTransition::none() }; },
    });
    ViewTester tester({ 500, 400 });
    tester.mount(makeView<NavigatorView>(router));
    tester.settle();
    ASSERT_TRUE(page);

    cv::Task<void> copied = copyAndNotify(*page, "10.0.0.2");
    tester.settle();
    ASSERT_TRUE(copied.isDone());
    EXPECT_NO_THROW(copied.result());
    EXPECT_EQ(snackText(tester), "Copied");
    EXPECT_EQ(xclipClipboard(tester), "10.0.0.2\n");

    // The confirmation is opened without a page context, so the router has to be attached before
    // the first request.
    CVNavigation::attach(router);
    auto services = makeScreenEditorServices();
    services->copySecretAfterConfirmation("Private key", "c2VjcmV0");
    tester.settle();
    tester.tap("cv-control:Cancel");
    tester.settle();
    // Reading from outside again shows that asking alone neither clears nor replaces the earlier
    // text.
    EXPECT_EQ(xclipClipboard(tester), "10.0.0.2\n") << "cancelled: the clipboard keeps what it held";
    services->copySecretAfterConfirmation("Private key", "c2VjcmV0");
    tester.settle();
    tester.tap("cv-control:Copy");
    tester.settle();
    // The same request after confirming replaces the address, which also shows that the earlier
    // cancel did not block later copies.
    EXPECT_EQ(xclipClipboard(tester), "c2VjcmV0\n");
}
