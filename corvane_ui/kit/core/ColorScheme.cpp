/*
 * Turns one seed colour into a full set of roles. fromSeed takes the seed's hue through lchOf,
 * sets up the palettes, and then picks a tone from a palette for each role by brightness;
 * TonalPalette::tone hands the triple to colorFromLch.
 */
#include "corvane_ui/kit/core/ColorScheme.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

Color TonalPalette::tone(double tone) const
{
    // The palette's chroma is an upper limit: near black and white little chroma fits, so tone 100
    // comes out white even for a strong palette.
    return colorFromLch(tone, chroma, hue);
}

ColorScheme ColorScheme::fromSeed(Color seed, Brightness brightness)
{
    Lch lch = lchOf(seed);
    double hue = lch.hue;
    // A dull seed is raised to chroma 48, while a seed at 80 keeps its 80.
    TonalPalette primary { hue, std::max(lch.chroma, 48.0) };
    TonalPalette secondary { hue, 16 };
    // Wraps past the full circle: hue 330 gives 390 and so 30.
    TonalPalette tertiary { std::fmod(hue + 60, 360), 24 };
    TonalPalette neutral { hue, 4 };
    TonalPalette neutralVariant { hue, 8 };
    TonalPalette error { 30, 70 };

    bool light = brightness == Brightness::light;
    // Tone of a role: the light value, or the dark one.
    auto t = [light](double l, double d) { return light ? l : d; };

    ColorScheme s;
    s.brightness = brightness;
    // A colour and its "on" partner lie at least 60 tones apart in both modes, here 40 against 100
    // or 80 against 20; keep that distance for legible text.
    s.primary = primary.tone(t(40, 80));
    s.onPrimary = primary.tone(t(100, 20));
    s.primaryContainer = primary.tone(t(90, 30));
    s.onPrimaryContainer = primary.tone(t(10, 90));
    s.secondary = secondary.tone(t(40, 80));
    s.onSecondary = secondary.tone(t(100, 20));
    s.secondaryContainer = secondary.tone(t(90, 30));
    s.onSecondaryContainer = secondary.tone(t(10, 90));
    s.tertiary = tertiary.tone(t(40, 80));
    s.onTertiary = tertiary.tone(t(100, 20));
    s.tertiaryContainer = tertiary.tone(t(90, 30));
    s.onTertiaryContainer = tertiary.tone(t(10, 90));
    s.error = error.tone(t(40, 80));
    s.onError = error.tone(t(100, 20));
    s.errorContainer = error.tone(t(90, 30));
    s.onErrorContainer = error.tone(t(10, 90));
    s.surface = neutral.tone(t(98, 6));
    s.onSurface = neutral.tone(t(10, 90));
    s.surfaceVariant = neutralVariant.tone(t(90, 30));
    s.onSurfaceVariant = neutralVariant.tone(t(30, 80));
    s.surfaceContainerLowest = neutral.tone(t(100, 4));
    s.surfaceContainerLow = neutral.tone(t(96, 10));
    s.surfaceContainer = neutral.tone(t(94, 12));
    s.surfaceContainerHigh = neutral.tone(t(92, 17));
    s.surfaceContainerHighest = neutral.tone(t(90, 22));
    s.surfaceDim = neutral.tone(t(87, 6));
    s.surfaceBright = neutral.tone(t(98, 24));
    s.outline = neutralVariant.tone(t(50, 60));
    s.outlineVariant = neutralVariant.tone(t(80, 30));
    s.shadow = neutral.tone(0);
    s.scrim = neutral.tone(0);
    s.inverseSurface = neutral.tone(t(20, 90));
    s.onInverseSurface = neutral.tone(t(95, 20));
    // Takes the primary tone of the opposite brightness.
    s.inversePrimary = primary.tone(t(80, 40));
    s.surfaceTint = s.primary;
    return s;
}

} // namespace cv::ui
