#pragma once
// CVQrCodeBox: a 220 × 220 box painting one CVQrCode with QrCodePainter, exposed to assistive
// technology as an image labelled "QR code". Built with the account pages (it draws with GTK).

#include "corvane_ui/auth/qr/QrCode.h"

#include "corvane_ui/kit/core/View.h"

#include <memory>

namespace cv::ui {

inline constexpr double kQrCodeBoxSide = 220;

class CVQrCodeBox final : public StatelessView {
public:
    explicit CVQrCodeBox(std::shared_ptr<const CVQrCode> code, std::optional<ViewKey> key = std::nullopt);
    const std::shared_ptr<const CVQrCode>& code() const { return m_code; }
    ViewRef build(ViewContext& context) const override;

private:
    std::shared_ptr<const CVQrCode> m_code;
};

} // namespace cv::ui
