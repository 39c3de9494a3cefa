#pragma once
// The QR import: a picture is decoded within a pixel budget, scaled to at most 2000 pixels a side,
// composited over white, and read by a QR reader in three passes.

#include "app/model/Profile.h"

#include "corvane_core/storage/PickedFile.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

// The longer side of the picture the QR reader gets.
inline constexpr int kMaxQrImageSide = 2000;
// The decode budget: pictures declaring more pixels than this are refused before their pixels are
// allocated. Most loaders decode the whole picture before it is scaled (4 bytes a pixel: 256 MB at
// the budget); the JPEG loader decodes at 1/2, 1/4 or 1/8 of the size, so its budget is the largest
// JPEG side squared.
inline constexpr std::int64_t kMaxQrImagePixels = 64'000'000;
inline constexpr std::int64_t kMaxQrJpegPixels = 16384LL * 16384LL;

// The decode budget of a loader's format ("jpeg", "png", ...).
std::int64_t qrDecodeBudget(std::string_view format);

// An opaque picture, 8-bit RGB, rows without padding.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The size a picture is scaled to: its longer side at most kMaxQrImageSide, proportions kept.
std::pair<int, int> qrScaledSize(int width, int height);

// Decodes a picture of any format the image loader knows. Over 20 MiB, or declaring more pixels than
// qrDecodeBudget of its format: "The image is too large"; undecodable: "Not an image" (format errors). The
// result is scaled by qrScaledSize and composited over white, so transparent pixels read as paper.
RgbPicture decodeQrPicture(const cv::Bytes& bytes);

// The text of the first QR code found in the picture: greyscale as it is, then globally thresholded,
// then inverted; none when all three find nothing.
std::optional<std::string> readQrCode(const RgbPicture& picture);

// decodeQrPicture, then readQrCode; "No QR code found in this image" when nothing is found.
std::string decodeQrCodeImage(const cv::Bytes& bytes);

// The bytes of a picked picture, refused above 20 MiB before reading ("The image is too large").
cv::Task<cv::Bytes> readQrImageFile(cv::CVPickedFile file);

// Decodes the picture's QR code on a worker and imports the configuration it holds under the name
// (importProfileText). A code whose text is no configuration: "This QR code does not hold a
// WireGuard or OpenVPN configuration."
cv::Task<Profile> importQrImageBytes(cv::Bytes bytes, std::string profileName);

// Picks one picture ("media.pick", type "image") and imports its QR code with importQrImageBytes,
// named localize("placeholders.profile.imported_name"). None when nothing was picked or the file is
// empty.
cv::Task<std::optional<Profile>> importFromQrImage();

} // namespace kestrine
