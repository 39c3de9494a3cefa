/*
 * Turns a DNS module's stored map into an editable state, draws that state as form sections and
 * writes edits back. The sections take the state from a shared cache, and their callbacks change
 * it and then commit, which derives the module's changes with toJson and passes the new module to
 * the editor. The state keeps text as typed, while toJson lets through only entries that pass its
 * checks, so the form can hold unfinished input that the module does not. Reading and writing must
 * stay matched, above all in how the primary domain relates to the search domains.
 */
#include "app/model/DnsModule.h"

#include "app/model/ChoiceRowModel.h"
#include "app/model/EditableListModel.h"
#include "app/model/HttpProxyModule.h"
#include "app/model/Localization.h"
#include "app/model/UrlCheck.h"

#include "corvane_core/support/TextTrim.h"

#include <cctype>

namespace kestrine {

namespace {

using cv::trimmedText;

// The text of object[key], else of object[nested][key], else "".
std::string protocolField(const cv::Value& object, const char* key, const char* nested)
{
    // A null counts as absent and falls through to the nested form, so both {"type": "tls",
    // "hostname": "a"} and {"tls": {"hostname": "a"}} give "a".
    if (object.contains(key) && !object.at(key).is_null())
        return cv::valueText(object.at(key));
    if (object.contains(nested) && object.at(nested).is_object()) {
        const auto& inner = object.at(nested);
        if (inner.contains(key) && !inner.at(key).is_null())
            return cv::valueText(inner.at(key));
    }
    return "";
}

// Anything but an array gives an empty list.
std::vector<std::string> texts(const cv::Value& list)
{
    std::vector<std::string> result;
    if (list.is_array()) {
        for (const auto& element : list)
            result.push_back(cv::valueText(element));
    }
    return result;
}

// Callers change the state first, because the changes are computed from it here. The commit to the
// cache happens even when the editor has no update callback.
void commitDns(const ModuleEditorContext& editor, const std::shared_ptr<DnsEditorState>& state)
{
    Module changed = dnsEditorCache().commit(editor.module, state, state->toJson());
    if (editor.update)
        editor.update(changed);
}

EditableListSection textListSection(const ModuleEditorContext& editor, const std::shared_ptr<DnsEditorState>& state,
    bool servers)
{
    const std::string key = servers ? "dns/servers" : "dns/domains";
    const std::string label = localize(servers ? "entities.dns.servers" : "entities.dns.domains");
    const std::string placeholder = servers ? "1.1.1.1" : "example.com";
    // Domains that were never set are shown as an empty list, without setting them in the state.
    return editableListSection(EditableListModel<std::string> {
        .key = key,
        .title = label,
        .addLabel = localize(servers ? "modules.dns.servers.add" : "modules.dns.domains.add"),
        .items = servers ? state->serverItems : state->domainItems.value_or(std::vector<KeyedItem<std::string>> {}),
        .itemBuilder = [key, label, placeholder](cv::ViewHooks&, const KeyedItem<std::string>& item,
                           std::function<void(const std::string&)> setValue) -> FormView {
            // The row's key is built from the item's own key rather than its position: item key 3
            // among the servers gives "dns/servers/3".
            return EditableListItem { .key = key + "/" + std::to_string(item.key), .text = item.value,
                .onChanged = std::move(setValue), .placeholder = placeholder, .label = label };
        },
        .isEmpty = [](const std::string& text) { return text.empty(); },
        .newValue = emptyTextClosure,
        .onChanged =
            [editor, state, servers](std::vector<KeyedItem<std::string>> items) {
                // The list is stored unfiltered, so rows with incomplete text stay in the form.
                // For domains, any edit makes the list present, even if it is now empty, and
                // toJson then writes an empty list instead of no value.
                if (servers)
                    state->serverItems = std::move(items);
                else
                    state->domainItems = std::move(items);
                commitDns(editor, state);
            },
    });
}

} // namespace

// Accepts absent fields and two shapes of protocolType. Fields that are missing or of an unusable
// type leave the state's defaults in place.
DnsEditorState DnsEditorState::fromValue(const cv::Value& value)
{
    DnsEditorState state;
    state.serverItems = keyedItems(value.contains("servers") ? value.at("servers") : cv::Value());
    if (value.contains("protocolType") && value.at("protocolType").is_object()) {
        const auto& protocol = value.at("protocolType");
        // An explicit type wins; without one, the nested key decides. {"tls": {"hostname":
        // "dns.example.com"}} is thus read as tls with that hostname, and a map with neither key
        // as cleartext.
        std::string type;
        if (protocol.contains("type") && !protocol.at("type").is_null())
            type = cv::valueText(protocol.at("type"));
        else if (protocol.contains("https"))
            type = "https";
        else if (protocol.contains("tls"))
            type = "tls";
        else
            type = "cleartext";
        // Cleartext and unknown types assign nothing, so the protocol stays at the state's
        // default.
        if (type == "https") {
            state.protocol = "https";
            state.dohURL = protocolField(protocol, "url", "https");
        } else if (type == "tls") {
            state.protocol = "tls";
            state.dotHostname = protocolField(protocol, "hostname", "tls");
        }
    }

    const bool hasName = value.contains("domainName") && !value.at("domainName").is_null();
    const bool hasSearch = value.contains("searchDomains") && !value.at("searchDomains").is_null();
    // The form has a single list whose first entry may be the primary domain. Name "a.com" with
    // search domains "b.com" becomes "a.com", "b.com"; if the search list already starts with
    // "a.com" the name is not added again, which is what keeps a saved and reloaded list from
    // growing.
    if (hasName) {
        state.firstIsPrimary = true;
        std::string name = cv::valueText(value.at("domainName"));
        std::vector<std::string> search = hasSearch ? texts(value.at("searchDomains")) : std::vector<std::string> {};
        std::vector<std::string> domains;
        if (search.empty() || search.front() != name)
            domains.push_back(name);
        domains.insert(domains.end(), search.begin(), search.end());
        state.domainItems = keyedItems(domains);
    } else if (hasSearch) {
        state.domainItems = keyedItems(texts(value.at("searchDomains")));
    }

    // A value that is not a boolean reads as off.
    state.inheritsVPN = value.contains("inheritsVPN") && value.at("inheritsVPN").is_boolean() && value.at("inheritsVPN").get<bool>();
    // Any text is kept, even a policy the form's switch does not represent, and toJson writes it
    // back until the switch is used.
    if (value.contains("domainPolicy") && !value.at("domainPolicy").is_null())
        state.domainPolicy = cv::valueText(value.at("domainPolicy"));
    // Three-valued: a missing or non-boolean value stays unset, which the form shows as the
    // default choice.
    if (value.contains("routesThroughVPN") && value.at("routesThroughVPN").is_boolean())
        state.routesThroughVPN = value.at("routesThroughVPN").get<bool>();
    return state;
}

std::vector<std::string> DnsEditorState::validServers() const
{
    std::vector<std::string> result;
    for (const auto& item : serverItems) {
        std::string text = trimmedText(item.value);
        if (!text.empty() && isIPAddress(text))
            result.push_back(std::move(text));
    }
    return result;
}

// No value means the domains were never set; an empty list means they were set but none passed. IP
// addresses are dropped here, the reverse of validServers.
std::optional<std::vector<std::string>> DnsEditorState::validDomains() const
{
    if (!domainItems)
        return std::nullopt;
    std::vector<std::string> result;
    for (const auto& item : *domainItems) {
        std::string text = trimmedText(item.value);
        if (!text.empty() && !isIPAddress(text))
            result.push_back(std::move(text));
    }
    return result;
}

bool DnsEditorState::isValidDoHURL() const
{
    if (dohURL.empty())
        return false;
    auto scheme = uriScheme(dohURL);
    return scheme && *scheme == "https";
}

// Builds the changes from the checked entries. Most fields are listed on every call, with no value
// when unset; protocolType alone can be left out.
ModuleValueChanges DnsEditorState::toJson() const
{
    ModuleValueChanges changes;
    // Inheriting overrides the other settings in the output only: cleartext, no servers, no
    // domains. The state's own protocol, servers and domains are untouched, ready for when the
    // switch goes off.
    if (inheritsVPN) {
        changes.emplace_back("protocolType", cv::Value { { "type", "cleartext" } });
    } else if (protocol == "https") {
        // An unfinished URL lists no protocolType change at all, rather than one with a bad
        // address.
        if (isValidDoHURL())
            changes.emplace_back("protocolType", cv::Value { { "type", "https" }, { "url", dohURL } });
    } else if (protocol == "tls") {
        // Likewise, a hostname is needed before tls is listed; it is checked only for being
        // non-empty.
        if (!dotHostname.empty())
            changes.emplace_back("protocolType", cv::Value { { "type", "tls" }, { "hostname", dotHostname } });
    } else {
        changes.emplace_back("protocolType", cv::Value { { "type", "cleartext" } });
    }

    changes.emplace_back("servers", inheritsVPN ? cv::Value::array() : cv::Value(validServers()));

    auto domains = validDomains();
    std::optional<cv::Value> domainName;
    // The primary domain is the first valid one, not the first row. It also stays in
    // searchDomains: "a.com", "b.com" gives domainName "a.com" and both as search domains, the
    // form fromValue recognises.
    if (!inheritsVPN && firstIsPrimary && domains && !domains->empty())
        domainName = cv::Value(domains->front());
    changes.emplace_back("domainName", std::move(domainName));
    std::optional<cv::Value> searchDomains;
    // Does not depend on the protocol, so domains are written for https and tls too, although the
    // form lists them just for cleartext.
    if (!inheritsVPN && domains)
        searchDomains = cv::Value(*domains);
    changes.emplace_back("searchDomains", std::move(searchDomains));

    changes.emplace_back("inheritsVPN", cv::Value(inheritsVPN));
    changes.emplace_back("domainPolicy", domainPolicy ? std::optional<cv::Value>(*domainPolicy) : std::nullopt);
    changes.emplace_back("routesThroughVPN", routesThroughVPN ? std::optional<cv::Value>(*routesThroughVPN) : std::nullopt);
    return changes;
}

// One cache for the whole process, created on first use, so drawing and committing work on the
// same states.
ModuleEditorCache<DnsEditorState>& dnsEditorCache()
{
    static ModuleEditorCache<DnsEditorState> cache(DnsEditorState::fromValue);
    return cache;
}

// Any name other than "https" and "tls" gets the cleartext label.
std::string dnsProtocolName(std::string_view protocol)
{
    if (protocol == "https")
        return localize("entities.dns_protocol.https");
    if (protocol == "tls")
        return localize("entities.dns_protocol.tls");
    return localize("entities.dns_protocol.cleartext");
}

std::vector<SectionView> dnsEditorSections(cv::ViewHooks&, const ModuleEditorContext& editor)
{
    // Every callback below captures this shared state, so edits from different rows add up in one
    // object.
    auto state = dnsEditorCache().stateFor(editor.module);
    std::vector<SectionView> sections;

    FormSection inherits;
    inherits.key = "dns/inheritsVPN";
    inherits.rows.push_back(SwitchRow {
        .key = "dns/inheritsVPN",
        .label = localize("modules.dns.policy.inherits_vpn"),
        .value = state->inheritsVPN,
        .onChanged =
            [editor, state](bool on) {
                state->inheritsVPN = on;
                commitDns(editor, state);
            },
    });
    inherits.footer = localize("modules.dns.policy.inherits_vpn.footer");
    sections.emplace_back(std::move(inherits));

    FormSection route;
    route.key = "dns/routesThroughVPN";
    // The unset option is a real choice: an unset state selects index 0, true index 1 and false
    // index 2.
    route.rows.push_back(choiceRow(ChoiceRowModel<std::optional<bool>> {
        .key = "dns/routesThroughVPN",
        .label = localize("modules.dns.policy.route_through_vpn"),
        .options = { std::nullopt, true, false },
        .selected = state->routesThroughVPN,
        .display =
            [](const std::optional<bool>& option) {
                if (!option)
                    return localize("global.nouns.default");
                return localize(*option ? "global.nouns.yes" : "global.nouns.no");
            },
        .onChanged =
            [editor, state](const std::optional<bool>& option) {
                state->routesThroughVPN = option;
                commitDns(editor, state);
            },
    }));
    route.footer = localize("modules.dns.policy.route_through_vpn.footer");
    sections.emplace_back(std::move(route));

    // The policy switch works only when inheriting or with cleartext. Otherwise it shows off and
    // has no callback, while the stored policy stays in the state.
    const bool policyApplies = state->inheritsVPN || state->protocol == "cleartext";
    FormSection useOnly;
    useOnly.key = "dns/domainPolicy";
    SwitchRow policy {
        .key = "dns/domainPolicy",
        .label = localize("modules.dns.policy.use_only"),
        .value = policyApplies && state->domainPolicy == std::string(kDnsMatchAndSearch),
    };
    if (policyApplies) {
        policy.onChanged = [editor, state](bool on) {
            // Switching off removes the policy instead of storing an opposite one.
            state->domainPolicy = on ? std::optional<std::string>(std::string(kDnsMatchAndSearch)) : std::nullopt;
            commitDns(editor, state);
        };
    }
    useOnly.rows.push_back(std::move(policy));
    useOnly.footer = localize("modules.dns.policy.use_only.footer");
    sections.emplace_back(std::move(useOnly));

    // When inheriting, the form ends after the first three sections, since toJson ignores the
    // custom settings below.
    if (state->inheritsVPN)
        return sections;

    FormSection custom;
    custom.key = "dns/custom";
    custom.title = localize("modules.dns.custom_settings.header");
    custom.rows.push_back(choiceRow(ChoiceRowModel<std::string> {
        .key = "dns/protocol",
        .label = localize("global.nouns.protocol"),
        .options = { "cleartext", "https", "tls" },
        .selected = state->protocol,
        .display = [](const std::string& option) { return dnsProtocolName(option); },
        .onChanged =
            [editor, state](const std::string& option) {
                // The URL and the hostname are both kept when the protocol changes, because toJson
                // reads just the one that belongs to the chosen protocol.
                state->protocol = option;
                commitDns(editor, state);
            },
    }));
    if (state->protocol == "https") {
        custom.rows.push_back(TextFieldRow {
            .key = "dns/dohURL",
            .label = "URL",
            .value = state->dohURL,
            .onChanged =
                [editor, state](const std::string& text) {
                    // Commits on each change of the text: while it is still "htt", toJson lists no
                    // protocolType change.
                    state->dohURL = text;
                    commitDns(editor, state);
                },
            .placeholder = "https://1.1.1.1/some-query",
        });
    } else if (state->protocol == "tls") {
        custom.rows.push_back(TextFieldRow {
            .key = "dns/dotHostname",
            .label = localize("global.nouns.hostname"),
            .value = state->dotHostname,
            .onChanged =
                [editor, state](const std::string& text) {
                    state->dotHostname = text;
                    commitDns(editor, state);
                },
            .placeholder = "dns.example.com",
        });
    }
    sections.emplace_back(std::move(custom));
    sections.emplace_back(textListSection(editor, state, true));

    if (state->protocol == "cleartext") {
        sections.emplace_back(textListSection(editor, state, false));
        // Looks at the raw text, so any non-empty row enables the switch below, even one
        // validDomains would drop.
        bool anyDomain = false;
        if (state->domainItems) {
            for (const auto& item : *state->domainItems)
                anyDomain = anyDomain || !item.value.empty();
        }
        FormSection primary;
        primary.key = "dns/firstIsPrimary";
        SwitchRow row {
            .key = "dns/firstIsPrimary",
            .label = localize("modules.dns.domains.first_is_primary"),
            .value = state->firstIsPrimary,
        };
        // With no domain to be primary the switch still shows its value but gets no callback.
        if (anyDomain) {
            row.onChanged = [editor, state](bool on) {
                state->firstIsPrimary = on;
                commitDns(editor, state);
            };
        }
        primary.rows.push_back(std::move(row));
        primary.footer = localize("modules.dns.domains.first_is_primary.footer");
        sections.emplace_back(std::move(primary));
    }
    return sections;
}

} // namespace kestrine
