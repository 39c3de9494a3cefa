/*
 * Builds a text view from the inside out, following the TextPlan that planText derives from the
 * text and its style. The core is a text field or a label; around it go, as the plan asks, a box,
 * a press control and a semantics proxy. The order of these layers depends on whether the text can
 * be pressed. Label styling is worked out on its own, from the inherited text style and the view's
 * own fields.
 */
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_ui/kit/gtk/SelectionRegion.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/TextField.h"

#include "corvane_ui/kit/core/StyledBox.h"

namespace cv::ui {

CVText::CVText(std::string text, std::optional<CVBoxStyle> style, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_text(std::move(text))
    , m_style(std::move(style))
{
}

std::shared_ptr<const CVText> CVText::withStyle(CVBoxStyle style) const
{
    return std::make_shared<const CVText>(m_text, std::move(style), key());
}

namespace {

// Three layers, later ones winning: LabelStyle's defaults, the inherited style, then the fields
// set on the text itself. With an inherited size of 14 and an own size of 18 the label gets 18,
// but keeps the inherited colour if it sets none.
LabelStyle labelStyleOf(const CVBoxStyle::Fields& f, const TextStyle* base, const TextPlan& plan)
{
    LabelStyle style;
    if (base) {
        style.fontFamily = pangoFontFamily(base->fontFamily);
        style.fontSize = base->fontSize;
        style.fontWeight = base->fontWeight;
        style.letterSpacing = base->letterSpacing;
        style.color = base->color;
        style.lineHeight = base->height;
    }
    if (f.fontFamily)
        style.fontFamily = pangoFontFamily(*f.fontFamily);
    if (f.fontSize)
        style.fontSize = *f.fontSize;
    if (f.fontWeight)
        style.fontWeight = *f.fontWeight;
    if (f.letterSpacing)
        style.letterSpacing = *f.letterSpacing;
    if (f.color)
        style.color = *f.color;
    if (f.lineHeight)
        style.lineHeight = *f.lineHeight;
    if (f.decoration)
        style.decoration = *f.decoration;
    // A plan without a line limit is passed on as 0.
    style.maxLines = plan.maxLines.value_or(0);
    style.overflow = plan.overflow.value_or(TextOverflow::visible);
    return style;
}

} // namespace

ViewRef CVText::build(ViewContext& context) const
{
    CVBoxStyle style = m_style.value_or(CVBoxStyle());
    // May refer into the local style, so style must stay in place until the build ends; the box
    // below copies it for that reason.
    const auto& f = style.fields();
    TextPlan plan = planText(m_text, style);
    ViewRef result;
    if (plan.field) {
        result = makeView<CVTextField>(m_text, style);
    } else {
        // Read through dependOn, so a changed default style rebuilds this text. A field takes
        // neither this style nor the selection region.
        auto* base = context.dependOn<DefaultTextStyleScope>();
        LabelStyle labelStyle = labelStyleOf(f, base ? &base->value() : nullptr, plan);
        if (auto* region = context.dependOn<SelectionRegionScope>())
            labelStyle.selectionRegion = region->value();
        result = makeView<LabelView>(m_text, std::move(labelStyle));
    }
    auto box = [&style](ViewRef child, std::optional<ViewKey> key = std::nullopt) {
        // Interaction is cleared from the box's copy of the style because the press action goes to
        // the CVPressControl instead.
        return makeView<CVBox>(CVBox::Fields { .child = std::move(child), .style = style.copyWith({ .clearInteraction = true }), .key = std::move(key) });
    };
    if (plan.press) {
        // The whole box (padding, background) takes the press and carries the focus ring, not only the
        // text. The text's key still names the box when no semantics node above takes it.
        if (plan.wrapped) {
            std::optional<ViewKey> name;
            if (key() && key()->identifier() && !plan.semantics)
                name = key();
            result = box(std::move(result), std::move(name));
        }
        result = makeView<CVPressControl>(CVPressControl::Fields {
            .action = f.onPressed, .child = result, .name = plan.pressName, .label = plan.pressLabel, .button = plan.pressButton, .radius = f.borderRadius });
    }
    if (plan.semantics) {
        ProxyBehaviour behaviour;
        const auto& node = plan.semanticsNode;
        // A heading level wins over the button flag when both are set.
        behaviour.semantics.role = node.headingLevel ? SemanticsRole::heading : node.button.value_or(false) ? SemanticsRole::button : SemanticsRole::none;
        behaviour.semantics.label = node.label;
        behaviour.semantics.description = node.hint;
        behaviour.semantics.headingLevel = node.headingLevel.value_or(0);
        behaviour.semantics.identifier = node.identifier;
        // Either flag makes one node of the subtree; without a label its name is then gathered
        // from the labels below.
        behaviour.semantics.mergeChildren = node.replacesSubtree || node.mergesSubtree;
        result = makeView<ProxyView>(std::move(behaviour), result);
    }
    // Without a press the box goes outermost, around the semantics, and gets no key. With one it
    // already sits inside the press control, and a second would double the padding.
    if (plan.wrapped && !plan.press)
        result = box(std::move(result));
    return result;
}

} // namespace cv::ui
