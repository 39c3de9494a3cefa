/*
 * Builds the dialog for one route and carries its answer back to whoever awaits it. askRouteOn
 * pushes a page whose view wraps RouteEditorDialog; the buttons call the close callback, which
 * pops that page with the route or with nothing, and routeFromDialog turns the popped result into
 * an optional value. What the user enters lives in three state slots of the dialog, read again
 * when OK is pressed. ScreenRouteDialogs offers the same path to the IP editor through the router
 * attached at that moment.
 */
#include "app/screens/controls/RouteEditorDialog.h"

#include "app/screens/controls/Dialogs.h"

#include "app/screens/controls/FormControls-private.h"

#include "app/model/FormViews.h"
#include "app/model/IpModule.h"
#include "app/model/Localization.h"
#include "app/model/StateSlots.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtk/gtk.h>

namespace kestrine {

using namespace cv::ui;

namespace {

ViewRef dialogButton(const std::string& label, std::function<void()> onPressed, Color color)
{
    return makeView<CVText>(label, CVBoxStyle({ .padding = EdgeInsets { 14, 8, 14, 8 }, .borderRadius = CornerRadii::all(8), .color = color,
                                       .fontWeight = 600, .onPressed = std::move(onPressed), .label = label }));
}

// Closes the dialog page holding it with the result given to its builder's callback.
class RouteDialogPage final : public StatelessView {
public:
    RouteDialogPage(AddressFamily family, std::string title) : m_family(family), m_title(std::move(title)) { }
    ViewRef build(ViewContext& context) const override
    {
        // The callback holds the context as a plain pointer, which is good only while the page
        // lives. It therefore tests the lifetime token before each use, and a close that arrives
        // after the page has gone does nothing.
        std::weak_ptr<const void> alive = context.lifetime();
        ViewContext* self = &context;
        return makeView<RouteEditorDialog>(m_family, m_title, [alive, self](std::optional<cv::Value> route) {
            if (alive.expired())
                return;
            // The std::any must hold exactly a cv::Value: routeFromDialog casts to that type, and
            // another one would come out as no route.
            if (route)
                popNavigator(*self, std::any(*route));
            else
                popNavigator(*self);
        });
    }

private:
    AddressFamily m_family;
    std::string m_title;
};

class ScreenRouteDialogs final : public RouteDialogs {
public:
    cv::Task<std::optional<cv::Value>> askRoute(AddressFamily family, std::string title) override
    {
        // Looked up for each question rather than stored, so the dialog opens on whichever router
        // is attached when it is asked for.
        auto router = CVNavigation::attachedRouter();
        if (!router)
            return noRoute();
        return askRouteOn(*router, family, std::move(title));
    }

private:
    // A coroutine of its own because askRoute is a plain function and still has to return a task
    // when there is nothing to wait for.
    static cv::Task<std::optional<cv::Value>> noRoute() { co_return std::nullopt; }
};

cv::Task<std::optional<cv::Value>> routeFromDialog(std::shared_ptr<CVRouter> keep, cv::Task<std::optional<std::any>> pushed)
{
    // Waits until the dialog page is popped. Cancel pops without a value, which ends as nullopt
    // below.
    std::optional<std::any> result = co_await pushed;
    (void)keep;
    if (!result)
        co_return std::nullopt;
    // The pointer form of any_cast gives null on a different type instead of throwing, so an
    // unexpected result counts as no route.
    if (const cv::Value* route = std::any_cast<cv::Value>(&*result))
        co_return *route;
    co_return std::nullopt;
}

} // namespace

RouteEditorDialog::RouteEditorDialog(AddressFamily family, std::string title, std::function<void(std::optional<cv::Value>)> close)
    : m_family(family)
    , m_title(std::move(title))
    , m_close(std::move(close))
{
}

ViewRef RouteEditorDialog::build(ViewContext& context) const
{
    StateSlot<std::string> destination = stateSlot<std::string>(context, std::string());
    StateSlot<std::string> gateway = stateSlot<std::string>(context, std::string());
    StateSlot<bool> isDefault = stateSlot<bool>(context, false);
    // Watching the slots here makes a change rebuild the dialog, which is how flipping the switch
    // adds or removes the two fields.
    std::string destinationText = watchProvider(destination);
    std::string gatewayText = watchProvider(gateway);
    bool defaultRoute = watchProvider(isDefault);

    const bool v6 = m_family == AddressFamily::v6;
    AddressFamily family = m_family;
    // The handlers run after this build has returned, so they take copies of the family and the
    // callback rather than capturing this.
    auto close = m_close;
    // Captures the slots, not the texts read above: OK sees what is in them when pressed, not what
    // they held when this handler was made. It serves both the button and Enter.
    auto ok = [family, destination, gateway, isDefault, close] {
        auto route = routeFromInputs(family, isDefault.value(), destination.value(), gateway.value());
        if (route && close)
            close(std::move(route));
    };

    FormSection section;
    section.rows.push_back(SwitchRow {
        .key = "route/default",
        .label = localize("global.nouns.default"),
        .value = defaultRoute,
        .onChanged = [isDefault](bool value) { isDefault.setValue(value); },
    });
    // Only the rows go away while the switch is on. The slots belong to the dialog, so text typed
    // earlier returns when the switch is turned off, and ok still passes it along beside the
    // switch's value.
    if (!defaultRoute) {
        section.rows.push_back(TextFieldRow {
            .key = "route/destination",
            .label = localize("global.nouns.destination"),
            .value = destinationText,
            .onChanged = [destination](const std::string& text) { destination.setValue(text); },
            .placeholder = v6 ? "fdbd:dcf8:d811:af73::/64" : "192.168.15.0/24",
        });
        section.rows.push_back(TextFieldRow {
            .key = "route/gateway",
            .label = localize("global.nouns.gateway"),
            .value = gatewayText,
            .onChanged = [gateway](const std::string& text) { gateway.setValue(text); },
            .placeholder = v6 ? "fdbd:dcf8:d811:af73::1" : "192.168.15.1",
            .onSubmitted = [ok](const std::string&) { ok(); },
        });
    }

    const ColorScheme& scheme = themeOf(context).colorScheme;
    std::vector<ViewRef> children;
    // The title is used twice, as the visible heading here and as the name given to dialogRole at
    // the end.
    children.push_back(makeView<CVText>(m_title, CVBoxStyle({ .padding = EdgeInsets { 24, 8, 24, 0 }, .color = scheme.onSurface, .fontSize = 18,
                                                     .fontWeight = 600, .headingLevel = 2 }),
        ViewKey("dialog/title")));
    children.push_back(sectionView(std::move(section)));
    children.push_back(makeView<CVBox>(CVBox::Fields {
        .children = { dialogButton(localize("global.actions.cancel"), [close] { if (close) close(std::nullopt); }, scheme.primary),
            dialogButton(localize("global.nouns.ok"), ok, scheme.primary) },
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 0, 16, 0 } }),
        .layout = CVBoxLayout::row,
        .align = CVAlign::end,
        .crossAlign = CVCrossAlign::center,
        .key = ViewKey("dialog/buttons"),
    }));
    auto surface = makeView<CVBox>(CVBox::Fields {
        .children = std::move(children),
        .style = CVBoxStyle({ .padding = EdgeInsets { 0, 12, 0, 12 }, .borderRadius = CornerRadii::all(14), .backgroundColor = themeOf(context).pageBackground,
            .width = 420 }),
        .spacing = 4,
    });
    return dialogRole(m_title, surface);
}

cv::Task<std::optional<cv::Value>> askRouteOn(CVRouter& router, AddressFamily family, std::string title)
{
    // Family and title are captured by copy, so the builder doesn't depend on this function's
    // parameters when it runs.
    auto pushed = router.pushPage([family, title](const RouteState& state) {
        return RoutePage { state.pageKey, makeView<RouteDialogPage>(family, title), PageTransition::none(), true };
    });
    return routeFromDialog(nullptr, std::move(pushed));
}

void installRouteDialogs() { setRouteDialogs(std::make_shared<ScreenRouteDialogs>()); }

} // namespace kestrine
