#pragma once
// Paints a CVQrCode: white over the whole area, one black square per dark module, a quiet zone of
// four modules on every side, the symbol at the top-left corner.

#include "corvane_ui/auth/qr/QrCode.h"

#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

namespace cv {

struct QrPaintSquare {
    double x = 0;
    double y = 0;
    double side = 0;
};

// What the painter draws in a width × height area: the module length m = shorter side / (n + 8) and
// the dark squares of side m + 0.01 at ((x + 4) m, (y + 4) m), over a white fill of the whole area.
struct QrPaintPlan {
    double width = 0;
    double height = 0;
    double moduleLength = 0;
    std::vector<QrPaintSquare> squares;
};

QrPaintPlan planQrPainting(const CVQrCode& code, double width, double height);

// Holds the symbol only. A new painter asks for a repaint only when its symbol is another object
// than the old painter's (identity, not equality).
class QrCodePainter {
public:
    explicit QrCodePainter(std::shared_ptr<const CVQrCode> code) : m_code(std::move(code)) { }
    explicit QrCodePainter(CVQrCode code) : m_code(std::make_shared<const CVQrCode>(std::move(code))) { }
    const CVQrCode& code() const { return *m_code; }
    const std::shared_ptr<const CVQrCode>& symbol() const { return m_code; }
    bool shouldRepaint(const QrCodePainter& old) const { return m_code != old.m_code; }
    void paint(cairo_t* cr, double width, double height) const;

private:
    std::shared_ptr<const CVQrCode> m_code;
};

} // namespace cv
