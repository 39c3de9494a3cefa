#pragma once
// The arithmetic of a windowed list: items a spacing apart, of one extent or each of its own, of
// which only those near the viewport are built. Display-free; the GTK list (gtk/WindowedList.h) lays out and scrolls.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace cv::ui {

// Item indexes [first, last).
struct IndexRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool empty() const { return last <= first; }
    std::size_t size() const { return empty() ? 0 : last - first; }
    bool contains(std::size_t index) const { return index >= first && index < last; }
    // Every index of `other` lies in this range (an empty range lies in every range).
    bool covers(const IndexRange& other) const { return other.empty() || (other.first >= first && other.last <= last); }
    bool operator==(const IndexRange&) const = default;
};

struct WindowedListGeometry {
    std::size_t count = 0;
    // The extent of every item, or, with `tops`, of the items nothing was measured for.
    double extent = 0;
    double spacing = 0;
    // When the items differ: the top of each item and, last, the list's height plus the spacing
    // (count + 1 entries).
    std::shared_ptr<const std::vector<double>> tops = {};
    // The distance from one item's top to the next one's (items of one extent).
    double stride() const { return extent + spacing; }
    // The top of the item in list coordinates.
    double itemTop(std::size_t index) const { return tops ? (*tops)[std::min(index, count)] : double(index) * stride(); }
    // The item's own extent.
    double itemExtent(std::size_t index) const
    {
        return tops && index < count ? std::max(0.0, (*tops)[index + 1] - (*tops)[index] - spacing) : extent;
    }
    // The list's whole height.
    double height() const
    {
        if (count == 0)
            return 0;
        return tops ? std::max(0.0, (*tops)[count] - spacing) : double(count) * extent + double(count - 1) * spacing;
    }
};

// The measured extents of a list's items, by index: the geometry gives an item nothing was measured
// for the estimate. Nothing is measured up front: the list records the items it builds.
class ItemExtents {
public:
    // Forgets every measure; the list has `count` items.
    void reset(std::size_t count);
    std::size_t count() const { return m_extents.size(); }
    // Records an item's measured extent; true when it changed.
    bool record(std::size_t index, double extent);
    std::optional<double> measured(std::size_t index) const;
    // The mean of the measured extents (none: nullopt).
    std::optional<double> meanMeasured() const;
    // The geometry with `estimate` for the items not measured.
    WindowedListGeometry geometry(double estimate, double spacing) const;

private:
    // Negative: not measured.
    std::vector<double> m_extents;
    double m_measuredSum = 0;
    std::size_t m_measuredCount = 0;
    mutable std::shared_ptr<const std::vector<double>> m_tops;
    mutable double m_topsEstimate = -1;
    mutable double m_topsSpacing = -1;
};

// The items that meet the band [top, bottom) of list coordinates (the spacing between two items
// meets neither); all of them while the extent is not positive.
IndexRange itemsMeeting(const WindowedListGeometry& geometry, double top, double bottom);

// What a list that built `built` builds for the view band [viewTop, viewBottom): the same while it
// covers every item the band meets, else the items meeting the band widened by `margin` on either
// side. The result never reaches past the count.
IndexRange nextBuiltRange(const IndexRange& built, const WindowedListGeometry& geometry, double viewTop, double viewBottom, double margin);

} // namespace cv::ui
