#pragma once
// The OpenVPN module page: the read-only configuration sections, the detail pages of long values,
// and the credentials and remotes pages. The two editing pages keep their own copy of the module
// in a state slot and hand every change to their update callback as well.

#include "app/model/FormViews.h"
#include "app/model/ModuleEditorContext.h"
#include "app/model/OpenVpn.h"
#include "app/model/StateSlots.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/ViewHooks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

using ModuleUpdate = std::function<void(const Module&)>;

std::vector<SectionView> openVpnConfigurationSections(cv::ViewHooks& context, const ModuleEditorContext& editor);
// The detail page of a section name, or none ("No content").
std::optional<PageView> openVpnSectionPage(cv::ViewHooks& context, const ModuleEditorContext& editor, const std::string& section);
// The rows of an ipv4/ipv6 object (or none) and further routes (or none).
std::vector<FormView> ipSettingsRows(const cv::Value* settings, const cv::Value* routes);

// Opens the import dialog of the editor services for the module and hands the module it answers
// to update; nothing changes when it answers none. A failure of the dialog itself shows an alert
// titled "Import from file".
cv::Task<void> showOpenVpnEditorDialog(Module module, ModuleUpdate update);

// The page slot's module with the credentials changed; stored in the slot, then handed to update.
void updateOpenVpnCredentials(const StateSlot<Module>& slot, const ModuleUpdate& update, std::optional<std::string> username,
    std::optional<std::string> password, std::optional<std::string> otpMethod, std::optional<bool> interactive);

struct OpenVpnCredentialsEditor {
    Module module;
    ModuleUpdate update;

    AppPage build(cv::ViewHooks& context) const;
};

struct OpenVpnRemoteRow {
    OpenVpnRemote remote;
    std::function<void(const OpenVpnRemote&)> onChanged;
    FormAction onDelete;

    // The remote after the endpoint text was typed: the address is everything before the last ":"
    // (the whole text without one), the port the last part when it is a whole number.
    static OpenVpnRemote edited(const OpenVpnRemote& remote, const std::string& text);
    FormView build(std::size_t position) const;
};

struct OpenVpnRemotesEditor {
    Module module;
    ModuleUpdate update;

    AppPage build(cv::ViewHooks& context) const;
};

} // namespace kestrine
