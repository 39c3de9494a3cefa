#pragma once
// The placeholders of the route "/" while its page unit loads, and after its load failed.

#include "corvane_ui/kit/core/View.h"

namespace kestrine {

inline constexpr const char* kHomeLoadErrorTitle = "Something went wrong";
inline constexpr const char* kHomeLoadErrorText = "The page could not load its data.";

// A vertical box with the one text "Loading...".
class HomeLoadingPanel final : public cv::ui::StatelessView {
public:
    HomeLoadingPanel() : StatelessView(cv::ui::ViewKey("home-loading")) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// The heading, the text and a "Go back" button that pops the page holding the panel when its
// navigator can pop; on the only page it does nothing.
class HomeLoadErrorPanel final : public cv::ui::StatelessView {
public:
    HomeLoadErrorPanel() : StatelessView(cv::ui::ViewKey("home-load-error")) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

} // namespace kestrine
