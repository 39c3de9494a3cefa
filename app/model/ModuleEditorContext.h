#pragma once
// What a module editor is given by the page that hosts it, and the shapes of the editors'
// builders. Editors read the module from the context at every build and hand each changed module
// to `update`; they never change a module in place.

#include "app/model/FormViews.h"
#include "app/model/Module.h"

#include "corvane_core/support/ViewHooks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct ModuleEditorContext {
    // The profile being edited.
    std::string profileId;
    // The module as it is in the draft.
    Module module;
    // Takes the changed module: putModuleInDraft in the app.
    std::function<void(const Module&)> update;

    // A context whose update is putModuleInDraft.
    static ModuleEditorContext forDraft(std::string profileId, Module module);
};

// The sections of a module page, below its enable switch.
using ModuleSectionBuilder = std::function<std::vector<SectionView>(cv::ViewHooks& context, const ModuleEditorContext& editor)>;
// The page of one section of a module ("/profiles/<id>/modules/<mid>/<section>"), or none.
using ModuleDetailBuilder
    = std::function<std::optional<PageView>(cv::ViewHooks& context, const ModuleEditorContext& editor, const std::string& section)>;

} // namespace kestrine
