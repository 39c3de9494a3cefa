/*
 * Checks the QR encoder at error-correction level M one stage at a time, against fixed numbers and
 * small inputs worked out by hand. The stages are version choice, format and version words, data
 * codewords, error correction with interleaving, the fixed patterns, the penalty score and the
 * mask choice. Each is called directly, so a failure points at the stage that broke. The mask
 * tests then join them, comparing encodeQrCode with symbols built by buildQrSymbol at a known
 * mask.
 */
#include "corvane_core/support/Errors.h"
#include "corvane_ui/auth/qr/QrCode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return { text.begin(), text.end() }; }

TEST(QrVersionChoice, TakesTheSmallestVersionThatHoldsTheBytes)
{
    // Fourteen characters but 28 bytes, past the 26 that version 2 holds, so version 3 is due.
    // Counting characters instead would give version 1.
    std::string twoByte;
    for (int i = 0; i < 14; ++i)
        twoByte += "\xc3\xa9"; // é
    struct Case {
        std::string text;
        int version;
    };
    // The lengths sit on both sides of a version's limit. Version 1 has 16 codewords, 128 bits; 4
    // mode bits and 8 count bits leave 116, so 14 bytes fit. From version 10 the count takes 16
    // bits: 216 * 8 - 20 = 1708 bits, so 213 bytes fit.
    std::vector<Case> cases = {
        { "", 1 }, { std::string(14, 'a'), 1 }, { std::string(15, 'a'), 2 }, { std::string(26, 'a'), 2 },
        { std::string(27, 'a'), 3 }, { std::string(180, 'a'), 9 }, { std::string(181, 'a'), 10 },
        { std::string(213, 'a'), 10 }, { std::string(214, 'a'), 11 }, { std::string(2331, 'a'), 40 }, { twoByte, 3 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(qrVersionFor(c.text.size()), c.version);
        EXPECT_EQ(encodeQrCode(c.text).size(), 4 * c.version + 17);
    }
}

TEST(QrVersionChoice, ATextNoVersionHoldsIsAnArgumentError)
{
    try {
        encodeQrCode(std::string(2332, 'a'));
        FAIL() << "no error";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), "text");
        EXPECT_EQ(error.message(), "is longer than a QR code at error-correction level M holds");
        EXPECT_EQ(error.value(), "2332 bytes");
    }
}

TEST(QrComponents, MatchThePublishedValues)
{
    EXPECT_EQ(alignmentPatternPositions(1), std::vector<int> {});
    EXPECT_EQ(alignmentPatternPositions(2), (std::vector<int> { 6, 18 }));
    EXPECT_EQ(alignmentPatternPositions(7), (std::vector<int> { 6, 22, 38 }));
    EXPECT_EQ(alignmentPatternPositions(32), (std::vector<int> { 6, 34, 60, 86, 112, 138 }));
    EXPECT_EQ(alignmentPatternPositions(40), (std::vector<int> { 6, 30, 58, 86, 114, 142, 170 }));

    // The level-M format words of the masks 0 to 7.
    const char* formatWords[] = { "101010000010010", "101000100100101", "101111001111100", "101101101001011",
        "100010111111001", "100000011001110", "100111110010111", "100101010100000" };
    // Base 2 puts the leftmost character in bit 14, so the words read highest bit first.
    for (int mask = 0; mask < 8; ++mask)
        EXPECT_EQ(qrFormatBits(mask), std::stoi(formatWords[mask], nullptr, 2)) << mask;
    // The top six of the 18 bits are the version itself: 0x07C94 >> 12 is 7 and 0x28C69 >> 12 is
    // 40.
    EXPECT_EQ(qrVersionBits(7), 0x07C94);
    EXPECT_EQ(qrVersionBits(40), 0x28C69);

    // x^10 + a^251 x^9 + a^67 x^8 + a^46 x^7 + a^61 x^6 + a^118 x^5 + a^70 x^4 + a^64 x^3 + a^94 x^2 + a^32 x + a^45
    std::vector<int> power(256);
    power[0] = 1;
    // Each power doubles the one before in GF(256); when bit 7 was set, the XOR with 0x11D brings
    // the result back into eight bits. So power[7] is 0x80 and power[8] is 0x100 ^ 0x11D = 0x1D.
    for (int i = 1; i < 256; ++i)
        power[i] = (power[i - 1] << 1) ^ ((power[i - 1] & 0x80) ? 0x11D : 0);
    std::vector<std::uint8_t> generator;
    // The leading coefficient, 1, is left out of the divisor, so degree 10 gives ten entries,
    // highest power first.
    for (int exponent : { 251, 67, 46, 61, 118, 70, 64, 94, 32, 45 })
        generator.push_back(static_cast<std::uint8_t>(power[exponent]));
    EXPECT_EQ(reedSolomonDivisor(10), generator);

    // These count modules, eight to a codeword: 208 is 26 codewords and 29648 is 3706.
    EXPECT_EQ(qrRawDataModules(1), 208);
    EXPECT_EQ(qrRawDataModules(40), 29648);
    struct Table {
        int version, ecc, blocks, data;
    };
    // Data codewords are the total less ecc times blocks: version 1 has 26 - 10 * 1 = 16, version
    // 40 has 3706 - 28 * 49 = 2334. The tables are indexed by the version number itself.
    for (auto t : { Table { 1, 10, 1, 16 }, Table { 5, 24, 2, 86 }, Table { 10, 26, 5, 216 }, Table { 40, 28, 49, 2334 } }) {
        EXPECT_EQ(kQrEccCodewordsPerBlockM[t.version], t.ecc) << t.version;
        EXPECT_EQ(kQrEccBlocksM[t.version], t.blocks) << t.version;
        EXPECT_EQ(qrDataCodewordCount(t.version), t.data) << t.version;
    }
}

TEST(QrDataCodewords, WriteModeCountTerminatorAndPads)
{
    // Empty: 0100, a zero count, the terminator, then 0xEC 0x11 … up to 16 codewords.
    auto empty = qrDataCodewords(1, {});
    // Four mode bits, eight count bits and four terminator bits make exactly these two bytes,
    // which leaves 14 pads.
    std::vector<std::uint8_t> expected = { 0x40, 0x00 };
    for (int i = 0; i < 14; ++i)
        expected.push_back(i % 2 ? 0x11 : 0xEC);
    EXPECT_EQ(empty, expected);
    // Version 10 counts in 16 bits: 0100 then 0x00B5 for 181 bytes.
    auto v10 = qrDataCodewords(10, std::vector<std::uint8_t>(181, 0xFF));
    // The bits run 0100, 0000 0000 1011 0101, then the first 0xFF. Cut into bytes, that is 0x40,
    // 0x0B and 0x5F, the last one holding the low half of the count and half a data byte.
    EXPECT_EQ(v10[0], 0x40);
    EXPECT_EQ(v10[1], 0x0B);
    EXPECT_EQ(v10[2], 0x5F);
    EXPECT_EQ(v10.size(), 216u);
    // A full version 1: 14 bytes leave exactly the 4 terminator bits.
    auto full = qrDataCodewords(1, bytesOf("abcdefghijklmn"));
    EXPECT_EQ(full.size(), 16u);
    // The 12 header bits shift the text by half a byte, so the last codeword holds the low half of
    // 'n' (0x6E) and the terminator: 0xE0.
    EXPECT_EQ(full.back(), static_cast<std::uint8_t>(('n' & 0x0F) << 4));
}

TEST(QrInterleaving, PutsShortBlocksFirstAndEccAfterTheData)
{
    // Version 13 at level M: 8 blocks of 37 data codewords, then 1 of 38, each with 22 ECC codewords.
    std::vector<std::uint8_t> data(qrDataCodewordCount(13));
    ASSERT_EQ(data.size(), 8u * 37 + 38);
    // Seven is odd, so the values repeat only after 256 positions; neighbouring codewords and
    // those 37 apart differ, and a swap shows.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto at = [&](std::size_t i) { return data[i]; };
    auto out = qrAddEccAndInterleave(13, data);
    // 334 data codewords and 9 * 22 = 198 of error correction.
    ASSERT_EQ(out.size(), 532u);
    // Column 0: the first codeword of each block in order; column 1 likewise.
    for (int b = 0; b < 9; ++b) {
        EXPECT_EQ(out[b], at(b * 37)) << b;
        EXPECT_EQ(out[9 + b], at(b * 37 + 1)) << b;
    }
    // The last data column holds only the long block's extra codeword.
    EXPECT_EQ(out[333], at(333));
    // Column 36 is the last one that all nine blocks fill, at 324 to 332; index 333 is left for
    // the long block.
    EXPECT_EQ(out[332], at(8 * 37 + 36));
    // Then the ECC codewords, column by column over the blocks.
    auto divisor = reedSolomonDivisor(22);
    auto eccOf = [&](int b) {
        // The eight blocks before the long one have 37 codewords each, so block 8 starts at 296
        // and runs to the end.
        std::vector<std::uint8_t> block(data.begin() + b * 37, data.begin() + b * 37 + (b == 8 ? 38 : 37));
        return reedSolomonRemainder(block, divisor);
    };
    auto first = eccOf(0), last = eccOf(8);
    // Error correction starts right after the 334 data codewords. Each column takes nine places,
    // so block 8 begins at 342 and its last codeword, 334 + 21 * 9 + 8 = 531, ends the output.
    EXPECT_EQ(out[334], first[0]);
    EXPECT_EQ(out[334 + 8], last[0]);
    EXPECT_EQ(out[531], last[21]);
}

TEST(QrSymbol, KeepsFunctionPatternsAndTheDarkModuleInEveryMask)
{
    for (int version : { 1, 6, 7, 32 }) {
        auto bytes = std::vector<std::uint8_t>(10, 'x');
        int n = 4 * version + 17;
        for (int mask = 0; mask < 8; ++mask) {
            SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(mask));
            auto code = buildQrSymbol(version, bytes, mask);
            // This is the one module that is dark in every symbol, just above the level of the
            // lower-left finder.
            EXPECT_TRUE(code.dark(8, n - 8));
            EXPECT_TRUE(code.dark(0, 0) && code.dark(n - 1, 0) && code.dark(0, n - 1));
            EXPECT_FALSE(code.dark(7, 7) || code.dark(n - 8, 7) || code.dark(7, n - 8));
            // The timing row alternates between the two upper finders. Alignment patterns centred
            // on row 6 have even centres, so they keep the same alternation and need no exception
            // here.
            for (int i = 8; i < n - 8; ++i)
                EXPECT_EQ(code.dark(i, 6), i % 2 == 0);
        }
    }
    // Versions below 7 leave the version areas to the data; 7 carries both copies.
    auto v7 = buildQrSymbol(7, std::vector<std::uint8_t>(10, 'x'), 0);
    int n = 45;
    // The 18 bits fill a block three wide and six high: bit 0 at (34, 0), bit 17 at (36, 5). The
    // other copy swaps x and y.
    for (int i = 0; i < 18; ++i) {
        bool bit = (0x07C94 >> i) & 1;
        EXPECT_EQ(v7.dark(n - 11 + i % 3, i / 3), bit) << i;
        EXPECT_EQ(v7.dark(i / 3, n - 11 + i % 3), bit) << i;
    }
}

// A size × size checkerboard whose rows may be replaced by strings of '#' (dark) and '.' (light).
QrModuleGrid checkerboard(int size, const std::vector<std::pair<int, std::string>>& rows = {}, bool transpose = false)
{
    QrModuleGrid grid(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            grid.modules[y][x] = (x + y) % 2 == 0;
    // Each string is read at every column, so it must have at least size characters.
    for (auto& [y, text] : rows)
        for (int x = 0; x < size; ++x)
            grid.modules[y][x] = text[x] == '#';
    if (transpose) {
        // Works from a copy, since a transpose in place would read cells it had already
        // overwritten.
        auto copy = grid.modules;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                grid.modules[y][x] = copy[x][y];
    }
    return grid;
}

TEST(QrPenalty, ScoresHandMadeGrids)
{
    QrModuleGrid block = checkerboard(10);
    // Together with the dark (0, 0) and (1, 1) this makes one 2x2 block and no run of five.
    block.modules[0][1] = block.modules[1][0] = true;
    QrModuleGrid dark(10);
    for (auto& row : dark.modules)
        row.assign(10, true);
    struct Case {
        const char* name;
        QrModuleGrid grid;
        int score;
    };
    // A checkerboard has no runs and no blocks, so each case scores just its own change. A run of
    // 5 costs 3 and each further module 1, hence 3 + 2 for 7. The first finder case has four light
    // modules on both sides and still counts once.
    std::vector<Case> cases = {
        { "50 % checkerboard", checkerboard(10), 0 },
        { "run of 7 in a row", checkerboard(10, { { 0, "#######.#." } }), 3 + 2 },
        { "run of 7 in a column", checkerboard(10, { { 0, "#######.#." } }, true), 3 + 2 },
        { "run of 5", checkerboard(10, { { 0, "#.#####.#." } }), 3 },
        { "one 2x2 block", block, 3 },
        { "finder-like after 4 light", checkerboard(15, { { 0, "....#.###.#...." } }), 40 },
        { "finder-like at the edge", checkerboard(15, { { 0, "#.###.#....#.#." } }), 40 },
        { "finder-like in a column", checkerboard(15, { { 0, "....#.###.#...." } }, true), 40 },
        { "finder-like without 4 light", checkerboard(15, { { 0, "...##.###.##..." } }), 0 },
        // 100 dark: 20 runs of 10 (8 each), 81 blocks, k = 9.
        { "all dark", dark, 160 + 243 + 90 },
    };
    for (auto& c : cases)
        EXPECT_EQ(qrPenaltyScore(c.grid), c.score) << c.name;
}

TEST(QrMaskChoice, ATieGoesToTheLowerMask)
{
    auto bytes = bytesOf("tie");
    // Masks 2 and 4 share the lowest score, so 2 must win.
    int scores[] = { 9, 9, 4, 7, 4, 8, 9, 9 };
    // Without a fixed mask the builder tries them and ranks them by the scorer passed in, here the
    // table above.
    auto chosen = buildQrSymbol(1, bytes, std::nullopt, [&](const QrModuleGrid&, int mask) { return scores[mask]; });
    EXPECT_EQ(chosen.modules(), buildQrSymbol(1, bytes, 2).modules());
    auto flat = buildQrSymbol(1, bytes, std::nullopt, [](const QrModuleGrid&, int) { return 1; });
    EXPECT_EQ(flat.modules(), buildQrSymbol(1, bytes, 0).modules());
    // Without a scorer the choice is the penalty's lowest.
    int best = 0, bestScore = 1 << 30;
    for (int mask = 0; mask < 8; ++mask) {
        QrModuleGrid grid(21);
        grid.modules = buildQrSymbol(1, bytes, mask).modules();
        int score = qrPenaltyScore(grid);
        // The strict comparison keeps the earlier mask on a tie, the same rule as the encoder's.
        if (score < bestScore)
            best = mask, bestScore = score;
    }
    EXPECT_EQ(encodeQrCode("tie").modules(), buildQrSymbol(1, bytes, best).modules());
}

TEST(QrModuleGrid, CopySharesTheFunctionMarks)
{
    QrModuleGrid grid(21);
    grid.setFunctionModule(3, 4, true);
    QrModuleGrid copy = grid.copy();
    copy.modules[0][0] = true;
    EXPECT_FALSE(grid.modules[0][0]);
    // Modules are indexed row first, so (3, 4) is modules[4][3]. The modules are copied; the
    // function marks are one object held by both grids.
    EXPECT_TRUE(copy.modules[4][3] && copy.function(3, 4));
    EXPECT_EQ(copy.isFunction.get(), grid.isFunction.get());
}

} // namespace
} // namespace cv
