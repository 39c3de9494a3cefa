#pragma once
// The IP module editor: one address per family, included and excluded routes per family, and an
// MTU. Nothing is range-checked here; what does not parse is simply not stored.

#include "app/model/AppEnums.h"
#include "app/model/FormViews.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ModuleEditorContext.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"
#include "corvane_core/support/ViewHooks.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// A copy of a family object (an empty map for anything else) in which "subnets",
// "includedRoutes" and "excludedRoutes" are lists.
cv::Value normalizeFamily(const cv::Value& object);
// None for no settings and for settings whose three lists are all empty; else the settings.
std::optional<cv::Value> pruneFamily(const std::optional<cv::Value>& settings);

struct IpEditorState {
    std::optional<cv::Value> ipv4Settings {};
    std::optional<cv::Value> ipv6Settings {};
    std::string mtuText {};
    // The address field of each family, as typed.
    std::map<AddressFamily, std::string> addressTexts {};

    static IpEditorState fromValue(const cv::Value& value);
    // "ipv4", "ipv6" and "mtu" in this order, each none when absent.
    ModuleValueChanges toJson() const;

    void setAddressText(AddressFamily family, std::string text);
    void setMtuText(std::string text);
    void addRoute(AddressFamily family, bool included, cv::Value route);
    void removeRoute(AddressFamily family, bool included, std::size_t index);

    std::optional<cv::Value>& settings(AddressFamily family) { return family == AddressFamily::v4 ? ipv4Settings : ipv6Settings; }
    const std::optional<cv::Value>& settings(AddressFamily family) const
    {
        return family == AddressFamily::v4 ? ipv4Settings : ipv6Settings;
    }
};

ModuleEditorCache<IpEditorState>& ipEditorCache();

// "default → *", "default → G", "D" or "D → G".
std::string routeText(const cv::Value& route);

// The route dialog's OK: {} for the default route; else the destination must be a subnet of the
// family and the gateway empty or an address of the family, giving {destination, gateway?}. None
// means the input is invalid and the dialog stays open.
std::optional<cv::Value> routeFromInputs(AddressFamily family, bool isDefault, std::string_view destination,
    std::string_view gateway);

// The route dialog of the app screens: a route object, or none when cancelled.
class RouteDialogs {
public:
    virtual ~RouteDialogs() = default;
    virtual cv::Task<std::optional<cv::Value>> askRoute(AddressFamily family, std::string title) = 0;
};
// The dialogs the IP editor's action rows open; the app screens install theirs at start.
void setRouteDialogs(std::shared_ptr<RouteDialogs> dialogs);
std::shared_ptr<RouteDialogs> routeDialogs();

// Opens the route dialog titled "Include route" or "Exclude route"; a route is added and committed,
// a cancelled dialog changes nothing.
cv::Task<void> addIpRouteAction(ModuleEditorContext editor, AddressFamily family, bool included,
    std::shared_ptr<RouteDialogs> dialogs);

// The seven sections: IPv4 address, included, excluded; the same for IPv6; the interface (MTU).
std::vector<SectionView> ipEditorSections(cv::ViewHooks& context, const ModuleEditorContext& editor);

} // namespace kestrine
