#pragma once
// The checks the profile editor runs before a save, in order: the module checks of every module
// (DNS, HTTP proxy, WireGuard; checkProfileModules), then validateProfile. Checks answer values and
// never throw for user input; none means the profile or module passes.

#include "app/model/AppEnums.h"
#include "app/model/Module.h"
#include "app/model/Profile.h"

#include <optional>
#include <set>
#include <string>

namespace kestrine {

struct ProfileProblem {
    ProfileProblemKind kind {};
    // Empty for emptyName and noActiveModules.
    std::set<std::string> moduleIds {};
    // Set for incompleteModule only.
    std::optional<std::string> moduleName {};

    // The localised text of the problem.
    std::string message() const;
    bool operator==(const ProfileProblem&) const = default;
};

// The first rule that matches: a blank name; no active module; more than one active tunnel
// module; the active tunnel module without settings ("configuration" missing, empty or not a map,
// so the tunnel helper never receives it).
std::optional<ProfileProblem> validateProfile(const Profile& profile);

// The message of the first issue of validateWireGuard on a map "configuration"; none otherwise.
std::optional<std::string> wireGuardModuleProblem(const Module& module);
// The first problem of the module's cached HTTP proxy editor state.
std::optional<std::string> httpProxyModuleProblem(const Module& module);
// The first problem of the module's cached DNS editor state; none while it inherits the VPN's DNS.
std::optional<std::string> dnsModuleProblem(const Module& module);

// The module check of the module's type; none for types without one.
std::optional<std::string> moduleProblem(const Module& module);

struct ModuleCheckFailure {
    std::string moduleId;
    // The alert title: moduleTypeName of the module.
    std::string moduleName;
    std::string message;
};
// The first failing module check over every module in document order, active or not.
std::optional<ModuleCheckFailure> checkProfileModules(const Profile& profile);

} // namespace kestrine
