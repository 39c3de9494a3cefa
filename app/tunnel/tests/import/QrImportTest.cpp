// QR pictures: decoding within the byte and pixel budgets, scaling, transparency, the three reader
// passes, and the import of the configuration a code holds.

#include "app/tunnel/QrImport.h"

#include "app/tunnel/ImportFiles.h"

#include "app/model/Localization.h"

#include "ImportTestSupport.h"

using namespace kestrine;
using namespace kestrine::testing;

namespace {

using QrImport = ImportTest;

// Keeps only the error: the decoded text is dropped, and an empty result means nothing was thrown.
// A comparison with a message therefore also fails when a picture is wrongly accepted.
std::string decodeFailure(const cv::Bytes& bytes)
{
    try {
        decodeQrCodeImage(bytes);
    } catch (const std::exception& error) {
        return cv::errorText(error);
    }
    return {};
}

TEST(QrPicture, ScaledSizes)
{
    // The longer side is capped at 2000 and the other follows in proportion, rounded to the
    // nearest pixel: 1000 * 2000 / 3001 = 666.4 gives 666, and 3 * 2000 / 2001 = 2.999 gives 3,
    // not 2. A side never drops to zero: 1 * 2000 / 40000 = 0.05 still gives 1.
    struct {
        int width, height, scaledWidth, scaledHeight;
    } cases[] = {
        { 3000, 1500, 2000, 1000 }, { 1500, 3000, 1000, 2000 }, { 2000, 2000, 2000, 2000 }, { 640, 480, 640, 480 },
        { 2001, 3, 2000, 3 }, { 40000, 1, 2000, 1 }, { 3001, 1000, 2000, 666 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrScaledSize(c.width, c.height), std::make_pair(c.scaledWidth, c.scaledHeight)) << c.width << "x" << c.height;
}

TEST(QrPicture, LargePicturesAreScaledBeforeReading)
{
    // A 3000 pixel wide canvas forces the scaling step, which shrinks the 12 pixel modules to 8.
    // Reading the scaled picture below shows that the code survives it.
    cv::Bytes wide = qrPicture(std::string(kWireGuardText), { .moduleSize = 12, .canvasWidth = 3000, .canvasHeight = 1500 });
    RgbPicture picture = decodeQrPicture(wide);
    EXPECT_EQ(picture.width, 2000);
    EXPECT_EQ(picture.height, 1000);
    // Three bytes a pixel, so no alpha channel is left: with one the size would be 8,000,000
    // instead of 6,000,000.
    EXPECT_EQ(picture.pixels.size(), 2000u * 1000u * 3u);
    EXPECT_EQ(readQrCode(picture), std::string(kWireGuardText));

    // A JPEG goes through the same path.
    Pixbuf small = filledPixbuf(300, 200, false, 0x336699FF);
    RgbPicture jpeg = decodeQrPicture(encodePicture(small.get(), "jpeg"));
    EXPECT_EQ(jpeg.width, 300);
    EXPECT_EQ(jpeg.height, 200);
}

// Within the decode budget a picture is scaled, not refused: a 48-megapixel phone photo's size, and a
// JPEG beyond what a PNG may declare, which its loader decodes at a fraction of its size.
TEST(QrPicture, PicturesWithinTheDecodeBudgetAreScaled)
{
    EXPECT_EQ(qrDecodeBudget("png"), kMaxQrImagePixels);
    EXPECT_EQ(qrDecodeBudget("webp"), kMaxQrImagePixels);
    EXPECT_EQ(qrDecodeBudget("jpeg"), kMaxQrJpegPixels);
    EXPECT_GE(kMaxQrImagePixels, 8000 * 6000);

    // 108 million pixels, brought down by a factor of 6 on both sides: 12000 / 6 = 2000 and 9000 /
    // 6 = 1500.
    RgbPicture jpeg = decodeQrPicture(jpegDeclaring(12000, 9000));
    EXPECT_EQ(std::make_pair(jpeg.width, jpeg.height), std::make_pair(2000, 1500));
}

TEST(QrPicture, WebPPicturesAreRead)
{
    std::string text(kWireGuardText);
    cv::Bytes png = qrPicture(text, { .moduleSize = 8 });
    Pixbuf code = pixbufOf(png);
    cv::Bytes webp = encodePicture(code.get(), "webp");
    // Bytes 8 to 11 of a WebP file hold this tag, after "RIFF" and a four-byte length. Without the
    // check, an encoder that wrote another format would let the test pass without touching WebP.
    ASSERT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");
    EXPECT_EQ(decodeQrCodeImage(webp), text);
}

TEST(QrPicture, CodesInEveryStyleAreFound)
{
    std::string text(kWireGuardText);
    struct {
        const char* what;
        // Ink is four channel values, paper one number with alpha in its lowest byte: 0xFFFFFF40
        // is white at alpha 64 of 255. The low contrast pair is grey 90 on grey 180 (0xB4).
        QrStyle style;
    } cases[] = {
        { "black on white", {} },
        // Transparent pixels stored as (0,0,0,0): dropped alpha would make the whole picture black.
        { "black on transparent", { .ink = { 0, 0, 0, 255 }, .paper = 0x00000000, .alpha = true } },
        { "translucent paper", { .ink = { 0, 0, 0, 255 }, .paper = 0xFFFFFF40, .alpha = true } },
        // White modules on black: only the inverted pass reads it.
        { "inverted", { .ink = { 255, 255, 255, 255 }, .paper = 0x000000FF } },
        { "low contrast", { .ink = { 90, 90, 90, 255 }, .paper = 0xB4B4B4FF } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeQrCodeImage(qrPicture(text, c.style)), text) << c.what;
}

TEST(QrPicture, Refusals)
{
    // A picture of 60000 x 60000 pixels (over 10 GB decoded) in 70 bytes: refused when its size is
    // known, before any pixel is allocated.
    cv::Bytes bomb = pngDeclaring(60000, 60000);
    // So small a file cannot be refused for its byte count, which leaves the declared pixel count
    // as the reason.
    EXPECT_LT(bomb.size(), 100u);
    EXPECT_EQ(decodeFailure(bomb), "Format error: The image is too large");
    // 72 million pixels are over the PNG budget, while 48 million must fit it. The JPEG on the
    // next line declares 400 million, against the 108 million accepted above.
    EXPECT_EQ(decodeFailure(pngDeclaring(9000, 8000)), "Format error: The image is too large");
    EXPECT_EQ(decodeFailure(jpegDeclaring(20000, 20000)), "Format error: The image is too large");
    // One byte over the byte budget. The filler is no picture either, so this message shows that
    // the length is checked before the format.
    EXPECT_EQ(decodeFailure(cv::Bytes(kMaxQrImageBytes + 1, 0x89)), "Format error: The image is too large");

    EXPECT_EQ(decodeFailure(textBytesOf("definitely not a picture")), "Format error: Not an image");
    EXPECT_EQ(decodeFailure({}), "Format error: Not an image");
    cv::Bytes png = qrPicture("hello");
    // 40 bytes cover the PNG signature and header (8 + 25 bytes) but no complete pixel data: a
    // valid size alone does not make an image.
    EXPECT_EQ(decodeFailure(cv::Bytes(png.begin(), png.begin() + 40)), "Format error: Not an image");

    Pixbuf blank = filledPixbuf(400, 300, false, 0xFFFFFFFF);
    // This picture decodes properly and fails only in the reader, hence a message of its own.
    EXPECT_EQ(decodeFailure(encodePicture(blank.get())), "Format error: No QR code found in this image");
}

// Only raster pictures are decoded: a vector picture would be rendered at whatever size it declares,
// for as long as that takes, and nothing could stop it.
TEST(QrPicture, OnlyRasterFormatsAreDecoded)
{
    // The raw strings need their own delimiter because the markup contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    const std::string blurredSvg = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="6000" height="6000">)SVG"
                                   R"SVG(<filter id="b"><feGaussianBlur stdDeviation="900"/></filter>)SVG"
                                   R"SVG(<rect width="6000" height="6000" filter="url(#b)"/></svg>)SVG";
    // Markup is also tried behind an XML declaration and behind blanks. The explicit length of 6
    // keeps the zero bytes of the icon header, since a C string would end at the first one.
    const std::string notRaster[] = {
        blurredSvg,
        "<?xml version=\"1.0\"?>\n" + blurredSvg,
        "  \n" + blurredSvg,
        "/* XPM */\nstatic char * x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};\n",
        std::string("\0\0\1\0\1\0", 6) + std::string(40, '\0'),
        "P1\n1 1\n1\n",
    };
    for (const auto& text : notRaster)
        EXPECT_EQ(decodeFailure(textBytesOf(text)), "Format error: Not an image") << text.substr(0, 20);

    Pixbuf small = filledPixbuf(120, 80, false, 0x336699FF);
    for (const char* type : { "png", "jpeg", "bmp", "tiff" }) {
        RgbPicture picture = decodeQrPicture(encodePicture(small.get(), type));
        EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(120, 80)) << type;
    }
}

TEST_F(QrImport, ImportsTheConfigurationOfACode)
{
    resolveAppLocale({ "en_US.UTF-8" });
    fakePicker({});
    EXPECT_EQ(run(importFromQrImage()), std::nullopt);
    EXPECT_EQ(pickRequests.back(), cv::parseValue(R"({"type":"image","multiple":false})"));
    // An empty file counts as nothing chosen here, although the decoder itself reports empty bytes
    // as "Not an image".
    fakePicker({ pickedBytes("empty.png", {}) });
    EXPECT_EQ(run(importFromQrImage()), std::nullopt);

    fakePicker({ pickedBytes("wg.png", qrPicture(std::string(kWireGuardText), { .paper = 0x00000000, .alpha = true })) });
    std::optional<Profile> imported = run(importFromQrImage());
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->name(), "Imported profile");
    EXPECT_EQ(imported->modules().at(0).type(), "WireGuard");
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "Imported profile" }));

    // The name is the user's language's.
    resolveAppLocale({ "de_DE.UTF-8" });
    fakePicker({ pickedBytes("wg.png", qrPicture(std::string(kWireGuardText))) });
    imported = run(importFromQrImage());
    // Set back before the assertion, because a failing ASSERT leaves the test at once and would
    // keep German in force.
    resolveAppLocale({ "en_US.UTF-8" });
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->name(), "Importiertes Profil");

    fakePicker({ pickedBytes("link.png", qrPicture("https://example.org/setup")) });
    EXPECT_EQ(failure(importFromQrImage()), "Format error: This QR code does not hold a WireGuard or OpenVPN configuration.");
    // Still the two profiles imported above: a refused code stores nothing.
    EXPECT_EQ(profiles().size(), 2u);

    TempDir dir;
    // A sparse file has the length without filling the disk.
    fakePicker({ pickedPath(dir.sparse("huge.png", kMaxQrImageBytes + 1)) });
    EXPECT_EQ(failure(importFromQrImage()), "Format error: The image is too large");
    // A device that never ends and has no useful length, so a size limit alone would not stop it;
    // the file type has to be checked.
    fakePicker({ pickedPath("/dev/zero") });
    EXPECT_EQ(failure(importFromQrImage()), "Format error: Not a regular file: /dev/zero");
}

// Expects bare LF line ends: "a\nb" becomes "a\r\nb", but an existing CR LF would turn into CR CR
// LF.
std::string withCrLf(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Codes as providers write them: what imports as a file imports from its picture too.
TEST_F(QrImport, CodesAsProvidersWriteThemImport)
{
    resolveAppLocale({ "en_US.UTF-8" });
    const std::string wireGuard(kWireGuardText), openVpn(kOpenVpnText);
    struct {
        const char* what;
        // The byte-order mark is added outside the CR LF conversion and before any comment,
        // because it only counts as a mark at the very start of the text.
        std::string text;
        const char* type;
    } cases[] = {
        { "a comment line first", "# Provider, server de-12\n" + wireGuard, "WireGuard" },
        { "blank and comment lines", "\n\n# made for one device\n# keep it secret\n\n" + wireGuard, "WireGuard" },
        { "a byte-order mark", "\xEF\xBB\xBF" + wireGuard, "WireGuard" },
        { "CR LF line ends", withCrLf(wireGuard), "WireGuard" },
        { "all of them", "\xEF\xBB\xBF" + withCrLf("# Provider\n\n" + wireGuard), "WireGuard" },
        { "an OpenVPN file with a mark, comments and CR LF", "\xEF\xBB\xBF" + withCrLf("# Provider\n; server 3\n\n" + openVpn), "OpenVPN" },
    };
    std::size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakePicker({ pickedBytes("code.png", qrPicture(c.text)) });
        std::optional<Profile> imported;
        // An exception would end the whole test, so it is recorded as a failure and the remaining
        // cases still run.
        try {
            imported = run(importFromQrImage());
        } catch (const std::exception& error) {
            ADD_FAILURE() << cv::errorText(error);
            continue;
        }
        ASSERT_TRUE(imported);
        EXPECT_EQ(imported->modules().at(0).type(), c.type);
        // The count rises only after an import that returned a profile, so one refused case does
        // not upset the numbers expected of the later ones.
        EXPECT_EQ(profiles().size(), ++stored);
    }
    // Comments alone are still no configuration.
    fakePicker({ pickedBytes("code.png", qrPicture("# Provider\n; nothing else\n")) });
    EXPECT_EQ(failure(importFromQrImage()), "Format error: This QR code does not hold a WireGuard or OpenVPN configuration.");
}

} // namespace
