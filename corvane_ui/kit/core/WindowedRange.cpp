#include "corvane_ui/kit/core/WindowedRange.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

IndexRange itemsMeeting(const WindowedListGeometry& geometry, double top, double bottom)
{
    if (geometry.count == 0)
        return {};
    if (!(geometry.extent > 0) || !(geometry.stride() > 0))
        return { 0, geometry.count };
    if (!(bottom > top) || bottom <= 0 || top >= geometry.height())
        return {};
    double stride = geometry.stride();
    double from = std::max(0.0, top);
    // The first item whose bottom lies below `from`.
    auto first = std::size_t(std::floor(from / stride));
    if (from - double(first) * stride >= geometry.extent)
        ++first;
    // One past the last item whose top lies above `bottom`.
    auto last = std::size_t(std::ceil(bottom / stride));
    first = std::min(first, geometry.count);
    last = std::clamp(last, first, geometry.count);
    return { first, last };
}

IndexRange nextBuiltRange(const IndexRange& built, const WindowedListGeometry& geometry, double viewTop, double viewBottom, double margin)
{
    IndexRange clamped { std::min(built.first, geometry.count), std::min(built.last, geometry.count) };
    IndexRange seen = itemsMeeting(geometry, viewTop, viewBottom);
    if (!clamped.empty() && clamped.covers(seen))
        return clamped;
    IndexRange wanted = itemsMeeting(geometry, viewTop - margin, viewBottom + margin);
    return wanted;
}

} // namespace cv::ui
