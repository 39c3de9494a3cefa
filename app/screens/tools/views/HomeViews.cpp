// The main window and the import pages: "home-empty", "home-list" (four profiles, one connected
// with traffic, the pinned header), "home-grid", "home-narrow" (699 wide), "import-text",
// "import-text-typed" (a long configuration in the field) and "open-file".

#include "GalleryRegistry.h"

#include "app/screens/home/HomePage.h"
#include "app/screens/import/ImportTextPage.h"
#include "app/screens/import/OpenFilePage.h"

#include "app/model/AppPreferences.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

namespace kestrine::gallery {

namespace {

using namespace cv::ui;
using namespace std::chrono_literals;

// Sets up canned application state and then shows the real home and import pages on top of it. The
// home registrations call cannedHome first, which publishes profiles, a tunnel and the layout
// preference built from galleryProfile, and only then create HomePage. WidthOverride makes a page
// believe in a narrower window, and TypedImportText fills the import field through GTK once the
// widgets exist. The state is global to the process, so what one view publishes stays until
// something replaces it.
Profile galleryProfile(const char* id, const char* name, const char* type)
{
    // Keeps the last 12 characters of the profile id, which start at offset 24 of a UUID: an id
    // ending in "-000000000002" gives "9A1B2C3D-0000-4000-8000-000000000002". Each profile thus
    // gets its own module id, the same on every run. An id shorter than 24 characters makes substr
    // throw.
    std::string moduleId = std::string("9A1B2C3D-0000-4000-8000-") + std::string(id).substr(24);
    // The module id is written twice, in the module and in the list of active ones; both must
    // match for the module to count as active.
    return Profile(cv::Value { { "version", 1 }, { "id", id }, { "name", name },
        { "modules", cv::Value::array({ { { "type", type }, { "value", { { "id", moduleId } } } } }) },
        { "activeModulesIds", cv::Value::array({ moduleId }) } });
}

void cannedHome(ProfilesLayout layout, bool withProfiles)
{
    std::vector<Profile> profiles;
    // Without profiles no tunnel state is published either, so an earlier one would remain as it
    // was.
    if (withProfiles) {
        profiles = { galleryProfile("3C4D5E6F-1111-4222-8333-000000000001", "Home office", "WireGuard"),
            galleryProfile("3C4D5E6F-1111-4222-8333-000000000002", "Berlin", "WireGuard"),
            galleryProfile("3C4D5E6F-1111-4222-8333-000000000003", "work vpn", "OpenVPN"),
            galleryProfile("3C4D5E6F-1111-4222-8333-000000000004", "Travel", "WireGuard") };
        TunnelState tunnel;
        // Index 1 is "Berlin". The id has to be read here, before the vector is moved into the
        // published state below.
        tunnel.profileId = profiles[1].id();
        tunnel.status = TunnelStatus::connected;
        tunnel.received = 48'300'000;
        tunnel.sent = 2'100'000;
        // The start is set back from the present, so the connection is 12 minutes 34 seconds old
        // whenever the view is opened.
        tunnel.connectedSince = std::chrono::system_clock::now() - 754s;
        publishTunnelState(tunnel);
    }
    publishProfilesState(ProfilesState { std::move(profiles), true, "" });
    // Works on a copy of the current preferences, so that only the layout changes. The pointer is
    // dereferenced unchecked: preferences must have been registered before this runs.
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
        // Copies the surrounding settings and replaces the width alone. The same width goes to the
        // scope and to the box: the first is what the page reads when it picks a layout, the
        // second is the room it gets.
        DisplaySettings settings = displaySettingsOf(context);
        settings.size.width = m_width;
        return makeView<CVBox>(CVBox::Fields {
            .child = makeView<DisplaySettingsScope>(settings, m_child), .style = CVBoxStyle({ .width = m_width }), .crossAlign = CVCrossAlign::start });
    }

private:
    double m_width;
    ViewRef m_child;
};

// The import-text page with a long configuration typed into its field after the first frame.
class TypedImportText final : public StatefulView {
public:
    std::unique_ptr<ViewStateBase> createState() const override;
};

std::string longConfigurationText()
{
    std::string text = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.0.0.2/32, fd00::2/128\nDNS = 10.0.0.1\n\n";
    for (int i = 1; i <= 12; ++i)
        text += "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 10." + std::to_string(i)
            + ".0.0/16, 192.168.0.0/16, 172.16.0.0/12, 0.0.0.0/1, 128.0.0.0/1\nEndpoint = peer" + std::to_string(i) + ".vpn.example.com:51820\n\n";
    return text;
}

GtkWidget* firstTextView(GtkWidget* widget)
{
    return cv::ui::firstWidgetBelow(widget, [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
}

class TypedImportTextState final : public ViewState<TypedImportText> {
public:
    void initState() override
    {
        // The text view exists only after the page has been built, hence the wait for a frame.
        context().afterFrame([this] {
            if (!mounted())
                return;
            // The cast gives null if there is no render node or it holds no widget; the field is
            // then left empty without an error.
            auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
            if (GtkWidget* field = node ? firstTextView(node->widget()) : nullptr)
                gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), longConfigurationText().c_str(), -1);
        });
    }
    ViewRef build(ViewContext&) override { return makeView<ImportTextPage>(); }
};

std::unique_ptr<ViewStateBase> TypedImportText::createState() const { return std::make_unique<TypedImportTextState>(); }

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
// Publishes the same state as "home-grid", so the two views differ by the width alone.
const GalleryRegistration homeNarrow("home-narrow", [] {
    cannedHome(ProfilesLayout::grid, true);
    return makeView<WidthOverride>(699, makeView<HomePage>());
});
const GalleryRegistration importText("import-text", [] { return makeView<ImportTextPage>(); });
const GalleryRegistration importTextTyped("import-text-typed", [] { return makeView<TypedImportText>(); });
const GalleryRegistration openFile("open-file", [] { return makeView<OpenFilePage>("/home/user/Downloads/berlin.conf"); });

} // namespace

} // namespace kestrine::gallery
