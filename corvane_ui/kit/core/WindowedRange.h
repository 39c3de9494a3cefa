#pragma once
// The arithmetic of a windowed list: items of one extent, a spacing apart, of which only those
// near the viewport are built. Display-free; the GTK list (gtk/WindowedList.h) lays out and scrolls.

#include <cstddef>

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
    double extent = 0;
    double spacing = 0;
    // The distance from one item's top to the next one's.
    double stride() const { return extent + spacing; }
    // The top of the item in list coordinates.
    double itemTop(std::size_t index) const { return double(index) * stride(); }
    // The list's whole height.
    double height() const { return count == 0 ? 0 : double(count) * extent + double(count - 1) * spacing; }
};

// The items that meet the band [top, bottom) of list coordinates (the spacing between two items
// meets neither); all of them while the extent is not positive.
IndexRange itemsMeeting(const WindowedListGeometry& geometry, double top, double bottom);

// What a list that built `built` builds for the view band [viewTop, viewBottom): the same while it
// covers every item the band meets, else the items meeting the band widened by `margin` on either
// side. The result never reaches past the count.
IndexRange nextBuiltRange(const IndexRange& built, const WindowedListGeometry& geometry, double viewTop, double viewBottom, double margin);

} // namespace cv::ui
