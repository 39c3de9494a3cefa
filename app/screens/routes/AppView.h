#pragma once
// The top of the app: its plugin list, the app builder that makes the main window over the router,
// the root view that themes the window from the appearance preference, and the launch route.

#include "corvane_core/run/Run.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/Theme.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {
class RootHost;
}

namespace kestrine {

inline constexpr const char* kAppTitle = "Corvane VPN";
inline constexpr int kMainWindowWidth = 900;
inline constexpr int kMainWindowHeight = 640;

// { appStatePlugin() }: one plugin, initAppState, every kind of entry.
std::vector<cv::CVPlugin> appPlugins();

// "launchAtLogin.isEnabled" through callNativeBinding, as a bool; fails as that call fails.
cv::Task<bool> isLaunchAtLoginEnabled();

// Installs the app's theme on a root host: the theme record (with the kit's stock stylesheet) and the
// app's provider one priority above it, both replaced on every change.
class AppThemeInstaller {
public:
    explicit AppThemeInstaller(cv::ui::RootHost& host);
    ~AppThemeInstaller();
    AppThemeInstaller(const AppThemeInstaller&) = delete;
    AppThemeInstaller& operator=(const AppThemeInstaller&) = delete;

    void apply(cv::ui::Brightness brightness);
    std::optional<cv::ui::Brightness> applied() const { return m_applied; }

private:
    cv::ui::RootHost& m_host;
    GtkCssProvider* m_provider = nullptr;
    std::optional<cv::ui::Brightness> m_applied;
};

// The root view around the navigator: watches AppPreferences (and the profiles, for the launch
// route), follows the desktop's colour scheme in system mode and applies the brightness through the
// installer after the frame that decided it.
cv::ui::ViewRef appRootView(cv::ui::ViewRef navigator, std::shared_ptr<AppThemeInstaller> installer);

// The route a launch argument asks for: the first argument that openRouteForArgument turns into a
// route; none when no argument does.
std::optional<std::string> launchRouteOf(const std::vector<std::string>& arguments);
// Goes to the route once ProfilesState is loaded (at once when it already is); a later request
// replaces one still waiting.
void requestLaunchRoute(std::string route);
// The route still waiting, if any (tests).
std::optional<std::string> pendingLaunchRoute();

// The app builder: creates the router (which runs the route table and the generated bootstrap),
// makes the main window (title "Corvane VPN", 900 × 640) holding the root host over the router app
// with the app theme, and answers it as the kit's RootWindowView for the boot to attach. The launch route of the
// arguments waits for the stored profiles.
cv::CVAppBuilder buildAppView(std::vector<std::string> arguments);

} // namespace kestrine
