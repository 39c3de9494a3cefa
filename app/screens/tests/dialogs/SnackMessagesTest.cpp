// Snack messages in a page shell: a second one replaces the first and is gone 4 s of virtual time
// after it; copyAndNotify shows "Copied" only when the copy went through.

#include "app/screens/controls/SnackMessages.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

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

std::string snackText(ViewTester& tester)
{
    GtkWidget* snack = tester.find("cv-snack");
    if (!snack)
        return "";
    AtkObject* accessible = tester.atk("cv-snack");
    std::string text;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget))
            text += gtk_label_get_text(GTK_LABEL(widget));
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* it = children; it; it = it->next)
                walk(GTK_WIDGET(it->data));
            g_list_free(children);
        }
    };
    walk(snack);
    (void)accessible;
    return text;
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
    tester.advance(3500ms);
    tester.settle();
    EXPECT_EQ(snackText(tester), "Copied") << "the second runs its own 4 s";
    tester.advance(600ms);
    tester.settle();
    EXPECT_EQ(snackText(tester), "");
}

TEST(SnackMessages, CopyAndNotifyShowsCopiedOnlyWhenTheCopyWentThrough)
{
    bool accept = false;
    std::vector<std::string> copied;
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
    EXPECT_THROW(refused.result(), cv::StateError);
    EXPECT_EQ(snackText(tester), "");

    accept = true;
    cv::Task<void> done = copyAndNotify(*page, "10.0.0.2");
    tester.settle();
    ASSERT_TRUE(done.isDone());
    EXPECT_NO_THROW(done.result());
    EXPECT_EQ(snackText(tester), "Copied");
    EXPECT_EQ(copied, (std::vector<std::string> { "10.0.0.1", "10.0.0.2" }));
}
