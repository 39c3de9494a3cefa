/*
 * Finds the router that a page leaves by: the attached one first, else the navigator found from
 * the page; with neither, nothing happens.
 */
#include "app/screens/import/PageLeaving.h"

#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine {

void leavePage(cv::ui::ViewContext& page)
{
    cv::ui::CVRouter* router = cv::ui::CVNavigation::attachedRouter().get();
    if (!router)
        router = cv::ui::navigatorOf(page);
    if (!router)
        return;
    if (router->canPop())
        router->pop();
    else
        router->go("/");
}

} // namespace kestrine
