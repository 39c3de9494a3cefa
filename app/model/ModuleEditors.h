#pragma once
// The editor-section builder of each module type, for the module page.

#include "app/model/ModuleEditorContext.h"

#include <optional>
#include <string_view>

namespace kestrine {

// The builder of "DNS", "HTTPProxy", "IP", "OnDemand", "OpenVPN" and "WireGuard"; none for any other
// text (the page then shows the type with "global.nouns.unknown").
std::optional<ModuleSectionBuilder> moduleEditorFor(std::string_view type);

} // namespace kestrine
