#pragma once
// The OpenVPN module editor's "Import from file" dialog: a typed path loaded with "Load", or text
// pasted with "Paste", goes through the engine on "Import"; the answer is the edited module with the
// imported configuration and credentials merged in (mergeImportedOpenVpnModule).

#include "app/model/Module.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>

namespace cv::ui {
class CVRouter;
}

namespace kestrine {

// The engine's module of a configuration text (importOpenVpnModuleText; tests give their own).
using OpenVpnTextImport = std::function<cv::Task<Module>(std::string text)>;

// The dialog's content, 500 wide: the "File path" field (Enter loads) with "Load", "Paste", the
// monospace configuration text, Cancel and "Import" (disabled for blank text; a 16 by 16 ring while
// busy, when a second press does nothing). `close` gets the merged module, or none for Cancel. The
// merge is made with the draft's current module of the edited module's id when the engine answers
// (the given module when the draft no longer holds it). Failures show alerts titled "Import from
// file" and keep the dialog open.
class OpenVpnImportPage final : public cv::ui::StatelessView {
public:
    OpenVpnImportPage(Module module, std::function<void(std::optional<Module>)> close, OpenVpnTextImport import = {});
    const Module& module() const { return m_module; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    Module m_module;
    std::function<void(std::optional<Module>)> m_close;
    OpenVpnTextImport m_import;
};

// Shows the dialog over the router's top page; the merged module, or none when it was closed
// without an import.
cv::Task<std::optional<Module>> importOpenVpnOn(cv::ui::CVRouter& router, Module module, OpenVpnTextImport import = {});

} // namespace kestrine
