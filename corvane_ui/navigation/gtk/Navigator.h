#pragma once
// The navigator: the view of a router's page stack. Covered pages stay mounted (hidden), so their
// state, text and focus survive a push; a new top page fades in and a popped one fades out by its
// transition, through an AnimationController on the frame clock. Dialog pages are modal overlay
// entries of the window's RootHost: a barrier below them, dismissed with no result by Escape or a
// tap on the barrier.

#include "corvane_ui/navigation/core/Router.h"

#include "corvane_ui/kit/core/View.h"

#include <any>
#include <memory>
#include <optional>
#include <string>

namespace cv::ui {

class NavigatorView final : public StatefulView {
public:
    explicit NavigatorView(std::shared_ptr<CVRouter> router, std::optional<ViewKey> key = std::nullopt);
    const std::shared_ptr<CVRouter>& router() const { return m_router; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::shared_ptr<CVRouter> m_router;
};

// The navigator of a context: the one holding it (pages and dialogs), else the first below it.
// nullptr when there is none.
CVRouter* navigatorOf(ViewContext& context);
// The key of the page holding the context, empty outside a page.
std::string pageKeyOf(ViewContext& context);
// Pops the top page of the context's navigator (when it can pop).
void popNavigator(ViewContext& context, std::optional<std::any> result = std::nullopt);

// View keys of the navigator's widgets.
inline constexpr const char* kPageStackKey = "cv-page-stack";
inline constexpr const char* kDialogBarrierName = "cv-dialog-barrier";

} // namespace cv::ui
