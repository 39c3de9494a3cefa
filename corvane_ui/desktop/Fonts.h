#pragma once
// Installed fonts: "fonts.faces" lists the TrueType and CFF faces fontconfig knows, and "fonts.read"
// answers one listed face as a stand-alone font file, cut out of a collection when the file holds
// several. No GTK: both exist before the desktop probe.

#include "corvane_core/support/Value.h"

#include <cstdint>
#include <set>
#include <string>

namespace cv {

// {"faces": [{family, style, weight, italic, width, path, index}]} in fontconfig's order, TrueType and
// CFF faces with an index of 0 to 65535 only; every path listed becomes readable by "fonts.read".
Value listFontFaces();
// The paths "fonts.read" may read: those of every listing so far.
const std::set<std::string>& fontsReadablePaths();

// The face of a font file as a stand-alone font: a single font at index 0 unchanged, a collection's
// face with its tables copied behind its own directory, 4-byte aligned. Never reads outside the file
// and never answers more bytes than the file holds. Format errors "The font file is cut short.", "Not
// a TrueType or OpenType font." and "A table runs past the end of the file."; an index outside the file's
// faces is an argument error for "index".
Bytes extractFontFace(const Bytes& file, std::int64_t index);

// The OpenType weight class of a fontconfig weight (the table used without FcWeightToOpenType).
int openTypeWeightClass(int fontconfigWeight);
// The OpenType width class (1 to 9) of a fontconfig width.
int openTypeWidthClass(int fontconfigWidth);

} // namespace cv
