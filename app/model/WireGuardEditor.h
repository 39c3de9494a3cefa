#pragma once
// The WireGuard module page: its sections and rows, the page of each text field, key generation
// through the engine and the import row. Nothing is kept between builds: every view is built from
// the module of the editor context, and every edit hands a new module to the context's update.
//
// Private and pre-shared keys are never shown in the clear by default: their summary rows show a
// mask, and their pages start masked with a "Show" action.

#include "app/model/EngineKeys.h"
#include "app/model/FormViews.h"
#include "app/model/ModuleEditorContext.h"
#include "app/model/WireGuard.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/ViewHooks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// What a masked secret shows instead of its text.
inline constexpr std::string_view kSecretMask = "••••••••";

struct WireGuardFieldRow {
    std::string key {};
    std::string label {};
    std::string value {};
    std::function<void(const std::string&)> onChanged {};
    // A comma-separated list, summarised as its entry count.
    bool summary = false;
    std::function<std::optional<WireGuardIssue>(const std::string&)> check {};
    // A key: masked until the user asks to see it.
    bool secret = false;
};

// The interface's four fields, then the four of each peer.
std::vector<WireGuardFieldRow> wireGuardFields(const ModuleEditorContext& editor);
// The field of a page segment, or none (no configuration, or no such field or peer).
std::optional<WireGuardFieldRow> findWireGuardField(const ModuleEditorContext& editor, const std::string& segment);

// "/profiles/<id>/modules/<module id>/<segment>".
std::string moduleSectionLocation(const ModuleEditorContext& editor, const std::string& segment);

std::vector<SectionView> wireGuardEditorSections(cv::ViewHooks& context, const ModuleEditorContext& editor);
FormSection wireGuardPeerSection(const ModuleEditorContext& editor, std::size_t index, const WireGuardIssues& issues);
std::optional<PageView> wireGuardFieldPage(cv::ViewHooks& context, const ModuleEditorContext& editor, const std::string& segment);

// The page of a secret text: masked with "Show" until revealed (a state slot of the view). An
// editable secret (onChanged given) is an editable text page once revealed; a read-only one
// shows its text with "Hide" and a "Copy" that asks first.
PageView secretTextPage(cv::ViewHooks& context, std::string title, std::string text,
    std::function<void(const std::string&)> onChanged = {},
    std::function<std::optional<std::string>(const std::string&)> validate = {});

// Asks the engine for a new key and stores it into the draft's current module of that id (edits
// made meanwhile stay); nothing when the draft holds another profile or no such module. A failure
// shows the "Error" alert and changes nothing.
cv::Task<void> generatePrivateKeyAction(std::string profileId, std::string moduleId);

// Imports a .conf text through the engine into the draft's current module of that id; a failure
// shows an alert titled "WireGuard" (the module type's name) and changes nothing.
cv::Task<void> importWireGuardConfiguration(std::string profileId, std::string moduleId, std::string text);

// The "Import from file" row: picks a file through the editor services, then imports it.
ValueRow wireGuardImportRow(const ModuleEditorContext& editor);
// The "Public key" row of the private key. The view remembers the private key it last derived
// for; a build with another one schedules the engine's derivation after the frame, and the result
// shows (with a copy action that confirms with "Copied") while the view is shown and still
// remembers that key. An empty key, a failure or no engine give no public key: the row then has no
// detail and no action.
ValueRow wireGuardPublicKeyView(cv::ViewHooks& view, const std::string& privateKey);

} // namespace kestrine
