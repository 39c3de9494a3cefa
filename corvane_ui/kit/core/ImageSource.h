#pragma once
// Where a picture or a media target comes from.

#include "corvane_core/support/TextForms.h"

namespace cv::ui {

enum class CVImageSource { network, asset, file, stored };
inline constexpr EnumTable<CVImageSource, 4> kImageSourceNames { "CVImageSource",
    { { { CVImageSource::network, "network" }, { CVImageSource::asset, "asset" }, { CVImageSource::file, "file" },
        { CVImageSource::stored, "stored" } } } };

} // namespace cv::ui
