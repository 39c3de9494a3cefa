// What page actions rely on: the alert text of a failure, whether the page is still shown after a
// wait, and focusing the page's first text field.

#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/PageFocus.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrine;
using namespace cv::ui;

// Tests three helpers that page actions use after something went wrong or took time.
// errorAlertText is a plain mapping checked by a table. focusFirstTextField and stillShown need
// the context of a mounted page, which ContextProbe captures while it is built, so those tests
// mount and settle before they call the helper.
TEST(ErrorAlertText, MessagesOfFormatAndUnsupportedErrorsAndPrintedFormsOfTheRest)
{
    struct Case {
        std::exception_ptr error;
        std::string expected;
    };
    // Format and unsupported errors carry text written for the user, so their message stands
    // alone, while a StateError keeps its "Bad state: " prefix. An unsupported error without a
    // message falls back to its printed form, as the alert would otherwise be blank.
    const Case cases[] = {
        { std::make_exception_ptr(cv::FormatError("No profile has a WireGuard or OpenVPN connection to export.")),
            "No profile has a WireGuard or OpenVPN connection to export." },
        { std::make_exception_ptr(cv::StateError("Tunnel already running")), "Bad state: Tunnel already running" },
        { std::make_exception_ptr(cv::UnsupportedError("Saving files is not available here.")), "Saving files is not available here." },
        { std::make_exception_ptr(cv::UnsupportedError("")), cv::errorText(cv::UnsupportedError("")) },
        { std::make_exception_ptr(std::runtime_error("disk on fire")), "disk on fire" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorAlertText(c.error), c.expected);
    // Guards the table's case without a message: if the printed form were empty too, comparing
    // both sides would prove nothing.
    EXPECT_NE(cv::errorText(cv::UnsupportedError("")), "") << "the printed form names the kind";
}

namespace {

// Remembers the context of the page it is built in.
class ContextProbe final : public StatelessView {
public:
    ContextProbe(ViewContext** out, ViewRef child) : StatelessView(ViewKey("probe")), m_out(out), m_child(std::move(child)) { }
    // Returns the child unchanged, so the probe adds no widget content of its own and the search
    // for a text field sees just what the test put in the page.
    ViewRef build(ViewContext& context) const override
    {
        *m_out = &context;
        return m_child;
    }

private:
    ViewContext** m_out;
    ViewRef m_child;
};

} // namespace

TEST(PageFocus, TheFirstOfTwoEntriesGetsTheFocusAndAPageWithoutOneAnswersFalse)
{
    ViewContext* page = nullptr;
    ViewTester tester({ 400, 300 });
    // The label comes before the entries to show that the search passes over views that take no
    // text. With two entries, the order decides which one is focused.
    auto fields = makeView<LinearView>(std::vector<ViewRef> { makeView<LabelView>("Name"),
        makeView<EntryView>(EntryProps { .text = "first" }, ViewKey("first")), makeView<EntryView>(EntryProps { .text = "second" }, ViewKey("second")) });
    tester.mount(makeView<ContextProbe>(&page, fields));
    tester.settle();
    ASSERT_TRUE(page);
    EXPECT_TRUE(focusFirstTextField(*page));
    tester.settle();
    // Compares widgets, since a true answer alone would not tell which of the two entries was
    // chosen.
    EXPECT_EQ(tester.focused(), tester.find("first"));

    ViewContext* plain = nullptr;
    // The new page replaces the first. It fills its own pointer, so the second question cannot be
    // asked of the old page by mistake.
    tester.mount(makeView<ContextProbe>(&plain, makeView<LabelView>("No fields here")));
    tester.settle();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(focusFirstTextField(*plain));
}

TEST(PageFocus, APoppedPageIsNoLongerShown)
{
    ViewContext* home = nullptr;
    ViewContext* detail = nullptr;
    // The builders write through references to home and detail, so both variables are declared
    // before the router that keeps the builders.
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = {
            Route { .path = "/", .builder = [&](const RouteState& state) {
                       return RoutePage { state.pageKey, makeView<ContextProbe>(&home, makeView<LabelView>("Home")), PageTransition::none() };
                   } },
            Route { .path = "/detail", .builder = [&](const RouteState& state) {
                       return RoutePage { state.pageKey, makeView<ContextProbe>(&detail, makeView<LabelView>("Detail")), PageTransition::none() };
                   } },
        },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("error"), PageTransition::none() }; },
    });
    ViewTester tester({ 400, 300 });
    tester.mount(makeView<NavigatorView>(router));
    tester.settle();
    auto pushed = router->pushAny("/detail");
    tester.settle();
    ASSERT_TRUE(home && detail);
    // Being shown means having a page on the router's stack, not being on top. An action on a
    // covered page may therefore still report its result.
    EXPECT_TRUE(stillShown(*home)) << "covered, but still on the stack";
    EXPECT_TRUE(stillShown(*detail));
    // No settle follows on purpose. The context behind detail is still read below, and settling
    // could unmount the page it belongs to. The answer has to change with the pop itself, as an
    // action may resume in just this gap.
    router->pop();
    // The leaving page is still mounted while it fades, but its page is gone from the stack.
    EXPECT_FALSE(stillShown(*detail));
    EXPECT_TRUE(stillShown(*home));
}
