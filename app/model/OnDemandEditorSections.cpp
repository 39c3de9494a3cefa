/*
 * Builds the form sections of the on-demand module editor and its rules preview from one shared
 * editor state. Callbacks change that state first and then call commitOnDemand, which turns it
 * into a value, hands it to the cache and reports the changed module. The lists of networks appear
 * only while the policy is not "any", whereas the preview closes the form under every policy. The
 * preview starts without a network and fills in once an asynchronous read, started after the first
 * frame, has come back.
 */
#include "app/model/OnDemandEditorSections.h"

#include "app/model/ChoiceRowModel.h"
#include "app/model/EditableListModel.h"
#include "app/model/Localization.h"
#include "app/model/NetworkReader.h"
#include "app/model/StateSlots.h"

#include <algorithm>
#include <memory>

namespace kestrine {

namespace {

using NetworkSlot = StateSlot<std::optional<CurrentNetwork>>;

// Expects the state to be changed already, since the value handed to the cache and to
// editor.update is taken from it here. Without an update callback the commit still goes to the
// cache, but nobody is told of it.
void commitOnDemand(const ModuleEditorContext& editor, const std::shared_ptr<OnDemandEditorState>& state)
{
    cv::Value value = state->toValue();
    Module changed = onDemandEditorCache().commit(editor.module, state,
        { { "policy", value["policy"] }, { "withSSIDs", value["withSSIDs"] }, { "withOtherNetworks", value["withOtherNetworks"] } });
    if (editor.update)
        editor.update(changed);
}

bool hasKind(const OnDemandEditorState& state, const std::string& kind)
{
    return std::find(state.otherNetworks.begin(), state.otherNetworks.end(), kind) != state.otherNetworks.end();
}

// The slot is taken by value so that it lives in the coroutine while the read is suspended.
cv::Task<void> readPreviewNetwork(NetworkSlot slot)
{
    auto read = networkReader();
    std::optional<CurrentNetwork> network = co_await read;
    // The view can go away during the read, so this is checked after the wait and not before it; a
    // late result is then dropped.
    if (viewIsMounted(slot.owner()))
        slot.setValue(network);
}

} // namespace

ModuleEditorCache<OnDemandEditorState>& onDemandEditorCache()
{
    // Created on the first call and shared from then on, so stateFor and commit work on the same
    // cache.
    static ModuleEditorCache<OnDemandEditorState> cache(OnDemandEditorState::fromValue);
    return cache;
}

FormSection OnDemandRulesPreview::build(cv::ViewHooks& context) const
{
    auto slot = stateSlot<std::optional<CurrentNetwork>>(context, std::nullopt);
    // No value until the read is done; meanwhile the footer has no decision sentence and the Wi-Fi
    // row shows the text for no known network.
    std::optional<CurrentNetwork> network = watchProvider(slot);
    runOnceAfterFrame(context, [slot] { cv::spawn(readPreviewNetwork(slot)); });

    FormSection section;
    section.key = "onDemand/preview";
    section.footer = onDemandPreviewFooter(value, network);
    if (canAddCurrentWifi) {
        ValueRow row;
        row.label = "Add current Wi-Fi";
        if (auto ssid = currentWifiSsid(network)) {
            row.subtitle = *ssid;
            // Copied out of the preview so that the tap handler does not hold on to this object,
            // which is a local of onDemandEditorSections and is gone by the time of a tap.
            auto add = onAddCurrentWifi;
            row.onTap = [add, ssid = *ssid] {
                if (add)
                    add(ssid);
            };
        } else {
            // onTap stays unset here, as there is no name to add.
            row.subtitle = kNoCurrentWifiText;
        }
        section.rows.push_back(std::move(row));
    }
    return section;
}

std::vector<SectionView> onDemandEditorSections(cv::ViewHooks& context, const ModuleEditorContext& editor)
{
    // The callbacks below capture this shared pointer, which keeps the state alive after the
    // function has returned.
    auto state = onDemandEditorCache().stateFor(editor.module);
    std::vector<SectionView> sections;

    FormSection policy;
    policy.key = "onDemand/policy";
    policy.footer = onDemandPolicyFooter(state->policy);
    policy.rows.push_back(choiceRow(ChoiceRowModel<std::string> {
        .key = "onDemand/policy/choice",
        .label = localize("modules.on_demand.policy"),
        .options = { "any", "excluding", "including" },
        .selected = state->policy,
        .display = onDemandPolicyName,
        .onChanged = [state, editor](const std::string& chosen) {
            state->policy = chosen;
            commitOnDemand(editor, state);
        },
    }));
    sections.push_back(std::move(policy));

    // Only the exact text "any" hides the lists; their entries stay in the state, so they are
    // there again when the policy changes back.
    bool any = state->policy == "any";
    if (!any) {
        FormSection networks;
        networks.key = "onDemand/networks";
        networks.title = localize("global.nouns.networks");
        networks.footer = localize("modules.on_demand.networks.footer");
        // Captures by reference because it is called only inside this block. The onChanged handler
        // inside it outlives the block and therefore copies the state pointer, the context and the
        // kind.
        auto kindSwitch = [&](const std::string& kind, std::string label) {
            SwitchRow row;
            row.key = "onDemand/networks/" + kind;
            row.label = std::move(label);
            row.value = hasKind(*state, kind);
            row.onChanged = [state, editor, kind](bool on) {
                state->setOtherNetwork(kind, on);
                commitOnDemand(editor, state);
            };
            return row;
        };
        networks.rows.push_back(kindSwitch("mobile", localize("modules.on_demand.mobile")));
        networks.rows.push_back(kindSwitch("ethernet", localize("modules.on_demand.ethernet") + " (Mac/TV)"));
        sections.push_back(std::move(networks));

        // In this map the first entry of a name wins, so rows with the same name show the same
        // switch. With "Home" on and a second "Home" off, both rows show on.
        cv::Value flags = state->toValue()["withSSIDs"];
        sections.push_back(editableListSection(EditableListModel<OnDemandSsidEntry> {
            .key = "onDemand/ssids",
            .title = "Wi-Fi",
            .addLabel = localize("modules.on_demand.ssid.add"),
            .items = state->ssids,
            .itemBuilder = [state, editor, flags](cv::ViewHooks&, const KeyedItem<OnDemandSsidEntry>& item,
                               std::function<void(const OnDemandSsidEntry&)> setValue) -> FormView {
                // Built from the item's key and not its name, so the row keeps its identity while
                // the name is being typed.
                std::string key = "onDemand/ssids/" + std::to_string(item.key);
                auto flag = flags.find(item.value.name);
                bool shownOn = flag != flags.end() && flag->is_boolean() && flag->get<bool>();
                EditableListItem field { .key = key,
                    .text = item.value.name,
                    .onChanged = [setValue, entry = item.value](const std::string& text) { setValue({ text, entry.on }); },
                    .placeholder = localize("placeholders.on_demand.ssid"),
                    .label = "Wi-Fi" };
                SwitchRow toggle;
                toggle.key = key + "/on";
                toggle.label = item.value.name.empty() ? std::string("Wi-Fi") : item.value.name;
                toggle.value = shownOn;
                // Works by name, so switching one row switches its duplicates too, in keeping with
                // the shared flag they show.
                toggle.onChanged = [state, editor, name = item.value.name](bool value) {
                    state->setSsidOn(name, value);
                    commitOnDemand(editor, state);
                };
                return InlineRow { { FormView(std::move(field)), FormView(std::move(toggle)) } };
            },
            .isEmpty = [](const OnDemandSsidEntry& entry) { return entry.name.empty(); },
            .newValue = [] { return OnDemandSsidEntry {}; },
            .onChanged = [state, editor](std::vector<KeyedItem<OnDemandSsidEntry>> items) {
                // Takes over additions, removals and renames in one go. For a renamed item
                // replaceSsids sets the flag itself, so the old flag the text field passes along
                // does not survive a rename.
                state->replaceSsids(items);
                commitOnDemand(editor, state);
            },
        }));
    }

    // The value is taken from the state as it is now, so the preview judges uncommitted details
    // the same way as a commit would write them.
    OnDemandRulesPreview preview {
        .value = state->toValue(),
        .canAddCurrentWifi = !any,
        .onAddCurrentWifi = [state, editor](const std::string& ssid) {
            state->addCurrentSsid(ssid);
            commitOnDemand(editor, state);
        },
    };
    sections.push_back(preview.build(context));
    return sections;
}

} // namespace kestrine
