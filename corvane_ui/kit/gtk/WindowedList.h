#pragma once
// CVWindowedList: a vertical list of items that builds only the items near the viewport of the
// enclosing vertical scroll view (the visible band and a margin of a viewport on either side, the
// margin once the first frame with the visible band is drawn) and releases the others; the list
// keeps the height of all of them, so the scroll range and the scroll bar are those of the whole
// list. Scrolling rebuilds only when the visible band leaves the built items. Before its first frame
// the list builds its first item alone, and the others in view as it is laid out, when it knows
// where it lies and how high that item is.
//
// Without a fixed item height each item keeps the height it was last measured at (at the list's
// width); an item never built counts as the mean of those measured. When an item above the top of
// the view changes height, the view moves with it, so that what it shows stays put.
//
//     makeView<CVWindowedList>(CVWindowedList::Fields {
//         .count = rows.size(),
//         .item = [&](std::size_t i) { return rowView(rows[i]); },
//         .itemKey = [&](std::size_t i) { return "item/" + rows[i].id; },
//         .label = "Profiles",
//     });
//
// Keyboard focus walks the items in order and builds the next item when it is not built yet; a
// focused item scrolls into view and stays built while it holds the focus. Assistive technology
// sees a list (named by the label, attribute "setsize" = the item count, or the entry count) of the
// built items, each a list item with "posinset" (of its first entry) and "setsize", whose scrollTo
// scrolls it into view.

#include "corvane_ui/kit/core/View.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

struct CVWindowedListFields {
    std::size_t count = 0;
    // The view of the item at an index; asked only for the items being built.
    std::function<ViewRef(std::size_t index)> item;
    // The key of the item's slot (its widget name and accessible id): an item keeps its widgets
    // while its key stays built. Without one the slots are keyed by index.
    std::function<std::string(std::size_t index)> itemKey;
    // The height of every item when it is known; otherwise each item's natural height at the
    // list's width, measured as it is built.
    std::optional<double> itemExtent;
    // Without itemExtent: the height the items are planned with until the first is measured (48
    // when not given).
    std::optional<double> estimatedExtent;
    double spacing = 0;
    // The band built beyond either edge of the viewport, in viewport heights.
    double margin = 1;
    // The list's accessible name.
    std::string label;
    // When an item holds several entries (a row of tiles): how many, and how many in all, for
    // assistive technology, which is told of the entries ("setsize") rather than of the items.
    std::size_t entriesPerItem = 1;
    std::optional<std::size_t> entryCount;
    std::optional<ViewKey> key;
};

class CVWindowedList final : public StatefulView {
public:
    using Fields = CVWindowedListFields;
    explicit CVWindowedList(Fields fields);
    const Fields& fields() const { return m_fields; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    Fields m_fields;
};

// Whether the widget is a windowed list's.
bool cvIsWindowedList(GtkWidget* widget);
// The indexes of the items the list's widget holds now, in order.
std::vector<std::size_t> windowedListBuiltIndexes(GtkWidget* list);
// The item height the list lays out with (given, or the mean measured; 0 before anything was measured).
double windowedListItemExtent(GtkWidget* list);
// Scrolls the enclosing scroll view so the item at the index shows whole (at the top edge when
// `toTop`, else the least way); false without a scroll view or for an index past the count.
bool scrollWindowedListTo(GtkWidget* list, std::size_t index, bool toTop = false);

} // namespace cv::ui
