#pragma once
// The add page of the Remote PCs ("/remote_pcs/add"): a name, an id, the method (a WireGuard
// configuration pasted or imported from a file, or a Tailscale auth key), the destinations and the
// connect-at-start switch, sent to the engine as one new connection.

#include "app/model/StateSlots.h"

#include "corvane_core/support/Value.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {

inline constexpr const char* kConfigurationTooLarge = "Configuration is larger than 1 MB";

// ("WireGuard .conf", "wireguard"), ("Tailscale", "tailscale").
const std::vector<std::pair<std::string, std::string>>& remotePcMethodChoices();

inline constexpr const char* kConfigurationNotUtf8 = "The configuration is not UTF-8 text";

// The bytes as strict UTF-8: a malformed sequence is a FormatError (kConfigurationNotUtf8).
std::string decodeConfigurationText(const cv::Bytes& bytes);

// The page's slots in their order, and the page they belong to.
struct AddRemotePcSlots {
    cv::ui::ViewContext* context = nullptr;
    std::weak_ptr<const void> alive;
    std::optional<StateSlot<std::string>> name;
    std::optional<StateSlot<std::string>> id;
    std::optional<StateSlot<std::string>> method;
    std::optional<StateSlot<std::string>> destinations;
    std::optional<StateSlot<std::string>> configuration;
    std::optional<StateSlot<std::string>> authKey;
    std::optional<StateSlot<std::string>> importedFileName;
    std::optional<StateSlot<bool>> connectAtStart;
    std::optional<StateSlot<bool>> saving;
    std::optional<StateSlot<std::string>> error;

    bool shown() const;
};

// Picks one file; nothing picked changes nothing. The file is read only through readPickedFile with
// the 1 MiB limit (kConfigurationTooLarge above it) and decoded strictly; then the configuration and
// the file name are stored. A failure goes to the error line in its printed form, nothing else changes.
cv::Task<void> importWireGuardConfFile(AddRemotePcSlots page);
// Once at a time (a tap while saving does nothing): the draft of the slots (both the configuration
// and the auth key, whatever the method) to the engine, then "/remote_pcs" pushed on top; a failure
// to the error line with every field kept; saving cleared at the end while the page is shown.
cv::Task<void> submitAddRemotePc(AddRemotePcSlots page);

class AddRemotePcPage final : public cv::ui::StatelessView {
public:
    AddRemotePcPage();
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

} // namespace kestrine
