#pragma once
// Colour schemes derived from a seed colour: tonal palettes keep the seed's hue (CIELAB LCh) with a
// fixed chroma per palette, and each role takes one tone (L*) of one palette for the brightness.
// Chroma outside the sRGB gamut is lowered, never the hue.

#include "corvane_ui/kit/core/Color.h"

namespace cv::ui {

struct TonalPalette {
    double hue = 0;
    double chroma = 0;
    // Tone 0 is black, 100 white.
    Color tone(double tone) const;
};

struct ColorScheme {
    Brightness brightness = Brightness::light;
    Color primary, onPrimary, primaryContainer, onPrimaryContainer;
    Color secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    Color tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    Color error, onError, errorContainer, onErrorContainer;
    Color surface, onSurface, surfaceVariant, onSurfaceVariant;
    Color surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    Color surfaceDim, surfaceBright;
    Color outline, outlineVariant, shadow, scrim;
    Color inverseSurface, onInverseSurface, inversePrimary, surfaceTint;

    // Roles from the seed for the brightness. Callers that fix a role (a primary of their own)
    // assign it on the copy.
    static ColorScheme fromSeed(Color seed, Brightness brightness);

    bool operator==(const ColorScheme&) const = default;
};

} // namespace cv::ui
