// The picture entry point of the QR import: any bytes are decoded within the pixel budget into an RGB
// picture of at most 2000 pixels a side, or refused with a FormatError; the QR reader then gives a
// text or nothing.

#include "fuzz/FuzzCheck.h"

#include "app/tunnel/QrImport.h"

#include "corvane_core/support/Errors.h"

#include <cstdint>
#include <exception>
#include <string>

using cv::fuzz::check;
using cv::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cv::Bytes bytes(data, data + size);
    kestrine::RgbPicture picture;
    try {
        picture = kestrine::decodeQrPicture(bytes);
    } catch (const cv::FormatError&) {
        return 0;
    } catch (const std::exception& error) {
        fail("a picture that cannot be decoded fails with a FormatError", error.what());
    }
    std::string size_text = std::to_string(picture.width) + " x " + std::to_string(picture.height);
    check(picture.width >= 1 && picture.height >= 1, "a decoded picture has pixels", size_text);
    check(picture.width <= kestrine::kMaxQrImageSide && picture.height <= kestrine::kMaxQrImageSide,
        "a decoded picture is at most 2000 pixels a side", size_text);
    check(picture.pixels.size() == std::size_t(picture.width) * std::size_t(picture.height) * 3, "a decoded picture is packed RGB",
        size_text);
    try {
        (void)kestrine::readQrCode(picture);
    } catch (const std::exception& error) {
        fail("the QR reader answers a text or nothing", error.what());
    }
    return 0;
}
