#pragma once
// The page of "/import-text": a configuration pasted as text becomes a profile.

#include "app/model/StateSlots.h"

#include "corvane_ui/kit/core/View.h"

#include <string>

namespace kestrine {

// The field's placeholder: the first lines of a WireGuard and of an OpenVPN configuration.
extern const char* const kImportTextPlaceholder;

// Nothing for blank text or while busy. Otherwise busy; importProfileText of the text as typed
// (named localize("placeholders.profile.imported_name"), made unique) under runWithErrorAlert titled "Import"; then leaves the
// page (back, else "/"); busy clears while the page is still shown.
void importTextAction(cv::ui::ViewContext& page, const StateSlot<std::string>& text, const StateSlot<bool>& busy);

// The title, the caption, the monospace field and the Import button (a ring while busy); Ctrl+Enter
// and Super+Enter import too; the field takes the focus after the first frame.
class ImportTextPage final : public cv::ui::StatelessView {
public:
    ImportTextPage();
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

} // namespace kestrine
