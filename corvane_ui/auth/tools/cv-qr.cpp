// cv-qr: draws a text as a QR code with our own encoder, for checking it from the shell.
//   cv-qr [--size PX] TEXT OUT.png   the symbol with its quiet zone, 4 pixels a module unless PX is given
//   cv-qr --grid TEXT                one line per module row, '#' dark and '.' light
// TEXT "-" reads the text from standard input (bytes, to the end).

#include "corvane_core/support/Errors.h"
#include "corvane_ui/auth/qr/QrCodePainter.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: cv-qr [--size PX] TEXT OUT.png\n       cv-qr --grid TEXT\n(TEXT - reads standard input)\n";
    return 2;
}

std::string textArgument(const std::string& arg)
{
    if (arg != "-")
        return arg;
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int writePng(const cv::CVQrCode& code, const std::string& path, int size)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
    cairo_t* cr = cairo_create(surface);
    cv::QrCodePainter(code).paint(cr, size, size);
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::cerr << "cv-qr: cannot write " << path << ": " << cairo_status_to_string(status) << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool grid = false;
    std::optional<int> size;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--grid") {
            grid = true;
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            char* end = nullptr;
            long px = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || px < 1 || px > 32768)
                return usage();
            size = static_cast<int>(px);
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i] != "-") {
            return usage();
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != (grid ? 1u : 2u) || (grid && size))
        return usage();

    std::string text = textArgument(positional[0]);
    try {
        cv::CVQrCode code = cv::encodeQrCode(text);
        if (grid) {
            std::string out;
            for (int y = 0; y < code.size(); ++y) {
                for (int x = 0; x < code.size(); ++x)
                    out += code.dark(x, y) ? '#' : '.';
                out += '\n';
            }
            std::cout << out;
            return 0;
        }
        return writePng(code, positional[1], size.value_or((code.size() + 8) * 4));
    } catch (const std::exception& error) {
        std::cerr << cv::errorText(error) << "\n";
        return 1;
    }
}
