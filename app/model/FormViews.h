#pragma once
// The form views of the editors and settings pages as display-free view models: sections of rows
// with callbacks, and the pages that hold them. The view layer renders them with its widgets,
// matching rows by `key` so that a text field keeps its focus and caret across rebuilds; the model
// builds and tests them without a display.
//
// Every datum comes from the builder and every change goes back through a callback; the builder
// owns the data and builds the views again with the new value. An absent callback (an empty
// std::function) makes its control disabled.

#include "corvane_core/support/ViewHooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrine {

using FormAction = std::function<void()>;

struct FormColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const FormColor&) const = default;
};
// Remove buttons and destructive labels.
inline constexpr FormColor kFormRed { 255, 59, 48 };
// The add icon of an enabled add row.
inline constexpr FormColor kFormGreen { 0, 170, 0 };

// Icon names; the view layer maps them onto its icon theme.
inline constexpr std::string_view kAddIcon = "add";
inline constexpr std::string_view kAddCircleIcon = "add-circle";
inline constexpr std::string_view kRemoveCircleIcon = "remove-circle";
inline constexpr std::string_view kCopyIcon = "copy";

struct FormView;

// An icon button: `label` is its tooltip and accessible label; without onPressed it is inert.
struct IconAction {
    std::string icon {};
    std::string label {};
    FormAction onPressed {};
    // None: the theme's icon colour.
    std::optional<FormColor> color {};
    double size = 24;
    // What assistive technology reads after the label: which of several like it this one is.
    std::optional<std::string> description {};
};

// A list row. Label colour: red when destructive; the accent colour when the row has onTap and
// neither chevron, detail nor trailing view (it reads as a button); else the normal text colour.
struct ValueRow {
    std::optional<std::string> key {};
    std::string label {};
    // Under the label; shown as an error note when subtitleIsError.
    std::optional<std::string> subtitle {};
    // At the trailing side, one line.
    std::optional<std::string> detail {};
    std::optional<std::string> leadingIcon {};
    // A view after the detail (an IconAction, mostly).
    std::shared_ptr<const FormView> trailing {};
    FormAction onTap {};
    bool chevron = false;
    bool destructive = false;
    // Subtitle and detail in a monospace font.
    bool monospace = false;
    bool subtitleIsError = false;
    // The detail can be selected and copied by hand.
    bool selectable = false;
    // Shown dimmed (40 % opacity) and not tappable.
    bool disabled = false;
    // A text the row copies: a tap, and a copy icon (18) at its end, put it on the clipboard and
    // confirm with the snack "Copied" (an onTap is then not used).
    std::optional<std::string> copyText {};
    // What assistive technology reads after the label (see IconAction).
    std::optional<std::string> description {};
};

// A switch with its label; disabled without onChanged.
struct SwitchRow {
    std::optional<std::string> key {};
    std::string label {};
    std::optional<std::string> footer {};
    bool value = false;
    std::function<void(bool)> onChanged {};
};

// A single-line text field. onChanged gets the whole new text on every edit; the row shows the
// value it is given, exactly as typed.
struct TextFieldRow {
    std::optional<std::string> key {};
    std::string label {};
    std::string value {};
    std::function<void(const std::string&)> onChanged {};
    std::string placeholder {};
    bool obscured = false;
    // The text in a monospace font.
    bool monospace = false;
    std::function<void(const std::string&)> onSubmitted {};
    // An issue shown with the field.
    std::optional<std::string> error {};
    // What assistive technology reads after the label (see IconAction).
    std::optional<std::string> description {};
};

// A label, the selected option's text and a pop-up menu of all options with a check mark at the
// selected one. An index outside the options shows an empty selection.
struct ChoiceRow {
    std::optional<std::string> key {};
    std::string label {};
    std::vector<std::string> options {};
    int selectedIndex = -1;
    std::function<void(int)> onSelected {};
    // What assistive technology reads after the selected option (see IconAction).
    std::optional<std::string> description {};

    // The selected option's text, or "" for an index outside the options.
    std::string selectedText() const;
};

// A value row with a chevron that opens an editor of the value; see toValueRow.
struct SummaryRow {
    std::optional<std::string> key {};
    std::string label {};
    std::string value {};
    FormAction onTap {};
    // The value is a comma-separated list, summarised as its entry count.
    bool listEditor = false;
    std::optional<std::string> error {};
    // What assistive technology reads after the label (see IconAction).
    std::optional<std::string> description {};

    // label; subtitle = error (as an error); detail = listEntriesSummary(value) for a list, else
    // the value, shortened with shortenMiddle, none when empty; chevron; monospace unless a list.
    ValueRow toValueRow() const;
};

// One entry of a list: a red remove button running onRemove, the text, and a "Copy" button.
struct CopyRow {
    std::string text {};
    FormAction onRemove {};
};

// One editable text row of an EditableListSection.
struct EditableListItem {
    std::string key {};
    std::string text {};
    std::function<void(const std::string&)> onChanged {};
    std::string placeholder {};
    // Its accessible label.
    std::string label {};
    // An issue shown as an error note under the text.
    std::optional<std::string> error {};
    // What assistive technology reads after the label (see IconAction).
    std::optional<std::string> description {};
};

// Controls side by side in one row; the item at `fill` (the first unless set) fills the space the
// others leave, which keep their own widths.
struct InlineRow {
    std::vector<FormView> items;
    std::size_t fill = 0;
};

// A small text in the error colour.
struct ErrorNote {
    std::string text {};
};

// A large centred text in the secondary colour.
struct EmptyState {
    std::string text {};
};

using FormViewContent = std::variant<ValueRow, SwitchRow, TextFieldRow, ChoiceRow, SummaryRow, CopyRow, EditableListItem,
    IconAction, InlineRow, ErrorNote, EmptyState>;

// Any one view of a form.
struct FormView {
    template<typename V>
        requires std::is_constructible_v<FormViewContent, V&&>
    FormView(V&& view) : content(std::forward<V>(view)) { }

    template<typename V>
    const V* as() const { return std::get_if<V>(&content); }

    FormViewContent content;
};

// A titled group of rows with an optional footer.
struct FormSection {
    std::optional<std::string> key {};
    std::optional<std::string> title {};
    std::vector<FormView> rows {};
    std::optional<std::string> footer {};
};

// A section of an editable list: one row per item key, each with a remove button (and swipe to
// remove) calling onRemove with its index, then an add row with addLabel, disabled without onAdd.
// The item rows carry the view key title + "/item/" + the item key.
struct EditableListSection {
    std::string key {};
    std::string title {};
    std::optional<std::string> footer {};
    std::string addLabel {};
    std::vector<std::int64_t> itemKeys {};
    // The view of the item at an index.
    std::function<FormView(cv::ViewHooks& context, std::size_t index)> itemBuilder {};
    std::function<void(std::size_t index)> onRemove {};
    FormAction onAdd {};
};

using SectionView = std::variant<FormSection, EditableListSection>;

// A scrolling column of sections, centred and at most maxWidth wide.
struct SectionList {
    std::vector<SectionView> sections {};
    double maxWidth = 720;
};

// A page with a title bar, app-bar actions and a section list.
struct AppPage {
    std::string title {};
    SectionList body {};
    std::vector<IconAction> actions {};
};

// A page of one text. Without onChanged it is read-only in monospace with a "Copy" action; with
// it the text is editable, every change goes to onChanged and then to validate, whose message
// (the first one of the initial text) is shown above the field.
struct TextPage {
    std::string title {};
    std::string text {};
    std::function<void(const std::string&)> onChanged {};
    std::function<std::optional<std::string>(const std::string&)> validate {};
};

using PageView = std::variant<AppPage, TextPage>;

// A text of at most 24 UTF-16 code units unchanged; a longer one as its first 11 code units, "…"
// and its last 11.
std::string shortenMiddle(std::string_view text);
// None for 0, "global.nouns.entries_one" for 1, else "global.nouns.entries_n" with the count.
std::optional<std::string> entriesCountText(std::size_t count);
// The entry count of a comma-separated list (commas + 1, empty entries count); none when the
// trimmed text is empty.
std::optional<std::string> listEntriesSummary(std::string_view text);
// The value of a new text item of an editable list.
std::string emptyTextClosure();

} // namespace kestrine
