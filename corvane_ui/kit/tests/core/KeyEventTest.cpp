/*
 * Checks how held keys turn presses into repeats, how modifier bits become flags and text, and
 * that the listed icons map to symbolic names.
 */
#include "corvane_ui/kit/core/Icons.h"
#include "corvane_ui/kit/core/KeyEvent.h"

#include <gtest/gtest.h>

using namespace cv::ui;

TEST(KeyEventTest, HeldKeysTellRepeatsFromPresses)
{
    HeldKeys held;
    EXPECT_EQ(held.press(36), KeyEventKind::down);
    EXPECT_EQ(held.press(36), KeyEventKind::repeat);
    EXPECT_EQ(held.press(65), KeyEventKind::down);
    EXPECT_EQ(held.release(36), KeyEventKind::up);
    EXPECT_EQ(held.press(36), KeyEventKind::down);
    // Key 65 is still held here, so its next press counts as down only if clearing forgets it.
    held.clear();
    EXPECT_EQ(held.press(65), KeyEventKind::down);
}

TEST(KeyEventTest, ModifiersIgnoreNumLockAndCapsLock)
{
    constexpr std::uint32_t shift = 1, lock = 2, control = 4, mod1 = 8, mod2 = 16, super = 1u << 26;
    EXPECT_TRUE(KeyModifiers::fromState(lock | mod2).none());
    // The four flags stand in the order shift, control, mod1, super; the lock bits set none of
    // them.
    EXPECT_EQ(KeyModifiers::fromState(control | mod2), (KeyModifiers { false, true, false, false }));
    EXPECT_EQ(KeyModifiers::fromState(shift | mod1 | lock), (KeyModifiers { true, false, true, false }));
    EXPECT_EQ(KeyModifiers::fromState(super), (KeyModifiers { false, false, false, true }));
    KeyEvent event { KeyEventKind::repeat, Keys::enter, 36, KeyModifiers::fromState(control | shift) };
    EXPECT_EQ(event.text(), "KeyEvent(repeat, 0xff0d, ctrl+shift)");
}

TEST(IconTest, EveryIconHasASymbolicName)
{
    // Walks the name table, so an icon added there is checked without a change here.
    for (auto icon : kIconNames.values()) {
        auto name = adwaitaIconName(icon);
        EXPECT_TRUE(name.ends_with("-symbolic")) << kIconNames.print(icon);
    }
    EXPECT_EQ(adwaitaIconName(CVIcon::reveal), "view-reveal-symbolic");
    EXPECT_EQ(adwaitaIconName(CVIcon::conceal), "view-conceal-symbolic");
}
