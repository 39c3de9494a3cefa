#pragma once
// The on-demand module editor: policy, mobile and Ethernet, the SSID list with switches, and the
// rules preview on the current network.

#include "app/model/FormViews.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ModuleEditorContext.h"
#include "app/model/OnDemandEditor.h"

#include "corvane_core/support/ViewHooks.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrine {

ModuleEditorCache<OnDemandEditorState>& onDemandEditorCache();

// The preview: the value the editor state gives, whether "Add current Wi-Fi" is offered, and what
// it does with the SSID.
struct OnDemandRulesPreview {
    cv::Value value;
    bool canAddCurrentWifi = false;
    std::function<void(const std::string& ssid)> onAddCurrentWifi;

    // One section without title (view key "onDemand/preview"). The network is read through
    // networkReader once, after the view's first frame, and kept while the view lives.
    FormSection build(cv::ViewHooks& context) const;
};

// Policy ("onDemand/policy"); unless the policy is "any", networks ("onDemand/networks") and the
// SSID list ("onDemand/ssids"); then the preview.
std::vector<SectionView> onDemandEditorSections(cv::ViewHooks& context, const ModuleEditorContext& editor);

} // namespace kestrine
