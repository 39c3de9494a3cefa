#pragma once
// The route data of a page: its path and query parameters, offered to the page's subtree. The two
// maps are shared and immutable; dependants rebuild when either map is another object (a new
// location), never for an equal copy of the same object.

#include "corvane_ui/kit/core/View.h"

#include <map>
#include <memory>
#include <string>

namespace cv::ui {

using ParameterMap = std::map<std::string, std::string>;
using SharedParameters = std::shared_ptr<const ParameterMap>;

struct RouteParameterValues {
    SharedParameters path = std::make_shared<const ParameterMap>();
    SharedParameters query = std::make_shared<const ParameterMap>();
};

struct NotifyIfDifferentMaps {
    static bool shouldNotify(const RouteParameterValues& previous, const RouteParameterValues& next)
    {
        return previous.path.get() != next.path.get() || previous.query.get() != next.query.get();
    }
};

class RouteParameterScope : public InheritedScope<RouteParameterValues, NotifyIfDifferentMaps> {
public:
    RouteParameterScope(SharedParameters path, SharedParameters query, ViewRef child, std::optional<ViewKey> key = std::nullopt);
    const ParameterMap& pathParameters() const { return *value().path; }
    const ParameterMap& queryParameters() const { return *value().query; }
    std::string typeName() const override { return "RouteParameterScope"; }

    // The nearest scope above the context, with a dependency; nullptr when there is none.
    static const RouteParameterScope* of(ViewContext& context);
};

// The name the app screens use.
using RouteData = RouteParameterScope;

} // namespace cv::ui
