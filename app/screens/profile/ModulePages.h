#pragma once
// The module page ("/profiles/:id/modules/:moduleId": the enable switch and the editor sections of
// the module's type) and the module section page (".../:section", for OpenVPN and WireGuard). Both
// edit the profile draft, as the editor does.

#include "app/model/Profile.h"

#include "corvane_ui/kit/core/View.h"

#include <optional>
#include <string>
#include <variant>

namespace kestrine {

struct ResolvedModule {
    Module module;
    Profile profile;
};
// The module and its profile: the draft's profile when the draft holds this id, else the stored
// one made the draft (only when it differs from the draft). Otherwise a fallback page: a ring while
// the profiles load, "Modules" / "No content" for an unknown profile or module. Watches
// ProfilesState and ProfileDraft. Of repeated module ids the first module is the one found.
std::variant<cv::ui::ViewRef, ResolvedModule> resolveModuleRoute(cv::ui::ViewContext& context, const std::string& profileId,
    const std::string& moduleId);

cv::ui::ViewRef modulePage(std::string profileId, std::string moduleId);
// The section name only selects among the section builders' own names.
cv::ui::ViewRef moduleSectionPage(std::string profileId, std::string moduleId, std::string section);

} // namespace kestrine
