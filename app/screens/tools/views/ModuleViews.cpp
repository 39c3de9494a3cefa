// The module pages as a page reached directly shows them: "module-wireguard" (one peer),
// "module-openvpn" (the import of office-tcp.ovpn), "module-openvpn-remotes" (its remote endpoints
// page, a third remote added), "module-ip" (an IPv4 route included),
// "module-dns", "module-httpproxy", "module-ondemand" (policy "including" with the Wi-Fi "Home", the
// current network being that Wi-Fi) and "openvpn-import" (the import dialog with a pasted text).
// The stand-in engine derives the public keys when it is found.

#include "GalleryRegistry.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/import/OpenVpnImportPage.h"
#include "app/screens/profile/ModulePages.h"

#include "app/model/NetworkReader.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/EditorEngine.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Opens the module pages on a profile holding a single module. Each registration prepares a module
// value, from a fixture file or written inline, and moduleRouter gives it a fixed id, publishes a
// profile around it and builds a router whose "/" route shows the module's page or one of its
// sections. The import view reuses that router: ImportDialogOpener shows the navigator as its
// child, starts the import dialog on the same router and then looks for the dialog's text field
// frame by frame until it can fill it.
constexpr const char* kModulesProfileId = "6C2A4E8B-1D3F-4A5B-9C7D-2E4F6A8B0C1D";

// The stand-in engine's answer for one of its fixtures: the value of the module it imports.
cv::Value fixtureModuleValue(const char* name)
{
    // A file that can't be opened raises nothing here: the text stays empty, and the result is the
    // empty object returned at the end.
    std::ifstream in(std::string(KESTRINE_GALLERY_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    try {
        cv::Value module = cv::parseValue(text.str());
        if (module.contains("value") && module["value"].is_object())
            return module["value"];
    } catch (const std::exception&) {
    }
    // Reached for a missing file, a text that doesn't parse and a module without an object under
    // "value". Callers must therefore expect a value without "configuration".
    return cv::Value::object();
}

void useStandInEngine()
{
    // FALSE keeps a value already present in the environment, so another library can be chosen
    // from outside. The variable is set before the install call so that it's in place by then.
    g_setenv("LUMETRA_LIBRARY", KESTRINE_GALLERY_ENGINE, FALSE);
    installEditorEngine();
}

// The module page, or one of its section pages when a section is named.
std::shared_ptr<CVRouter> moduleRouter(const std::string& type, cv::Value value, std::optional<std::string> section = std::nullopt)
{
    // Replaces whatever id the fixture carried. The route below looks the module up by this id, so
    // the value, the profile and the page must share it; value is the function's own copy, so the
    // caller's is untouched.
    value["id"] = "B1000000-0000-4000-8000-000000000001";
    std::string moduleId = value["id"].get<std::string>();
    Profile profile = Profile::empty("Office").copyWith(cv::Value { { "id", kModulesProfileId } }).withModule(Module(type, value), true);
    // The pages receive ids only, so the profile is published before the router exists. The draft
    // is reset as well, because edits left from another view could otherwise cover the new module.
    publishProfilesState(ProfilesState { .profiles = { profile }, .loaded = true });
    resetProfileDraft();
    return std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [moduleId, section](const RouteState& state) {
                               // Captures are copies, as the builder runs after this function has
                               // returned. The profile id is a constant and needs no capture.
                               ViewRef page = section ? moduleSectionPage(kModulesProfileId, moduleId, *section) : modulePage(kModulesProfileId, moduleId);
                               return RoutePage { state.pageKey, makeView<CVPageShell>(std::move(page)), PageTransition::none() };
                           } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
}

ViewRef moduleView(const std::string& type, cv::Value value) { return makeView<NavigatorView>(moduleRouter(type, std::move(value))); }

// Opens the import dialog after the first frame and puts the text into its field as Paste does.
class ImportDialogOpener final : public StatefulView {
public:
    // The router must be the one that the child navigator shows; with a different one the dialog
    // would be opened where nobody sees it.
    ImportDialogOpener(std::shared_ptr<CVRouter> router, Module module, ViewRef child)
        : m_router(std::move(router))
        , m_module(std::move(module))
        , m_child(std::move(child))
    {
    }
    const std::shared_ptr<CVRouter>& router() const { return m_router; }
    const Module& module() const { return m_module; }
    const ViewRef& child() const { return m_child; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    // Shared ownership keeps the router alive while this view exists, which the import task relies
    // on because it's given a plain reference.
    std::shared_ptr<CVRouter> m_router;
    Module m_module;
    ViewRef m_child;
};

constexpr const char* kPastedText = "client\n"
                                    "dev tun\n"
                                    "proto udp\n"
                                    "remote vpn.example.org 1194\n"
                                    "resolv-retry infinite\n"
                                    "nobind\n"
                                    "remote-cert-tls server\n"
                                    "auth-user-pass\n"
                                    "<ca>\n"
                                    "-----BEGIN CERTIFICATE-----\n"
                                    "MIIBhzCCAS2gAwIBAgIUe5bKZz1ke1v3injXzcOuY9SkLTUwCgYIKoZIzj0EAwIw\n"
                                    "-----END CERTIFICATE-----\n"
                                    "</ca>\n";

// g_strcmp0 accepts null, so widgets without a name are simply passed over.
GtkWidget* widgetNamed(GtkWidget* widget, const char* name)
{
    return cv::ui::firstWidgetBelow(widget, [&](GtkWidget* w) { return g_strcmp0(gtk_widget_get_name(w), name) == 0; });
}

class ImportDialogOpenerState final : public ViewState<ImportDialogOpener> {
public:
    void initState() override
    {
        context().afterFrame([this] {
            if (!mounted())
                return;
            // The import yields an optional module, and discard turns that into the void task used
            // for spawning. Whatever the dialog returns is dropped, so the profile isn't changed
            // from here.
            cv::spawn(discard(importOpenVpnOn(*view().router(), view().module())));
            fillWhenShown(20);
        });
    }
    ViewRef build(ViewContext&) override { return view().child(); }

private:
    // Takes the task by value so that it lives in this coroutine's frame until it has finished.
    static cv::Task<void> discard(cv::Task<std::optional<Module>> task)
    {
        co_await task;
    }
    // Looks for the field at once and then again after each further frame. Starting from 20 it
    // makes at most 21 searches, the last with framesLeft at 0, and then gives up without an
    // error.
    void fillWhenShown(int framesLeft)
    {
        auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
        // The dialog isn't below this view's own widget, so the search starts from the topmost
        // ancestor, the window.
        GtkWidget* top = node ? gtk_widget_get_toplevel(node->widget()) : nullptr;
        GtkWidget* field = top ? widgetNamed(top, "openvpn-import/text") : nullptr;
        // The name alone isn't enough: the type is checked too, as the cast and the buffer call
        // below need a real text view.
        if (field && GTK_IS_TEXT_VIEW(field)) {
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), kPastedText, -1);
            return;
        }
        if (framesLeft <= 0)
            return;
        // Nothing changes in the state; the empty change asks for a rebuild so that another frame
        // follows, without which the callback below might never run.
        change([] { });
        context().afterFrame([this, framesLeft] {
            if (mounted())
                fillWhenShown(framesLeft - 1);
        });
    }
};

std::unique_ptr<ViewStateBase> ImportDialogOpener::createState() const { return std::make_unique<ImportDialogOpenerState>(); }

ViewRef importDialogView()
{
    cv::Value value = cv::Value { { "configuration", cv::Value::object() } };
    auto router = moduleRouter("OpenVPN", value);
    // Reads the module back from the state that moduleRouter has just published, so that call must
    // come first. It also makes both front() calls valid, with exactly one profile and one module
    // in it.
    Module module = globalInstance<ProfilesState>()->profiles.front().modules().front();
    return makeView<ImportDialogOpener>(router, module, makeView<NavigatorView>(router));
}

cv::Value wireGuardValue()
{
    cv::Value value = fixtureModuleValue("home.conf.json");
    // Used when the fixture couldn't be read: an empty interface and no peers, so the page still
    // has the structure it shows.
    if (!value.contains("configuration"))
        value["configuration"] = cv::Value { { "interface", { { "privateKey", "" }, { "addresses", cv::Value::array() } } }, { "peers", cv::Value::array() } };
    return value;
}

const GalleryRegistration wireGuard("module-wireguard", [] {
    useStandInEngine();
    return moduleView("WireGuard", wireGuardValue());
});
const GalleryRegistration openVpn("module-openvpn", [] { return moduleView("OpenVPN", fixtureModuleValue("office-tcp.ovpn.json")); });
const GalleryRegistration openVpnRemotes("module-openvpn-remotes", [] {
    cv::Value value = fixtureModuleValue("office-tcp.ovpn.json");
    // Without a readable fixture the value is left as it is and no remote is added. The added
    // entry has the form host:protocol:port.
    if (value.contains("configuration") && value["configuration"].is_object())
        value["configuration"]["remotes"].push_back("backup.vpn.example.org:UDP:1194");
    return makeView<NavigatorView>(moduleRouter("OpenVPN", std::move(value), std::string("remotes")));
});
const GalleryRegistration ip("module-ip", [] {
    // The inline values carry no id, since moduleRouter adds it.
    return moduleView("IP", cv::Value { { "ipv4", { { "subnets", { "10.8.0.2/24" } }, { "includedRoutes", { { { "destination", "10.20.0.0/16" }, { "gateway", "10.8.0.1" } } } } } },
                                { "mtu", 1400 } });
});
const GalleryRegistration dns("module-dns", [] {
    return moduleView("DNS", cv::Value { { "servers", { "1.1.1.1", "1.0.0.1" } }, { "domains", { "corp.example.org" } } });
});
const GalleryRegistration httpProxy("module-httpproxy", [] {
    return moduleView("HTTPProxy", cv::Value { { "proxy", "proxy.example.org:3128" }, { "bypassDomains", { "intranet.example.org", "wiki.example.org" } } });
});
const GalleryRegistration onDemand("module-ondemand", [] {
    // The reader is replaced before the page is made. Its network name "Home" equals the key under
    // withSSIDs below, so the current network is one the policy lists; change both together.
    setNetworkReader([]() -> cv::Task<std::optional<CurrentNetwork>> { co_return CurrentNetwork { NetworkKind::wifi, std::string("Home") }; });
    return moduleView("OnDemand", cv::Value { { "policy", "including" }, { "withSSIDs", { { "Home", true } } } });
});
const GalleryRegistration openVpnImport("openvpn-import", [] { return importDialogView(); });

} // namespace

} // namespace kestrine::gallery
