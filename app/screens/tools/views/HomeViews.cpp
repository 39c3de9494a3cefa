// The main window and the import pages: "home-empty", "home-list" (four profiles, one connected
// with traffic, the pinned header), "home-grid", "home-narrow" (699 wide), "import-text" and
// "open-file".

#include "GalleryRegistry.h"

#include "app/screens/home/HomePage.h"
#include "app/screens/import/ImportTextPage.h"
#include "app/screens/import/OpenFilePage.h"

#include "app/model/AppPreferences.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;
using namespace std::chrono_literals;

Profile galleryProfile(const char* id, const char* name, const char* type)
{
    std::string moduleId = std::string("9A1B2C3D-0000-4000-8000-") + std::string(id).substr(24);
    return Profile(cv::Value { { "version", 1 }, { "id", id }, { "name", name },
        { "modules", cv::Value::array({ { { "type", type }, { "value", { { "id", moduleId } } } } }) },
        { "activeModulesIds", cv::Value::array({ moduleId }) } });
}

void cannedHome(ProfilesLayout layout, bool withProfiles)
{
    std::vector<Profile> profiles;
    if (withProfiles) {
        profiles = { galleryProfile("3C4D5E6F-1111-4222-8333-000000000001", "Home office", "WireGuard"),
            galleryProfile("3C4D5E6F-1111-4222-8333-000000000002", "Berlin", "WireGuard"),
            galleryProfile("3C4D5E6F-1111-4222-8333-000000000003", "work vpn", "OpenVPN"),
            galleryProfile("3C4D5E6F-1111-4222-8333-000000000004", "Travel", "WireGuard") };
        TunnelState tunnel;
        tunnel.profileId = profiles[1].id();
        tunnel.status = TunnelStatus::connected;
        tunnel.received = 48'300'000;
        tunnel.sent = 2'100'000;
        tunnel.connectedSince = std::chrono::system_clock::now() - 754s;
        publishTunnelState(tunnel);
    }
    publishProfilesState(ProfilesState { std::move(profiles), true, "" });
    AppPreferences preferences = *globalInstance<AppPreferences>();
    preferences.layout = layout;
    globalInstanceOf(preferences);
}

// The page as a window of the given width shows it.
class WidthOverride final : public StatelessView {
public:
    WidthOverride(double width, ViewRef child) : m_width(width), m_child(std::move(child)) { }
    ViewRef build(ViewContext& context) const override
    {
        DisplaySettings settings = displaySettingsOf(context);
        settings.size.width = m_width;
        return makeView<CVBox>(CVBox::Fields {
            .child = makeView<DisplaySettingsScope>(settings, m_child), .style = CVBoxStyle({ .width = m_width }), .crossAlign = CVCrossAlign::start });
    }

private:
    double m_width;
    ViewRef m_child;
};

const GalleryRegistration homeEmpty("home-empty", [] {
    cannedHome(ProfilesLayout::list, false);
    return makeView<HomePage>();
});
const GalleryRegistration homeList("home-list", [] {
    cannedHome(ProfilesLayout::list, true);
    return makeView<HomePage>();
});
const GalleryRegistration homeGrid("home-grid", [] {
    cannedHome(ProfilesLayout::grid, true);
    return makeView<HomePage>();
});
const GalleryRegistration homeNarrow("home-narrow", [] {
    cannedHome(ProfilesLayout::grid, true);
    return makeView<WidthOverride>(699, makeView<HomePage>());
});
const GalleryRegistration importText("import-text", [] { return makeView<ImportTextPage>(); });
const GalleryRegistration openFile("open-file", [] { return makeView<OpenFilePage>("/home/user/Downloads/berlin.conf"); });

} // namespace

} // namespace kestrine::gallery
