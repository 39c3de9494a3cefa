/*
 * Turns a module's OpenVPN configuration into form sections and builds the pages behind its rows.
 * The section list and the detail pages both start from configurationOf, which copies the
 * configuration object, and read it through helpers that treat absent and null members alike. A
 * tapped row navigates by a section name, and openVpnSectionPage maps that name back to a page.
 * The credentials and remotes pages work on a state slot: an edit derives a new module from the
 * slot's value, stores it there, then passes it to the update callback. Import runs as a coroutine
 * and ends in a callback of the same type.
 */
#include "app/model/OpenVpnEditor.h"

#include "app/model/EngineKeys.h"
#include "app/model/Localization.h"
#include "app/model/WireGuardEditor.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>

namespace kestrine {

namespace {

// Looks up a member and folds three cases into a null pointer: the map is not an object, the key
// is missing, or its value is null. The pointer refers into the map, so it must not outlive the
// map or a change to it.
const cv::Value* present(const cv::Value& map, const char* key)
{
    if (!map.is_object())
        return nullptr;
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Like present, but a member of the wrong kind also counts as absent. The kind is a member
// function pointer such as &cv::Value::is_array, called on the value that was found.
const cv::Value* presentOf(const cv::Value& map, const char* key, bool (cv::Value::*kind)() const noexcept)
{
    const cv::Value* value = present(map, key);
    return value && (value->*kind)() ? value : nullptr;
}

// Gives display text for whatever the document holds: nothing for a null, a string as it stands,
// and any other kind through dumpValue. Callers can therefore test the result for emptiness
// instead of checking the kind first.
std::string textOf(const cv::Value* value)
{
    if (!value || value->is_null())
        return {};
    return value->is_string() ? value->get<std::string>() : cv::dumpValue(*value);
}

// A value that is missing or not an array gives an empty list. A null element becomes an empty
// string rather than being dropped, so the result has as many entries as the array, which the
// route counts in ipSettingsRows depend on.
std::vector<std::string> textsOf(const cv::Value* value)
{
    std::vector<std::string> texts;
    if (value && value->is_array())
        for (const auto& element : *value)
            texts.push_back(textOf(&element));
    return texts;
}

// The separator goes before each part except the first, so {"a", "b"} with ":" gives "a:b", one
// part gives itself, and no parts give an empty text.
std::string joinedWith(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += separator;
        text += parts[i];
    }
    return text;
}

ValueRow row(std::string label, std::optional<std::string> detail = std::nullopt)
{
    ValueRow value;
    // The key is copied from the label before the next line moves the label away; swapping the two
    // lines would leave the key with a moved-from string.
    value.key = label;
    value.label = std::move(label);
    value.detail = std::move(detail);
    return value;
}

// Builds a row that leads to a detail page. The section argument serves as row key and as
// navigation target, so it has to be one of the names openVpnSectionPage compares against, or the
// tap ends at a page with no content.
ValueRow opening(const ModuleEditorContext& editor, std::string label, std::optional<std::string> detail, const std::string& section)
{
    ValueRow value = row(std::move(label), std::move(detail));
    value.key = section;
    value.chevron = true;
    std::string location = moduleSectionLocation(editor, section);
    // Captures just the finished location text, not the editor context, which is passed by
    // reference and may be gone by the time of the tap. The services are looked up when the tap
    // happens, and without them it does nothing.
    value.onTap = [location] {
        if (auto services = editorBindings().services)
            services->navigate(location);
    };
    return value;
}

ValueRow importRow(const ModuleEditorContext& editor)
{
    ValueRow value;
    value.key = "import-from-file";
    value.label = localize("modules.general.rows.import_from_file");
    value.leadingIcon = "file-upload";
    // The module and the callback are copied into the action, so the import starts from the module
    // as it was when the row was built.
    value.onTap = [module = editor.module, update = editor.update] { cv::spawn(showOpenVpnEditorDialog(module, update)); };
    return value;
}

// Both readers give 0 for anything that is not a number, so a member of the wrong kind still gets
// a row, with the text for 0, and no numeric conversion is tried on it.
double numberOf(const cv::Value& value) { return value.is_number() ? value.get<double>() : 0; }
long long integerOf(const cv::Value& value) { return value.is_number() ? value.get<long long>() : 0; }

// Returns a copy, so callers can keep pointers from present into it for as long as their local
// variable lives. A missing or non-object configuration becomes an empty object, which
// openVpnConfigurationSections takes as nothing to show beyond the import row.
cv::Value configurationOf(const Module& module)
{
    const cv::Value& value = module.valueRef();
    auto it = value.find("configuration");
    return it != value.end() && it->is_object() ? *it : cv::Value::object();
}

} // namespace

std::vector<FormView> ipSettingsRows(const cv::Value* settings, const cv::Value* routes)
{
    std::vector<FormView> rows;
    const cv::Value object = settings && settings->is_object() ? *settings : cv::Value::object();
    std::string address = textOf(present(object, "address"));
    if (!present(object, "address")) {
        auto subnets = textsOf(present(object, "subnets"));
        if (!subnets.empty())
            address = subnets.front();
    }
    if (!address.empty())
        rows.push_back(row(localize("global.nouns.address"), address));
    std::string gateway = textOf(present(object, "defaultGateway"));
    if (!gateway.empty())
        rows.push_back(row(localize("global.nouns.gateway"), gateway));
    // Routes come from two places, the settings object and the separate list given by the caller,
    // and are added up: 2 included routes and 3 further ones show as 5 entries. A list that is
    // absent or not an array adds 0.
    std::size_t included = textsOf(present(object, "includedRoutes")).size() + textsOf(routes).size();
    if (included > 0)
        rows.push_back(row(localize("modules.ip.routes.included"), entriesText(static_cast<long long>(included))));
    std::size_t excluded = textsOf(present(object, "excludedRoutes")).size();
    if (excluded > 0)
        rows.push_back(row(localize("modules.ip.routes.excluded"), entriesText(static_cast<long long>(excluded))));
    return rows;
}

// Builds the sections in display order, one block per topic: collect rows for the members that are
// there, then hand them to add. The rows' actions hold copies of what they need, so nothing in the
// result points into the local configuration.
std::vector<SectionView> openVpnConfigurationSections(cv::ViewHooks&, const ModuleEditorContext& editor)
{
    std::vector<SectionView> sections;
    cv::Value c = configurationOf(editor.module);
    // The import row comes before the check for an empty configuration, so a module with nothing
    // in it yet still offers a way to fill it.
    sections.push_back(FormSection { "openvpn-import", std::nullopt, { importRow(editor) }, std::nullopt });
    if (c.empty())
        return sections;
    // Drops a section that collected no rows, which lets the blocks below call it unconditionally
    // without leaving empty titles on the page.
    auto add = [&](const char* key, std::optional<std::string> title, std::vector<FormView> rows) {
        if (!rows.empty())
            sections.push_back(FormSection { std::string(key), std::move(title), std::move(rows), std::nullopt });
    };
    auto isArray = &cv::Value::is_array;
    auto isObject = &cv::Value::is_object;

    std::vector<FormView> connection;
    // Any value but null brings up the row; one that is not an array is counted as 0 entries. The
    // row stays reachable this way, since the remotes are edited on its page.
    if (const cv::Value* remotes = present(c, "remotes"))
        connection.push_back(opening(editor, localize("modules.openvpn.remotes"),
            entriesText(remotes->is_array() ? static_cast<long long>(remotes->size()) : 0), "remotes"));
    add("openvpn-connection", localize("global.nouns.connection"), std::move(connection));

    std::vector<FormView> account;
    // The boolean test has to come before the read as bool. A text "true" or the number 1 does not
    // count, so the credentials row needs a real true.
    if (const cv::Value* auth = present(c, "authUserPass"); auth && auth->is_boolean() && auth->get<bool>())
        account.push_back(opening(editor, localize("modules.openvpn.credentials"), std::nullopt, "credentials"));
    add("openvpn-account", localize("global.nouns.account"), std::move(account));

    std::vector<FormView> pull;
    // A pullMask that is not a list counts as absent.
    const cv::Value* mask = presentOf(c, "pullMask", isArray);
    // The second list is a fallback and is never merged with the first. An empty pullMask array is
    // still a list, so it wins and the section is left out.
    if (!mask)
        mask = presentOf(c, "noPullMask", isArray);
    for (const auto& element : textsOf(mask)) {
        // Names are compared in lower case while the original spelling is kept for unknown ones:
        // "Routes" gets the localized noun, "dns" shows as DNS, and "Other" stays "Other". The
        // unsigned char parameter matters because tolower is undefined for negative values other
        // than EOF.
        std::string name = element;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        pull.push_back(row(name == "routes" ? localize("global.nouns.routes") : name == "dns" ? "DNS" : name == "proxy" ? "Proxy" : element));
    }
    add("openvpn-pull", localize("modules.openvpn.pull"), std::move(pull));

    std::vector<FormView> redirect;
    // This comparison is case-sensitive, unlike the pull names above; a policy other than
    // blockLocal is shown with its own text.
    for (const auto& policy : textsOf(presentOf(c, "routingPolicies", isArray)))
        redirect.push_back(row(policy == "blockLocal" ? "Block local LAN" : policy));
    add("openvpn-redirect", localize("modules.openvpn.redirect_gateway"), std::move(redirect));

    // The routes4 and routes6 members sit beside the address objects, not inside them, so they are
    // passed separately. A section can appear from them alone when ipv4 or ipv6 is missing.
    add("openvpn-ipv4", "IPv4", ipSettingsRows(presentOf(c, "ipv4", isObject), present(c, "routes4")));
    add("openvpn-ipv6", "IPv6", ipSettingsRows(presentOf(c, "ipv6", isObject), present(c, "routes6")));

    std::vector<FormView> dns;
    if (auto servers = textsOf(present(c, "dnsServers")); !servers.empty())
        dns.push_back(row(localize("global.nouns.servers"), joinedWith(servers, ", ")));
    if (auto domain = textOf(present(c, "dnsDomain")); !domain.empty())
        dns.push_back(row(localize("global.nouns.domain"), domain));
    if (auto domains = textsOf(present(c, "searchDomains")); !domains.empty())
        dns.push_back(row(localize("entities.dns.search_domains"), joinedWith(domains, ", ")));
    add("openvpn-dns", "DNS", std::move(dns));

    std::vector<FormView> proxy;
    // The HTTP and HTTPS rows appear for any value that is not null, whatever its kind, because
    // textOf can turn it into text. The PAC and bypass rows below also require that text or list
    // to be non-empty.
    if (const cv::Value* http = present(c, "httpProxy"))
        proxy.push_back(row("HTTP", textOf(http)));
    if (const cv::Value* https = present(c, "httpsProxy"))
        proxy.push_back(row("HTTPS", textOf(https)));
    if (auto pac = textOf(present(c, "proxyAutoConfigurationURL")); !pac.empty())
        proxy.push_back(row("PAC", pac));
    if (auto bypass = textsOf(present(c, "proxyBypassDomains")); !bypass.empty())
        proxy.push_back(row(localize("entities.http_proxy.bypass_domains"), joinedWith(bypass, ", ")));
    add("openvpn-proxy", "Proxy", std::move(proxy));

    std::vector<FormView> communication;
    // The row joins the ciphers with ":" on one line, while the data-ciphers page lists the same
    // array with one cipher per line.
    if (auto ciphers = textsOf(present(c, "dataCiphers")); !ciphers.empty())
        communication.push_back(opening(editor, localize("modules.openvpn.data_ciphers"), joinedWith(ciphers, ":"), "data-ciphers"));
    if (auto cipher = textOf(present(c, "cipher")); !cipher.empty())
        communication.push_back(row(localize("modules.openvpn.cipher"), cipher));
    if (auto digest = textOf(present(c, "digest")); !digest.empty())
        communication.push_back(row(localize("modules.openvpn.digest"), digest));
    if (const cv::Value* xorMethod = presentOf(c, "xorMethod", isObject)) {
        std::string type = textOf(present(*xorMethod, "type"));
        // An empty type is turned into no detail at all, so the row carries its XOR label alone.
        communication.push_back(opening(editor, "XOR", type.empty() ? std::nullopt : std::optional<std::string>(type), "xor"));
    }
    add("openvpn-communication", localize("modules.openvpn.communication"), std::move(communication));

    std::vector<FormView> compression;
    // A framing or algorithm that is not a number is passed on as 0 and gets whatever text stands
    // for 0; only an absent or null one leaves the row out.
    if (const cv::Value* framing = present(c, "compressionFraming"))
        compression.push_back(row(localize("modules.openvpn.compression_framing"), compressionFramingText(integerOf(*framing))));
    if (const cv::Value* algorithm = present(c, "compressionAlgorithm"))
        compression.push_back(row(localize("modules.openvpn.compression_algorithm"), compressionAlgorithmText(integerOf(*algorithm))));
    add("openvpn-compression", localize("modules.openvpn.compression"), std::move(compression));

    std::vector<FormView> tls;
    // The certificate and key rows show the fixed word PEM and never the content, which can be
    // long or secret. The text itself is read again when the detail page opens.
    if (!textOf(present(c, "ca")).empty())
        tls.push_back(opening(editor, "CA", "PEM", "ca"));
    if (!textOf(present(c, "clientCertificate")).empty())
        tls.push_back(opening(editor, localize("global.nouns.certificate"), "PEM", "certificate"));
    if (!textOf(present(c, "clientKey")).empty())
        tls.push_back(opening(editor, localize("global.nouns.key"), "PEM", "key"));
    if (const cv::Value* wrap = presentOf(c, "tlsWrap", isObject))
        tls.push_back(opening(editor, localize("modules.openvpn.tls_wrap"), tlsWrapText(*wrap), "tls-wrap"));
    if (const cv::Value* eku = present(c, "checksEKU"))
        tls.push_back(row(localize("modules.openvpn.eku"), enabledText(*eku)));
    add("openvpn-tls", "TLS", std::move(tls));

    std::vector<FormView> keepAlive;
    // Zero is a present value here, so an interval of 0 still gets a row; the row goes away just
    // for an absent or null member.
    if (const cv::Value* interval = present(c, "keepAliveInterval"))
        keepAlive.push_back(row(localize("global.nouns.interval"), formatSeconds(numberOf(*interval))));
    if (const cv::Value* timeout = present(c, "keepAliveTimeout"))
        keepAlive.push_back(row(localize("global.nouns.timeout"), formatSeconds(numberOf(*timeout))));
    add("openvpn-keep-alive", localize("global.nouns.keep_alive"), std::move(keepAlive));

    std::vector<FormView> other;
    if (const cv::Value* renegotiation = present(c, "renegotiatesAfter"))
        other.push_back(row(localize("modules.openvpn.renegotiation"), formatSeconds(numberOf(*renegotiation))));
    if (const cv::Value* endpoint = present(c, "randomizeEndpoint"))
        other.push_back(row(localize("modules.openvpn.randomize_endpoint"), enabledText(*endpoint)));
    if (const cv::Value* hostnames = present(c, "randomizeHostnames"))
        other.push_back(row(localize("modules.openvpn.randomize_hostname"), enabledText(*hostnames)));
    add("openvpn-other", localize("global.nouns.other"), std::move(other));
    return sections;
}

// Compares the section name with the names that the rows were opened with and reads the
// configuration afresh from the module. An unknown name, or a section whose content has gone or
// has the wrong kind, gives no page, so a stale location is harmless to open.
std::optional<PageView> openVpnSectionPage(cv::ViewHooks& context, const ModuleEditorContext& editor, const std::string& section)
{
    cv::Value c = configurationOf(editor.module);
    // Shared ending of the plain text pages: an empty text means no page, so callers can pass on
    // the result of textOf or presentOf without a check of their own.
    auto readOnly = [](std::string title, std::string text) -> std::optional<PageView> {
        if (text.empty())
            return std::nullopt;
        return TextPage { std::move(title), std::move(text), {}, {} };
    };
    if (section == "remotes")
        return OpenVpnRemotesEditor { editor.module, editor.update }.build(context);
    if (section == "credentials")
        return OpenVpnCredentialsEditor { editor.module, editor.update }.build(context);
    if (section == "data-ciphers") {
        const cv::Value* ciphers = present(c, "dataCiphers");
        if (!ciphers || !ciphers->is_array() || ciphers->empty())
            return std::nullopt;
        return readOnly(localize("modules.openvpn.data_ciphers"), joinedWith(textsOf(ciphers), "\n"));
    }
    if (section == "xor") {
        const cv::Value* xorMethod = present(c, "xorMethod");
        if (!xorMethod || !xorMethod->is_object())
            return std::nullopt;
        const cv::Value* type = present(*xorMethod, "type");
        // A missing or null type falls back to the word XOR, and the mask is added when it has
        // text. Type "a" with mask "b" gives "a", a blank line, then "Mask: b".
        std::string text = type ? textOf(type) : "XOR";
        std::string maskText = textOf(present(*xorMethod, "mask"));
        if (!maskText.empty())
            text += "\n\nMask: " + maskText;
        return readOnly("XOR", text);
    }
    // The string check makes an object or number under this key count as absent, so no dumped JSON
    // is shown as a certificate.
    if (section == "ca")
        return readOnly("CA", textOf(presentOf(c, "ca", &cv::Value::is_string)));
    if (section == "certificate")
        return readOnly(localize("global.nouns.certificate"), textOf(presentOf(c, "clientCertificate", &cv::Value::is_string)));
    if (section == "key") {
        std::string key = textOf(presentOf(c, "clientKey", &cv::Value::is_string));
        // The emptiness check is repeated here because this page goes through secretTextPage and
        // not through readOnly.
        if (key.empty())
            return std::nullopt;
        return secretTextPage(context, localize("global.nouns.key"), key);
    }
    if (section == "tls-wrap") {
        const cv::Value* wrap = present(c, "tlsWrap");
        if (!wrap || !wrap->is_object())
            return std::nullopt;
        // Stays empty unless key is an object with data in it. The page is still built then,
        // showing the strategy with nothing after "Key: ".
        std::string keyText;
        if (const cv::Value* key = present(*wrap, "key"); key && key->is_object())
            keyText = textOf(present(*key, "data"));
        return secretTextPage(context, localize("modules.openvpn.tls_wrap"), "Strategy: " + tlsWrapText(*wrap) + "\nKey: " + keyText);
    }
    return std::nullopt;
}

// The parameters are taken by value because a coroutine's frame keeps its own copies; references
// could dangle once the body is suspended in the import. The local shared pointer likewise keeps
// the services alive until the end.
cv::Task<void> showOpenVpnEditorDialog(Module module, ModuleUpdate update)
{
    std::shared_ptr<EditorServices> services = editorBindings().services;
    if (!services)
        co_return;
    std::optional<Module> imported;
    std::optional<std::string> failure;
    try {
        // The module is moved into the call and must not be used below. Awaiting inside the try
        // block brings failures during the import to the handler as well as those from the call
        // itself.
        cv::Task<std::optional<Module>> importing = services->importOpenVpnInto(std::move(module));
        imported = co_await importing;
    } catch (const std::exception& error) {
        failure = cv::errorMessage(error);
    }
    if (failure) {
        services->showAlert(localize("modules.general.rows.import_from_file"), *failure);
        co_return;
    }
    // No module and no failure means there is nothing to apply, so the callback is left alone; an
    // empty callback is skipped too, as calling one would throw.
    if (imported && update)
        update(*imported);
}

// Credentials page.

void updateOpenVpnCredentials(const StateSlot<Module>& slot, const ModuleUpdate& update, std::optional<std::string> username,
    std::optional<std::string> password, std::optional<std::string> otpMethod, std::optional<bool> interactive)
{
    // Starts from the slot's present value, not from the module the page was opened with, so
    // consecutive edits build on each other. The field callbacks in the page below fill in one
    // argument and pass nullopt for the rest.
    Module changed = withOpenVpnCredentials(slot.value(), std::move(username), std::move(password), std::move(otpMethod), interactive);
    slot.setValue(changed);
    if (update)
        update(changed);
}

// Builds the page from the slot's module, so what it shows includes edits that the module member
// does not have. The callbacks capture the slot and the update function by value because they run
// after this const method has returned.
AppPage OpenVpnCredentialsEditor::build(cv::ViewHooks& context) const
{
    StateSlot<Module> slot = stateSlot<Module>(context, module);
    Module current = watchProvider(slot);
    const cv::Value& value = current.valueRef();
    cv::Value credentials = value.contains("credentials") && value["credentials"].is_object() ? value["credentials"] : cv::Value::object();
    // Checks the kind before reading, so a username or password that is not a string shows as an
    // empty field.
    auto textAt = [&](const char* key) { return credentials.contains(key) && credentials[key].is_string() ? credentials[key].get<std::string>() : std::string(); };
    bool interactive = requiresInteractiveCredentials(current);
    // A missing method counts as "none", but an explicit null reads as empty text, which matches
    // no option. The lower-case copy made next is used for matching and for the explanation text.
    std::string method = credentials.contains("otpMethod") ? textOf(&credentials["otpMethod"]) : "none";
    std::string methodName = method;
    std::transform(methodName.begin(), methodName.end(), methodName.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    ModuleUpdate push = update;

    std::vector<SectionView> sections;
    FormSection first { "openvpn-credentials-interactive", std::nullopt, {}, localize("modules.openvpn.credentials.interactive.footer") };
    SwitchRow interactiveRow;
    interactiveRow.key = "interactive";
    interactiveRow.label = localize("modules.openvpn.credentials.interactive");
    interactiveRow.value = interactive;
    interactiveRow.onChanged = [slot, push](bool on) { updateOpenVpnCredentials(slot, push, std::nullopt, std::nullopt, std::nullopt, on); };
    first.rows.push_back(interactiveRow);
    // Option order and stored names share this one list: the index of a choice is the index of its
    // name. Being static, it is also usable in the selection callback without a capture and still
    // exists when that runs.
    static const std::vector<std::string> methods { "none", "append", "encode" };
    if (interactive) {
        ChoiceRow otp;
        otp.key = "otp-method";
        otp.label = "OTP";
        for (const auto& option : methods)
            otp.options.push_back(otpMethodLabel(option));
        auto it = std::find(methods.begin(), methods.end(), methodName);
        // An unknown method selects nothing, shown as -1, instead of pretending to be the first
        // option; "append" gives 1.
        otp.selectedIndex = it == methods.end() ? -1 : static_cast<int>(it - methods.begin());
        otp.onSelected = [slot, push](int index) {
            if (index >= 0 && static_cast<std::size_t>(index) < methods.size())
                updateOpenVpnCredentials(slot, push, std::nullopt, std::nullopt, methods[static_cast<std::size_t>(index)], std::nullopt);
        };
        first.rows.push_back(otp);
    }
    sections.push_back(std::move(first));
    // This section has no rows; the explanation is carried by its footer. It depends on the
    // interactive switch just like the choice above it.
    if (interactive && !otpApproachText(methodName).empty())
        sections.push_back(FormSection { "openvpn-otp-approach", std::nullopt, {}, otpApproachText(methodName) });

    FormSection account { "openvpn-credentials-account", std::nullopt, {}, std::nullopt };
    TextFieldRow username;
    username.key = "username";
    username.label = localize("global.nouns.username");
    username.value = textAt("username");
    username.placeholder = localize("placeholders.username");
    username.onChanged = [slot, push](const std::string& text) {
        updateOpenVpnCredentials(slot, push, text, std::nullopt, std::nullopt, std::nullopt);
    };
    account.rows.push_back(username);
    TextFieldRow password;
    password.key = "password";
    password.label = localize("global.nouns.password");
    password.value = textAt("password");
    password.placeholder = localize("placeholders.secret");
    password.obscured = true;
    password.onChanged = [slot, push](const std::string& text) {
        updateOpenVpnCredentials(slot, push, std::nullopt, text, std::nullopt, std::nullopt);
    };
    account.rows.push_back(password);
    sections.push_back(std::move(account));
    return AppPage { localize("modules.openvpn.credentials"), SectionList { std::move(sections) }, {} };
}

// Remotes page.

OpenVpnRemote OpenVpnRemoteRow::edited(const OpenVpnRemote& remote, const std::string& text)
{
    // Searching from the end keeps colons inside an address intact: "::1:1194" splits into "::1"
    // and 1194. Without a colon the whole text is the address.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return remote.copyWith(text);
    std::string last = text.substr(colon + 1);
    std::optional<long long> port;
    // Eighteen digits at most give 999999999999999999, which fits in a long long, so stoll cannot
    // overflow; the digit test and the empty test keep it from throwing on other input. "host:" or
    // "host:abc" passes no port to copyWith.
    if (!last.empty() && last.size() <= 18 && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        port = std::stoll(last);
    return remote.copyWith(text.substr(0, colon), std::nullopt, port);
}

// Builds one line with delete, endpoint and protocol controls. The position is zero-based in the
// keys and one-based in the spoken place, so position 0 gives "remote-0-endpoint" and the number
// 1.
FormView OpenVpnRemoteRow::build(std::size_t position) const
{
    // Every remote has the same three controls: its place tells them apart.
    std::string place = localize("global.descriptions.remote_n", { std::to_string(position + 1) });
    InlineRow line;
    line.items.push_back(IconAction { std::string(kRemoveCircleIcon), localize("global.actions.delete"), onDelete, kFormRed, 24, place });
    TextFieldRow endpoint;
    endpoint.key = "remote-" + std::to_string(position) + "-endpoint";
    endpoint.label = localize("global.nouns.endpoint");
    // Written in the form that edited splits again, so typing in this field starts from a text it
    // can take apart.
    endpoint.value = remote.address + ":" + std::to_string(remote.port);
    endpoint.placeholder = "host:port";
    endpoint.monospace = true;
    endpoint.description = place;
    // Each callback holds its own copy of the remote as built and sends a whole changed remote, so
    // the endpoint edit carries the protocol along and the protocol edit carries the address and
    // port.
    endpoint.onChanged = [remote = remote, change = onChanged](const std::string& text) {
        if (change)
            change(edited(remote, text));
    };
    line.items.push_back(endpoint);
    ChoiceRow protocol;
    protocol.key = "remote-" + std::to_string(position) + "-protocol";
    protocol.label = localize("global.nouns.protocol");
    protocol.description = place;
    for (auto name : kOpenVpnProtocols)
        protocol.options.emplace_back(name);
    auto it = std::find(kOpenVpnProtocols.begin(), kOpenVpnProtocols.end(), remote.protocol);
    // A protocol outside the known list selects nothing, and the same list turns the chosen index
    // back into a name below.
    protocol.selectedIndex = it == kOpenVpnProtocols.end() ? -1 : static_cast<int>(it - kOpenVpnProtocols.begin());
    protocol.onSelected = [remote = remote, change = onChanged](int index) {
        if (change && index >= 0 && static_cast<std::size_t>(index) < kOpenVpnProtocols.size())
            change(remote.copyWith(std::nullopt, std::string(kOpenVpnProtocols[static_cast<std::size_t>(index)])));
    };
    line.items.push_back(protocol);
    // The endpoint fills the row between the remove button and the protocol.
    line.fill = 1;
    return line;
}

namespace {

// The one path for remote edits: read the list from the slot, let the change alter it in place,
// write it back into a module, store that, then notify. Reading at the time of the edit keeps
// earlier edits from being overwritten by the list the page was built with.
void changeRemotes(const StateSlot<Module>& slot, const ModuleUpdate& update, const std::function<void(std::vector<std::string>&)>& change)
{
    Module current = slot.value();
    auto remotes = openVpnRemotes(current);
    change(remotes);
    Module changed = withOpenVpnRemotes(current, remotes);
    slot.setValue(changed);
    if (update)
        update(changed);
}

} // namespace

AppPage OpenVpnRemotesEditor::build(cv::ViewHooks& context) const
{
    StateSlot<Module> slot = stateSlot<Module>(context, module);
    Module current = watchProvider(slot);
    ModuleUpdate push = update;
    FormSection section { "openvpn-remotes", std::nullopt, {}, std::nullopt };
    auto remotes = openVpnRemotes(current);
    for (std::size_t i = 0; i < remotes.size(); ++i) {
        OpenVpnRemoteRow remoteRow;
        remoteRow.remote = parseOpenVpnRemote(remotes[i]);
        // The index is captured by value, since the loop variable is gone when the callback runs.
        // It is checked against the list read at that moment, which may have become shorter; an
        // index past the end then changes nothing.
        remoteRow.onChanged = [slot, push, i](const OpenVpnRemote& changed) {
            changeRemotes(slot, push, [&](std::vector<std::string>& list) {
                if (i < list.size())
                    list[i] = changed.text();
            });
        };
        remoteRow.onDelete = [slot, push, i] {
            changeRemotes(slot, push, [&](std::vector<std::string>& list) {
                // Erasing moves later entries down by one, so positions held by rows built earlier
                // are only right again once the page is rebuilt.
                if (i < list.size())
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            });
        };
        section.rows.push_back(remoteRow.build(i));
    }
    ValueRow addRow;
    addRow.key = "add-remote";
    addRow.label = localize("global.actions.add");
    addRow.leadingIcon = std::string(kAddIcon);
    addRow.onTap = [slot, push] {
        // Appends an example remote instead of an empty text, so the new row has something to
        // parse and edit.
        changeRemotes(slot, push, [](std::vector<std::string>& list) { list.emplace_back(kExampleOpenVpnRemote); });
    };
    section.rows.push_back(addRow);
    return AppPage { localize("modules.openvpn.remotes"), SectionList { { std::move(section) } }, {} };
}

} // namespace kestrine
