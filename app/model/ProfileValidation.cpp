/*
 * Module checks judge one module at a time, while validateProfile judges how the active modules
 * fit together. DNS and HTTP proxy modules are checked through their editors' cached state,
 * WireGuard through the stored "configuration" map. Checking stops at the first problem, so the
 * order of the tests decides which message the user sees. Module checks answer finished text,
 * whereas validateProfile answers a ProfileProblem that is put into words when message() is
 * called.
 */
#include "app/model/ProfileValidation.h"

#include "app/model/DnsModule.h"
#include "app/model/HttpProxyModule.h"
#include "app/model/Localization.h"
#include "app/model/OpenVpn.h"
#include "app/model/UrlCheck.h"
#include "app/model/WireGuard.h"

#include "corvane_core/support/TextTrim.h"

#include <vector>

namespace kestrine {

namespace {

// Empty after trimming Unicode white space, as the model trims everywhere.
bool isBlank(std::string_view text) { return cv::trimText(text).empty(); }

// "<field>: <soname> cannot be loaded: …" while the URL checks cannot run; none when they can.
std::optional<std::string> uriCheckProblem(std::string_view field)
{
    auto unavailable = uriCheckUnavailable();
    if (!unavailable)
        return std::nullopt;
    return std::string(field) + ": " + *unavailable;
}

bool hasSettings(const Module& module)
{
    // at is reached only once contains has confirmed the key, so a module without "configuration"
    // answers false instead of failing.
    const cv::Value& value = module.valueRef();
    if (!value.contains("configuration"))
        return false;
    const cv::Value& configuration = value.at("configuration");
    return configuration.is_object() && !configuration.empty();
}

} // namespace

std::string ProfileProblem::message() const
{
    switch (kind) {
    case ProfileProblemKind::emptyName:
        return localize("errors.app.empty_profile_name");
    case ProfileProblemKind::noActiveModules:
        return localize("errors.app.no_active_modules");
    case ProfileProblemKind::incompatibleModules:
        return localize("errors.app.incompatible_modules");
    case ProfileProblemKind::incompleteModule:
        return localize("errors.app.incomplete_module", { moduleName.value_or("") });
    }
    // The switch has no default label, so a compiler can warn when a kind is added without a text;
    // a kind not listed there gets this general message.
    return localize("errors.app.other");
}

std::optional<ProfileProblem> validateProfile(const Profile& profile)
{
    if (isBlank(profile.name()))
        return ProfileProblem { ProfileProblemKind::emptyName };

    std::vector<Module> active;
    for (const auto& module : profile.modules()) {
        if (profile.isModuleActive(module.id()))
            active.push_back(module);
    }
    if (active.empty())
        return ProfileProblem { ProfileProblemKind::noActiveModules };

    // Only active modules count here: two stored tunnel modules with one of them active leave a
    // single entry in tunnels and pass the next rule.
    std::vector<Module> tunnels;
    for (const auto& module : active) {
        if (isTunnelModuleType(module.type()))
            tunnels.push_back(module);
    }
    if (tunnels.size() > 1) {
        ProfileProblem problem { ProfileProblemKind::incompatibleModules };
        // moduleIds is a std::set, so the ids come out sorted rather than in module order.
        for (const auto& module : tunnels)
            problem.moduleIds.insert(module.id());
        return problem;
    }
    // With no active tunnel module this test is skipped and the profile passes; one active module
    // of another type is enough.
    if (tunnels.size() == 1 && !hasSettings(tunnels.front()))
        return ProfileProblem { ProfileProblemKind::incompleteModule, { tunnels.front().id() }, moduleTypeName(tunnels.front()) };
    return std::nullopt;
}

std::optional<std::string> wireGuardModuleProblem(const Module& module)
{
    const cv::Value& value = module.valueRef();
    // Missing settings are no problem at this level. For an active tunnel module validateProfile
    // reports them through hasSettings.
    if (!value.contains("configuration") || !value.at("configuration").is_object())
        return std::nullopt;
    WireGuardIssues issues = validateWireGuard(&value.at("configuration"));
    if (issues.empty())
        return std::nullopt;
    return issues.front().second.message();
}

std::optional<std::string> httpProxyModuleProblem(const Module& module)
{
    auto state = httpProxyEditorCache().stateFor(module);
    if (state->hasAddress() && !isIPAddress(state->address))
        return localize("errors.modules.HTTPProxy.address");
    if (state->hasSecureAddress() && !isIPAddress(state->secureAddress))
        return localize("errors.modules.HTTPProxy.secureAddress");
    // An empty PAC text means no PAC and passes. For other text, a check that cannot run is
    // reported ahead of the invalid-URL message, so the user's text is not blamed for it.
    if (!state->pacText.empty() && !state->hasValidPac())
        return uriCheckProblem("PAC URL").value_or(localize("errors.modules.HTTPProxy.pacURLString"));
    for (const auto& item : state->bypassItems) {
        // A blank row is an error here, unlike the empty server and domain rows that
        // dnsModuleProblem passes over.
        if (isBlank(item.value) || isIPAddress(item.value))
            return localize("errors.modules.HTTPProxy.bypassDomains");
    }
    return std::nullopt;
}

std::optional<std::string> dnsModuleProblem(const Module& module)
{
    auto state = dnsEditorCache().stateFor(module);
    if (state->inheritsVPN)
        return std::nullopt;
    for (const auto& item : state->serverItems) {
        if (!item.value.empty() && !isIPAddress(item.value))
            return localize("errors.modules.DNS.nonIPServers");
    }
    if (state->domainItems) {
        for (const auto& item : *state->domainItems) {
            // An empty row is skipped, but one holding only spaces is an error: "" passes, while "
            // " is not empty yet trims to nothing.
            if (!item.value.empty() && (isBlank(item.value) || isIPAddress(item.value)))
                return localize("errors.modules.DNS.ipDomains");
        }
    }
    // Each protocol has its own required field: https needs a valid URL, tls a hostname, and any
    // other value at least one valid server. An https module without server rows therefore passes.
    if (state->protocol == "https") {
        if (!state->isValidDoHURL()) {
            // An empty URL is wrong whether or not the URL checks can run, so it goes straight to
            // the invalid-URL message.
            if (!state->dohURL.empty())
                if (auto problem = uriCheckProblem("DoH URL"))
                    return problem;
            return localize("errors.modules.DNS.invalidDoHURL");
        }
    } else if (state->protocol == "tls") {
        if (state->dotHostname.empty())
            return localize("errors.modules.DNS.emptyDoTHostname");
    } else if (state->validServers().empty()) {
        return localize("errors.modules.DNS.emptyServers");
    }
    return std::nullopt;
}

std::optional<std::string> moduleProblem(const Module& module)
{
    if (module.type() == kDnsModuleType)
        return dnsModuleProblem(module);
    if (module.type() == kHttpProxyModuleType)
        return httpProxyModuleProblem(module);
    if (module.type() == kWireGuardModuleType)
        return wireGuardModuleProblem(module);
    // Other types (OpenVPN among them) have no module check.
    return std::nullopt;
}

std::optional<ModuleCheckFailure> checkProfileModules(const Profile& profile)
{
    for (const auto& module : profile.modules()) {
        if (auto message = moduleProblem(module))
            return ModuleCheckFailure { module.id(), moduleTypeName(module), std::move(*message) };
    }
    return std::nullopt;
}

} // namespace kestrine
