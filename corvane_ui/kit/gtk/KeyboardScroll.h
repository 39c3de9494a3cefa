#pragma once
// The keyboard views a page shell stacks around its content: CVKeyboardScroll scrolls the first
// scrollable below it with the arrow, page, space, home and end keys and is the page's default
// keyboard target; CVSwitchControl is a focus scope that lets every key pass; CVHardwareKeys moves
// the focus with the arrows and activates the focused item with select and Enter. The tables and
// decisions are display-free in core/KeyboardScroll.h.

#include "corvane_ui/kit/core/View.h"

#include <gtk/gtk.h>

#include <memory>

namespace cv::ui {

class FocusNode;

// True when the window's focus widget is, or lies inside, an editable text (GtkEditable or
// GtkTextView).
bool editableTextHasFocus(GtkWindow* window);

class CVKeyboardScroll final : public StatefulView {
public:
    // `selectionNode` is the page shell's selection node: while it holds the focus the keyboard
    // scroll takes it.
    CVKeyboardScroll(ViewRef child, std::shared_ptr<FocusNode> selectionNode = nullptr, std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

    ViewRef child;
    std::shared_ptr<FocusNode> selectionNode;
};

class CVSwitchControl final : public StatefulView {
public:
    explicit CVSwitchControl(ViewRef child, std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

    ViewRef child;
};

class CVHardwareKeys final : public StatefulView {
public:
    explicit CVHardwareKeys(ViewRef child, std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

    ViewRef child;
};

} // namespace cv::ui
