#pragma once
// The frame of an app page: the app bar (the page's background, a title of size 17 and weight 600
// in the on-surface colour, a hairline once content scrolls under it) above the scrolling content.
// The bar may hold a leading control (a back button) and actions at its end, followed by a gap of 8.

#include "corvane_ui/kit/core/View.h"

#include <string>
#include <vector>

namespace kestrine {

class AppBar final : public cv::ui::StatelessView {
public:
    AppBar(std::string title, bool scrolledUnder, cv::ui::ViewRef leading = nullptr, std::vector<cv::ui::ViewRef> actions = {});
    const std::string& title() const { return m_title; }
    bool scrolledUnder() const { return m_scrolledUnder; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_title;
    bool m_scrolledUnder;
    cv::ui::ViewRef m_leading;
    std::vector<cv::ui::ViewRef> m_actions;
};

class AppPageFrame final : public cv::ui::StatefulView {
public:
    AppPageFrame(std::string title, cv::ui::ViewRef content, cv::ui::ViewRef leading = nullptr, std::vector<cv::ui::ViewRef> actions = {});
    const std::string& title() const { return m_title; }
    const cv::ui::ViewRef& content() const { return m_content; }
    const cv::ui::ViewRef& leading() const { return m_leading; }
    const std::vector<cv::ui::ViewRef>& actions() const { return m_actions; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    std::string m_title;
    cv::ui::ViewRef m_content;
    cv::ui::ViewRef m_leading;
    std::vector<cv::ui::ViewRef> m_actions;
};

} // namespace kestrine
