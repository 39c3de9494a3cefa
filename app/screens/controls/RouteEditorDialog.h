#pragma once
// The dialog that asks for one route of an address family: a "Default" switch and, while it is off,
// the destination and gateway fields; OK closes it with routeFromInputs's route and does nothing
// while that answers none. Enter in the gateway field acts as OK.

#include "app/model/AppEnums.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>

namespace cv::ui {
class CVRouter;
}

namespace kestrine {

// The dialog's content, 420 wide. `close` gets the route, or none for Cancel.
class RouteEditorDialog final : public cv::ui::StatelessView {
public:
    RouteEditorDialog(AddressFamily family, std::string title, std::function<void(std::optional<cv::Value>)> close);
    AddressFamily family() const { return m_family; }
    const std::string& title() const { return m_title; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    AddressFamily m_family;
    std::string m_title;
    std::function<void(std::optional<cv::Value>)> m_close;
};

// Shows the dialog over the router's top page; the route, or none when it was closed without OK.
cv::Task<std::optional<cv::Value>> askRouteOn(cv::ui::CVRouter& router, AddressFamily family, std::string title);

// The route dialogs of the IP editor, on the attached router's top page (none without a router).
void installRouteDialogs();

} // namespace kestrine
