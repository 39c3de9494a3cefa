#pragma once
// The screens' implementations of what the model's editors and the tunnel side's profile actions
// ask of the window: alerts and confirmations on the window's top page, the clipboard, navigation,
// the configuration file picker (pickConfigFileText) and the OpenVPN import dialog.

#include "app/tunnel/ProfileFiles.h"

#include "app/model/EngineKeys.h"

#include <memory>

namespace kestrine {

inline constexpr const char* kCopySecretConfirm = "Copy";
inline constexpr const char* kCopySecretTitle = "Copy this key?";
inline constexpr const char* kCopySecretMessage = "Clipboard managers can keep copied text.";

// Over the attached router (CV.Navigation); without one, alerts and confirmations show nothing
// (a confirmation answers false). Failures of the clipboard and of the navigation go to the app
// log as warnings.
std::shared_ptr<EditorServices> makeScreenEditorServices();

// The confirmation confirmRemoveProfile asks, on the window's top page.
AskConfirmation windowConfirmation();

// Installs the editor services into editorBindings().services and the IP editor's route dialogs
// (main, before the boot).
void installScreenServices();

} // namespace kestrine
