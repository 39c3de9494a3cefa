/*
 * Encodes bytes as a QR code at error-correction level M. encodeQrCode() picks the smallest
 * version that fits, and buildQrSymbol() turns the bytes into data codewords, adds error
 * correction, draws the symbol and keeps the mask with the lowest penalty. The fixed patterns must
 * be drawn before the data, because the isFunction flags they set tell drawCodewords() and
 * applyMask() which modules to leave alone. Bad arguments are reported as ArgumentError.
 */
#include "corvane_ui/auth/qr/QrCode.h"

#include "corvane_core/support/Errors.h"

#include <cstdlib>
#include <string>

namespace cv {

// Both tables are indexed by version, 1 to 40; the -1 at index 0 is a filler, so callers check the
// version first.
const int kQrEccCodewordsPerBlockM[41] = { -1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26,
    26, 26, 26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28 };
const int kQrEccBlocksM[41] = { -1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16, 17, 17, 18, 20,
    21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49 };

QrModuleGrid::QrModuleGrid(int n)
    : size(n)
    , modules(n, std::vector<bool>(n, false))
    , isFunction(std::make_shared<QrBits>(n, std::vector<bool>(n, false)))
{
}

// The modules are duplicated but the isFunction map is shared, so marking a new function module in
// a copy would mark it in the original too. Format bits can be redrawn on a copy because their
// places are already marked.
QrModuleGrid QrModuleGrid::copy() const
{
    QrModuleGrid out;
    out.size = size;
    out.modules = modules;
    out.isFunction = isFunction;
    return out;
}

void QrModuleGrid::setFunctionModule(int x, int y, bool dark)
{
    // Rows come first in storage, so the indices are [y][x] although the parameters are x, y.
    modules[y][x] = dark;
    (*isFunction)[y][x] = true;
}

// Counts the modules left for data and error correction once the fixed patterns are taken out.
// Version 1 gives (16 + 128) * 1 + 64 = 208, or 26 codewords. From version 2 the alignment
// patterns are subtracted, from version 7 also the two version blocks of 18 modules: 1744 - 140 -
// 36 = 1568.
int qrRawDataModules(int v)
{
    int result = (16 * v + 128) * v + 64;
    if (v >= 2) {
        int a = v / 7 + 2;
        result -= (25 * a - 10) * a - 55;
        if (v >= 7)
            result -= 36;
    }
    return result;
}

// The division drops leftover bits that fill no codeword. Version 1 has 26 - 10 * 1 = 16 data
// codewords; version 2 has 359 modules, so 44 codewords and 7 spare bits.
int qrDataCodewordCount(int v) { return qrRawDataModules(v) / 8 - kQrEccCodewordsPerBlockM[v] * kQrEccBlocksM[v]; }

namespace {

// Width of the length field in byte mode. It grows at version 10, so the same bytes need 8 more
// bits there.
int countBits(int version) { return version <= 9 ? 8 : 16; }

class BitBuffer {
public:
    // Writes the highest bit first, as the symbol is read: append(0x4, 4) adds 0, 1, 0, 0. A
    // length of 0 adds nothing.
    void append(unsigned value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bits.push_back(((value >> i) & 1) != 0);
    }
    std::vector<bool> bits;
};

// GF(256) with x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gfMultiply(std::uint8_t x, std::uint8_t y)
{
    // Takes y from its top bit down, doubling z at each step and folding an overflow back with
    // 0x11D. For 0x80 times 2, z becomes 0x80, then 0x100 ^ 0x11D = 0x1D.
    int z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return static_cast<std::uint8_t>(z);
}

// Tells whether a mask flips the module in column x, row y. The divisions are integer divisions,
// so mask 4 works in blocks three wide and two high.
bool maskCondition(int mask, int x, int y)
{
    switch (mask) {
    case 0:
        return (x + y) % 2 == 0;
    case 1:
        return y % 2 == 0;
    case 2:
        return x % 3 == 0;
    case 3:
        return (x + y) % 3 == 0;
    case 4:
        return (x / 3 + y / 2) % 2 == 0;
    case 5:
        return x * y % 2 + x * y % 3 == 0;
    case 6:
        return (x * y % 2 + x * y % 3) % 2 == 0;
    case 7:
        return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
    throw ArgumentError("must be 0 to 7", "mask", std::to_string(mask));
}

void checkVersion(int version)
{
    if (version < 1 || version > 40)
        throw ArgumentError("must be 1 to 40", "version", std::to_string(version));
}

} // namespace

// The need is 4 mode bits, the length field and 8 bits per byte. 14 bytes need 124 of version 1's
// 128 bits; 15 need 132 and move to version 2. Beyond 2331 bytes no version fits and the result is
// empty.
std::optional<int> qrVersionFor(std::size_t n)
{
    for (int v = 1; v <= 40; ++v) {
        if (8ull * qrDataCodewordCount(v) >= 8ull * n + 4 + countBits(v))
            return v;
    }
    return std::nullopt;
}

// Counts bytes, not characters, so a UTF-8 letter of two bytes takes the room of two. Empty text
// still gives a version 1 symbol.
CVQrCode encodeQrCode(std::string_view text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto version = qrVersionFor(bytes.size());
    if (!version)
        throw ArgumentError("is longer than a QR code at error-correction level M holds", "text",
            std::to_string(bytes.size()) + " bytes");
    return buildQrSymbol(*version, bytes);
}

// Builds mode, length, bytes, terminator and padding up to the exact capacity. One byte in version
// 1 takes 4 + 8 + 8 = 20 bits, the terminator makes 24, and 13 pad codewords complete the 16.
std::vector<std::uint8_t> qrDataCodewords(int version, const std::vector<std::uint8_t>& bytes)
{
    checkVersion(version);
    BitBuffer bb;
    bb.append(0x4, 4);
    bb.append(static_cast<unsigned>(bytes.size()), countBits(version));
    for (auto b : bytes)
        bb.append(b, 8);
    std::size_t capacity = 8u * static_cast<std::size_t>(qrDataCodewordCount(version));
    if (bb.bits.size() > capacity)
        throw ArgumentError("is longer than version " + std::to_string(version) + " holds", "bytes",
            std::to_string(bytes.size()) + " bytes");
    // The header and bytes end 4 bits past a codeword boundary, so the four zeros complete that
    // codeword and the next line adds nothing. The alignment must hold before padding, which goes
    // in steps of 8 up to the capacity.
    bb.append(0, static_cast<int>(std::min<std::size_t>(4, capacity - bb.bits.size())));
    bb.append(0, static_cast<int>((8 - bb.bits.size() % 8) % 8));
    // The XOR switches the pad between 0xEC and 0x11, starting with 0xEC.
    for (std::uint8_t pad = 0xEC; bb.bits.size() < capacity; pad ^= 0xEC ^ 0x11)
        bb.append(pad, 8);
    std::vector<std::uint8_t> out(bb.bits.size() / 8, 0);
    for (std::size_t i = 0; i < bb.bits.size(); ++i)
        out[i >> 3] |= static_cast<std::uint8_t>(bb.bits[i] << (7 - (i & 7)));
    return out;
}

// Multiplies out (x + 1)(x + 2)(x + 4)... in GF(256), with one factor per degree. Coefficients run
// from the highest power down and the leading 1 is left out, so degree 2 gives {3, 2} for x^2 + 3x
// + 2. The degree must be at least 1.
std::vector<std::uint8_t> reedSolomonDivisor(int degree)
{
    std::vector<std::uint8_t> result(degree, 0);
    result[degree - 1] = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (int j = 0; j < degree; ++j) {
            result[j] = gfMultiply(result[j], root);
            if (j + 1 < degree)
                result[j] ^= result[j + 1];
        }
        root = gfMultiply(root, 0x02);
    }
    return result;
}

// Long division done as a shift register: each byte is combined with the front coefficient, the
// register moves one place, and the divisor is added times that factor. What remains is the
// block's error correction.
std::vector<std::uint8_t> reedSolomonRemainder(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& divisor)
{
    std::vector<std::uint8_t> result(divisor.size(), 0);
    for (auto b : data) {
        std::uint8_t factor = b ^ result.front();
        result.erase(result.begin());
        result.push_back(0);
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] ^= gfMultiply(divisor[i], factor);
    }
    return result;
}

// Splits the data into blocks, computes error correction for each and interleaves them, so that
// local damage is spread over several blocks. Version 8 has 242 codewords in 4 blocks: 242 % 4 = 2
// blocks are long, giving two with 38 data codewords and two with 39, each with 22 for correction.
std::vector<std::uint8_t> qrAddEccAndInterleave(int version, const std::vector<std::uint8_t>& data)
{
    checkVersion(version);
    if (data.size() != static_cast<std::size_t>(qrDataCodewordCount(version)))
        throw ArgumentError("must hold the version's data codeword count", "data", std::to_string(data.size()));
    int blocks = kQrEccBlocksM[version];
    int ecc = kQrEccCodewordsPerBlockM[version];
    int raw = qrRawDataModules(version) / 8;
    int longBlocks = raw % blocks;
    int shortLength = raw / blocks;
    auto divisor = reedSolomonDivisor(ecc);
    std::vector<std::vector<std::uint8_t>> dataBlocks, eccBlocks;
    std::size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
        int length = shortLength - ecc + (i < blocks - longBlocks ? 0 : 1);
        std::vector<std::uint8_t> block(data.begin() + k, data.begin() + k + length);
        k += length;
        eccBlocks.push_back(reedSolomonRemainder(block, divisor));
        dataBlocks.push_back(std::move(block));
    }
    std::vector<std::uint8_t> out;
    out.reserve(raw);
    // The bound is inclusive to reach the extra codeword of the long blocks; the size test skips
    // the short ones in that last round.
    for (int j = 0; j <= shortLength - ecc; ++j)
        for (auto& block : dataBlocks)
            if (j < static_cast<int>(block.size()))
                out.push_back(block[j]);
    for (int j = 0; j < ecc; ++j)
        for (auto& block : eccBlocks)
            out.push_back(block[j]);
    return out;
}

// Draws by distance from the centre: rings 2 and 4 are light, the rest dark. Ring 4 is the
// separator, and its part outside the grid is skipped.
void drawFinderPattern(QrModuleGrid& grid, int cx, int cy)
{
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            int x = cx + dx, y = cy + dy;
            if (x < 0 || x >= grid.size || y < 0 || y >= grid.size)
                continue;
            int dist = std::max(std::abs(dx), std::abs(dy));
            grid.setFunctionModule(x, y, dist != 2 && dist != 4);
        }
    }
}

// Gives the centres used for both rows and columns. The first is fixed at 6 and the rest are set
// back from the far edge in even steps: version 7 has step 16 and yields 6, 22, 38. Version 32
// does not follow the formula and has its step written out.
std::vector<int> alignmentPatternPositions(int version)
{
    checkVersion(version);
    if (version == 1)
        return {};
    int count = version / 7 + 2;
    int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> out(count);
    out[0] = 6;
    int pos = version * 4 + 17 - 7;
    for (int i = count - 1; i >= 1; --i, pos -= step)
        out[i] = pos;
    return out;
}

// Appends a 10-bit BCH remainder to the level and mask, then applies the fixed XOR. Mask 1 gives
// 0x537 ^ 0x5412 = 0x5125.
int qrFormatBits(int mask)
{
    int data = mask; // level M is 00
    int rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | rem) ^ 0x5412;
}

// Appends a 12-bit remainder to the version in the same way, but without a final XOR; version 7
// becomes 0x07C94.
int qrVersionBits(int version)
{
    int rem = version;
    for (int i = 0; i < 12; ++i)
        rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    return (version << 12) | rem;
}

// Draws the 15 bits twice, so that one copy can be lost. The first copy bends around the top left
// finder and steps over row 6 and column 6, which hold the timing lines; the second is split
// between the other two finders. The last module is dark for every mask.
void drawFormatBits(QrModuleGrid& grid, int mask)
{
    int bits = qrFormatBits(mask);
    auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    int n = grid.size;
    for (int i = 0; i <= 5; ++i)
        grid.setFunctionModule(8, i, bit(i));
    grid.setFunctionModule(8, 7, bit(6));
    grid.setFunctionModule(8, 8, bit(7));
    grid.setFunctionModule(7, 8, bit(8));
    for (int i = 9; i < 15; ++i)
        grid.setFunctionModule(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i)
        grid.setFunctionModule(n - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i)
        grid.setFunctionModule(8, n - 15 + i, bit(i));
    grid.setFunctionModule(8, n - 8, true);
}

// Later patterns overwrite earlier ones: the finders cover the ends of the timing lines, so the
// lines must come first.
void drawFunctionPatterns(QrModuleGrid& grid, int version)
{
    int n = grid.size;
    for (int i = 0; i < n; ++i) {
        grid.setFunctionModule(6, i, i % 2 == 0);
        grid.setFunctionModule(i, 6, i % 2 == 0);
    }
    drawFinderPattern(grid, 3, 3);
    drawFinderPattern(grid, n - 4, 3);
    drawFinderPattern(grid, 3, n - 4);
    auto positions = alignmentPatternPositions(version);
    int count = static_cast<int>(positions.size());
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            // These three corners hold finders, which an alignment pattern would overwrite.
            if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0))
                continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    grid.setFunctionModule(positions[i] + dx, positions[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
    }
    // Mask 0 is only a placeholder here. The call reserves the places before the data is laid, and
    // the real bits are drawn once a mask is applied.
    drawFormatBits(grid, 0);
    if (version >= 7) {
        int bits = qrVersionBits(version);
        for (int i = 0; i < 18; ++i) {
            bool dark = ((bits >> i) & 1) != 0;
            int a = n - 11 + i % 3, b = i / 3;
            grid.setFunctionModule(a, b, dark);
            grid.setFunctionModule(b, a, dark);
        }
    }
}

// Fills column pairs from right to left, alternately upward and downward, taking the right module
// of a pair first. Spare modules after the last codeword stay light until masking.
void drawCodewords(QrModuleGrid& grid, const std::vector<std::uint8_t>& codewords)
{
    int n = grid.size;
    std::size_t i = 0, total = codewords.size() * 8;
    for (int right = n - 1; right >= 1; right -= 2) {
        // Column 6 is the vertical timing line, so the pairs shift by one to its left.
        if (right == 6)
            right = 5;
        bool upward = ((right + 1) & 2) == 0;
        for (int vert = 0; vert < n; ++vert) {
            int y = upward ? n - 1 - vert : vert;
            for (int j = 0; j < 2; ++j) {
                int x = right - j;
                if (!grid.function(x, y) && i < total) {
                    grid.modules[y][x] = ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0;
                    ++i;
                }
            }
        }
    }
}

// Flipping twice restores the data, which is how a reader undoes the mask. Function modules are
// left out because they are read before the mask is known.
void applyMask(QrModuleGrid& grid, int mask)
{
    for (int y = 0; y < grid.size; ++y)
        for (int x = 0; x < grid.size; ++x)
            if (!grid.function(x, y) && maskCondition(mask, x, y))
                grid.modules[y][x] = !grid.modules[y][x];
}

namespace {

// The penalty of one line: runs of five or more, and finder-like patterns next to four light modules.
int linePenalty(const std::vector<bool>& line)
{
    int n = static_cast<int>(line.size());
    int score = 0;
    int run = 0;
    for (int i = 0; i < n; ++i) {
        // A run scores once, where it ends: five equal modules give 3 points, seven give 5.
        run = (i > 0 && line[i] == line[i - 1]) ? run + 1 : 1;
        bool ends = i == n - 1 || line[i + 1] != line[i];
        if (ends && run >= 5)
            score += 3 + (run - 5);
    }
    // Places beyond the edge count as light, like the quiet zone around the symbol, so a finder at
    // the border scores too.
    auto light = [&](int i) { return i < 0 || i >= n || !line[i]; };
    static const bool pattern[7] = { true, false, true, true, true, false, true };
    for (int e = 0; e + 7 <= n; ++e) {
        bool match = true;
        for (int k = 0; k < 7 && match; ++k)
            match = line[e + k] == pattern[k];
        if (!match)
            continue;
        bool before = light(e - 4) && light(e - 3) && light(e - 2) && light(e - 1);
        bool after = light(e + 7) && light(e + 8) && light(e + 9) && light(e + 10);
        // Light modules on both sides still give 40 points, not 80.
        if (before || after)
            score += 40;
    }
    return score;
}

} // namespace

int qrPenaltyScore(const QrModuleGrid& grid)
{
    int n = grid.size;
    int score = 0;
    std::vector<bool> column(n);
    for (int i = 0; i < n; ++i) {
        score += linePenalty(grid.modules[i]);
        for (int y = 0; y < n; ++y)
            column[y] = grid.modules[y][i];
        score += linePenalty(column);
    }
    long long dark = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            dark += grid.modules[y][x];
            // Squares may overlap, so a 3 by 3 area of one colour holds four of them and costs 12.
            if (x + 1 < n && y + 1 < n) {
                bool c = grid.modules[y][x];
                if (grid.modules[y][x + 1] == c && grid.modules[y + 1][x] == c && grid.modules[y + 1][x + 1] == c)
                    score += 3;
            }
        }
    }
    long long total = static_cast<long long>(n) * n;
    // Adds 10 points for each full 5 percent by which the dark share strays from half, in whole
    // numbers. With 250 dark of 441, (590 + 440) / 441 - 1 = 1, so 10 points. An exact half gives
    // -1, which max() lifts to 0.
    long long k = (std::llabs(dark * 20 - total * 10) + total - 1) / total - 1;
    score += static_cast<int>(std::max(0ll, k) * 10);
    return score;
}

// With a fixed mask nothing is scored. Otherwise all eight are tried, with the caller's scorer if
// there is one.
CVQrCode buildQrSymbol(int version, const std::vector<std::uint8_t>& bytes, std::optional<int> fixedMask,
    const QrMaskScorer& scorer)
{
    checkVersion(version);
    if (fixedMask && (*fixedMask < 0 || *fixedMask > 7))
        throw ArgumentError("must be 0 to 7", "mask", std::to_string(*fixedMask));
    auto codewords = qrAddEccAndInterleave(version, qrDataCodewords(version, bytes));
    QrModuleGrid grid(version * 4 + 17);
    drawFunctionPatterns(grid, version);
    drawCodewords(grid, codewords);
    // Works on a copy so that each mask starts from unmasked data. The format bits are redrawn
    // because they name the mask in use.
    auto masked = [&](int mask) {
        QrModuleGrid copy = grid.copy();
        applyMask(copy, mask);
        drawFormatBits(copy, mask);
        return copy;
    };
    if (fixedMask)
        return CVQrCode(masked(*fixedMask).modules);
    std::optional<QrModuleGrid> best;
    int bestScore = 0;
    for (int mask = 0; mask < 8; ++mask) {
        QrModuleGrid candidate = masked(mask);
        int score = scorer ? scorer(candidate, mask) : qrPenaltyScore(candidate);
        // The strict comparison keeps the lower mask number on a tie; the first candidate is taken
        // whatever its score, so best is set after the loop.
        if (!best || score < bestScore) {
            bestScore = score;
            best = std::move(candidate);
        }
    }
    return CVQrCode(std::move(best->modules));
}

} // namespace cv
