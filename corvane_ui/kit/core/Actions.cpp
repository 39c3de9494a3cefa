/*
 * Resolves an intent by walking from a context up through its parents to the first ActionsScope
 * that maps it, then invokes that action if it is enabled. A disabled action still ends the
 * search, so it hides an enabled one farther up.
 */
#include "corvane_ui/kit/core/Actions.h"

namespace cv::ui {

Action::~Action() = default;

CallbackAction::CallbackAction(std::function<void(ViewContext&)> invoke, std::function<bool()> enabled)
    : m_invoke(std::move(invoke))
    , m_enabled(std::move(enabled))
{
}

bool CallbackAction::enabled() const
{
    return !m_enabled || m_enabled();
}

void CallbackAction::invoke(ViewContext& context)
{
    if (m_invoke)
        m_invoke(context);
}

std::shared_ptr<Action> ActionsScope::actionFor(Intent intent) const
{
    // The first non-null entry for an intent wins; a null action counts as unmapped, so findAction
    // goes on to outer scopes.
    for (auto& [mapped, action] : value())
        if (mapped == intent && action)
            return action;
    return nullptr;
}

std::shared_ptr<Action> findAction(ViewContext& context, Intent intent)
{
    for (ViewContext* c = &context; c; c = c->parentContext())
        if (auto* scope = dynamic_cast<const ActionsScope*>(&c->view()))
            if (auto action = scope->actionFor(intent))
                return action;
    return nullptr;
}

bool invokeIntent(ViewContext& context, Intent intent)
{
    auto action = findAction(context, intent);
    if (!action || !action->enabled())
        return false;
    // The action gets the context the lookup began at, not that of the scope.
    action->invoke(context);
    return true;
}

} // namespace cv::ui
