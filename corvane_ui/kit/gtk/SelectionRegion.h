#pragma once
// A selectable area of page text. GTK 3 selects within one label only, so the region is the set of
// labels below a SelectionRegionScope: CVText hands the region to its LabelView, which becomes
// selectable and passes its context menu ("populate-popup") to the region.

#include "corvane_ui/kit/core/View.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace cv::ui {

struct SelectionRegion {
    // The label's context menu is being built (GtkLabel's default items are in it).
    std::function<void(GtkLabel* label, GtkMenu* menu)> populateMenu;
};

class SelectionRegionScope final : public InheritedScope<std::shared_ptr<SelectionRegion>, NotifyIfDifferentObject> {
public:
    using InheritedScope::InheritedScope;
};

// The selected text of a label; empty without a selection.
std::string labelSelectedText(GtkLabel* label);

} // namespace cv::ui
