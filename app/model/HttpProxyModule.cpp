/*
 * Builds the proxy editor's sections and converts between the module's JSON value and the raw
 * field texts. fromValue splits the stored texts into an HttpProxyEditorState, and the sections
 * show that state. Each edit writes into the state first and then calls commitProxy, which passes
 * toJson's filtered values to the cache and the changed module to the editor. The state keeps what
 * was typed even where toJson leaves it out.
 */
#include "app/model/HttpProxyModule.h"

#include "app/model/EditableListModel.h"
#include "app/model/IPAddress.h"
#include "app/model/Localization.h"
#include "app/model/UrlCheck.h"

#include "corvane_core/support/TextTrim.h"

#include <cctype>

namespace kestrine {

namespace {

using cv::trimmedText;

// Port 0 stands for "no port", so its field is shown empty and not as "0".
std::string portText(int port) { return port == 0 ? std::string() : std::to_string(port); }

std::optional<cv::Value> proxyText(const std::string& address, const std::string& port)
{
    int number = parsePort(port);
    if (address.empty() || number <= 0 || !isIPAddress(address))
        return std::nullopt;
    return cv::Value(trimmedText(address) + ":" + std::to_string(number));
}

// Call it after the state has been changed, since toJson reads the state at this moment. Without
// an update callback the change still reaches the cache.
void commitProxy(const ModuleEditorContext& editor, const std::shared_ptr<HttpProxyEditorState>& state)
{
    Module changed = httpProxyEditorCache().commit(editor.module, state, state->toJson());
    if (editor.update)
        editor.update(changed);
}

// Address and port fields of one proxy under "proxy/http" or "proxy/https".
FormSection proxySection(const ModuleEditorContext& editor, const std::shared_ptr<HttpProxyEditorState>& state, bool secure)
{
    const std::string prefix = secure ? "proxy/https" : "proxy/http";
    FormSection section;
    section.key = prefix;
    section.title = secure ? "HTTPS" : "HTTP";
    section.rows.push_back(TextFieldRow {
        .key = prefix + "/address",
        .label = localize("global.nouns.address"),
        .value = secure ? state->secureAddress : state->address,
        .onChanged =
            [editor, state, secure](const std::string& text) {
                (secure ? state->secureAddress : state->address) = text;
                // The handler holds the state by shared pointer, so it stays valid for as long as
                // the row's callback exists.
                commitProxy(editor, state);
            },
        .placeholder = "192.168.15.1",
    });
    section.rows.push_back(TextFieldRow {
        .key = prefix + "/port",
        .label = localize("global.nouns.port"),
        .value = secure ? state->securePort : state->port,
        .onChanged =
            [editor, state, secure](const std::string& text) {
                (secure ? state->securePort : state->port) = text;
                commitProxy(editor, state);
            },
        .placeholder = "1080",
    });
    return section;
}

} // namespace

std::pair<std::string, int> splitHostPort(const std::optional<std::string>& text)
{
    if (!text)
        return { "", 0 };
    // Searched from the end because an IPv6 address has colons of its own: "::1:8080" gives
    // ("::1", 8080). The address part is not checked here.
    auto colon = text->rfind(':');
    if (colon == std::string::npos)
        return { "", 0 };
    auto number = parseSignedInteger(std::string_view(*text).substr(colon + 1));
    if (!number || *number < 0 || *number > 65535)
        return { "", 0 };
    return { text->substr(0, colon), static_cast<int>(*number) };
}

// The text is not trimmed, so " 80" gives 0. As 0 also stands for a bad port, callers that need a
// usable one test for more than 0.
int parsePort(std::string_view text)
{
    auto number = parseSignedInteger(text);
    if (!number || *number < 0 || *number > 65535)
        return 0;
    return static_cast<int>(*number);
}

bool isIPAddress(std::string_view text)
{
    // classifyAddress also returns a value for a text that is no address, with an empty family, so
    // both have to be tested.
    auto classified = classifyAddress(text);
    return classified && classified->family.has_value();
}

std::vector<KeyedItem<std::string>> keyedItems(const cv::Value& list)
{
    std::vector<std::string> texts;
    // Null or any other non-array value leaves the list empty. In an array, the number 5 becomes
    // the text "5".
    if (list.is_array()) {
        for (const auto& element : list)
            texts.push_back(element.is_string() ? element.get<std::string>() : element.dump());
    }
    return keyedItems(texts);
}

HttpProxyEditorState HttpProxyEditorState::fromValue(const cv::Value& value)
{
    HttpProxyEditorState state;
    auto [address, port] = splitHostPort(cv::optionalMemberText(value, "proxy"));
    state.address = address;
    state.port = portText(port);
    auto [secureAddress, securePort] = splitHostPort(cv::optionalMemberText(value, "secureProxy"));
    state.secureAddress = secureAddress;
    state.securePort = portText(securePort);
    state.pacText = cv::optionalMemberText(value, "pacURL").value_or("");
    // The presence test comes first because at() throws for a missing member; a null value then
    // gives no items.
    state.bypassItems = keyedItems(value.contains("bypassDomains") ? value.at("bypassDomains") : cv::Value());
    return state;
}

// All four names are listed on each call. An unusable proxy or PAC URL gets an empty optional,
// while the bypass list is an array even when it has no entries.
ModuleValueChanges HttpProxyEditorState::toJson() const
{
    ModuleValueChanges changes;
    changes.emplace_back("proxy", proxyText(address, port));
    changes.emplace_back("secureProxy", proxyText(secureAddress, securePort));
    changes.emplace_back("pacURL", hasValidPac() ? std::optional<cv::Value>(pacText) : std::nullopt);
    cv::Value bypass = cv::Value::array();
    for (const auto& item : bypassItems) {
        std::string text = trimmedText(item.value);
        if (!text.empty() && !isIPAddress(text))
            bypass.push_back(std::move(text));
    }
    changes.emplace_back("bypassDomains", std::move(bypass));
    return changes;
}

// Tests only that the address is filled in; whether it is an IP address is decided in proxyText.
bool HttpProxyEditorState::hasAddress() const { return !address.empty() && parsePort(port) > 0; }

bool HttpProxyEditorState::hasSecureAddress() const { return !secureAddress.empty() && parsePort(securePort) > 0; }

// The empty text is ruled out separately because it is itself a valid URI reference.
bool HttpProxyEditorState::hasValidPac() const { return !pacText.empty() && isUriReference(pacText); }

ModuleEditorCache<HttpProxyEditorState>& httpProxyEditorCache()
{
    // Created on first use and shared by all proxy editors, with fromValue as the way to build a
    // state from a module's value.
    static ModuleEditorCache<HttpProxyEditorState> cache(HttpProxyEditorState::fromValue);
    return cache;
}

std::vector<SectionView> httpProxyEditorSections(cv::ViewHooks&, const ModuleEditorContext& editor)
{
    // Both proxy sections, the PAC field and the bypass list work on this one state, so a commit
    // from any of them carries the current texts of the others.
    auto state = httpProxyEditorCache().stateFor(editor.module);
    std::vector<SectionView> sections;
    sections.emplace_back(proxySection(editor, state, false));
    sections.emplace_back(proxySection(editor, state, true));

    FormSection pac;
    pac.key = "proxy/pac";
    pac.title = "PAC";
    pac.rows.push_back(TextFieldRow {
        .key = "proxy/pac",
        .label = "URL",
        .value = state->pacText,
        .onChanged =
            [editor, state](const std::string& text) {
                state->pacText = text;
                commitProxy(editor, state);
            },
        .placeholder = "http://proxy.example.com/pac.url",
    });
    sections.emplace_back(std::move(pac));

    const std::string label = localize("entities.http_proxy.bypass_domains");
    sections.emplace_back(editableListSection(EditableListModel<std::string> {
        .key = "proxy/bypass",
        .title = label,
        .addLabel = localize("modules.http_proxy.bypass_domains.add"),
        .items = state->bypassItems,
        .itemBuilder = [label](cv::ViewHooks&, const KeyedItem<std::string>& item,
                           std::function<void(const std::string&)> setValue) -> FormView {
            // The view key uses the item's key and not its index, so a row keeps its identity when
            // an entry before it is removed.
            return EditableListItem { .key = "proxy/bypass/" + std::to_string(item.key), .text = item.value,
                .onChanged = std::move(setValue), .placeholder = "example.com", .label = label };
        },
        .isEmpty = [](const std::string& text) { return text.empty(); },
        .newValue = emptyTextClosure,
        .onChanged =
            [editor, state](std::vector<KeyedItem<std::string>> items) {
                // The callback delivers the whole list after an edit, so it replaces the old items
                // instead of being merged.
                state->bypassItems = std::move(items);
                commitProxy(editor, state);
            },
    }));
    return sections;
}

} // namespace kestrine
