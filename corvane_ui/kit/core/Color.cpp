/*
 * Parses and prints packed ARGB colours and converts them to and from CIELAB LCh. lchOf goes from
 * sRGB bytes to linear light, XYZ, Lab and then polar form; linearFromLch runs that chain
 * backwards but stops at linear RGB, where the gamut test is made. colorFromLch drives the test in
 * search of a chroma that fits, and toByte finishes the encoding.
 */
#include "corvane_ui/kit/core/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cv::ui {

namespace {

constexpr double kPi = 3.14159265358979323846;
// D65 white point.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

double toLinear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double fromLinear(double linear)
{
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

double labF(double t)
{
    // Both branches meet at e: the cube root and the straight line each give 6/29, about 0.207, so
    // there is no jump between them.
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16) / 116;
}

double labFInverse(double f)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    double cube = f * f * f;
    return cube > e ? cube : (116 * f - 16) / k;
}

struct Linear {
    double r, g, b;
};

Linear linearFromLch(double lightness, double chroma, double hue)
{
    double radians = hue * kPi / 180;
    double a = chroma * std::cos(radians), b = chroma * std::sin(radians);
    // Undoes a = 500 * (fx - fy) and b = 200 * (fy - fz) from lchOf. The result is not clamped, so
    // inGamut can see how a colour falls outside.
    double fy = (lightness + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    double x = kWhiteX * labFInverse(fx), y = kWhiteY * labFInverse(fy), z = kWhiteZ * labFInverse(fz);
    return { 3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
        0.0556434 * x - 0.2040259 * y + 1.0572252 * z };
}

bool inGamut(const Linear& c)
{
    // Rounded matrix coefficients put white's red at about 1.00000006; without the slack, white
    // would count as outside the gamut.
    constexpr double slack = 1e-7;
    return c.r >= -slack && c.r <= 1 + slack && c.g >= -slack && c.g <= 1 + slack && c.b >= -slack && c.b <= 1 + slack;
}

int toByte(double linear)
{
    // The inner clamp takes off what inGamut's slack let through before the power curve is
    // applied.
    return int(std::lround(std::clamp(fromLinear(std::clamp(linear, 0.0, 1.0)), 0.0, 1.0) * 255));
}

} // namespace

std::optional<Color> Color::parseHex(std::string_view text)
{
    if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 9))
        return std::nullopt;
    std::uint32_t value = 0;
    for (char ch : text.substr(1)) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + std::uint32_t(digit);
    }
    // Six digits carry no alpha, so "#FF8000" becomes 0xFFFF8000. Eight digits are read alpha
    // first and stay as they are.
    if (text.size() == 7)
        value |= 0xFF000000;
    return Color(value);
}

Color Color::withOpacity(double opacity) const
{
    // Rounds to the nearest step: 0.5 gives 127.5 and so alpha 128, which css() prints as 0.502.
    return withAlpha(int(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)));
}

std::string Color::hex() const
{
    char buffer[16];
    if (alpha() == 255)
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", red(), green(), blue());
    else
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", red(), green(), blue(), alpha());
    return buffer;
}

std::string Color::css() const
{
    if (alpha() == 255)
        return hex();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "rgba(%d, %d, %d, %.3g)", red(), green(), blue(), opacity());
    return buffer;
}

Lch lchOf(Color color)
{
    double r = toLinear(color.red() / 255.0), g = toLinear(color.green() / 255.0), b = toLinear(color.blue() / 255.0);
    double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
    double lightness = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
    double hue = std::atan2(bb, a) * 180 / kPi;
    // atan2 answers -180 to 180, so -90 becomes 270. For greys a and b are almost zero and the
    // angle means little.
    if (hue < 0)
        hue += 360;
    return { lightness, std::hypot(a, bb), hue };
}

Color colorFromLch(double lightness, double chroma, double hue)
{
    lightness = std::clamp(lightness, 0.0, 100.0);
    chroma = std::max(chroma, 0.0);
    Linear best = linearFromLch(lightness, chroma, hue);
    if (!inGamut(best)) {
        // Bisects the chroma with lightness and hue fixed: lo fits, hi does not, and best belongs
        // to lo. The start is the grey of that lightness, so there is a result even if no midpoint
        // fits. Forty halvings narrow the gap to chroma / 2^40.
        double lo = 0, hi = chroma;
        best = linearFromLch(lightness, 0, hue);
        for (int i = 0; i < 40; ++i) {
            double mid = (lo + hi) / 2;
            Linear candidate = linearFromLch(lightness, mid, hue);
            if (inGamut(candidate)) {
                lo = mid;
                best = candidate;
            } else {
                hi = mid;
            }
        }
    }
    return Color::fromRgb(toByte(best.r), toByte(best.g), toByte(best.b));
}

} // namespace cv::ui
