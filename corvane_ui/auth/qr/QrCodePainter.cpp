/*
 * Works out the squares as plain data first and then fills them with cairo, so the geometry can be
 * computed without a drawing context.
 */
#include "corvane_ui/auth/qr/QrCodePainter.h"

#include <cairo.h>

#include <algorithm>

namespace cv {

QrPaintPlan planQrPainting(const CVQrCode& code, double width, double height)
{
    QrPaintPlan plan;
    plan.width = width;
    plan.height = height;
    int n = code.size();
    // A 25-module symbol in 220 × 220 gives 220 / 33, about 6.67 units a module.
    double m = std::min(width, height) / (n + 8);
    plan.moduleLength = m;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code.dark(x, y))
                plan.squares.push_back({ (x + 4) * m, (y + 4) * m, m + 0.01 });
    return plan;
}

void QrCodePainter::paint(cairo_t* cr, double width, double height) const
{
    QrPaintPlan plan = planQrPainting(*m_code, width, height);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& s : plan.squares)
        cairo_rectangle(cr, s.x, s.y, s.side, s.side);
    // One fill covers the whole path; under cairo's default winding rule overlapping squares stay
    // black.
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace cv
