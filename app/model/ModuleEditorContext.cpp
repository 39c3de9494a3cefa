/*
 * Builds a context whose update passes each changed module to putModuleInDraft; the callback
 * captures neither profile id nor module.
 */
#include "app/model/ModuleEditorContext.h"

#include "app/model/ProfileDraft.h"

namespace kestrine {

ModuleEditorContext ModuleEditorContext::forDraft(std::string profileId, Module module)
{
    return ModuleEditorContext { std::move(profileId), std::move(module), [](const Module& changed) { putModuleInDraft(changed); } };
}

} // namespace kestrine
