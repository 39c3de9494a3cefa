/*
 * Builds a close callback that checks a weak hold on the context's lifetime before it touches the
 * raw context pointer.
 */
#include "app/screens/controls/DialogActions.h"

#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine {

std::function<void()> popRouteAction(cv::ui::ViewContext& context)
{
    std::weak_ptr<const void> alive = context.lifetime();
    cv::ui::ViewContext* self = &context;
    return [alive, self] {
        if (!alive.expired())
            cv::ui::popNavigator(*self);
    };
}

} // namespace kestrine
