/*
 * Keeps the editable state of an IP module and builds its form. The callbacks of the text and
 * route rows change a shared IpEditorState, then commitIp turns it into module changes through the
 * editor cache and hands the result to editor.update. Family settings pass through normalizeFamily
 * before an edit, so their lists can be read without checks, and through pruneFamily on the way
 * out, so an empty family is written as none. Adding a route is asynchronous: the row spawns a
 * task that awaits the dialog and only then fetches the state and commits.
 */
#include "app/model/IpModule.h"

#include "app/model/IPAddress.h"
#include "app/model/Localization.h"

#include "corvane_core/support/Errors.h"

#include "corvane_core/support/TextTrim.h"

#include <cctype>

namespace kestrine {

namespace {

// These lists alone decide in pruneFamily whether a family is empty. Other members of a family
// object are carried along but do not keep it.
constexpr const char* kListKeys[] = { "subnets", "includedRoutes", "excludedRoutes" };

const char* routesKey(bool included) { return included ? "includedRoutes" : "excludedRoutes"; }

using cv::trimmedText;

// The one slot behind setRouteDialogs and routeDialogs. It is null until dialogs are installed,
// and addIpRouteAction then returns at once.
std::shared_ptr<RouteDialogs>& installedDialogs()
{
    static std::shared_ptr<RouteDialogs> dialogs;
    return dialogs;
}

// The edit must already be in the state, because toJson is taken here. Without an update callback
// the changed module is dropped after the commit.
void commitIp(const ModuleEditorContext& editor, const std::shared_ptr<IpEditorState>& state)
{
    Module changed = ipEditorCache().commit(editor.module, state, state->toJson());
    if (editor.update)
        editor.update(changed);
}

} // namespace

cv::Value normalizeFamily(const cv::Value& object)
{
    cv::Value result = object.is_object() ? object : cv::Value::object();
    for (const char* key : kListKeys) {
        // A missing member, or one that is not a list, becomes an empty list: {"subnets": "x"}
        // comes out with three empty lists.
        cv::Value list = cv::Value::array();
        if (object.is_object() && object.contains(key) && object.at(key).is_array())
            list = object.at(key);
        result[key] = std::move(list);
    }
    return result;
}

std::optional<cv::Value> pruneFamily(const std::optional<cv::Value>& settings)
{
    if (!settings)
        return std::nullopt;
    // One element in one list keeps the whole object. A default route is stored as {}, and a list
    // holding just that still counts as filled.
    for (const char* key : kListKeys) {
        if (settings->contains(key) && !settings->at(key).empty())
            return settings;
    }
    return std::nullopt;
}

IpEditorState IpEditorState::fromValue(const cv::Value& value)
{
    IpEditorState state;
    if (value.contains("ipv4") && !value.at("ipv4").is_null())
        state.ipv4Settings = normalizeFamily(value.at("ipv4"));
    if (value.contains("ipv6") && !value.at("ipv6").is_null())
        state.ipv6Settings = normalizeFamily(value.at("ipv6"));
    if (value.contains("mtu") && !value.at("mtu").is_null())
        state.mtuText = cv::valueText(value.at("mtu"));
    // The field shows the first subnet only. Further ones stay in the settings until
    // setAddressText replaces the list.
    for (AddressFamily family : { AddressFamily::v4, AddressFamily::v6 }) {
        const auto& settings = state.settings(family);
        if (settings && !settings->at("subnets").empty())
            state.addressTexts[family] = cv::valueText(settings->at("subnets").at(0));
    }
    return state;
}

ModuleValueChanges IpEditorState::toJson() const
{
    ModuleValueChanges changes;
    changes.emplace_back("ipv4", pruneFamily(ipv4Settings));
    changes.emplace_back("ipv6", pruneFamily(ipv6Settings));
    // Text that is no whole number, such as "15x", leaves this empty, and the change is still
    // listed, as none.
    std::optional<cv::Value> mtu;
    if (auto number = parseSignedInteger(mtuText))
        mtu = cv::Value(*number);
    changes.emplace_back("mtu", std::move(mtu));
    return changes;
}

void IpEditorState::setAddressText(AddressFamily family, std::string text)
{
    // Must come before the move below, after which the content of text is unspecified.
    auto subnet = parseCidr(text);
    addressTexts[family] = std::move(text);
    auto& current = settings(family);
    cv::Value next = normalizeFamily(current ? *current : cv::Value::object());
    cv::Value subnets = cv::Value::array();
    if (subnet)
        subnets.push_back(subnet->toText());
    next["subnets"] = std::move(subnets);
    current = std::move(next);
}

void IpEditorState::setMtuText(std::string text) { mtuText = std::move(text); }

// Appends at the end, so the indexes held by rows already built still point to the same routes.
void IpEditorState::addRoute(AddressFamily family, bool included, cv::Value route)
{
    auto& current = settings(family);
    cv::Value next = normalizeFamily(current ? *current : cv::Value::object());
    next[routesKey(included)].push_back(std::move(route));
    current = std::move(next);
}

// The index is the one captured when the row was built. Removing 0 of three routes moves the
// others to 0 and 1, so rows must be rebuilt before the next removal. An index past the end
// removes nothing.
void IpEditorState::removeRoute(AddressFamily family, bool included, std::size_t index)
{
    auto& current = settings(family);
    cv::Value next = normalizeFamily(current ? *current : cv::Value::object());
    auto& routes = next[routesKey(included)];
    if (index < routes.size())
        routes.erase(routes.begin() + static_cast<std::ptrdiff_t>(index));
    current = std::move(next);
}

ModuleEditorCache<IpEditorState>& ipEditorCache()
{
    // One cache for the process, so the form and addIpRouteAction work through the same object.
    static ModuleEditorCache<IpEditorState> cache(IpEditorState::fromValue);
    return cache;
}

std::string routeText(const cv::Value& route)
{
    static const std::string arrow = "\u2192";
    auto destination = cv::optionalMemberText(route, "destination");
    auto gateway = cv::optionalMemberText(route, "gateway");
    // No destination means the default route, the {} that routeFromInputs returns.
    if (!destination)
        return "default " + arrow + " " + (gateway ? *gateway : std::string("*"));
    if (!gateway)
        return *destination;
    return *destination + " " + arrow + " " + *gateway;
}

std::optional<cv::Value> routeFromInputs(AddressFamily family, bool isDefault, std::string_view destination,
    std::string_view gateway)
{
    // Both texts are ignored here, even when they would not parse.
    if (isDefault)
        return cv::Value::object();
    auto subnet = parseCidr(destination);
    // parseCidr accepts both families, so "fd00::/8" has to be turned down here for IPv4.
    if (!subnet || subnet->address.family != family)
        return std::nullopt;
    std::string gatewayText = trimmedText(gateway);
    cv::Value route = cv::Value::object();
    route["destination"] = subnet->toText();
    // A blank gateway is left out, not stored as empty text, so routeText shows the destination
    // alone.
    if (!gatewayText.empty()) {
        auto address = classifyAddress(gatewayText);
        // Text that is no address has no family, and an empty optional never equals a family, so
        // this test rejects it along with the wrong family.
        if (!address || address->family != family)
            return std::nullopt;
        route["gateway"] = gatewayText;
    }
    return route;
}

void setRouteDialogs(std::shared_ptr<RouteDialogs> dialogs) { installedDialogs() = std::move(dialogs); }

std::shared_ptr<RouteDialogs> routeDialogs() { return installedDialogs(); }

// Parameters are taken by value because the coroutine needs them after the wait, when the caller's
// own may be gone. The shared pointer keeps the dialogs alive even if others are installed
// meanwhile.
cv::Task<void> addIpRouteAction(ModuleEditorContext editor, AddressFamily family, bool included,
    std::shared_ptr<RouteDialogs> dialogs)
{
    if (!dialogs)
        co_return;
    std::string title = localize(included ? "modules.ip.routes.include" : "modules.ip.routes.exclude");
    cv::Task<std::optional<cv::Value>> asked = dialogs->askRoute(family, std::move(title));
    std::optional<cv::Value> route = co_await asked;
    if (!route)
        co_return;
    // The state of the module as it is now: the draft may have changed while the dialog was open.
    auto state = ipEditorCache().stateFor(editor.module);
    state->addRoute(family, included, std::move(*route));
    commitIp(editor, state);
}

std::vector<SectionView> ipEditorSections(cv::ViewHooks&, const ModuleEditorContext& editor)
{
    auto state = ipEditorCache().stateFor(editor.module);
    std::vector<SectionView> sections;
    for (AddressFamily family : { AddressFamily::v4, AddressFamily::v6 }) {
        const bool v4 = family == AddressFamily::v4;
        const std::string prefix = std::string("ip/") + (v4 ? "v4" : "v6");

        FormSection address;
        address.key = prefix + "/address";
        address.title = v4 ? "IPv4" : "IPv6";
        address.footer = localize("modules.ip.address.footer");
        // find does not create an entry for a family that has no text yet.
        auto text = state->addressTexts.find(family);
        address.rows.push_back(TextFieldRow {
            .key = prefix + "/address",
            .label = localize("global.nouns.address"),
            .value = text == state->addressTexts.end() ? std::string() : text->second,
            .onChanged =
                [editor, state, family](const std::string& value) {
                    state->setAddressText(family, value);
                    commitIp(editor, state);
                },
            .placeholder = v4 ? "192.168.15.0/24" : "fdbd:dcf8:d811:af73::/64",
        });
        sections.emplace_back(std::move(address));

        // Both sections are built even without settings, so that the add row is there for the
        // first route.
        for (bool included : { true, false }) {
            FormSection routes;
            routes.key = prefix + (included ? "/included" : "/excluded");
            const auto& settings = state->settings(family);
            if (settings) {
                const auto& list = settings->at(routesKey(included));
                for (std::size_t i = 0; i < list.size(); ++i) {
                    routes.rows.push_back(CopyRow {
                        .text = routeText(list.at(i)),
                        .onRemove =
                            [editor, state, family, included, i] {
                                state->removeRoute(family, included, i);
                                commitIp(editor, state);
                            },
                    });
                }
            }
            // The dialogs are looked up at the tap, so ones installed after the form was built are
            // used.
            routes.rows.push_back(ValueRow {
                .key = *routes.key + "/add",
                .label = localize(included ? "modules.ip.routes.include" : "modules.ip.routes.exclude"),
                .onTap = [editor, family, included] { cv::spawn(addIpRouteAction(editor, family, included, routeDialogs())); },
            });
            sections.emplace_back(std::move(routes));
        }
    }

    FormSection interface;
    interface.key = "ip/interface";
    interface.title = localize("global.nouns.interface");
    interface.rows.push_back(TextFieldRow {
        .key = "ip/mtu",
        .label = "MTU",
        .value = state->mtuText,
        .onChanged =
            [editor, state](const std::string& value) {
                state->setMtuText(value);
                commitIp(editor, state);
            },
        .placeholder = "1500",
    });
    sections.emplace_back(std::move(interface));
    return sections;
}

} // namespace kestrine
