#pragma once
// Intents and actions: a view maps an intent (activate, dismiss, …) to an action for its subtree;
// a key handler or control looks the nearest enclosing one up from a context and invokes it.

#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/TextForms.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cv::ui {

enum class Intent { activate, buttonActivate, dismiss };

inline constexpr EnumTable<Intent, 3> kIntentNames { "Intent",
    { { { Intent::activate, "activate" }, { Intent::buttonActivate, "buttonActivate" }, { Intent::dismiss, "dismiss" } } } };

class Action {
public:
    virtual ~Action();
    virtual bool enabled() const { return true; }
    virtual void invoke(ViewContext& context) = 0;
};

// An action of two functions; without `enabled` it is always enabled.
class CallbackAction final : public Action {
public:
    explicit CallbackAction(std::function<void(ViewContext&)> invoke, std::function<bool()> enabled = {});
    bool enabled() const override;
    void invoke(ViewContext& context) override;

private:
    std::function<void(ViewContext&)> m_invoke;
    std::function<bool()> m_enabled;
};

using ActionMap = std::vector<std::pair<Intent, std::shared_ptr<Action>>>;

// The actions of a subtree. Lookups take no dependency, so offering other actions rebuilds nothing.
class ActionsScope final : public InheritedScope<ActionMap, NotifyNever> {
public:
    using InheritedScope::InheritedScope;
    std::shared_ptr<Action> actionFor(Intent intent) const;
};

// The action of the nearest ActionsScope at or above the context that maps the intent, else null.
std::shared_ptr<Action> findAction(ViewContext& context, Intent intent);
// Invokes that action when it is enabled; answers whether it ran.
bool invokeIntent(ViewContext& context, Intent intent);

} // namespace cv::ui
