/*
 * Builds the scope that offers route parameters to a subtree, putting an empty map in place of a
 * null one because the accessors dereference both pointers without a check.
 */
#include "corvane_ui/navigation/core/RouteParameterScope.h"

namespace cv::ui {

namespace {

// Makes a new map per call, so dependants see a change between two scopes built from null.
SharedParameters orEmpty(SharedParameters map) { return map ? std::move(map) : std::make_shared<const ParameterMap>(); }

} // namespace

RouteParameterScope::RouteParameterScope(SharedParameters path, SharedParameters query, ViewRef child, std::optional<ViewKey> key)
    : InheritedScope(RouteParameterValues { orEmpty(std::move(path)), orEmpty(std::move(query)) }, std::move(child), std::move(key))
{
}

const RouteParameterScope* RouteParameterScope::of(ViewContext& context) { return context.dependOn<RouteParameterScope>(); }

} // namespace cv::ui
