// The root view in a real window: a new AppPreferences record re-themes the window at once, and the
// desktop's colour scheme counts only in system mode.

#include "app/screens/routes/AppView.h"
#include "app/screens/routes/DesktopAppearance.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppPreferences.h"
#include "app/model/ProfilesState.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace cv::ui;

namespace {

class RootView : public ::testing::Test {
protected:
    void SetUp() override
    {
        globalInstanceOf<ProfilesState>(ProfilesState { .loaded = true });
        globalInstanceOf<AppPreferences>(AppPreferences {});
        // The desktop appearance is one instance for the whole process, so a scheme received in
        // one test would otherwise colour the next.
        DesktopAppearance::instance().resetForTesting();
        // The test and the root view share this installer, which lets a test ask which brightness
        // was applied last. Light is applied before the mount, so every test starts from the same
        // colours.
        installer = std::make_shared<AppThemeInstaller>(tester.root());
        installer->apply(Brightness::light);
        tester.mount(appRootView(makeView<CVText>("Page"), installer));
        tester.settle();
    }
    void TearDown() override
    {
        DesktopAppearance::instance().resetForTesting();
        appGlobals().resetForTesting();
    }
    void setAppearance(SystemAppearance appearance)
    {
        // The change is made as a new record, not by editing the registered one, since registering
        // it is what the root view reacts to.
        globalInstanceOf<AppPreferences>(globalInstance<AppPreferences>()->copyWith({ .appearance = appearance }));
        tester.settle();
    }
    // Reads the root's current theme on every call, so it never returns a colour from before a
    // change.
    Color page() { return tester.root().theme()->pageBackground; }

    // Declared before the installer, so it is constructed first and destroyed last; the installer
    // is built on its root.
    ViewTester tester { { 400, 300 } };
    std::shared_ptr<AppThemeInstaller> installer;
};

} // namespace

TEST_F(RootView, ANewPreferenceRecordReThemesTheWindow)
{
    EXPECT_EQ(page(), Color(0xFFF2F2F7));
    setAppearance(SystemAppearance::dark);
    EXPECT_EQ(installer->applied(), Brightness::dark);
    EXPECT_EQ(page(), Color(0xFF000000));
    setAppearance(SystemAppearance::light);
    EXPECT_EQ(page(), Color(0xFFF2F2F7));
}

TEST_F(RootView, TheDesktopsSchemeCountsOnlyInSystemMode)
{
    setAppearance(SystemAppearance::light);
    // Light mode ignores this value for display, but it is not lost: switching to system mode
    // below turns the page black without another receive. Here 1 means dark and 2 means light.
    DesktopAppearance::instance().receive(1);
    tester.settle();
    EXPECT_EQ(page(), Color(0xFFF2F2F7)) << "light mode stays light";
    setAppearance(SystemAppearance::system);
    EXPECT_EQ(page(), Color(0xFF000000)) << "system mode follows the dark desktop";
    DesktopAppearance::instance().receive(2);
    tester.settle();
    EXPECT_EQ(page(), Color(0xFFF2F2F7));
}
