// The accelerator record's label and text form.

#include "corvane_ui/kit/core/Accelerator.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

// Checks that an accelerator's label lists its modifiers in a fixed order, Ctrl, Alt, Shift, Meta,
// before the key, and that text() wraps this label.
TEST(CVAcceleratorLabel, ModifiersInLabelOrderAndSingleKeysUpperCased)
{
    struct Case {
        std::set<CVModifierKey> modifiers;
        const char* key;
        const char* label;
    };
    // Only one-character keys are upper-cased: "k" gives "K", but "f12" and "space" stay as given.
    const Case cases[] = {
        { { CVModifierKey::meta, CVModifierKey::shift, CVModifierKey::control }, "k", "Ctrl+Shift+Meta+K" },
        { { CVModifierKey::shift, CVModifierKey::alt }, "f12", "Alt+Shift+f12" },
        { {}, "space", "space" },
        { { CVModifierKey::control }, "1", "Ctrl+1" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVAccelerator(c.modifiers, c.key).label(), c.label);
    EXPECT_EQ(CVAccelerator({ CVModifierKey::control, CVModifierKey::alt }, "k").text(), "CVAccelerator(Ctrl+Alt+K)");
    // The order in which the modifiers are written does not affect equality.
    EXPECT_EQ(CVAccelerator({ CVModifierKey::alt, CVModifierKey::control }, "k"), CVAccelerator({ CVModifierKey::control, CVModifierKey::alt }, "k"));
}

} // namespace
} // namespace cv::ui
