/*
 * Finds the function that builds a module type's editor sections by comparing the text with each
 * type constant in turn. The match is exact: "DNS" gives dnsEditorSections, "dns" gives none. A
 * new type needs its own branch here before this lookup answers an editor for it.
 */
#include "app/model/ModuleEditors.h"

#include "app/model/DnsModule.h"
#include "app/model/HttpProxyModule.h"
#include "app/model/IpModule.h"
#include "app/model/Module.h"
#include "app/model/OnDemandEditorSections.h"
#include "app/model/OpenVpnEditor.h"
#include "app/model/WireGuardEditor.h"

namespace kestrine {

std::optional<ModuleSectionBuilder> moduleEditorFor(std::string_view type)
{
    if (type == kDnsModuleType)
        return ModuleSectionBuilder(dnsEditorSections);
    if (type == kHttpProxyModuleType)
        return ModuleSectionBuilder(httpProxyEditorSections);
    if (type == kIpModuleType)
        return ModuleSectionBuilder(ipEditorSections);
    if (type == kOnDemandModuleType)
        return ModuleSectionBuilder(onDemandEditorSections);
    if (type == kOpenVpnModuleType)
        return ModuleSectionBuilder(openVpnConfigurationSections);
    if (type == kWireGuardModuleType)
        return ModuleSectionBuilder(wireGuardEditorSections);
    return std::nullopt;
}

} // namespace kestrine
