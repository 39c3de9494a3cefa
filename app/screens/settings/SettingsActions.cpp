/*
 * Carries out what a tap or a switch on the settings pages asks for, mostly as coroutines whose
 * exceptions reach the caller. An outside address travels from the row's tap through
 * linkUnderAlert to openLink, which checks the scheme before launchDefault gives it to GIO; GIO's
 * callback then settles the completer that launchDefault awaits. Work started from a view carries
 * a raw context pointer together with a weak lifetime handle, and the handle must be tested before
 * the pointer is used.
 */
#include "app/screens/settings/SettingsActions.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls-private.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppPreferences.h"
#include "app/model/AppStateLoading.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/desktop/LoginItem.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace kestrine {

using namespace cv::ui;

namespace {

// Takes both arguments by value, so the coroutine keeps the router and the location after openPage
// has returned. The page's result is awaited and dropped.
cv::Task<void> awaitPush(std::shared_ptr<CVRouter> router, std::string location)
{
    cv::Task<std::optional<std::any>> pushed = router->pushAny(location);
    co_await pushed;
}

bool allowedScheme(const std::string& address)
{
    char* scheme = g_uri_parse_scheme(address.c_str());
    if (!scheme)
        return false;
    // Copied before g_free, because the parsed scheme is a heap string this function owns.
    std::string lower = scheme;
    g_free(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "http" || lower == "https" || lower == "mailto";
}

// Lives on the heap because GIO's callback gets it as a bare pointer, possibly long after
// launchDefault has suspended.
struct LaunchWait {
    cv::Completer<void> done;
};

// Takes ownership of the LaunchWait at once, so both the success and the failure path free it.
void onLaunched(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<LaunchWait> wait(static_cast<LaunchWait*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        wait->done.complete();
        return;
    }
    // The message is copied before g_clear_error frees the error it belongs to.
    std::string message = error ? error->message : "The address could not be opened.";
    g_clear_error(&error);
    wait->done.completeError(std::make_exception_ptr(cv::UnsupportedError(message)));
}

cv::Task<void> launchDefault(std::string address)
{
    auto* wait = new LaunchWait;
    // A copy of the completer is awaited, since onLaunched deletes the LaunchWait; reading wait
    // after the launch call could touch freed memory.
    cv::Completer<void> done = wait->done;
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
    g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr, onLaunched, wait);
    // Drops only this function's reference; GIO holds its own on the context while the launch
    // runs.
    g_object_unref(launch);
    co_await done;
}

cv::Task<void> linkUnderAlert(ViewContext* context, std::weak_ptr<const void> alive, std::string address)
{
    // The view may be gone by the time this runs, so the pointer is not dereferenced until the
    // handle shows it is still alive.
    if (alive.expired())
        co_return;
    // openLink takes its address by value, so its task does not depend on this lambda living on.
    std::function<cv::Task<void>()> action = [address] { return openLink(address); };
    cv::Task<void> running = runWithErrorAlert(*context, std::move(action));
    co_await running;
}

} // namespace

void openPage(const std::string& location)
{
    auto router = CVNavigation::attachedRouter();
    if (!router)
        return;
    cv::spawn(awaitPush(router, location));
}

cv::Task<void> openLink(std::string address)
{
    // Thrown inside the coroutine, so a refused scheme reaches the awaiting caller just as a
    // failed launch does.
    if (!allowedScheme(address))
        throw cv::UnsupportedError(kCannotOpenAddress);
    cv::Task<void> launch = launchDefault(address);
    co_await launch;
}

std::map<std::string, std::string> currentQueryParameters(ViewContext& context)
{
    // emplace keeps the value already stored, so if a key came twice the first would win.
    std::map<std::string, std::string> query;
    if (const RouteData* data = RouteData::of(context))
        for (const auto& [key, value] : data->queryParameters())
            query.emplace(key, value);
    return query;
}

ExternalLinkRow::ExternalLinkRow(std::string label, std::string address, std::optional<ViewKey> key)
    : m_label(std::move(label))
    , m_address(std::move(address))
    , m_rowKey(std::move(key))
{
}

ViewRef ExternalLinkRow::build(ViewContext& context) const
{
    LabelStyle label;
    label.color = themeOf(context).colorScheme.primary;
    label.fontSize = 15;
    auto content = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVFlexible>(makeView<LabelView>(m_label, label)),
            makeView<IconView>(CVIcon::openInNew, 18, std::nullopt, std::nullopt, secondaryTextColor(context)) },
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 10, 16, 10 }, .minSize = Size { 0, 44 } }),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 4,
    });
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    // The tap captures its own copy of the address and not the row, so it does not depend on this
    // view object surviving a rebuild.
    std::string address = m_address;
    auto region = makeView<forms::TapRegion>(
        forms::TapRegionFields { .action = [self, alive, address] { cv::spawn(linkUnderAlert(self, alive, address)); },
            .child = content,
            .label = m_label,
            .role = SemanticsRole::link },
        m_rowKey);
    return cutOffTooltip(m_label, region);
}

cv::Task<void> setLaunchesOnLogin(bool value)
{
    if (cv::hasNativeBinding("launchAtLogin.setEnabled")) {
        cv::Task<void> set = cv::CVLaunchAtLogin::setEnabled(value);
        co_await set;
    }
    // Changes the preferences that updatePreferences passes in, not a snapshot taken before the
    // login item was awaited.
    std::function<AppPreferences(const AppPreferences&)> change = [value](const AppPreferences& current) {
        return current.copyWith(AppPreferencesChange { .launchesOnLogin = value });
    };
    cv::Task<void> stored = updatePreferences(std::move(change));
    co_await stored;
    // Looked up only after both awaits, so the controller used is the one present now; without one
    // the stored preference is the last step.
    if (auto tray = appStartServices().trayController) {
        tray->launchAtLogin = value;
        cv::Task<void> refreshed = tray->refresh(true);
        co_await refreshed;
    }
}

} // namespace kestrine
