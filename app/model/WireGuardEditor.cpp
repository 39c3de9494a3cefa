/*
 * Builds the rows, sections and pages for editing a WireGuard module, and runs the slow actions
 * behind them. Each interface or peer text field is described once as a field record; the summary
 * rows and the page that edits a field both read that record, and its key links the row, the
 * navigation segment and the validation issue. Plain edits derive a new module from the captured
 * context and hand it to its update function. Key generation and import carry only the profile and
 * module ids, and look the module up in the draft once their result is there. Services, key engine
 * and importer are fetched at the moment of use and may be absent.
 */
#include "app/model/WireGuardEditor.h"

#include "app/model/IPAddress.h"
#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"
#include "app/model/StateSlots.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Regex.h"
#include "corvane_core/support/TextTrim.h"

namespace kestrine {

namespace {

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? "," : "") + parts[i];
    return text;
}

// A text that wireGuardWholeNumber does not accept gives no value, and the MTU and keep-alive
// setters pass that on in place of a number.
std::optional<cv::Value> wholeNumberValue(const std::string& text)
{
    auto number = wireGuardWholeNumber(text);
    return number ? std::optional<cv::Value>(cv::Value(*number)) : std::nullopt;
}

template<typename Parse>
std::optional<WireGuardIssue> firstRejectedIssue(const std::string& text, Parse parse, WireGuardIssueKind kind)
{
    for (const auto& entry : splitListText(text))
        if (!parse(entry))
            return WireGuardIssue { kind, entry };
    return std::nullopt;
}

// Trims before testing, so a key of spaces counts as missing and not as invalid. The issue leaves
// its entry text empty, which keeps the rejected key out of it.
std::optional<WireGuardIssue> keyIssue(const std::string& text, WireGuardIssueKind required, WireGuardIssueKind invalid)
{
    std::string key = cv::trimmedText(text);
    if (key.empty())
        return WireGuardIssue { required, {} };
    if (!isWireGuardKey(key))
        return WireGuardIssue { invalid, {} };
    return std::nullopt;
}

// Copies the message out of the issue, so the result does not depend on how long the issue list
// lives.
std::optional<std::string> issueMessage(const WireGuardIssues& issues, const std::string& key)
{
    const WireGuardIssue* issue = findWireGuardIssue(issues, key);
    return issue ? std::optional<std::string>(issue->message()) : std::nullopt;
}

// The index counts from 0, unlike the row keys, which count from 1. It is checked against the
// peers of the context's module, and an index past the end makes no update at all.
void changePeer(const ModuleEditorContext& editor, std::size_t index, const std::function<WireGuardPeerView(const WireGuardPeerView&)>& change)
{
    WireGuardModuleView view(editor.module);
    auto peers = view.peers();
    if (index >= peers.size())
        return;
    editor.update(view.withPeerAt(index, change(peers[index])));
}

// Without any server the whole dns value is given up, and the search domains stored in it go too.
void changeDnsServers(const ModuleEditorContext& editor, const std::string& text)
{
    WireGuardModuleView view(editor.module);
    auto entries = splitListText(text);
    if (entries.empty()) {
        editor.update(view.withInterfaceKey("dns", std::nullopt));
        return;
    }
    // An existing dns value is the starting point, so its id, protocol and search domains survive
    // a change of servers. Only when there is none is one made, with a fresh id and the cleartext
    // protocol.
    cv::Value dns = view.dns().value_or(cv::Value { { "id", newModuleId() }, { "protocolType", cv::Value { { "type", "cleartext" } } } });
    dns["servers"] = cv::Value(entries);
    editor.update(view.withInterfaceKey("dns", std::move(dns)));
}

// Search domains live inside the dns value, which comes into being with the first server. While
// there is none, an edit of the domains is dropped without an update.
void changeDnsDomains(const ModuleEditorContext& editor, const std::string& text)
{
    WireGuardModuleView view(editor.module);
    auto dns = view.dns();
    if (!dns)
        return;
    // Removed on every edit of the domains, also when the new list is empty, so that afterwards
    // searchDomains is the only one of the two keys that can remain.
    dns->erase("domainName");
    auto entries = splitListText(text);
    if (entries.empty())
        dns->erase("searchDomains");
    else
        (*dns)["searchDomains"] = cv::Value(entries);
    editor.update(view.withInterfaceKey("dns", std::move(*dns)));
}

// Without bound services the message is dropped silently.
void showError(const std::string& message)
{
    if (auto services = editorBindings().services)
        services->showAlert(localize("global.nouns.error"), message);
}

// The import row's alerts are titled with the module type's name.
void showImportError(const std::string& message)
{
    if (auto services = editorBindings().services)
        services->showAlert(moduleTypeName("WireGuard"), message);
}

// The change applied to the draft's current module of that id.
void updateDraftModule(const std::string& profileId, const std::string& moduleId, const std::function<Module(const Module&)>& change)
{
    // Returning the profile as it came in is how "no change" is expressed. It happens when the
    // draft now holds another profile, or when the module was removed while the engine was
    // working.
    updateProfileDraft([&](const Profile& profile) {
        if (profile.id() != profileId)
            return profile;
        for (const auto& module : profile.modules())
            if (module.id() == moduleId)
                return profile.withModule(change(module), false);
        return profile;
    });
}

} // namespace

std::string moduleSectionLocation(const ModuleEditorContext& editor, const std::string& segment)
{
    return "/profiles/" + editor.profileId + "/modules/" + editor.module.id() + "/" + segment;
}

namespace {

// The four text fields of the peer at position i.
void appendPeerFields(std::vector<WireGuardFieldRow>& fields, const ModuleEditorContext& editor, const WireGuardPeerView& peer, std::size_t i)
{
    // The position counts from 0 and the keys from 1: i = 0 gives "peer-1" and so
    // "peer-1-endpoint". The same form is expected by the pattern in findWireGuardField and by
    // wireGuardPeerSection, and issues are looked up under these keys, so all of them must change
    // together.
    std::string prefix = "peer-" + std::to_string(i + 1);
    fields.push_back({ prefix + "-public-key", localize("global.nouns.public_key"), peer.publicKey(),
        [editor, i](const std::string& text) {
            // The context is captured by copy because the setter is called long after this
            // function has returned. An empty public key is stored as an empty text, while a blank
            // pre-shared key or endpoint is passed on as no value.
            changePeer(editor, i, [&](const WireGuardPeerView& p) { return p.withKey("publicKey", cv::Value(cv::trimmedText(text))); });
        },
        false,
        [](const std::string& text) {
            return keyIssue(text, WireGuardIssueKind::publicKeyRequired, WireGuardIssueKind::publicKeyInvalid);
        } });
    fields.push_back({ prefix + "-preshared-key", localize("modules.wireguard.preshared_key"), peer.preSharedKey(),
        [editor, i](const std::string& text) {
            std::string key = cv::trimmedText(text);
            changePeer(editor, i, [&](const WireGuardPeerView& p) {
                return p.withKey("preSharedKey", key.empty() ? std::nullopt : std::optional<cv::Value>(key));
            });
        },
        false,
        [](const std::string& text) -> std::optional<WireGuardIssue> {
            // The pre-shared key is optional: a blank text passes, and only a non-blank one has to
            // be a well-formed key. That is why keyIssue, which reports a blank as missing, is not
            // used here.
            std::string key = cv::trimmedText(text);
            if (!key.empty() && !isWireGuardKey(key))
                return WireGuardIssue { WireGuardIssueKind::preSharedKeyInvalid, {} };
            return std::nullopt;
        },
        true });
    fields.push_back({ prefix + "-endpoint", localize("global.nouns.endpoint"), peer.endpoint(),
        [editor, i](const std::string& text) {
            std::string endpoint = cv::trimmedText(text);
            changePeer(editor, i, [&](const WireGuardPeerView& p) {
                return p.withKey("endpoint", endpoint.empty() ? std::nullopt : std::optional<cv::Value>(endpoint));
            });
        },
        false, [](const std::string& text) { return checkWireGuardEndpoint(text); } });
    fields.push_back({ prefix + "-allowed-ips", localize("modules.wireguard.allowed_ips"), peer.allowedIPsText(),
        [editor, i](const std::string& text) {
            // The setter stores the split entries as they are; rejecting a bad subnet is left to
            // the check beside it.
            changePeer(editor, i, [&](const WireGuardPeerView& p) { return p.withKey("allowedIPs", cv::Value(splitListText(text))); });
        },
        true, [](const std::string& text) { return firstRejectedIssue(text, parseIPSubnet, WireGuardIssueKind::allowedIPsInvalid); } });
}

} // namespace

std::vector<WireGuardFieldRow> wireGuardFields(const ModuleEditorContext& editor)
{
    WireGuardModuleView view(editor.module);
    std::vector<WireGuardFieldRow> fields;
    fields.push_back({ "private-key", localize("global.nouns.private_key"), view.privateKey(),
        [editor](const std::string& text) { editor.update(WireGuardModuleView(editor.module).withPrivateKey(text)); }, false,
        [](const std::string& text) {
            return keyIssue(text, WireGuardIssueKind::privateKeyRequired, WireGuardIssueKind::privateKeyInvalid);
        },
        true });
    fields.push_back({ "addresses", localize("global.nouns.addresses"), joined(view.addresses()),
        [editor](const std::string& text) {
            editor.update(WireGuardModuleView(editor.module).withInterfaceKey("addresses", cv::Value(splitListText(text))));
        },
        true, [](const std::string& text) { return firstRejectedIssue(text, parseIPSubnet, WireGuardIssueKind::addressInvalid); } });
    // Servers are checked with parseIPAddress, whereas the interface addresses and the allowed IPs
    // go through parseIPSubnet.
    fields.push_back({ "dns-servers", localize("global.nouns.servers"), joined(view.dnsServers()),
        [editor](const std::string& text) { changeDnsServers(editor, text); }, true,
        [](const std::string& text) { return firstRejectedIssue(text, parseIPAddress, WireGuardIssueKind::dnsInvalid); } });
    // The only field without a check. wireGuardFieldPage then leaves the page's validation empty.
    fields.push_back({ "dns-domains", localize("entities.dns.search_domains"), joined(view.searchDomains()),
        [editor](const std::string& text) { changeDnsDomains(editor, text); }, true, {} });

    auto peers = view.peers();
    for (std::size_t i = 0; i < peers.size(); ++i)
        appendPeerFields(fields, editor, peers[i], i);
    return fields;
}

std::optional<WireGuardFieldRow> findWireGuardField(const ModuleEditorContext& editor, const std::string& segment)
{
    WireGuardModuleView view(editor.module);
    if (!view.hasConfiguration())
        return std::nullopt;
    // Static, so the pattern is compiled once. It looks only at the start of the segment; the text
    // after the number is judged by the key comparison further down.
    static const cv::Regex peerPattern("^peer-(\\d+)-");
    if (auto match = peerPattern.firstMatch(segment)) {
        const std::string& digits = *(*match)[1];
        // Six digits at most keep std::stoul within range, as it throws on a number that does not
        // fit. A segment comes from a location and can hold any run of digits.
        if (digits.size() > 6)
            return std::nullopt;
        std::size_t number = std::stoul(digits);
        // Numbers start at 1: with two peers, 1 and 2 go on while 0 and 3 end here, before any
        // field is built.
        if (number < 1 || number > view.peers().size())
            return std::nullopt;
    }
    // The exact comparison has the last word. "peer-01-endpoint" passes the number test above, yet
    // matches nothing because the key is "peer-1-endpoint".
    for (auto& field : wireGuardFields(editor))
        if (field.key == segment)
            return std::move(field);
    return std::nullopt;
}

namespace {

FormView summaryRow(const ModuleEditorContext& editor, const WireGuardFieldRow& field, const WireGuardIssues& issues)
{
    SummaryRow row;
    row.key = field.key;
    row.label = field.label;
    // Only a secret with content is masked. A blank one shows its own text, so a missing key does
    // not look like a stored one.
    row.value = field.secret && !cv::trimText(field.value).empty() ? std::string(kSecretMask) : field.value;
    row.listEditor = field.summary;
    row.error = issueMessage(issues, field.key);
    // Worked out while the row is built, so that the tap handler holds just this text and no copy
    // of the editor context.
    std::string location = moduleSectionLocation(editor, field.key);
    row.onTap = [location] {
        if (auto services = editorBindings().services)
            services->navigate(location);
    };
    return row;
}

// The pointer leads into the given vector and is valid only while that vector lives unchanged.
// Null means no such key; wireGuardEditorSections dereferences without a test because
// wireGuardFields adds the four interface keys unconditionally.
const WireGuardFieldRow* fieldOf(const std::vector<WireGuardFieldRow>& fields, const std::string& key)
{
    for (const auto& field : fields)
        if (field.key == key)
            return &field;
    return nullptr;
}

} // namespace

FormSection wireGuardPeerSection(const ModuleEditorContext& editor, std::size_t index, const WireGuardIssues& issues)
{
    WireGuardModuleView view(editor.module);
    auto peers = view.peers();
    FormSection section;
    // This key counts from 0 while the title and the row keys count from 1: index 0 gives
    // "wireguard-peer-0", holding rows such as "peer-1-endpoint".
    section.key = "wireguard-peer-" + std::to_string(index);
    section.title = localize("modules.wireguard.peer", { index + 1 });
    // An index past the end gives a section with key and title but no rows.
    if (index >= peers.size())
        return section;
    const WireGuardPeerView& peer = peers[index];
    auto allowed = peer.allowedIPs();
    // Decides on both the footer and the switch, so the explanation never stands without the
    // switch it explains.
    bool offers = offersPrivateExclusion(allowed);
    if (offers)
        section.footer = "Keeps local networks (10.x, 172.16-31.x, 192.168.x, link-local and multicast) out of the tunnel, so printers "
                         "and routers stay reachable. Private DNS servers of this interface stay in the tunnel.";
    std::vector<WireGuardFieldRow> fields;
    appendPeerFields(fields, editor, peer, index);
    std::string prefix = "peer-" + std::to_string(index + 1);
    // Sets the order of the rows on the page, independent of the order in which appendPeerFields
    // added them.
    for (const char* suffix : { "-public-key", "-preshared-key", "-endpoint", "-allowed-ips" })
        if (const auto* field = fieldOf(fields, prefix + suffix))
            section.rows.push_back(summaryRow(editor, *field, issues));
    if (offers) {
        SwitchRow exclude;
        exclude.key = section.key.value() + "-exclude-private";
        exclude.label = "Exclude private IPs";
        exclude.value = excludesPrivateIPs(allowed);
        exclude.onChanged = [editor, index](bool on) {
            // Turning the switch on or off needs the DNS servers as well as the allowed IPs,
            // because private servers are treated apart from the other local ranges. Both
            // directions get the same server list.
            auto servers = WireGuardModuleView(editor.module).dnsServers();
            changePeer(editor, index, [&](const WireGuardPeerView& p) {
                auto list = on ? applyPrivateExclusion(p.allowedIPs(), servers) : removePrivateExclusion(p.allowedIPs(), servers);
                // Joining and splitting again sends the list through the same splitListText that a
                // typed list goes through, so the switch and the text field store the same form.
                return p.withKey("allowedIPs", cv::Value(splitListText(joined(list))));
            });
        };
        section.rows.push_back(exclude);
    }
    TextFieldRow keepAlive;
    keepAlive.key = prefix + "-keep-alive";
    keepAlive.label = localize("global.nouns.keep_alive");
    keepAlive.value = peer.keepAliveText();
    keepAlive.placeholder = "30";
    // Keep-alive is edited in place and is not among the wireGuardFields, so "peer-1-keep-alive"
    // has no page of its own. Its issue is still found under a key of the usual form.
    keepAlive.error = issueMessage(issues, prefix + "-keep-alive");
    keepAlive.onChanged = [editor, index](const std::string& text) {
        changePeer(editor, index, [&](const WireGuardPeerView& p) { return p.withKey("keepAlive", wholeNumberValue(text)); });
    };
    section.rows.push_back(keepAlive);
    ValueRow remove;
    remove.key = prefix + "-delete";
    remove.label = localize("modules.wireguard.peer.delete");
    remove.destructive = true;
    remove.onTap = [editor, index] {
        WireGuardModuleView current(editor.module);
        auto list = current.peers();
        // Tested again at the tap, since erasing at or past the end is undefined behaviour. After
        // a removal the later peers move up: of three peers, removing the second turns "peer-3-…"
        // keys into "peer-2-…".
        if (index >= list.size())
            return;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
        editor.update(current.withPeers(list));
    };
    section.rows.push_back(remove);
    return section;
}

std::vector<SectionView> wireGuardEditorSections(cv::ViewHooks& context, const ModuleEditorContext& editor)
{
    std::vector<SectionView> sections;
    // Added before the configuration is looked at, so a module without one still offers the import
    // that can supply it. The other sections need a configuration and are left out until then.
    sections.push_back(FormSection { "wireguard-import", std::nullopt, { wireGuardImportRow(editor) }, std::nullopt });
    WireGuardModuleView view(editor.module);
    if (!view.hasConfiguration())
        return sections;
    cv::Value configuration = view.configuration();
    // Validates the whole configuration once per build. The rows below pick their own message out
    // of this one result by key.
    WireGuardIssues issues = validateWireGuard(&configuration);
    auto fields = wireGuardFields(editor);

    FormSection interfaceSection { "wireguard-interface", localize("modules.wireguard.interface"), {}, std::nullopt };
    interfaceSection.rows.push_back(summaryRow(editor, *fieldOf(fields, "private-key"), issues));
    interfaceSection.rows.push_back(wireGuardPublicKeyView(context, view.privateKey()));
    ValueRow generate;
    generate.key = "wireguard-generate-key";
    generate.label = localize("modules.wireguard.private_key.generate");
    generate.onTap = [profileId = editor.profileId, moduleId = editor.module.id()] {
        cv::spawn(generatePrivateKeyAction(profileId, moduleId));
    };
    interfaceSection.rows.push_back(generate);
    sections.push_back(std::move(interfaceSection));

    FormSection addressSection { "wireguard-addresses", std::nullopt, {}, std::nullopt };
    addressSection.rows.push_back(summaryRow(editor, *fieldOf(fields, "addresses"), issues));
    TextFieldRow mtu;
    mtu.key = "mtu";
    mtu.label = "MTU";
    mtu.value = view.mtuText();
    mtu.placeholder = "1500";
    mtu.error = issueMessage(issues, "mtu");
    mtu.onChanged = [editor](const std::string& text) {
        editor.update(WireGuardModuleView(editor.module).withInterfaceKey("mtu", wholeNumberValue(text)));
    };
    addressSection.rows.push_back(mtu);
    sections.push_back(std::move(addressSection));

    FormSection dnsSection { "wireguard-dns", "DNS", {}, localize("modules.wireguard.interface.dns.footer") };
    dnsSection.rows.push_back(summaryRow(editor, *fieldOf(fields, "dns-servers"), issues));
    dnsSection.rows.push_back(summaryRow(editor, *fieldOf(fields, "dns-domains"), issues));
    sections.push_back(std::move(dnsSection));

    auto peers = view.peers();
    for (std::size_t i = 0; i < peers.size(); ++i)
        sections.push_back(wireGuardPeerSection(editor, i, issues));

    // A peer that still has no public key blocks adding another. With no peers at all none_of is
    // true, so the first one can be added.
    bool canAdd = std::none_of(peers.begin(), peers.end(), [](const WireGuardPeerView& p) { return p.publicKey().empty(); });
    ValueRow add;
    add.key = "wireguard-add-peer";
    add.label = localize("modules.wireguard.peer.add");
    add.disabled = !canAdd;
    // A disabled row gets no tap handler at all.
    if (canAdd)
        add.onTap = [editor] {
            WireGuardModuleView current(editor.module);
            auto list = current.peers();
            // The new peer starts with an empty public key, which makes canAdd false in the next
            // build. The add row therefore stays disabled until that key is filled in or the peer
            // is deleted.
            list.emplace_back(cv::Value { { "publicKey", "" }, { "allowedIPs", cv::Value::array() } });
            editor.update(current.withPeers(list));
        };
    sections.push_back(FormSection { "wireguard-add", std::nullopt, { add }, std::nullopt });
    return sections;
}

PageView secretTextPage(cv::ViewHooks& context, std::string title, std::string text, std::function<void(const std::string&)> onChanged,
    std::function<std::optional<std::string>(const std::string&)> validate)
{
    StateSlot<bool> revealed = stateSlot<bool>(context, false);
    // The slot is watched first so that this happens on every build. With the operands swapped,
    // the && would skip the watch for a read-only secret, which has no onChanged. An editable
    // secret leaves here once revealed, so below this line it is masked.
    if (watchProvider(revealed) && onChanged)
        return TextPage { std::move(title), std::move(text), std::move(onChanged), std::move(validate) };

    FormSection section;
    section.key = "secret";
    ValueRow value;
    value.key = "secret-text";
    value.monospace = true;
    bool shown = revealed.value();
    // An empty secret shows nothing instead of the mask. The mask is a fixed text, so it does not
    // tell how long the secret is.
    value.label = shown ? text : (text.empty() ? std::string() : std::string(kSecretMask));
    if (validate)
        if (auto message = validate(text)) {
            value.subtitle = *message;
            value.subtitleIsError = true;
        }
    section.rows.push_back(value);
    ValueRow toggle;
    toggle.key = "secret-toggle";
    toggle.label = localize(shown ? "global.actions.hide" : "global.actions.show");
    // Captures what this build showed and sets the opposite, so the handler agrees with the label
    // it was built with.
    toggle.onTap = [revealed, shown] { revealed.setValue(!shown); };
    section.rows.push_back(toggle);
    // Offered for a read-only secret whether it is masked or revealed, but not for an empty one.
    if (!onChanged && !text.empty()) {
        ValueRow copy;
        copy.key = "secret-copy";
        copy.label = "Copy";
        // Title and text are copied into the handler, and the title must be copied before it is
        // moved into the page at the end.
        copy.onTap = [title, text] {
            if (auto services = editorBindings().services)
                services->copySecretAfterConfirmation(title, text);
        };
        section.rows.push_back(copy);
    }
    return AppPage { std::move(title), SectionList { { std::move(section) } }, {} };
}

std::optional<PageView> wireGuardFieldPage(cv::ViewHooks& context, const ModuleEditorContext& editor, const std::string& segment)
{
    auto field = findWireGuardField(editor, segment);
    if (!field)
        return std::nullopt;
    // Stays empty for a field without a check; secretTextPage tests for that before calling it.
    std::function<std::optional<std::string>(const std::string&)> validate;
    if (field->check)
        validate = [check = field->check](const std::string& text) -> std::optional<std::string> {
            auto issue = check(text);
            return issue ? std::optional<std::string>(issue->message()) : std::nullopt;
        };
    if (field->secret)
        return secretTextPage(context, field->label, field->value, field->onChanged, validate);
    return TextPage { field->label, field->value, field->onChanged, validate };
}

// The ids are taken by value: the coroutine suspends while the engine works, and references to the
// caller's strings could dangle by then.
cv::Task<void> generatePrivateKeyAction(std::string profileId, std::string moduleId)
{
    // The shared pointer held here keeps the engine object alive across the suspension, even if
    // the binding is replaced meanwhile.
    std::shared_ptr<WireGuardKeys> keys = editorBindings().keys;
    std::optional<std::string> key;
    std::string failure;
    if (!keys) {
        failure = "The VPN engine is not available.";
    } else {
        try {
            cv::Task<std::string> request = keys->generatePrivateKey();
            key = co_await request;
        } catch (const std::exception& error) {
            failure = cv::errorMessage(error);
        }
    }
    // No key means either no engine or an exception, and both paths above have set the failure
    // text.
    if (!key) {
        showError(failure);
        co_return;
    }
    updateDraftModule(profileId, moduleId, [&](const Module& module) { return WireGuardModuleView(module).withPrivateKey(*key); });
}

cv::Task<void> importWireGuardConfiguration(std::string profileId, std::string moduleId, std::string text)
{
    std::shared_ptr<ConfigImporter> importer = editorBindings().importer;
    std::optional<cv::Value> configuration;
    std::string failure;
    if (!importer) {
        failure = "The VPN engine is not available.";
    } else {
        try {
            cv::Task<cv::Value> request = importer->importWireGuard(std::move(text));
            configuration = co_await request;
        } catch (const std::exception& error) {
            failure = cv::errorMessage(error);
        }
    }
    // Two failures meet here: no result, with the text set above, and a result that is not a map,
    // which gets its own message. Testing for a map first keeps any other kind of value away from
    // withConfiguration.
    if (!configuration || !configuration->is_object()) {
        showImportError(configuration ? std::string("The imported configuration is not a map.") : failure);
        co_return;
    }
    updateDraftModule(
        profileId, moduleId, [&](const Module& module) { return WireGuardModuleView(module).withConfiguration(*configuration); });
}

namespace {

cv::Task<void> pickAndImportWireGuard(std::string profileId, std::string moduleId)
{
    std::shared_ptr<EditorServices> services = editorBindings().services;
    if (!services)
        co_return;
    std::optional<std::string> text;
    try {
        cv::Task<std::optional<std::string>> picking = services->pickConfigurationText();
        text = co_await picking;
    } catch (const std::exception& error) {
        showImportError(cv::errorMessage(error));
        co_return;
    }
    // No text and no exception ends the action without an alert; only a thrown error is reported.
    if (!text)
        co_return;
    cv::Task<void> importing = importWireGuardConfiguration(profileId, moduleId, std::move(*text));
    co_await importing;
}

} // namespace

ValueRow wireGuardImportRow(const ModuleEditorContext& editor)
{
    ValueRow row;
    row.key = "import-from-file";
    row.label = localize("modules.general.rows.import_from_file");
    row.leadingIcon = "file-upload";
    // The handler holds ids and not the context, as picking a file can take long enough for the
    // module to change.
    row.onTap = [profileId = editor.profileId, moduleId = editor.module.id()] { cv::spawn(pickAndImportWireGuard(profileId, moduleId)); };
    return row;
}

namespace {

// What the public-key row of one view remembers between builds.
struct PublicKeyDerivation {
    // Unset until the first build. An unset optional differs from every text, the empty one
    // included, so the first build always schedules a derivation.
    std::optional<std::string> derivedFor;
    std::string publicKey;
};

// The view is a plain pointer and may be gone after the suspension. It must not be touched before
// the weak state has been locked successfully.
cv::Task<void> derivePublicKeyFor(cv::ViewHooks* view, std::weak_ptr<PublicKeyDerivation> weak, std::string privateKey)
{
    std::string derived;
    std::shared_ptr<WireGuardKeys> keys = editorBindings().keys;
    // Without a key or an engine the call is skipped but the function goes on, so the empty result
    // replaces a public key left from an earlier private key.
    if (!privateKey.empty() && keys) {
        try {
            cv::Task<std::string> deriving = keys->derivePublicKey(privateKey);
            derived = co_await deriving;
        } catch (...) {
            derived.clear();
        }
    }
    // The locals (and so the state) go with the view: a live state means a live view.
    std::shared_ptr<PublicKeyDerivation> state = weak.lock();
    // The order matters: the state is tested before the view pointer is used. The last test drops
    // late results: if the key changed from A to B while A was being derived, derivedFor holds B
    // and A's result is discarded.
    if (!state || !view->mounted() || state->derivedFor != privateKey)
        co_return;
    state->publicKey = derived;
    view->markNeedsBuild();
}

} // namespace

ValueRow wireGuardPublicKeyView(cv::ViewHooks& view, const std::string& privateKey)
{
    std::shared_ptr<PublicKeyDerivation> state
        = view.viewLocals().findOrCreate<PublicKeyDerivation>([] { return std::make_shared<PublicKeyDerivation>(); });
    if (state->derivedFor != privateKey) {
        // Recorded before the work is scheduled, so further builds with the same key do not start
        // it again, even while the first run is pending or after it has failed.
        state->derivedFor = privateKey;
        // Holds the state weakly so that a waiting callback does not keep it alive. The expiry
        // test comes before the plain view pointer is handed to the coroutine.
        view.afterFrame([view = &view, weak = std::weak_ptr<PublicKeyDerivation>(state), privateKey] {
            if (!weak.expired())
                cv::spawn(derivePublicKeyFor(view, weak, privateKey));
        });
    }
    ValueRow row;
    row.key = "public-key";
    row.label = localize("global.nouns.public_key");
    if (state->publicKey.empty())
        return row;
    // Only the visible text is shortened; the copy action gets the full key.
    row.detail = shortenMiddle(state->publicKey);
    row.monospace = true;
    row.selectable = true;
    row.copyText = state->publicKey;
    return row;
}

} // namespace kestrine
