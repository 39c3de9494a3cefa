#pragma once
// The views every account page shares: the frame with its brand, the heading, notes, the action
// and text buttons, the text fields, and the footer link between sign-in and sign-up.

#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/pages/AuthRules.h"

#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/gtk/TextField.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

// The frame of every account page: the brand (a compact header when narrow, a panel beside the
// form from 720 wide) and the page's items in a column of at most 420, the whole at most 1120 wide,
// centred, at least as tall as the view and scrolling when taller.
class CVAuthFrame final : public StatelessView {
public:
    CVAuthFrame(CVAuthBranding branding, std::vector<ViewRef> items, std::optional<ViewKey> key = std::nullopt);
    const CVAuthBranding& branding() const { return m_branding; }
    const std::vector<ViewRef>& items() const { return m_items; }
    ViewRef build(ViewContext& context) const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

private:
    CVAuthBranding m_branding;
    std::vector<ViewRef> m_items;
};

inline constexpr const char* kAuthBrandPanelKey = "cv-auth-brand-panel";

// The page title: a level-1 heading in the medium headline style.
ViewRef authHeading(const std::string& title);
// The view under the key; a key containing "error" makes it a live region.
ViewRef authNote(const std::string& key, ViewRef view);
// A plain text note.
ViewRef authNoteText(const std::string& key, const std::string& text);
// A plain line of text, or a section title within a page.
ViewRef authText(const std::string& text);
ViewRef authSectionTitle(const std::string& text);
// A filled button; while busy it is disabled and shows a 20 × 20 ring announced "Please wait".
ViewRef authActionButton(const std::string& key, const std::string& label, std::function<void()> action, bool busy);
// A text button, disabled when not enabled.
ViewRef authTextButton(const std::string& key, const std::string& label, std::function<void()> action, bool enabled = true);

// A one-line field of an account page under its view key (labels, keyboards and error text as the
// page gives them).
struct CVAuthField {
    std::string key;
    std::string text;
    std::string label;
    CVTextInput input;
    std::function<void(const std::string&)> onChanged;
    std::function<void(const std::string&)> onSubmitted;
    std::optional<std::string> errorText;
};
ViewRef authTextField(CVAuthField field);

// The link under the sign-in form (forSignIn) or the sign-up form.
ViewRef authFooterLink(const std::optional<std::string>& returnLocation, bool forSignIn);

// Platform hooks without a GTK counterpart: an autofill group (its cancel when the page goes away),
// finishing the autofill context and the text-field label hook do nothing here.
inline ViewRef autofillGroup(ViewRef child) { return child; }
inline void finishAutofillContext() { }
inline void announceTextFieldLabel(const std::string&) { }

// A page's typed text: overwritten before it is let go, so secrets do not linger in freed memory.
void wipeText(std::string& text);

} // namespace cv::ui
