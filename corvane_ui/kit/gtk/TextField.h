#pragma once
// CVTextField: what an editable CVText shows — a label, the entry (the hint as its placeholder), an
// eye toggle for an obscured field whose style asks for it, and a helper line that gives way to the
// error line. CVRevealToggle is the eye; CVPasswordField an obscured field with it.

#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <string>

namespace cv::ui {

class CVTextField final : public StatefulView {
public:
    CVTextField(std::string text, CVBoxStyle style, std::optional<ViewKey> key = std::nullopt);
    const std::string& text() const { return m_text; }
    const CVBoxStyle& style() const { return m_style; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::string m_text;
    CVBoxStyle m_style;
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

// An obscured field with its eye toggle.
class CVPasswordField final : public StatelessView {
public:
    CVPasswordField(std::string text, CVBoxStyle style = {}, std::optional<ViewKey> key = std::nullopt);
    ViewRef build(ViewContext& context) const override;

private:
    std::string m_text;
    CVBoxStyle m_style;
};
using RevealToggleBuilder = CVPasswordField;

// The platform's autofill hint: nothing on this desktop.
inline void announceAutofillHint(const std::string&) { }

} // namespace cv::ui
