/*
 * Works out which items of a long list need building for the visible stretch. ItemExtents collects
 * measured heights and turns them, with an estimate for the rest, into a geometry; itemsMeeting
 * maps a stretch of that geometry to a half-open index range, and nextBuiltRange decides when the
 * built range must move. Until something is measured, the geometry is uniform and has no table of
 * tops.
 */
#include "corvane_ui/kit/core/WindowedRange.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

IndexRange itemsMeeting(const WindowedListGeometry& geometry, double top, double bottom)
{
    if (geometry.count == 0)
        return {};
    if (geometry.tops) {
        if (!(bottom > top) || bottom <= 0 || top >= geometry.height())
            return {};
        const auto& tops = *geometry.tops;
        // The table holds one entry more than there are items, so the search stops at count.
        auto begin = tops.begin(), end = tops.begin() + std::ptrdiff_t(geometry.count);
        double from = std::max(0.0, top);
        // The last item whose top is at or above `from`, passed over when `from` lies below it.
        auto first = std::size_t(std::upper_bound(begin, end, from) - begin);
        first = first == 0 ? 0 : first - 1;
        if (from >= geometry.itemTop(first) + geometry.itemExtent(first))
            ++first;
        // One past the last item whose top lies above `bottom`.
        auto last = std::size_t(std::lower_bound(begin, end, bottom) - begin);
        first = std::min(first, geometry.count);
        last = std::clamp(last, first, geometry.count);
        return { first, last };
    }
    // Without a positive extent and stride no position can be computed, so the whole list is
    // returned.
    if (!(geometry.extent > 0) || !(geometry.stride() > 0))
        return { 0, geometry.count };
    if (!(bottom > top) || bottom <= 0 || top >= geometry.height())
        return {};
    double stride = geometry.stride();
    double from = std::max(0.0, top);
    // The first item whose bottom lies below `from`.
    auto first = std::size_t(std::floor(from / stride));
    // With extent 40 and stride 50, a view from 95 to 160 starts at item 1, but 95 - 50 = 45 lies
    // in the gap below it, so first becomes 2. The end is ceil(3.2) = 4, giving { 2, 4 }.
    if (from - double(first) * stride >= geometry.extent)
        ++first;
    // One past the last item whose top lies above `bottom`.
    auto last = std::size_t(std::ceil(bottom / stride));
    first = std::min(first, geometry.count);
    last = std::clamp(last, first, geometry.count);
    return { first, last };
}

void ItemExtents::reset(std::size_t count)
{
    // -1 marks an item as not measured; 0 is a valid measured height.
    m_extents.assign(count, -1.0);
    m_measuredSum = 0;
    m_measuredCount = 0;
    m_tops.reset();
}

bool ItemExtents::record(std::size_t index, double extent)
{
    // Written as a negation so that NaN is refused along with negative heights.
    if (index >= m_extents.size() || !(extent >= 0))
        return false;
    double& slot = m_extents[index];
    if (slot == extent)
        return false;
    // A repeated measurement replaces its old share of the sum, so the mean counts each item once.
    if (slot >= 0) {
        m_measuredSum -= slot;
    } else {
        ++m_measuredCount;
    }
    slot = extent;
    m_measuredSum += extent;
    m_tops.reset();
    return true;
}

std::optional<double> ItemExtents::measured(std::size_t index) const
{
    if (index >= m_extents.size() || m_extents[index] < 0)
        return std::nullopt;
    return m_extents[index];
}

std::optional<double> ItemExtents::meanMeasured() const
{
    if (m_measuredCount == 0)
        return std::nullopt;
    return m_measuredSum / double(m_measuredCount);
}

WindowedListGeometry ItemExtents::geometry(double estimate, double spacing) const
{
    estimate = std::max(0.0, estimate);
    if (m_measuredCount == 0)
        return { m_extents.size(), estimate, spacing };
    if (!m_tops || m_topsEstimate != estimate || m_topsSpacing != spacing) {
        auto tops = std::make_shared<std::vector<double>>();
        tops->reserve(m_extents.size() + 1);
        double top = 0;
        for (double extent : m_extents) {
            tops->push_back(top);
            top += (extent >= 0 ? extent : estimate) + spacing;
        }
        // The closing entry is the end of the list. Extents 40, unmeasured and 60 with estimate 50
        // and spacing 10 give 0, 50, 110, 180.
        tops->push_back(top);
        m_tops = std::move(tops);
        m_topsEstimate = estimate;
        m_topsSpacing = spacing;
    }
    return { m_extents.size(), estimate, spacing, m_tops };
}

// Keeps the built range while it still covers what is visible, so small scrolls build nothing.
// With 100 items of stride and extent 50 and margin 100, a view of 100 to 300 builds { 0, 8 };
// that holds at 200 to 400, while 201 to 401 needs item 8 and yields { 2, 11 }.
IndexRange nextBuiltRange(const IndexRange& built, const WindowedListGeometry& geometry, double viewTop, double viewBottom, double margin)
{
    // The list may have shrunk since the range was built.
    IndexRange clamped { std::min(built.first, geometry.count), std::min(built.last, geometry.count) };
    IndexRange seen = itemsMeeting(geometry, viewTop, viewBottom);
    if (!clamped.empty() && clamped.covers(seen))
        return clamped;
    IndexRange wanted = itemsMeeting(geometry, viewTop - margin, viewBottom + margin);
    return wanted;
}

} // namespace cv::ui
