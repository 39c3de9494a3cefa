#pragma once
// Internal views of the form renderer, shared by its source files.

#include "app/screens/controls/FormControls.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/Icons.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrine::forms {

// A pressable region with its own view key (the widget name and accessible id): the action on a
// tap, on Enter and on Space, a focus ring, the pointer cursor, the button role named by `label`.
struct TapRegionFields {
    std::function<void()> action;
    cv::ui::ViewRef child;
    std::optional<std::string> label;
    cv::ui::SemanticsRole role = cv::ui::SemanticsRole::button;
    std::optional<std::string> description;
    // The region only widens a control inside it for the pointer (a switch row around its switch):
    // no focus stop, no node of its own for assistive technology, which meet the control itself.
    bool pointerOnly = false;
};
class TapRegion final : public cv::ui::StatefulView {
public:
    TapRegion(TapRegionFields fields, std::optional<cv::ui::ViewKey> key);
    const TapRegionFields& fields() const { return m_fields; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    TapRegionFields m_fields;
};

// A child at most `maxWidth` wide, centred in the width it is given.
class ClampedColumn final : public cv::ui::RenderView {
public:
    ClampedColumn(cv::ui::ViewRef child, double maxWidth, std::optional<cv::ui::ViewKey> key = std::nullopt);
    double maxWidth() const { return m_maxWidth; }
    std::unique_ptr<cv::ui::RenderNode> createRenderNode(cv::ui::RenderHost& host) const override;
    void updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView& previous, cv::ui::RenderHost& host) const override;
    std::span<const cv::ui::ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<cv::ui::ViewRef> m_children;
    double m_maxWidth;
};

// Whether the pointer press now ending was a swipe of an enclosing row: the release that ends a
// swipe is no tap on the row's content.
bool swipeTookPointer(const cv::ui::ViewContext& context);

// A list row that can be swiped away toward the leading edge over a red "Delete" panel.
class SwipeToRemove final : public cv::ui::StatefulView {
public:
    // A completed swipe asks confirm first, when given: the row goes only when it answers true,
    // and slides back otherwise.
    SwipeToRemove(cv::ui::ViewRef child, std::function<void()> onRemove, cv::ui::ViewKey key,
        std::function<cv::Task<bool>()> confirm = nullptr);
    const cv::ui::ViewRef& child() const { return m_child; }
    const std::function<void()>& onRemove() const { return m_onRemove; }
    const std::function<cv::Task<bool>()>& confirm() const { return m_confirm; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    cv::ui::ViewRef m_child;
    std::function<void()> m_onRemove;
    std::function<cv::Task<bool>()> m_confirm;
};

// The choice row with its pop-up menu. Stacked (beside a field in an inline row), its label stands
// small above the selection, as a field's label does, and the whole is at least
// kStackedChoiceWidth wide, so that the choices of consecutive rows line up.
class ChoiceRowView final : public cv::ui::StatefulView {
public:
    explicit ChoiceRowView(ChoiceRow row, bool stacked = false);
    const ChoiceRow& row() const { return m_row; }
    bool stacked() const { return m_stacked; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    ChoiceRow m_row;
    bool m_stacked;
};
inline constexpr double kStackedChoiceWidth = 96;

// The model's icon names on the kit's icons; none for a name it does not know.
std::optional<cv::ui::CVIcon> iconNamed(const std::string& name);

// A value row, with the colour of its leading icon given (the add row of an editable list).
cv::ui::ViewRef valueRowView(const ValueRow& row, std::optional<cv::ui::Color> leadingIconColor = std::nullopt);
// A value row with a kit view at its trailing side (a progress ring), after the row's own.
cv::ui::ViewRef valueRowView(const ValueRow& row, std::optional<cv::ui::Color> leadingIconColor, cv::ui::ViewRef trailing);
cv::ui::ViewRef iconActionView(const IconAction& action);

// A thin line between rows, starting 16 from the left.
cv::ui::ViewRef rowDivider(std::size_t index);

} // namespace kestrine::forms
