/*
 * Checks the encoder against two other libraries. The first test builds each symbol at the mask
 * libqrencode chose and compares all modules, which keeps the choice of mask out of the
 * comparison. The second lets encodeQrCode choose, paints the result and has libzbar read the text
 * back.
 */
#include "QrOracles.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

std::string textOf(std::size_t length, std::size_t seed)
{
    std::string out;
    const std::string alphabet = "otpauth://totp/Corvane%20VPN:a%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=";
    // The alphabet has 76 characters and 7 shares no factor with 76, so the walk visits each one
    // before it repeats; the seed moves the start.
    for (std::size_t i = 0; i < length; ++i)
        out += alphabet[(i * 7 + seed) % alphabet.size()];
    return out;
}

TEST(QrOracle, SymbolsEqualLibqrencodesAtItsMask)
{
    struct Case {
        std::size_t length;
        int version;
    };
    for (auto c : { Case { 10, 1 }, Case { 20, 2 }, Case { 120, 7 }, Case { 2331, 40 } }) {
        for (std::size_t seed : { 0u, 5u, 11u }) {
            SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(seed));
            std::string text = textOf(c.length, seed);
            ASSERT_EQ(qrVersionFor(text.size()), c.version);
            auto oracle = testing::oracleSymbol(text, c.version);
            ASSERT_TRUE(oracle);
            ASSERT_EQ(oracle->version, c.version);
            // The mask stays -1 when the format bits match none of the eight words.
            ASSERT_GE(oracle->mask, 0);
            auto ours = buildQrSymbol(c.version, { text.begin(), text.end() }, oracle->mask);
            EXPECT_EQ(ours.modules(), oracle->modules);
        }
    }
}

TEST(QrOracle, LibzbarReadsOurPaintedSymbols)
{
    std::vector<std::string> texts = {
        "",
        "otpauth://totp/Corvane%20VPN:a%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Corvane%20VPN",
        "Grüße aus Köln, 東京 🚀",
    };
    for (std::size_t length : { 10u, 20u, 120u, 150u, 200u, 2331u })
        texts.push_back(textOf(length, length));
    std::vector<int> versions;
    for (auto& text : texts) {
        SCOPED_TRACE(text.size());
        auto code = encodeQrCode(text);
        versions.push_back((code.size() - 17) / 4);
        if (text.empty())
            continue; // libzbar reports no symbol for an empty payload
        // Version 40 is painted at 6 pixels a module, (177 + 8) * 6 = 1110 pixels a side.
        auto decoded = testing::paintAndDecode(code, code.size() > 100 ? 6 : 4);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0], text);
    }
    // Keeps the list honest: the 89-byte URI gives version 6, 120 bytes give 7 and 200 give 10.
    for (int v : { 1, 2, 6, 7, 10, 40 })
        EXPECT_NE(std::find(versions.begin(), versions.end(), v), versions.end()) << v;
}

} // namespace
} // namespace cv
