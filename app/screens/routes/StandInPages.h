#pragma once
// What the route table shows until the pages of the later screens exist,
// and the framework pages it reaches through named functions (placeholders, not-found, offline).

#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrine {

// An app page that is not built yet: the app bar with the route's title over a short note.
cv::ui::ViewRef standInAppPage(const std::string& title);

// The loading and error placeholders of routes that name none of their own.
struct PagePlaceholders {
    std::function<cv::ui::ViewRef()> loading;
    std::function<cv::ui::ViewRef()> error;
};
PagePlaceholders frameworkPagePlaceholders();
// The placeholders of "/": HomeLoadingPanel and HomeLoadErrorPanel.
PagePlaceholders homePagePlaceholders();

// The not-found page for a location ("Page not found", "Nothing is at <location>.").
cv::ui::ViewRef notFoundPageView(const std::string& location);
// The offline page, given the location the user came from (may be empty).
cv::ui::ViewRef offlinePageView(const std::string& from);

} // namespace kestrine
