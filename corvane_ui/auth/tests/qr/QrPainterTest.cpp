#include "corvane_ui/auth/qr/QrCodePainter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cv {
namespace {

TEST(QrPainterGeometry, LeavesAQuietZoneAndOverlapsNeighbours)
{
    CVQrCode code = encodeQrCode("hello");
    ASSERT_EQ(code.size(), 21);
    int darkCount = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            darkCount += code.dark(x, y);

    auto plan = planQrPainting(code, 220, 220);
    double m = 220.0 / 29;
    EXPECT_DOUBLE_EQ(plan.moduleLength, m);
    ASSERT_EQ(plan.squares.size(), static_cast<std::size_t>(darkCount));
    // Module (0, 0) is the finder's corner, dark.
    EXPECT_DOUBLE_EQ(plan.squares.front().x, 4 * m);
    EXPECT_DOUBLE_EQ(plan.squares.front().y, 4 * m);
    EXPECT_DOUBLE_EQ(plan.squares.front().side, m + 0.01);
    // The bottom-left finder's corner (0, 20) is the first square of the last row and ends at the
    // quiet zone.
    auto lastRow = std::find_if(plan.squares.begin(), plan.squares.end(), [&](auto& s) { return s.y > 23.5 * m; });
    ASSERT_NE(lastRow, plan.squares.end());
    EXPECT_DOUBLE_EQ(lastRow->x, 4 * m);
    EXPECT_DOUBLE_EQ(lastRow->y + m, 220 - 4 * m);

    // A wide area: the shorter side sets the length, and the symbol stays at the top-left.
    auto wide = planQrPainting(code, 500, 145);
    EXPECT_DOUBLE_EQ(wide.moduleLength, 5.0);
    EXPECT_DOUBLE_EQ(wide.squares.front().x, 20.0);
}

} // namespace
} // namespace cv
