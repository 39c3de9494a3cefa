#pragma once
// The route data of the page around a view: its path and query parameters.

#include "corvane_ui/navigation/core/RouteParameterScope.h"

namespace kestrine {

// The nearest route data above the context, with a dependency (the view rebuilds when the route
// data is replaced); a cv::StateError when there is none.
const cv::ui::RouteData& routeDataOf(cv::ui::ViewContext& context);
const cv::ui::ParameterMap& pathParametersOf(cv::ui::ViewContext& context);

} // namespace kestrine
