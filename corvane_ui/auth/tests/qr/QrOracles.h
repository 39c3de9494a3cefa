#pragma once
// The encoder tests' oracles: libqrencode's symbol at a given version, and libzbar reading a picture.

#include "corvane_ui/auth/qr/QrCode.h"
#include "corvane_ui/auth/qr/QrCodePainter.h"

#include <cairo.h>
#include <qrencode.h>
#include <zbar.h>

#include <optional>
#include <string>
#include <vector>

namespace cv::testing {

struct OracleSymbol {
    int version = 0;
    int mask = -1;
    QrBits modules;
};

// libqrencode's level-M symbol of the whole text in byte mode, at least at that version; its mask is
// read back from its first format copy.
inline std::optional<OracleSymbol> oracleSymbol(const std::string& text, int version)
{
    QRcode* code = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), version, QR_ECLEVEL_M);
    if (!code)
        return std::nullopt;
    OracleSymbol out;
    out.version = code->version;
    int n = code->width;
    out.modules.assign(n, std::vector<bool>(n, false));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            out.modules[y][x] = (code->data[y * n + x] & 1) != 0;
    QRcode_free(code);
    auto at = [&](int x, int y) { return out.modules[y][x] ? 1 : 0; };
    int bits = 0;
    for (int i = 0; i <= 5; ++i)
        bits |= at(8, i) << i;
    bits |= at(8, 7) << 6 | at(8, 8) << 7 | at(7, 8) << 8;
    for (int i = 9; i < 15; ++i)
        bits |= at(14 - i, 8) << i;
    for (int mask = 0; mask < 8; ++mask)
        if (qrFormatBits(mask) == bits)
            out.mask = mask;
    return out;
}

// Decodes the QR codes in an RGB24 or ARGB32 image surface; the raw bytes of each.
inline std::vector<std::string> zbarDecode(cairo_surface_t* surface)
{
    using namespace zbar; // zbar.h declares its C API in this namespace under C++
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> grey(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = data + y * stride + x * 4;
            grey[y * width + x] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
        }
    }
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, width, height);
    zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    zbar_scan_image(scanner, image);
    std::vector<std::string> out;
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s))
        out.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return out;
}

// Paints the symbol through our painter at the given pixels per module and decodes it.
inline std::vector<std::string> paintAndDecode(const CVQrCode& code, int pixelsPerModule)
{
    int side = (code.size() + 8) * pixelsPerModule;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
    cairo_t* cr = cairo_create(surface);
    QrCodePainter(code).paint(cr, side, side);
    cairo_destroy(cr);
    auto out = zbarDecode(surface);
    cairo_surface_destroy(surface);
    return out;
}

} // namespace cv::testing
