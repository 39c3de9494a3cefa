/*
 * Builds the main window, keeps its theme in step with the preferences and the desktop, and opens
 * the route asked for at launch. The builder from buildAppView sets up routes, router, window and
 * first theme in that order, then shows the router's view. From then on AppRootViewState rebuilds
 * on changes and puts off theme switches and navigation until the frame is done. A launch route
 * waits in one process-wide slot until the profiles are loaded and a router is attached.
 */
#include "app/screens/routes/AppView.h"

#include "app/screens/routes/AppRoutes.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/routes/DesktopAppearance.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppPreferences.h"
#include "app/model/AppStateLoading.h"
#include "app/model/ProfilesState.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_ui/desktop/LaunchArguments.h"
#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/RootWindowHost.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"

namespace kestrine {

using namespace cv::ui;

namespace {

std::optional<std::string>& waitingRoute()
{
    static std::optional<std::string> route;
    return route;
}

bool profilesLoaded()
{
    auto profiles = globalInstanceOrNull<ProfilesState>();
    return profiles && profiles->loaded;
}

// Returning early leaves the route in its slot for a later try, so this may be called at any time
// and more than once.
void goToWaitingRoute()
{
    if (!waitingRoute() || !profilesLoaded() || !CVNavigation::attachedRouter())
        return;
    // The slot is emptied before navigating, so a second callback already scheduled by another
    // rebuild finds nothing and does not navigate again.
    std::string route = *std::exchange(waitingRoute(), std::nullopt);
    navigateTo(CVLocation(route));
}

// Shows the navigator unchanged; the work is in its state. The installer may be null, and then the
// theme is left as it is.
class AppRootView final : public StatefulView {
public:
    AppRootView(ViewRef navigator, std::shared_ptr<AppThemeInstaller> installer)
        : StatefulView(ViewKey("app-root"))
        , m_navigator(std::move(navigator))
        , m_installer(std::move(installer))
    {
    }
    const ViewRef& navigator() const { return m_navigator; }
    const std::shared_ptr<AppThemeInstaller>& installer() const { return m_installer; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    ViewRef m_navigator;
    std::shared_ptr<AppThemeInstaller> m_installer;
};

class AppRootViewState final : public ViewState<AppRootView> {
public:
    void initState() override
    {
        DesktopAppearance& desktop = DesktopAppearance::instance();
        desktop.start();
        // The empty change only asks for a rebuild, because build reads the desktop's brightness
        // afresh. The listener captures this, which is why dispose has to cancel it.
        m_desktop = desktop.changes().listen([this](int) { change([] { }); });
    }
    void dispose() override { m_desktop.cancel(); }

    ViewRef build(ViewContext& context) override
    {
        auto preferences = watchGlobal<AppPreferences>(context);
        auto profiles = watchGlobal<ProfilesState>(context);
        Brightness platform = displaySettingsOf(context).platformBrightness;
        Brightness wanted = themeBrightness(preferences->appearance, DesktopAppearance::instance().brightness(), platform);
        std::shared_ptr<AppThemeInstaller> installer = view().installer();
        // Comparing with the applied brightness keeps rebuilds from installing the same theme over
        // and over. The switch waits for the end of the frame because it replaces the host's theme
        // while this build is still using it.
        if (installer && installer->applied() != wanted) {
            // A weak pointer keeps a pending callback from holding the installer, and its
            // reference to the host, beyond the window's life.
            std::weak_ptr<AppThemeInstaller> weak = installer;
            context.afterFrame([weak, wanted] {
                if (auto target = weak.lock())
                    target->apply(wanted);
            });
        }
        // Watching the profiles rebuilds this view when they finish loading, which gives a waiting
        // route its next try.
        if (profiles->loaded && waitingRoute())
            context.afterFrame(goToWaitingRoute);
        return view().navigator();
    }

private:
    cv::Subscription m_desktop;
};

std::unique_ptr<ViewStateBase> AppRootView::createState() const { return std::make_unique<AppRootViewState>(); }

cv::Task<bool> readLoginItem()
{
    bool enabled = co_await cv::callNativeBinding<bool>(std::string(kLaunchAtLoginBinding));
    co_return enabled;
}

} // namespace

std::vector<cv::CVPlugin> appPlugins() { return { appStatePlugin() }; }

cv::Task<bool> isLaunchAtLoginEnabled() { return readLoginItem(); }

AppThemeInstaller::AppThemeInstaller(RootHost& host) : m_host(host) { }

// The provider is attached to the screen, not to the window, so it would go on styling after the
// installer is gone. The host must still be alive here, since its window is asked for the screen.
AppThemeInstaller::~AppThemeInstaller()
{
    if (m_provider) {
        if (GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_host.window())))
            gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_provider));
        g_object_unref(m_provider);
    }
}

// Sets the kit's theme and the GTK stylesheet together. The old provider leaves the screen before
// the new one is added, so at most one of this installer's stylesheets is in force.
void AppThemeInstaller::apply(Brightness brightness)
{
    auto theme = std::make_shared<const ThemeData>(appTheme(brightness));
    m_host.setTheme(theme);
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_host.window()));
    if (m_provider) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_provider));
        g_object_unref(m_provider);
    }
    // This reference belongs to m_provider, and the screen takes its own when the provider is
    // added; hence the unref in the destructor and in the next apply.
    m_provider = gtk_css_provider_new();
    std::string css = appWidgetCss(*theme);
    gtk_css_provider_load_from_data(m_provider, css.c_str(), -1, nullptr);
    // GTK's application priority is 600, so this sheet sits at 601 and wins over rules installed
    // at 600.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    m_applied = brightness;
}

ViewRef appRootView(ViewRef navigator, std::shared_ptr<AppThemeInstaller> installer)
{
    return makeView<AppRootView>(std::move(navigator), std::move(installer));
}

// The first argument that yields a route wins and later ones are ignored.
std::optional<std::string> launchRouteOf(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments)
        if (auto route = cv::openRouteForArgument(argument))
            return route;
    return std::nullopt;
}

// Replaces a route still waiting, then tries at once; if the app is not ready, the root view tries
// again after the profiles have loaded.
void requestLaunchRoute(std::string route)
{
    waitingRoute() = std::move(route);
    goToWaitingRoute();
}

std::optional<std::string> pendingLaunchRoute() { return waitingRoute(); }

// The builder runs after this call has returned, so it holds its own copy of the arguments.
cv::CVAppBuilder buildAppView(std::vector<std::string> arguments)
{
    return [arguments] {
        // The route table's views reach the window's theme installer through this slot.
        auto installerSlot = std::make_shared<std::weak_ptr<AppThemeInstaller>>();
        // The hook has to exist before the router, and the installer needs the window made later,
        // so the hook looks into the slot only when the app view is built.
        installRouteTable([installerSlot](std::shared_ptr<CVRouter>, ViewRef navigator) {
            return appRootView(std::move(navigator), installerSlot->lock());
        });
        // Needs the hooks installed above, since creating the router runs the registrations.
        cv::createAppRouter(arguments);
        auto root = std::make_shared<RootWindowView>(kAppTitle, kMainWindowWidth, kMainWindowHeight);
        auto installer = std::make_shared<AppThemeInstaller>(root->host());
        // The window owns the installer. The slot is weak, so without this the installer would be
        // gone when the builder returns.
        root->keep(installer);
        *installerSlot = installer;
        // The first frame already in the brightness the preferences known by now ask for.
        auto preferences = globalInstanceOrNull<AppPreferences>();
        SystemAppearance mode = preferences ? preferences->appearance : SystemAppearance::system;
        // Also records the brightness as applied, so the first build schedules no second switch
        // unless the wanted brightness has changed.
        installer->apply(themeBrightness(mode, DesktopAppearance::instance().brightness(), root->host().displaySettings().platformBrightness));
        root->host().setView(buildRouterApp());
        if (auto route = launchRouteOf(arguments))
            requestLaunchRoute(*route);
        return root;
    };
}

} // namespace kestrine
