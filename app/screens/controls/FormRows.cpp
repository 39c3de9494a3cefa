// The rows and small views of the form renderer.

#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/SnackMessages.h"
#include "app/screens/controls/SwitchView.h"
#include "app/screens/routes/AppTheme.h"

#include "app/model/Localization.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/Actions.h"
#include "corvane_ui/kit/core/KeyEvent.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <cmath>

namespace kestrine {

using namespace cv::ui;

// Turns the row models of a form into kit views. formView visits the model variant and hands the
// content to a builder for that type; some builders call formView again for nested content, such
// as a row's trailing view or the items of an inline row. Rows and icon buttons that can be
// pressed are wrapped in a TapRegion, which joins pointer, keys and activation intents to one
// callback. The views hold copies of their models, and the copy callbacks, which may run after a
// view has gone, check its lifetime token before they touch its context. The colour, padding and
// text field helpers also serve other renderer code.
Color formColor(FormColor color) { return Color::fromRgb(color.red, color.green, color.blue); }

// Only the opacity differs from the normal text colour, so the result follows a light or a dark
// scheme without a colour of its own.
Color disabledColor(const ColorScheme& scheme) { return scheme.onSurface.withOpacity(0.38); }

Color secondaryTextColor(ViewContext& context) { return themeOf(context).colorScheme.onSurfaceVariant; }

CVBoxStyle paddingSymmetric(const CVBoxStyle& style, double horizontal, double vertical)
{
    // Both amounts replace the padding the style had, also when one is left at its default: a call
    // with 16 alone sets the vertical padding to 0 rather than keeping the old one.
    return style.copyWith({ .padding = EdgeInsets { horizontal, vertical, horizontal, vertical } });
}

// Collects the field settings in one copy record, lays them over the given style, and adds the
// description in a second step on the full field record.
CVBoxStyle editableTextStyle(const CVBoxStyle& style, std::function<void(const std::string&)> onChanged, EditableTextOptions options)
{
    CVBoxStyleCopy copy;
    copy.editable = true;
    copy.onChanged = std::move(onChanged);
    copy.fieldLabel = options.label;
    copy.hintText = options.placeholder;
    // The outer optional is filled even when there is no error, so the record can tell "set to no
    // error" from "leave as it was". Passing the inner value alone would lose that difference.
    copy.fieldError = std::optional<std::optional<std::string>>(options.error);
    copy.obscured = options.obscured;
    // Set only for an obscured field; for others the record leaves the reveal control out.
    if (options.obscured)
        copy.revealControl = RevealControl::toggle;
    copy.multiline = options.multiline;
    // Options came in by value, so moving the callback out leaves the caller's copy as it was. The
    // description is still read from options further down and must not be moved here.
    copy.onSubmitted = std::move(options.onSubmitted);
    CVBoxStyle field = style.copyWith(copy);
    if (!options.description)
        return field;
    // The semantic hint describes the field; only a new record sets it.
    CVBoxStyle::Fields described = field.fields();
    described.semanticHint = options.description;
    return CVBoxStyle(std::move(described));
}

Color valueRowLabelColor(const ValueRow& row, const ColorScheme& scheme)
{
    // Tested first, so a destructive row stays red even when it can be tapped.
    if (row.destructive)
        return formColor(kFormRed);
    // ValueRowView fills in onTap for a row with a copy text before it asks for this colour, so
    // such a row counts as tappable here. The disabled flag plays no part: the row's opacity dims
    // the label instead.
    if (row.onTap && !row.chevron && !row.detail && !row.trailing)
        return scheme.primary;
    return scheme.onSurface;
}

// Worked example for an extent of 744: 744 / 312 is 2.38, so there are 3 columns; two gaps take
// 24, each tile is 720 / 3 = 240 wide and 100 high, and the strides are 112 along the main axis
// and 252 across.
TileGridLayout TileGridLayout::forExtent(double w, bool crossAxisReversed)
{
    TileGridLayout layout;
    // A negative extent counts as 0. That yields one column of width 0, and the lower bound of 1
    // on the columns keeps the division for the tile width valid.
    double extent = std::max(0.0, w);
    layout.columns = std::max(1, int(std::ceil(extent / 312)));
    int n = layout.columns;
    layout.tileWidth = std::max(0.0, extent - 12.0 * (n - 1)) / n;
    layout.tileHeight = layout.tileWidth / 2.4;
    // A stride is a tile plus the gap after it, so the tile in row r and column c starts at r and
    // c times the strides.
    layout.mainAxisStride = layout.tileHeight + 12;
    layout.crossAxisStride = layout.tileWidth + 12;
    layout.reversed = crossAxisReversed;
    return layout;
}

namespace forms {

// Compares the four constants first and then searches the name table, where the first match wins.
// An unknown name gives nullopt, and the callers differ in what they do then: a value row leaves
// the icon out, an icon button shows the info icon.
std::optional<CVIcon> iconNamed(const std::string& name)
{
    if (name == kAddIcon)
        return CVIcon::add;
    if (name == kAddCircleIcon)
        return CVIcon::addCircle;
    if (name == kRemoveCircleIcon)
        return CVIcon::removeCircle;
    if (name == kCopyIcon)
        return CVIcon::copy;
    for (const auto& [icon, text] : kIconNames.entries)
        if (name == text)
            return icon;
    return std::nullopt;
}

// TapRegion ----------------------------------------------------------------------------------

namespace {

// The focus node and the action live in the state, not in the view, so they outlast the rebuilds
// that replace the view's fields. Pointer, key and intent paths all end in run().
class TapRegionState final : public ViewState<TapRegion> {
public:
    void dispose() override
    {
        // A region that has only been built as pointer-only has no focus node.
        if (m_focus)
            m_focus->dispose();
    }

    ViewRef build(ViewContext&) override
    {
        const auto& f = view().fields();
        ProxyBehaviour behaviour;
        // A press that swipeTookPointer reports as part of a swipe is dropped, so that dragging a
        // row does not also activate it. Keys and intents call run() directly, since they involve
        // no pointer.
        behaviour.onTap = [this] {
            if (!swipeTookPointer(context()))
                run();
        };
        behaviour.cursor = "pointer";
        // Leaves before any focus, key handling or semantics are set up. The switch row needs
        // this: its switch is the control, and the row around it must not become a second focus
        // stop with the same meaning.
        if (f.pointerOnly)
            return makeView<ProxyView>(std::move(behaviour), f.child, view().key());
        // Made once and then reused, so focus survives a rebuild. The name in it is taken from the
        // label of that first build and does not follow later changes.
        if (!m_focus)
            m_focus = std::make_shared<FocusNode>("form-row:" + f.label.value_or(""));
        // Key down runs the action; a repeat is consumed without running it, so holding Enter
        // activates once; key up is passed on. Keys other than Enter, keypad Enter and Space are
        // passed on too.
        behaviour.onKey = [this](const KeyEvent& key) {
            if (key.logicalKey != Keys::enter && key.logicalKey != Keys::numpadEnter && key.logicalKey != Keys::space)
                return false;
            if (key.kind == KeyEventKind::down)
                run();
            return key.kind != KeyEventKind::up;
        };
        behaviour.focusNode = m_focus;
        behaviour.focusRing = true;
        behaviour.semantics.role = f.role;
        behaviour.semantics.label = f.label;
        behaviour.semantics.description = f.description;
        // One action object serves all later builds. It stays correct because run() reads the
        // callback from the current view each time instead of capturing it here.
        if (!m_activate)
            m_activate = std::make_shared<CallbackAction>([this](ViewContext&) { run(); });
        return makeView<ActionsScope>(ActionMap { { Intent::activate, m_activate }, { Intent::buttonActivate, m_activate } },
            makeView<ProxyView>(std::move(behaviour), f.child, view().key()));
    }

private:
    void run()
    {
        // The callback is copied before the call, because it may cause a rebuild that replaces the
        // fields it came from. The copy keeps the function and its captures alive until it
        // returns. An empty callback does nothing.
        if (auto action = view().fields().action)
            action();
    }
    // Null until the first build that is not pointer-only; the behaviour of each such build shares
    // it.
    std::shared_ptr<FocusNode> m_focus;
    std::shared_ptr<Action> m_activate;
};

} // namespace

TapRegion::TapRegion(TapRegionFields fields, std::optional<ViewKey> key) : StatefulView(std::move(key)), m_fields(std::move(fields)) { }

std::unique_ptr<ViewStateBase> TapRegion::createState() const { return std::make_unique<TapRegionState>(); }

// Rows -----------------------------------------------------------------------------------------

namespace {

// Only a missing key gives no view key; an empty string still makes one.
std::optional<ViewKey> keyOf(const std::optional<std::string>& key)
{
    if (!key)
        return std::nullopt;
    return ViewKey(*key);
}

LabelStyle textStyle(Color color, double size, bool monospace = false)
{
    LabelStyle style;
    style.color = color;
    style.fontSize = size;
    if (monospace)
        style.fontFamily = "monospace";
    return style;
}

ViewRef errorNoteView(const std::string& text, std::optional<ViewKey> key = std::nullopt)
{
    return makeView<LabelView>(text, textStyle(formColor(kFormRed), 12), std::move(key));
}

// The row's padding and least height, as the list rows of the theme have them.
CVBoxStyle rowStyle(std::optional<double> opacity = std::nullopt)
{
    // Without an opacity the field stays unset; disabled rows pass 0.4. The 44 is a lower bound,
    // so a row with a subtitle can grow.
    return CVBoxStyle({ .padding = EdgeInsets { 16, 10, 16, 10 }, .opacity = opacity, .minSize = Size { 0, 44 } });
}

// The copy button of a copy row (and of a row with a copy text): the text on the clipboard, then "Copied".
class CopyButtonView final : public StatelessView {
public:
    explicit CopyButtonView(std::string text, std::optional<std::string> description = std::nullopt)
        : m_text(std::move(text))
        , m_description(std::move(description))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        ViewContext* self = &context;
        // The callback holds a raw context pointer and may be pressed after the view is gone. This
        // weak token tells it whether the pointer may still be used, so the two have to be
        // captured together.
        std::weak_ptr<const void> alive = context.lifetime();
        std::string text = m_text;
        return iconActionView(IconAction { std::string(kCopyIcon), "Copy",
            [self, alive, text] {
                if (!alive.expired())
                    cv::spawn(copyAndNotify(*self, text));
            },
            std::nullopt, 18, m_description });
    }

private:
    std::string m_text;
    std::optional<std::string> m_description;
};

// Lays the row out from start to end: icon, label with subtitle, detail, the model's trailing
// view, the extra trailing view, copy button, chevron. Only the label column is flexible; the
// others keep their own width.
class ValueRowView final : public StatelessView {
public:
    ValueRowView(ValueRow row, std::optional<Color> iconColor, ViewRef extraTrailing = nullptr)
        : m_row(std::move(row))
        , m_iconColor(iconColor)
        , m_extraTrailing(std::move(extraTrailing))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        const ColorScheme& scheme = themeOf(context).colorScheme;
        Color secondary = secondaryTextColor(context);
        // Works on a copy because the next step may replace the tap callback, while build is const
        // and may run again on the same model.
        ValueRow row = m_row;
        if (row.copyText) {
            ViewContext* self = &context;
            // Replaces any callback the model brought, so a tap on the row copies the text just as
            // its copy button does.
            row.onTap = [self, alive = context.lifetime(), text = *row.copyText] {
                if (!alive.expired())
                    cv::spawn(copyAndNotify(*self, text));
            };
        }
        std::vector<ViewRef> children;
        // Both checks must pass: a name that iconNamed does not know adds no child, and the label
        // then starts where the icon would have been.
        if (row.leadingIcon)
            if (auto icon = iconNamed(*row.leadingIcon))
                children.push_back(makeView<IconView>(*icon, 24, std::nullopt, std::nullopt, leadingIconColor(row, *icon, scheme)));

        std::vector<ViewRef> lines;
        lines.push_back(makeView<LabelView>(row.label, textStyle(valueRowLabelColor(row, scheme), 15)));
        if (row.subtitle) {
            if (row.subtitleIsError)
                lines.push_back(errorNoteView(*row.subtitle));
            else
                lines.push_back(makeView<LabelView>(*row.subtitle, textStyle(secondary, 13, row.monospace)));
        }
        // Takes the width the other children leave, which pushes detail, buttons and chevron to
        // the row's end.
        children.push_back(makeView<CVFlexible>(makeView<CVBox>(CVBox::Fields { .children = std::move(lines), .spacing = 2 })));

        if (row.detail) {
            LabelStyle detail = textStyle(secondary, 15, row.monospace);
            // One unwrapped line, aligned to the right within at most 260, so a long value cannot
            // squeeze the label away or make the row taller.
            detail.maxLines = 1;
            detail.wrap = false;
            detail.selectable = row.selectable;
            detail.xalign = 1;
            children.push_back(makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(*row.detail, detail),
                .style = CVBoxStyle({ .constraints = BoxConstraints { .maxWidth = 260 } }) }));
        }
        if (row.trailing)
            children.push_back(formView(*row.trailing));
        if (m_extraTrailing)
            children.push_back(m_extraTrailing);
        if (row.copyText)
            children.push_back(makeView<CopyButtonView>(*row.copyText));
        if (row.chevron)
            children.push_back(makeView<IconView>(CVIcon::chevronRight, 18, std::nullopt, std::nullopt, secondary.withOpacity(0.6)));

        // A disabled row gets no TapRegion, and so neither focus nor activation. The row's key
        // goes on the region when there is one and otherwise on the content, so one row does not
        // carry it twice.
        bool tappable = row.onTap && !row.disabled;
        auto content = makeView<CVBox>(CVBox::Fields {
            .children = std::move(children),
            .style = rowStyle(row.disabled ? std::optional<double>(0.4) : std::nullopt),
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 4,
            .key = tappable ? std::nullopt : keyOf(row.key),
        });
        if (!tappable)
            return content;
        // The region is announced by the label alone, while the tooltip adds a non-empty detail:
        // label "Port" with detail "51820" gives "Port: 51820".
        auto region = makeView<TapRegion>(
            TapRegionFields { .action = row.onTap, .child = content, .label = row.label, .description = row.description }, keyOf(row.key));
        // The detail is what a narrow row cuts first: the bubble carries it too.
        return cutOffTooltip(row.detail && !row.detail->empty() ? row.label + ": " + *row.detail : row.label, region);
    }

private:
    // The given colour, else an add row's green (the disabled colour without an action), else the
    // theme's icon colour.
    std::optional<Color> leadingIconColor(const ValueRow& row, CVIcon icon, const ColorScheme& scheme) const
    {
        if (m_iconColor)
            return m_iconColor;
        if (icon != CVIcon::add && icon != CVIcon::addCircle)
            return std::nullopt;
        // Reads the row after the copy text has had its say on onTap, so an add icon on a copy row
        // counts as having an action.
        return row.onTap && !row.disabled ? formColor(kFormGreen) : disabledColor(scheme);
    }

    ValueRow m_row;
    std::optional<Color> m_iconColor;
    // A ready-made view that the model has no field for; null means none. The copy row uses it to
    // pass a copy button with its own description.
    ViewRef m_extraTrailing;
};

class EmptyStateText final : public StatelessView {
public:
    explicit EmptyStateText(std::string text) : m_text(std::move(text)) { }
    ViewRef build(ViewContext& context) const override
    {
        LabelStyle style = textStyle(secondaryTextColor(context), 24);
        style.xalign = 0.5;
        return makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(m_text, style), .style = CVBoxStyle({ .padding = EdgeInsets::all(32) }) });
    }

private:
    std::string m_text;
};

class DividerLine final : public StatelessView {
public:
    // The index keeps the keys of dividers in one card distinct; the section frame passes the
    // position of the row below the line, starting at 1.
    explicit DividerLine(std::size_t index) : StatelessView(ViewKey("form-divider:" + std::to_string(index))) { }
    ViewRef build(ViewContext& context) const override
    {
        DividerTheme divider = appComponentTheme(themeOf(context)).divider;
        // The left margin of 16 equals the row's left padding, so the line starts under the row's
        // content and runs to the card's right edge.
        return makeView<CVBox>(CVBox::Fields {
            .style = CVBoxStyle({ .margin = EdgeInsets { 16, 0, 0, 0 }, .backgroundColor = divider.color, .height = divider.thickness }) });
    }
};

// The whole row reacts to the pointer, while keyboard and screen reader meet only the switch
// inside it. Both paths call the same onChanged.
class SwitchRowView final : public StatelessView {
public:
    explicit SwitchRowView(SwitchRow row) : m_row(std::move(row)) { }
    ViewRef build(ViewContext& context) const override
    {
        const ColorScheme& scheme = themeOf(context).colorScheme;
        const SwitchRow& row = m_row;
        // A missing callback is what marks the row as disabled; the model's value is still shown.
        bool enabled = bool(row.onChanged);
        std::vector<ViewRef> lines;
        lines.push_back(makeView<LabelView>(row.label, textStyle(scheme.onSurface, 15)));
        if (row.footer)
            lines.push_back(makeView<LabelView>(*row.footer, textStyle(secondaryTextColor(context), 13)));
        // Derived from the row's key, or from its label when it has none: a row keyed "lan" gives
        // "lan/switch". The suffix keeps it apart from the key of the row itself.
        std::string switchKey = (row.key ? *row.key : row.label) + "/switch";
        auto content = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVFlexible>(makeView<CVBox>(CVBox::Fields { .children = std::move(lines), .spacing = 2 })),
                makeView<SwitchView>(SwitchProps { row.value, row.onChanged, row.label, row.footer.value_or("") }, ViewKey(switchKey)) },
            // Without a callback the whole row is dimmed, the switch with it.
            .style = rowStyle(enabled ? std::nullopt : std::optional<double>(0.4)),
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 12,
            .key = enabled ? std::nullopt : keyOf(row.key),
        });
        if (!enabled)
            return content;
        // Copied into locals so the closure does not depend on this view. It reports the opposite
        // of the value shown at build time, so a tap on a row that is on calls onChanged(false);
        // the row itself changes only when it is rebuilt with a new model.
        auto onChanged = row.onChanged;
        bool value = row.value;
        auto region = makeView<TapRegion>(
            TapRegionFields { .action = [onChanged, value] { onChanged(!value); }, .child = content, .pointerOnly = true },
            keyOf(row.key));
        return cutOffTooltip(row.label, region);
    }

private:
    SwitchRow m_row;
};

ViewRef textFieldRowView(const TextFieldRow& row)
{
    // Stays empty when the model has no submit callback, so the style can see that there is none.
    std::function<void(const std::string&)> submit;
    if (row.onSubmitted) {
        auto onSubmitted = row.onSubmitted;
        submit = onSubmitted;
    }
    // Padding is laid over this base afterwards, so the font family is all it needs to carry.
    CVBoxStyle base = row.monospace ? CVBoxStyle({ .fontFamily = std::string("monospace") }) : CVBoxStyle();
    CVBoxStyle style = editableTextStyle(paddingSymmetric(base, 16, 4), row.onChanged,
        EditableTextOptions {
            .label = row.label,
            .placeholder = row.placeholder,
            .error = row.error,
            .obscured = row.obscured,
            .onSubmitted = submit,
            .description = row.description,
        });
    return makeView<CVText>(row.value, style, keyOf(row.key));
}

ViewRef editableListItemView(const EditableListItem& item)
{
    EntryProps props;
    props.text = item.text;
    props.placeholder = item.placeholder;
    props.onChanged = item.onChanged;
    props.label = item.label;
    props.description = item.description.value_or("");
    props.frame = false;
    props.fontSize = 15;
    // The field is always the first child of one column, so it keeps its widget (focus and caret)
    // while its error note comes and goes.
    std::vector<ViewRef> children { makeView<EntryView>(std::move(props), ViewKey(item.key)) };
    // The note comes after the field under a key of its own, for example "dns-1/error" for the
    // item "dns-1". The 6 of bottom padding below is present only together with the note.
    if (item.error)
        children.push_back(errorNoteView(*item.error, ViewKey(item.key + "/error")));
    return makeView<CVBox>(CVBox::Fields { .children = std::move(children),
        .style = CVBoxStyle({ .padding = EdgeInsets { 0, 0, 0, item.error ? 6.0 : 0.0 } }), .spacing = 0 });
}

ViewRef inlineRowView(const InlineRow& row)
{
    std::vector<ViewRef> children;
    for (std::size_t i = 0; i < row.items.size(); ++i) {
        // Choice rows take a separate path to pass the inline flag; other items go through
        // formView as usual.
        const ChoiceRow* choice = row.items[i].as<ChoiceRow>();
        ViewRef item = choice ? makeView<ChoiceRowView>(*choice, true) : formView(row.items[i]);
        // The item whose index equals fill takes the spare width. When no index matches, the items
        // keep their own widths.
        children.push_back(i == row.fill ? makeView<CVFlexible>(item) : item);
    }
    return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .layout = CVBoxLayout::row, .crossAlign = CVCrossAlign::center,
        .spacing = 0 });
}


ViewRef copyRowView(const CopyRow& row)
{
    // Both buttons are described by the entry they act on: a list has several of each.
    auto remove = iconActionView(IconAction { std::string(kRemoveCircleIcon), localize("global.actions.delete"), row.onRemove, kFormRed, 24, row.text });
    // No copy text is set here, so tapping the text does nothing and ValueRowView adds no button.
    // Its own button would have no description, so a described one is passed in as the extra
    // trailing view.
    ValueRow value;
    value.label = row.text;
    value.monospace = true;
    auto copy = makeView<CopyButtonView>(row.text, row.text);
    return makeView<CVBox>(CVBox::Fields {
        .children = { remove, makeView<CVFlexible>(makeView<ValueRowView>(value, std::nullopt, copy)) },
        .style = CVBoxStyle({ .padding = EdgeInsets { 4, 0, 0, 0 } }),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 0,
    });
}

ViewRef emptyStateView(const EmptyState& state)
{
    return makeView<EmptyStateText>(state.text);
}

} // namespace

ViewRef valueRowView(const ValueRow& row, std::optional<Color> leadingIconColor)
{
    return makeView<ValueRowView>(row, leadingIconColor);
}

ViewRef valueRowView(const ValueRow& row, std::optional<Color> leadingIconColor, ViewRef trailing)
{
    return makeView<ValueRowView>(row, leadingIconColor, std::move(trailing));
}

ViewRef iconActionView(const IconAction& action)
{
    std::optional<Color> color;
    // Without a colour of its own the glyph is built with none, which leaves the choice to the
    // icon view.
    if (action.color)
        color = formColor(*action.color);
    // An unknown name falls back to the info icon, so the button still shows something to press.
    CVIcon icon = iconNamed(action.icon).value_or(CVIcon::info);
    auto glyph = makeView<IconView>(icon, int(std::lround(action.size)), std::nullopt, std::nullopt, color);
    // The pressable area is at least 48 by 48 whatever the glyph's size: the copy button of a row
    // draws 18 inside it.
    auto box = makeView<CVBox>(CVBox::Fields { .child = glyph, .style = CVBoxStyle({ .centered = true, .minSize = Size { 48, 48 } }) });
    // Without a callback the glyph is presented as a disabled image: no TapRegion, so no focus,
    // and no tooltip.
    if (!action.onPressed)
        return makeView<ProxyView>(ProxyBehaviour { .semantics = Semantics { .role = SemanticsRole::image, .label = action.label, .enabled = false } }, box);
    auto region = makeView<TapRegion>(TapRegionFields { .action = action.onPressed, .child = box, .label = action.label, .description = action.description },
        ViewKey(pressControlKey(action.label, std::nullopt)));
    return makeView<CVTooltip>(action.label, region);
}

ViewRef rowDivider(std::size_t index)
{
    return makeView<DividerLine>(index);
}

} // namespace forms

// Takes the view by value, and the visitor's reference points into that copy, so builders have to
// copy or move out what their views keep.
ViewRef formView(FormView view)
{
    using namespace forms;
    return std::visit(
        [](auto& content) -> ViewRef {
            using T = std::decay_t<decltype(content)>;
            // The last branch passes the content to emptyStateView, which takes an EmptyState. A
            // new model type without a branch of its own therefore fails to compile here unless it
            // converts to that.
            if constexpr (std::is_same_v<T, ValueRow>)
                return valueRowView(content);
            else if constexpr (std::is_same_v<T, SwitchRow>)
                return makeView<SwitchRowView>(content);
            else if constexpr (std::is_same_v<T, TextFieldRow>)
                return textFieldRowView(content);
            else if constexpr (std::is_same_v<T, ChoiceRow>)
                return makeView<ChoiceRowView>(content);
            else if constexpr (std::is_same_v<T, SummaryRow>)
                return valueRowView(content.toValueRow());
            else if constexpr (std::is_same_v<T, CopyRow>)
                return copyRowView(content);
            else if constexpr (std::is_same_v<T, EditableListItem>)
                return editableListItemView(content);
            else if constexpr (std::is_same_v<T, IconAction>)
                return iconActionView(content);
            else if constexpr (std::is_same_v<T, InlineRow>)
                return inlineRowView(content);
            else if constexpr (std::is_same_v<T, ErrorNote>)
                return errorNoteView(content.text);
            else
                return emptyStateView(content);
        },
        view.content);
}

} // namespace kestrine
