/*
 * Checks three helpers that need no backend: showing an ISO time as UTC text, sorting typed text
 * into an authenticator code or a recovery code, and deciding whether a QR painter must repaint.
 * The first two tests walk a table and print the input on failure, so the failing row can be
 * found.
 */
#include "corvane_ui/auth/client/AccountText.h"
#include "corvane_ui/auth/qr/QrCodePainter.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(FormatUtcTimestamp, ConvertsToUtcAndDropsSeconds)
{
    struct Case {
        const char* input;
        const char* shown;
    };
    // The rows cross a day, a year and the epoch: 01:30 at +02:00 is 23:30 UTC of the day before,
    // here in the year before. The last row lies half a second before 1970, where rounding toward
    // zero would show 00:00 of the next day instead of 23:59.
    const Case cases[] = {
        { "2026-03-05T07:04:00.000Z", "2026-03-05 07:04 UTC" },
        { "2026-03-05T09:04:59+02:00", "2026-03-05 07:04 UTC" },
        { "2026-03-05T07:04:59.999999Z", "2026-03-05 07:04 UTC" },
        { "2026-01-01T01:30:00+02:00", "2025-12-31 23:30 UTC" },
        { "2024-02-29T23:59:00-01:00", "2024-03-01 00:59 UTC" },
        { "1969-12-31T23:59:59.500Z", "1969-12-31 23:59 UTC" },
    };
    for (const auto& c : cases) {
        std::optional<SystemTime> time = parseIsoTime(c.input);
        // This asserts because the next line dereferences the optional.
        ASSERT_TRUE(time) << c.input;
        EXPECT_EQ(formatUtcTimestamp(*time), c.shown) << c.input;
    }
}

TEST(ClassifyTypedCode, SixToEightAsciiDigitsAreACodeAnythingElseARecoveryCode)
{
    struct Case {
        const char* typed;
        std::optional<std::string> code;
        std::optional<std::string> recovery;
    };
    // Outer blanks are dropped before the digits are counted, so " 123456 " is a six-digit code.
    // Five or nine digits, a letter or a hyphen make a recovery code, and blank text sets neither
    // field.
    const Case cases[] = {
        { "123456", "123456", std::nullopt },
        { "12345678", "12345678", std::nullopt },
        { " 123456 ", "123456", std::nullopt },
        { "\t1234567\n", "1234567", std::nullopt },
        { "12345", std::nullopt, "12345" },
        { "123456789", std::nullopt, "123456789" },
        { "12a456", std::nullopt, "12a456" },
        { "1234-5678", std::nullopt, "1234-5678" },
        // Digits of other scripts are no authenticator code.
        { "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", std::nullopt, "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6" },
        { "", std::nullopt, std::nullopt },
        { "   ", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        CVTypedCode typed = classifyTypedCode(c.typed);
        EXPECT_EQ(typed.code, c.code) << c.typed;
        EXPECT_EQ(typed.recoveryCode, c.recovery) << c.typed;
    }
}

TEST(QrCodePainter, AsksForARepaintOnlyForAnotherSymbolObject)
{
    auto symbol = std::make_shared<const CVQrCode>(encodeQrCode("otpauth://totp/a"));
    auto equal = std::make_shared<const CVQrCode>(encodeQrCode("otpauth://totp/a"));
    QrCodePainter old(symbol);
    EXPECT_FALSE(QrCodePainter(symbol).shouldRepaint(old));
    // Built from the same text but another object, so it repaints: identity is compared, not
    // content.
    EXPECT_TRUE(QrCodePainter(equal).shouldRepaint(old));
    EXPECT_TRUE(QrCodePainter(std::make_shared<const CVQrCode>(encodeQrCode("otpauth://totp/b"))).shouldRepaint(old));
}

} // namespace
} // namespace cv
