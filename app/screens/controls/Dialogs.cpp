/*
 * Shows dialogs as routes. A view is stored in a map under a fresh id, the router is pushed to a
 * path ending in that id, and the route's builder finds the view by it. The pushing coroutine
 * waits for the route to finish, drops the entry and hands back the result, which a confirmation
 * reads as a bool and an alert ignores. Close callbacks are made inside the route, where the
 * context belongs to the dialog being popped. The guarded runners await an action and send its
 * failure down the same alert path.
 */
#include "app/screens/controls/Dialogs.h"

#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/PageFocus.h"

#include "app/model/AppLog.h"
#include "app/model/FormViews.h"
#include "app/model/Localization.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <map>

namespace kestrine {

using namespace cv::ui;

namespace {

// Has to agree with the path pattern in dialogRoute, which spells the same prefix out again.
constexpr const char* kDialogRoutePrefix = "/_corvane/dialog/";

// The views of the dialogs waiting to be shown or shown, by id.
std::map<std::string, ViewRef>& openDialogs()
{
    // Created on first use and shared by pushDialog and the route's builder. There is no lock, so
    // both have to run on the same thread.
    static std::map<std::string, ViewRef> dialogs;
    return dialogs;
}

std::string registerDialog(ViewRef view)
{
    // Ids count up from "1" and are not handed out again after a dialog closes, so stacked dialogs
    // keep separate entries.
    static std::uint64_t next = 0;
    std::string id = std::to_string(++next);
    openDialogs()[id] = std::move(view);
    return id;
}

// A box whose accessible is a dialog named by its title.
class DialogRoleView final : public RenderView {
public:
    DialogRoleView(std::string title, ViewRef child) : RenderView(ViewKey("dialog")), m_title(std::move(title)), m_children { std::move(child) } { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<WidgetNode>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        apply(*node);
        return node;
    }
    // The cast relies on createRenderNode having made a WidgetNode. Applying again on update
    // carries a changed title to the accessible name.
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { apply(static_cast<WidgetNode&>(node)); }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    void apply(WidgetNode& node) const
    {
        if (AtkObject* accessible = gtk_widget_get_accessible(node.widget())) {
            atk_object_set_role(accessible, ATK_ROLE_DIALOG);
            atk_object_set_name(accessible, m_title.c_str());
        }
    }
    std::string m_title;
    std::vector<ViewRef> m_children;
};

} // namespace

ViewRef dialogRole(std::string title, ViewRef child) { return makeView<DialogRoleView>(std::move(title), std::move(child)); }

namespace {

// The buttons close the dialog through the navigator holding it.
class DialogContent final : public StatelessView {
public:
    DialogContent(std::string title, std::optional<std::string> message, std::vector<DialogButton> buttons)
        : m_title(std::move(title))
        , m_message(std::move(message))
        , m_buttons(std::move(buttons))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        const ThemeData& theme = themeOf(context);
        const ColorScheme& c = theme.colorScheme;
        std::vector<ViewRef> children;
        children.push_back(makeView<CVText>(m_title, CVBoxStyle({ .color = c.onSurface, .fontSize = 18, .fontWeight = 600, .headingLevel = 2 }),
            ViewKey("dialog/title")));
        // A missing message adds no child, so the column's spacing leaves no gap for it; an empty
        // string would still add one.
        if (m_message)
            children.push_back(makeView<CVText>(*m_message, CVBoxStyle({ .color = c.onSurfaceVariant, .fontSize = 14 }), ViewKey("dialog/message")));
        std::vector<ViewRef> buttons;
        for (const auto& button : m_buttons) {
            Color text = button.destructive ? Color::fromRgb(kFormRed.red, kFormRed.green, kFormRed.blue) : c.primary;
            buttons.push_back(makeView<CVText>(button.label,
                CVBoxStyle({ .padding = EdgeInsets { 14, 8, 14, 8 }, .borderRadius = CornerRadii::all(8), .color = text, .fontWeight = 600,
                    .onPressed = button.onPressed, .label = button.label })));
        }
        children.push_back(makeView<CVBox>(CVBox::Fields { .children = std::move(buttons), .layout = CVBoxLayout::row, .align = CVAlign::end,
            .crossAlign = CVCrossAlign::center, .key = ViewKey("dialog/buttons") }));
        auto surface = makeView<CVBox>(CVBox::Fields {
            .children = std::move(children),
            .style = CVBoxStyle({ .padding = EdgeInsets { 24, 20, 16, 12 }, .borderRadius = CornerRadii::all(14), .backgroundColor = c.surface,
                .constraints = BoxConstraints { .minWidth = 280, .maxWidth = 420 } }),
            .spacing = 12,
        });
        return dialogRole(m_title, surface);
    }

private:
    std::string m_title;
    std::optional<std::string> m_message;
    std::vector<DialogButton> m_buttons;
};

// Closes the dialog holding the context with the result.
class DialogCloser final : public StatelessView {
public:
    using Builder = std::function<ViewRef(std::function<void(std::optional<std::any>)> close)>;
    explicit DialogCloser(Builder builder) : m_builder(std::move(builder)) { }
    ViewRef build(ViewContext& context) const override
    {
        // The closure may outlive the dialog, so it tests the lifetime before using the raw
        // pointer; a press after the dialog is gone does nothing.
        std::weak_ptr<const void> alive = context.lifetime();
        ViewContext* self = &context;
        return m_builder([alive, self](std::optional<std::any> result) {
            if (!alive.expired())
                popNavigator(*self, std::move(result));
        });
    }

private:
    Builder m_builder;
};

// The view is taken by value because the coroutine outlives the call. The router is a bare pointer
// and has to stay alive until the dialog closes.
cv::Task<std::optional<std::any>> pushDialog(CVRouter* router, ViewRef view)
{
    std::string id = registerDialog(std::move(view));
    std::optional<std::any> result;
    // The failure is held back so that the map entry is erased on both paths before the caller
    // sees the exception.
    std::exception_ptr failure;
    try {
        result = co_await router->pushAny(kDialogRoutePrefix + id);
    } catch (...) {
        failure = std::current_exception();
    }
    // Erased only once the push has completed, since the route's builder looks the view up by id
    // whenever it runs.
    openDialogs().erase(id);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

cv::Task<bool> answerAtOnce(bool answer) { co_return answer; }

cv::Task<bool> confirmationOf(CVRouter* router, std::string confirmLabel, std::string title, std::optional<std::string> message)
{
    // The texts are captured by copy because the builder runs later, inside the route, and may run
    // again on a rebuild.
    auto view = makeView<DialogCloser>([confirmLabel, title, message](std::function<void(std::optional<std::any>)> close) {
        return buildConfirmDialog(confirmLabel, title, message, [close](bool confirmed) { close(std::any(confirmed)); });
    });
    std::optional<std::any> result = co_await pushDialog(router, view);
    // The pointer form of any_cast gives null for another type instead of throwing, so no result,
    // a foreign result and a false one all answer false.
    const bool* confirmed = result ? std::any_cast<bool>(&*result) : nullptr;
    co_return confirmed && *confirmed;
}

cv::Task<void> alertOf(CVRouter* router, std::string message, std::string title)
{
    auto view = makeView<DialogCloser>([message, title](std::function<void(std::optional<std::any>)> close) {
        return buildDialogFrame(title, message, { DialogButton { localize("global.nouns.ok"), [close] { close(std::nullopt); } } });
    });
    co_await pushDialog(router, view);
}

// The action is a by-value parameter, so it lives in the coroutine's frame and its captures last
// as long as the task it started.
cv::Task<void> runGuarded(cv::ui::ViewContext* context, std::weak_ptr<const void> alive, std::function<cv::Task<void>()> action,
    std::optional<std::string> title, bool printedForm = false)
{
    std::exception_ptr failure;
    try {
        // Called inside the try, so an exception thrown before the action returns its task is
        // caught like one from the await.
        cv::Task<void> running = action();
        co_await running;
    } catch (...) {
        // co_await is not allowed in a catch handler, so the failure is carried out of it and the
        // alert awaited below.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    std::string text = printedForm ? cv::errorText(failure) : errorAlertText(failure);
    // The order matters: the lifetime is tested first, so the context is not dereferenced once it
    // is gone.
    if (alive.expired() || !stillShown(*context)) {
        logWarning("Dropped after the page closed: " + text);
        co_return;
    }
    // showAlert throws when no navigator is found. That, or a failing push, ends as a log line
    // that still holds the action's error text.
    try {
        cv::Task<void> alert = showAlert(*context, text, title);
        co_await alert;
    } catch (...) {
        logWarning("Unable to show an alert: " + text);
    }
}

} // namespace

Route dialogRoute()
{
    Route route;
    route.path = "/_corvane/dialog/:id";
    route.builder = [](const RouteState& state) {
        // An id without an entry, such as one already erased, builds an empty box instead of
        // failing.
        auto found = openDialogs().find(state.pathParameters->count("id") ? state.pathParameters->at("id") : std::string());
        ViewRef view = found != openDialogs().end() ? found->second : makeView<CVBox>(CVBox::Fields {});
        return RoutePage { state.pageKey, std::move(view), PageTransition::none(), true };
    };
    return route;
}

ViewRef buildDialogFrame(const std::string& title, const std::optional<std::string>& message, std::vector<DialogButton> buttons)
{
    return makeView<DialogContent>(title, message, std::move(buttons));
}

ViewRef buildConfirmDialog(const std::string& confirmLabel, const std::string& title, const std::optional<std::string>& message,
    std::function<void(bool)> close)
{
    // Both buttons close with a value, false or true; the trailing true marks the confirm button
    // as destructive, which gives it the red text.
    return buildDialogFrame(title, message,
        { DialogButton { localize("global.actions.cancel"), [close] { close(false); } }, DialogButton { confirmLabel, [close] { close(true); }, true } });
}

cv::Task<bool> askConfirmation(ViewContext& context, std::string confirmLabel, std::string title, std::optional<std::string> message)
{
    // This is a plain function, not a coroutine, so the navigator is looked up during the call and
    // the context is not needed while the dialog is open.
    CVRouter* router = navigatorOf(context);
    if (!router)
        return answerAtOnce(false);
    return confirmationOf(router, std::move(confirmLabel), std::move(title), std::move(message));
}

cv::Task<void> showAlert(ViewContext& context, std::string message, std::optional<std::string> title)
{
    CVRouter* router = navigatorOf(context);
    // Thrown from the call itself, before there is a task to await, unlike askConfirmation, which
    // answers false here.
    if (!router)
        throw cv::StateError("No navigator above this view to show an alert in.");
    return alertOf(router, std::move(message), title.value_or(localize("global.nouns.error")));
}

cv::Task<bool> askConfirmationOn(CVRouter& router, std::string confirmLabel, std::string title, std::optional<std::string> message)
{
    return confirmationOf(&router, std::move(confirmLabel), std::move(title), std::move(message));
}

cv::Task<void> showAlertOn(CVRouter& router, std::string message, std::optional<std::string> title)
{
    return alertOf(&router, std::move(message), title.value_or(localize("global.nouns.error")));
}

cv::Task<void> runWithErrorAlert(ViewContext& context, std::function<cv::Task<void>()> action, std::optional<std::string> title)
{
    // The lifetime is taken before the action starts, because the action may close the page that
    // owns the context.
    return runGuarded(&context, context.lifetime(), std::move(action), std::move(title));
}

cv::Task<void> runWithPrintedErrorAlert(ViewContext& context, std::function<cv::Task<void>()> action, std::string title)
{
    return runGuarded(&context, context.lifetime(), std::move(action), std::move(title), true);
}

} // namespace kestrine
