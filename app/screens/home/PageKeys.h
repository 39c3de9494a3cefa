#pragma once
// Keys a page handles wherever the focus is in the window, while the page is the top page of its
// navigator and no pop-up menu is open (a dialog is a page on top, so it silences them too).

#include "corvane_ui/kit/core/KeyEvent.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>

namespace kestrine {

// Ctrl or Meta (Super) with the key and no other modifier, pressed (not repeated).
bool isCommandKey(const cv::ui::KeyEvent& event, std::uint32_t key);

class PageKeys final : public cv::ui::StatefulView {
public:
    using Handler = std::function<bool(cv::ui::ViewContext& page, const cv::ui::KeyEvent& event)>;
    PageKeys(Handler handler, cv::ui::ViewRef child);
    const Handler& handler() const { return m_handler; }
    const cv::ui::ViewRef& child() const { return m_child; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    Handler m_handler;
    cv::ui::ViewRef m_child;
};

} // namespace kestrine
