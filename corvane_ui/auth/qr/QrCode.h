#pragma once
// Our QR code encoder: model 2 symbols with one byte-mode segment at error-correction level M, the
// smallest version that holds the text and the mask of lowest penalty.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace cv {

using QrBits = std::vector<std::vector<bool>>;

// A finished symbol: size rows of size modules, true for dark; row index y, column index x. No quiet
// zone. Immutable and shared.
class CVQrCode {
public:
    explicit CVQrCode(QrBits modules) : m_modules(std::make_shared<const QrBits>(std::move(modules))) { }
    int size() const { return static_cast<int>(m_modules->size()); }
    bool dark(int x, int y) const { return (*m_modules)[y][x]; }
    const QrBits& modules() const { return *m_modules; }

private:
    std::shared_ptr<const QrBits> m_modules;
};

// The working grid of one encoding. copy() copies the modules and shares isFunction.
struct QrModuleGrid {
    int size = 0;
    QrBits modules;
    std::shared_ptr<QrBits> isFunction;

    explicit QrModuleGrid(int size);
    QrModuleGrid copy() const;
    void setFunctionModule(int x, int y, bool dark);
    bool function(int x, int y) const { return (*isFunction)[y][x]; }

private:
    QrModuleGrid() = default;
};

// Level M: error-correction codewords per block and the number of blocks, indexed by version 1 to 40
// (index 0 holds -1).
extern const int kQrEccCodewordsPerBlockM[41];
extern const int kQrEccBlocksM[41];

// Throws ArgumentError("text", "<n> bytes") when no version holds the text's UTF-8 bytes.
CVQrCode encodeQrCode(std::string_view text);
// The smallest version holding n bytes, or none.
std::optional<int> qrVersionFor(std::size_t byteCount);
// Scores one masked grid (with its format bits) for the mask choice; qrPenaltyScore by default.
using QrMaskScorer = std::function<int(const QrModuleGrid& grid, int mask)>;
// The symbol of that version: with a fixed mask that mask, else the first of the eight masks with
// the strictly lowest score, so a tie goes to the lower mask.
CVQrCode buildQrSymbol(int version, const std::vector<std::uint8_t>& bytes, std::optional<int> fixedMask = std::nullopt,
    const QrMaskScorer& scorer = {});

int qrRawDataModules(int version);
int qrDataCodewordCount(int version);
std::vector<std::uint8_t> qrDataCodewords(int version, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> qrAddEccAndInterleave(int version, const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> reedSolomonDivisor(int degree);
std::vector<std::uint8_t> reedSolomonRemainder(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& divisor);
void drawFunctionPatterns(QrModuleGrid& grid, int version);
void drawFinderPattern(QrModuleGrid& grid, int centreX, int centreY);
std::vector<int> alignmentPatternPositions(int version);
void drawCodewords(QrModuleGrid& grid, const std::vector<std::uint8_t>& codewords);
void applyMask(QrModuleGrid& grid, int mask);
void drawFormatBits(QrModuleGrid& grid, int mask);
int qrPenaltyScore(const QrModuleGrid& grid);

// The 15 format bits of level M with that mask, and the 18 version bits (versions 7 to 40).
int qrFormatBits(int mask);
int qrVersionBits(int version);

} // namespace cv
