#pragma once
// Colours (8-bit sRGB with alpha), brightness, and the CIELAB/LCh conversions the colour scheme is
// derived with.

#include "corvane_core/support/TextForms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::ui {

enum class Brightness { light, dark };

inline constexpr EnumTable<Brightness, 2> kBrightnessNames { "Brightness",
    { { { Brightness::light, "light" }, { Brightness::dark, "dark" } } } };

struct Color {
    std::uint32_t argb = 0xFF000000;

    constexpr Color() = default;
    constexpr explicit Color(std::uint32_t value) : argb(value) { }
    static constexpr Color fromRgb(int r, int g, int b, int a = 255)
    {
        return Color((std::uint32_t(a & 0xFF) << 24) | (std::uint32_t(r & 0xFF) << 16) | (std::uint32_t(g & 0xFF) << 8)
            | std::uint32_t(b & 0xFF));
    }
    // "#RRGGBB" or "#AARRGGBB"; none for anything else.
    static std::optional<Color> parseHex(std::string_view text);

    constexpr int alpha() const { return int((argb >> 24) & 0xFF); }
    constexpr int red() const { return int((argb >> 16) & 0xFF); }
    constexpr int green() const { return int((argb >> 8) & 0xFF); }
    constexpr int blue() const { return int(argb & 0xFF); }
    constexpr double opacity() const { return alpha() / 255.0; }
    constexpr Color withAlpha(int a) const { return fromRgb(red(), green(), blue(), a); }
    Color withOpacity(double opacity) const;

    // "#RRGGBB" (opaque) or "#RRGGBBAA".
    std::string hex() const;
    // "rgba(r, g, b, a)" for CSS.
    std::string css() const;

    constexpr bool operator==(const Color&) const = default;
};

// CIELAB (D65) in cylindrical form: lightness L* 0..100, chroma, hue in degrees 0..360.
struct Lch {
    double lightness = 0;
    double chroma = 0;
    double hue = 0;
};

Lch lchOf(Color color);
// The sRGB colour of an LCh triple; a chroma outside the gamut is lowered until the colour fits.
Color colorFromLch(double lightness, double chroma, double hue);

} // namespace cv::ui
