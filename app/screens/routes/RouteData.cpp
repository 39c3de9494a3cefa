/*
 * Turns a missing route data into a cv::StateError, so callers get a reference and need no null
 * check; the path parameters take the same way.
 */
#include "app/screens/routes/RouteData.h"

#include "corvane_core/support/Errors.h"

namespace kestrine {

const cv::ui::RouteData& routeDataOf(cv::ui::ViewContext& context)
{
    const cv::ui::RouteData* data = cv::ui::RouteData::of(context);
    if (!data)
        throw cv::StateError("No route data above this view: it is not inside a routed page.");
    return *data;
}

const cv::ui::ParameterMap& pathParametersOf(cv::ui::ViewContext& context) { return routeDataOf(context).pathParameters(); }

} // namespace kestrine
