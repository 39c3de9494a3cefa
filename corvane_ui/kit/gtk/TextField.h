#pragma once
// CVTextField: what an editable CVText shows — a label, the entry (the hint as its placeholder), an
// eye toggle for an obscured field whose style asks for it, and a helper line that gives way to the
// error line. CVRevealToggle is the eye; CVPasswordField an obscured field with it.

#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <string>
#include <vector>

namespace cv::ui {

// The keyboard a field asks for; GTK hears it as the entry's input purpose.
enum class CVKeyboardType { text, emailAddress, number };
// What Enter does in a one-line field without a submit callback: next moves the focus on.
enum class CVKeyboardAction { none, next, done };

// What the input method is told of a field. Autofill hints have no GTK counterpart: they are kept
// and go nowhere.
struct CVTextInput {
    CVKeyboardType keyboard = CVKeyboardType::text;
    CVKeyboardAction action = CVKeyboardAction::none;
    bool autocorrect = true;
    bool capitalizeWords = false;
    std::vector<std::string> autofillHints;
};

class CVTextField final : public StatefulView {
public:
    CVTextField(std::string text, CVBoxStyle style, std::optional<ViewKey> key = std::nullopt, CVTextInput input = {});
    const std::string& text() const { return m_text; }
    const CVBoxStyle& style() const { return m_style; }
    const CVTextInput& input() const { return m_input; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::string m_text;
    CVBoxStyle m_style;
    CVTextInput m_input;
};

// The eye of a password field: a toggle button, checked while the text is revealed, named "Show
// password" in both states, with the view key (widget name and accessible id) "corvane:reveal|N"
// from a process-wide sequence that starts at 1, taken on first use.
class CVRevealToggle final : public StatefulView {
public:
    CVRevealToggle(bool revealed, std::function<void(bool)> onChanged, std::optional<ViewKey> key = std::nullopt);
    bool revealed() const { return m_revealed; }
    const std::function<void(bool)>& onChanged() const { return m_onChanged; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    bool m_revealed;
    std::function<void(bool)> m_onChanged;
};
using RevealToggleButton = CVRevealToggle;

// A password field of a form: keyed by the field key, its label above, the error text under it.
struct CVPasswordFieldForm {
    std::string fieldKey;
    std::string text;
    std::string label;
    std::vector<std::string> autofillHints;
    CVKeyboardAction keyboardAction = CVKeyboardAction::done;
    std::function<void(const std::string&)> onChanged;
    std::function<void(const std::string&)> onSubmitted;
    std::optional<std::string> errorText;
};

// An obscured field with its eye toggle at the end: bullets while hidden, no spell-check, no
// completion and no emoji (the input method hears the password purpose).
//
// The builder form leaves the input to its caller: the field keeps the revealed flag (false at
// first), announces its label for autofill when it is set up, and at each build hands the builder
// whether the text is obscured and the eye (a CVRevealToggle of that flag, size 20) whose press
// flips it and builds again.
class CVPasswordField final : public StatefulView {
public:
    using Form = CVPasswordFieldForm;
    using Builder = std::function<ViewRef(ViewContext& context, bool obscured, ViewRef revealToggle)>;
    CVPasswordField(std::string text, CVBoxStyle style = {}, std::optional<ViewKey> key = std::nullopt);
    explicit CVPasswordField(Form form);
    CVPasswordField(std::string label, Builder builder, std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<ViewStateBase> createState() const override;

    // The fixed form's field.
    ViewRef buildField() const;
    const std::string& label() const { return m_label; }
    const Builder& builder() const { return m_builder; }

private:
    std::string m_text;
    CVBoxStyle m_style;
    CVTextInput m_input;
    std::string m_label;
    Builder m_builder;
};
using RevealToggleBuilder = CVPasswordField;

// The platform's autofill hint: nothing on this desktop.
inline void announceAutofillHint(const std::string&) { }

} // namespace cv::ui
