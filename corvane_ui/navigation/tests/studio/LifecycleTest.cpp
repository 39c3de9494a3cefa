// The page lifecycle scope over the recording renderer: its values in order and the page activity
// count it holds while it lives.

#include "corvane_ui/navigation/studio/StudioPageHost.h"
#include "corvane_ui/navigation/studio/StudioSeams.h"

#include "corvane_ui/kit/tests/core/TreeFixture.h"

namespace cv::ui {
namespace {

using testing::Builder;
using testing::Leaf;

class PageLifecycle : public testing::TreeTest { };

TEST_F(PageLifecycle, ValuesRunInOrderAndTheActivityCountRisesAndFallsOnce)
{
    std::vector<std::string> seen;
    PageLifecycleValue offered;
    int before = studioPageActivityCount();
    auto page = makeView<Builder>([&](ViewContext& context) {
        offered = pageLifecycleOf(context);
        return makeView<Leaf>("page");
    });
    auto scope = makeView<CVPageLifecycleScope>(page);
    root->setView(scope);
    pump();
    EXPECT_EQ(studioPageActivityCount(), before + 1);
    ASSERT_NE(offered, nullptr);
    Subscription subscription = offered->changes().listen([&](const CVPageLifecycle& value) { seen.push_back(std::string(kPageLifecycleNames.name(value))); });
    // The first build set ready; the frame after it makes the page active.
    EXPECT_EQ(offered->value(), CVPageLifecycle::active);
    PageLifecycleValue first = offered;

    // A rebuild keeps the same value object and state.
    root->setView(makeView<CVPageLifecycleScope>(page));
    pump();
    EXPECT_EQ(offered, first);
    EXPECT_EQ(studioPageActivityCount(), before + 1);

    root->setView(makeView<Leaf>("other"));
    pump();
    EXPECT_EQ(seen, (std::vector<std::string> { "disposing", "disposed" }));
    EXPECT_TRUE(first->changes().isClosed());
    EXPECT_EQ(studioPageActivityCount(), before);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PageLifecycle, ReadyAndActiveFollowTheFirstBuildAndFrame)
{
    std::vector<CVPageLifecycle> atBuild;
    PageLifecycleValue offered;
    auto page = makeView<Builder>([&](ViewContext& context) {
        offered = pageLifecycleOf(context);
        atBuild.push_back(offered->value());
        return makeView<Leaf>("page");
    });
    root->setView(makeView<CVPageLifecycleScope>(page));
    // Nothing is built before the frame: the value starts at created.
    EXPECT_EQ(offered, nullptr);
    pump();
    EXPECT_EQ(atBuild, (std::vector<CVPageLifecycle> { CVPageLifecycle::ready }));
    EXPECT_EQ(offered->value(), CVPageLifecycle::active);
    EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace cv::ui
