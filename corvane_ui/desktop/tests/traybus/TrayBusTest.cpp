// The tray's StatusNotifierItem and dbusmenu objects on the test's private bus, seen from a panel
// peer, with watcher peers that answer, refuse, stay silent or come late.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/SessionBus.h"
#include "corvane_ui/desktop/Tray.h"
#include "corvane_ui/desktop/TrayMenu.h"
#include "corvane_ui/desktop/TrayService.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"
#include "corvane_ui/desktop/tests/support/TrayMenus.h"
#include "corvane_ui/desktop/tests/traybus/TrayBusPeers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace cv {
namespace {

using testing::PanelPeer;
using testing::WatcherPeer;
using testing::kProfilesMenu;
using testing::runLoopUntil;
using testing::runUntilDone;

// The two object paths and their interfaces. The item's Menu property names the second path, which
// is how a panel gets from the icon to its menu.
constexpr const char* kItem = "/StatusNotifierItem";
constexpr const char* kMenu = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The item id is built from the process id, so expected texts have to be put together at run time.
std::string pid() { return std::to_string(getpid()); }

// Runs each test against a freshly registered tray on the real bus. The registry, the facade, the
// desktop context and the item state are process-wide, so SetUp and TearDown clear them between
// tests. The loop runs only while a test pumps it, through runUntilDone, runLoopUntil or a panel
// call.
class TrayBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        NativeBindingRegistry::instance().clearForTesting();
        CVTray::resetForTesting();
        // The context is emptied before capabilities are injected and bindings registered, because
        // registration depends on what the context holds.
        DesktopContext::resetForTesting();
        // Only the session bus is declared present, so the tray has to work with neither GTK nor
        // X11.
        desktopContext().injectCapabilities({ .gtkReady = false, .x11 = false, .sessionBus = true });
        ASSERT_TRUE(registerTrayBindings(desktopContext()));
        // Restores the default time-outs, since one test below raises the watcher's to two
        // minutes.
        setTrayServiceTimeouts({});
        // The icon lookup needs files that exist. Their content is no real image, and nothing here
        // depends on it.
        std::filesystem::create_directories(assets / "tray");
        std::ofstream(assets / "tray/menu_active_light.png") << "png";
        std::ofstream(assets / "tray/menu_pending_light.png") << "png";
        environment.set("CORVANE_ASSET_DIR", assets.path());
    }
    void TearDown() override
    {
        // The hide goes through the native binding, so it has to finish before the registry is
        // cleared. It leaves the bus free for the next test's first export.
        auto hiding = callNativeBinding<bool>("tray.hide");
        EXPECT_TRUE(runUntilDone(hiding));
        // The item state outlives a hide and keeps counting revisions. Without this call, a test
        // after one that ended at revision 3 would see 4 on its first show instead of 2.
        forgetTrayItemStateForTesting();
        CVTray::resetForTesting();
        NativeBindingRegistry::instance().clearForTesting();
        // A test may have installed a handler that writes to its own local vector, which is gone
        // by now.
        setUncaughtErrorHandler(nullptr);
    }

    // Runs the binding to its end and folds a time-out, an error and a plain false into false. The
    // result is asked for only once the task is known to be done without an error.
    static bool show(Value map)
    {
        auto task = callNativeBinding<bool>("tray.show", std::move(map));
        EXPECT_TRUE(runUntilDone(task));
        return task.isDone() && !task.hasError() && task.result();
    }
    // Builds the map that tray.show takes. The "activate" key is added only when wanted, since its
    // absence is what makes the item report ItemIsMenu as true.
    static Value menuMap(const char* menu, const char* tooltip = "Corvane", bool activate = false)
    {
        Value map { { "icon", "network-vpn" }, { "tooltip", tooltip }, { "menu", parseValue(menu) } };
        if (activate)
            map["activate"] = true;
        return map;
    }
    // The unique name of the application's own connection. It stays valid when the tray's
    // well-known name is released or belongs to someone else, so tests can use it to look for
    // objects left behind.
    static std::string ownUniqueName()
    {
        auto bus = sessionBus();
        EXPECT_TRUE(runUntilDone(bus));
        return g_dbus_connection_get_unique_name(bus.result());
    }

    std::string name = trayBusName();
    testing::TemporaryDirectory assets { "cv-tray-assets" };
    // Declared after the directory and so destroyed before it: the variable that points to the
    // directory is dealt with while the directory still exists.
    testing::ScopedEnvironment environment;
};

// Does without the fixture because it needs the real capability probe, which reads the
// environment, instead of injected capabilities.
TEST(TrayRegistration, NeedsASessionBusAddressThatIsNotBlank)
{
    for (std::optional<std::string> address : { std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" ") }) {
        // Set inside the loop body, so each address applies to one round only and the real one is
        // back for the checks after the loop.
        testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
        NativeBindingRegistry::instance().clearForTesting();
        DesktopContext::resetForTesting();
        desktopContext().injectCapabilities(probeDesktopCapabilities());
        EXPECT_FALSE(registerTrayBindings(desktopContext()));
        EXPECT_FALSE(hasNativeBinding("tray.show"));
        EXPECT_FALSE(hasNativeBinding("tray.hide"));
        // A refused registration must leave no trace: neither binding exists and the context lists
        // none, so there is no half-registered tray.
        EXPECT_TRUE(desktopContext().registered().empty());
    }
    DesktopContext::resetForTesting();
    desktopContext().injectCapabilities(probeDesktopCapabilities());
    EXPECT_TRUE(registerTrayBindings(desktopContext()));
    // With the real address back, the same probe registers both bindings, show first.
    EXPECT_EQ(desktopContext().registered(), (std::vector<std::string> { "tray.show", "tray.hide" }));
    NativeBindingRegistry::instance().clearForTesting();
    DesktopContext::resetForTesting();
}

TEST_F(TrayBus, TheFirstShowPublishesTheNumberedMenu)
{
    PanelPeer panel;
    ASSERT_TRUE(show(menuMap(kProfilesMenu)));
    EXPECT_TRUE(panel.nameHasOwner(name));
    // Asks for the root with unlimited depth. The format "@as" takes a ready GVariant, here an
    // empty list of property names.
    auto layout = panel.call(name, kMenu, kMenuInterface, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_EQ(layout.errorName, "");
    // Revision 2 is the starting 1 plus the read made by this show. It prints without "uint32"
    // because annotations are off outside variants.
    EXPECT_EQ(layout.body,
        "(2, (0, {'children-display': <'submenu'>}, "
        "[<(1, {'type': <'separator'>, 'enabled': <false>, 'visible': <true>}, @av [])>, "
        "<(2, {'label': <'Profiles'>, 'enabled': <false>, 'visible': <true>}, @av [])>, "
        "<(3, {'label': <'A'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
        "<(4, {'label': <'B'>, 'enabled': <true>, 'visible': <true>, 'toggle-type': <'radio'>, 'toggle-state': <1>}, @av [])>]))");

    // The second menu is revision 3; "enabled" and "checked" are read by their exact values.
    ASSERT_TRUE(show(menuMap(R"([{"id":"plain","label":"Plain"},{"id":"off","label":"Off","enabled":false},
        {"id":"mark","label":"Mark","checked":false},{"id":"yes","label":"Yes","checked":"yes"}])")));
    // An empty id list stands for all entries, so the answer covers 1 to 4 but not the root.
    auto group = panel.call(name, kMenu, kMenuInterface, "GetGroupProperties",
        g_variant_new("(@ai@as)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), g_variant_new_strv(nullptr, 0)));
    // "checked": false gives Mark a checkmark with state 0, while the text "yes" gives Yes no
    // toggle at all.
    EXPECT_EQ(group.body,
        "([(1, {'label': <'Plain'>, 'enabled': <true>, 'visible': <true>}), "
        "(2, {'label': <'Off'>, 'enabled': <false>, 'visible': <true>}), "
        "(3, {'label': <'Mark'>, 'enabled': <true>, 'visible': <true>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>}), "
        "(4, {'label': <'Yes'>, 'enabled': <true>, 'visible': <true>})],)");
    auto revision = panel.call(name, kMenu, kMenuInterface, "GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)));
    // Depth 0 returns the root with an empty child list, the short way to read the current
    // revision.
    EXPECT_EQ(revision.body, "(3, (0, {'children-display': <'submenu'>}, []))");
    auto property = panel.call(name, kMenu, kMenuInterface, "GetProperty", g_variant_new("(is)", 3, "toggle-type"));
    EXPECT_EQ(property.body, "(<'checkmark'>,)");
    // The menu is complete from the moment it is published, so a panel about to open it is told
    // that no update is needed.
    auto shown = panel.call(name, kMenu, kMenuInterface, "AboutToShow", g_variant_new("(i)", 1));
    EXPECT_EQ(shown.body, "(false,)");
    auto shownGroup = panel.call(name, kMenu, kMenuInterface, "AboutToShowGroup", g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    EXPECT_EQ(shownGroup.body, "([], [])");
}

TEST_F(TrayBus, BothObjectsAnswerTheirPropertiesInTableOrder)
{
    PanelPeer panel;
    ASSERT_TRUE(show(menuMap("[]", "Corvane — connected", true)));
    auto item = panel.getAll(name, kItem, kItemInterface);
    EXPECT_EQ(item.errorName, "");
    // The tooltip text serves twice, as Title and as the heading inside ToolTip, where it stands
    // between an empty pixmap list and an empty body text. ItemIsMenu is false because this show
    // asked for "activate".
    EXPECT_EQ(item.body,
        "({'Category': <'ApplicationStatus'>, 'Id': <'corvane-" + pid()
            + "'>, 'Title': <'Corvane — connected'>, 'Status': <'Active'>, "
              "'IconName': <'network-vpn'>, 'IconThemePath': <''>, 'ToolTip': <('network-vpn', @a(iiay) [], 'Corvane — connected', '')>, "
              "'Menu': <objectpath '/MenuBar'>, 'ItemIsMenu': <false>},)");
    auto menu = panel.getAll(name, kMenu, kMenuInterface);
    EXPECT_EQ(menu.body, "({'Version': <uint32 3>, 'TextDirection': <'ltr'>, 'Status': <'normal'>, 'IconThemePath': <@as []>},)");

    // An icon from the asset directory is published as a theme lookup: the name loses its
    // extension and the directory goes into IconThemePath. This show has no "activate", so
    // ItemIsMenu turns true.
    ASSERT_TRUE(show(Value { { "icon", "assets/tray/menu_active_light.png" }, { "tooltip", "Corvane" }, { "menu", Value::array() } }));
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "ItemIsMenu").body, "(<true>,)");
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "IconName").body, "(<'menu_active_light'>,)");
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "IconThemePath").body, "(<'" + assets / "tray" + "'>,)");
    // The menu interface has the same directory, but as a list of strings where the item has a
    // single string.
    EXPECT_EQ(panel.get(name, kMenu, kMenuInterface, "IconThemePath").body, "(<['" + assets / "tray" + "']>,)");
}

TEST_F(TrayBus, IconsAreFoundUnderTheAssetRootOnly)
{
    // Serves as the working directory, with files that a lookup relative to the process would
    // find. The relative rows below have to ignore them.
    testing::TemporaryDirectory elsewhere("cv-tray-cwd");
    std::ofstream(elsewhere / "stray.png") << "png";
    std::ofstream(elsewhere / "tray.png") << "png";
    std::filesystem::create_directories(elsewhere / "assets/tray");
    std::ofstream(elsewhere / "assets/tray/only_here.png") << "png";
    std::filesystem::create_directories(assets / "themes");
    // Names for the extension rule: a leading dot starts no extension, a name without a dot stays
    // whole, and of "two.dots.svg" only the last part is cut.
    std::ofstream(assets / "themes/.hidden") << "x";
    std::ofstream(assets / "themes/plain") << "x";
    std::ofstream(assets / "themes/two.dots.svg") << "x";
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end, before the temporary directory goes away.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());

    const std::string root = assets.path();
    // Each row is an icon and the name and theme directory expected for it. A found file gives its
    // stem and its directory, and "assets/" in front of a relative path is optional. Whatever is
    // not found passes through unchanged with no directory, so it can still be a theme icon name.
    // The row with ".." leads to an existing file and is still not resolved, and neither is a
    // directory. An absolute path to an existing file is accepted outside the root too.
    const std::vector<std::pair<std::string, CVTrayIconLookup>> cases = {
        { "assets/tray/menu_active_light.png", { "menu_active_light", root + "/tray" } },
        { "tray/menu_pending_light.png", { "menu_pending_light", root + "/tray" } },
        { "themes/.hidden", { ".hidden", root + "/themes" } },
        { "themes/plain", { "plain", root + "/themes" } },
        { "themes/two.dots.svg", { "two.dots", root + "/themes" } },
        { "stray.png", { "stray.png", "" } },
        { "assets/tray/only_here.png", { "assets/tray/only_here.png", "" } },
        { "assets/../" + std::filesystem::path(root).filename().string() + "/tray/menu_active_light.png",
            { "assets/../" + std::filesystem::path(root).filename().string() + "/tray/menu_active_light.png", "" } },
        { "assets/tray", { "assets/tray", "" } },
        { "network-vpn-symbolic", { "network-vpn-symbolic", "" } },
        { elsewhere / "tray.png", { "tray", elsewhere.path() } },
        { elsewhere / "missing.png", { elsewhere / "missing.png", "" } },
        { "", { "", "" } },
    };
    for (auto& [icon, expected] : cases)
        EXPECT_EQ(resolveTrayIcon(icon, root), expected) << icon;

    PanelPeer panel;
    // The same rule seen through the bus: stray.png exists in the working directory but is
    // published as a plain name without a theme path.
    ASSERT_TRUE(show(Value { { "icon", "stray.png" }, { "tooltip", "Corvane" }, { "menu", Value::array() } }));
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "IconName").body, "(<'stray.png'>,)");
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "IconThemePath").body, "(<''>,)");
    std::filesystem::current_path(previous);
}

TEST_F(TrayBus, ClicksAndActivationsReachTheFacadesStreams)
{
    PanelPeer panel;
    std::vector<std::string> events;
    // Both streams write to one list, so the final comparison also checks the order in which
    // events arrived.
    auto selections = CVTray::selections().listen([&](const std::string& id) { events.push_back("selected " + id); });
    auto activations = CVTray::activations().listen([&](const CVTrayActivation&) { events.push_back("activated"); });
    auto submenu = CVTrayNode { .id = "profiles", .label = "Profiles", .enabled = true,
        .children = { CVTrayNode { .id = "p1", .label = "Home", .enabled = true } } };
    // The numbers become header 1, connect 2, off 3, profiles 4 and its child p1 5.
    std::vector<CVTrayNode> nodes = {
        CVTrayNode { .label = "Version", .kind = CVTrayNodeKind::header },
        CVTrayNode { .id = "connect", .label = "Connect", .enabled = true },
        CVTrayNode { .id = "off", .label = "Off", .enabled = false },
        submenu,
    };
    auto showing = CVTray::show("network-vpn", nodes, "Corvane", [](const std::string&) { });
    ASSERT_TRUE(runUntilDone(showing));
    showing.result();

    // Sends one Event with a dummy value and timestamp. The reply has to be empty and free of
    // errors even when the click is ignored, so a panel cannot tell an ignored click from an
    // accepted one.
    auto click = [&](std::int32_t id, const char* event) {
        auto reply = panel.call(name, kMenu, kMenuInterface, "Event", g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
        EXPECT_EQ(reply.errorName, "") << id;
        EXPECT_EQ(reply.body, "");
    };
    click(1, "clicked");  // header
    click(3, "clicked");  // disabled
    click(2, "hovered");  // not a click
    click(42, "clicked"); // no entry
    click(2, "clicked");
    click(5, "clicked");
    // 99 names no entry and 0 is the root, so both come back as id errors, while 2 is selected in
    // the same call. Its data is a string instead of a number, which makes no difference.
    auto group = panel.call(name, kMenu, kMenuInterface, "EventGroup",
        g_variant_new_parsed("([(99, 'clicked', <0>, uint32 0), (0, 'clicked', <0>, 0), (2, 'clicked', <''>, 7)],)"));
    EXPECT_EQ(group.body, "([99, 0],)");
    // Without an activation callback the show sent no "activate": Activate does nothing.
    EXPECT_EQ(panel.call(name, kItem, kItemInterface, "Activate", g_variant_new("(ii)", 10, 20)).body, "");
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "ItemIsMenu").body, "(<true>,)");
    // Connect comes from the single click, p1 from the click on 5, and the second connect from the
    // group. The four ignored clicks and the Activate left nothing.
    EXPECT_EQ(events, (std::vector<std::string> { "selected connect", "selected p1", "selected connect" }));

    events.clear();
    // The added activation callback makes the facade send "activate", so ItemIsMenu turns false
    // and the same Activate call now reaches the stream.
    auto again = CVTray::show("network-vpn", nodes, "Corvane", [](const std::string&) { }, [] { });
    ASSERT_TRUE(runUntilDone(again));
    again.result();
    EXPECT_EQ(panel.call(name, kItem, kItemInterface, "Activate", g_variant_new("(ii)", 10, 20)).errorName, "");
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "ItemIsMenu").body, "(<false>,)");
    EXPECT_EQ(events, std::vector<std::string> { "activated" });
}

TEST_F(TrayBus, ACallbackThatThrowsStillLetsTheReplyGoOut)
{
    std::vector<std::string> uncaught;
    // Errors that leave a callback end up in this handler. It writes to a local vector, which is
    // why TearDown removes it.
    setUncaughtErrorHandler([&](std::exception_ptr error) { uncaught.push_back(errorText(error)); });
    PanelPeer panel;
    auto showing = CVTray::show("network-vpn", { CVTrayNode { .id = "quit", .label = "Quit", .enabled = true } }, "Corvane",
        [](const std::string&) { throw StateError("selection failed"); }, [] { throw StateError("activation failed"); });
    ASSERT_TRUE(runUntilDone(showing));
    showing.result();
    // An errorName is not compared here, but an error with a message would give a body, so the
    // empty text shows a plain return.
    EXPECT_EQ(panel.call(name, kMenu, kMenuInterface, "Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u)).body, "");
    EXPECT_EQ(panel.call(name, kItem, kItemInterface, "Activate", g_variant_new("(ii)", 0, 0)).body, "");
    // Both errors were reported once, in call order, and neither replaced the other.
    EXPECT_EQ(uncaught, (std::vector<std::string> { "Bad state: selection failed", "Bad state: activation failed" }));
    // The bus is still served.
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "Status").body, "(<'Active'>,)");
}

TEST_F(TrayBus, TheErrorTableRowByRow)
{
    PanelPeer panel;
    ASSERT_TRUE(show(menuMap(kProfilesMenu)));
    // The parameters are floating and the call takes them over, so a row can be sent only once. An
    // empty errorName means a normal return, and an empty text means that the error text is not
    // compared.
    struct Row {
        const char* path;
        const char* interface;
        const char* member;
        GVariant* parameters;
        std::string errorName;
        std::string text;
        bool hasBody;
    };
    const std::string unknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
    const std::string unknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
    const std::string invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
    const char* properties = "org.freedesktop.DBus.Properties";
    // The first four rows call an interface that the object at that path does not have. Then come
    // an unknown member of a known interface, item methods that are accepted and answer nothing,
    // and menu requests with a wrong id or property. The last five read properties: Get with a
    // foreign name or interface is an error, while GetAll with a foreign interface returns an
    // empty dictionary.
    std::vector<Row> rows = {
        { kItem, kMenuInterface, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), unknownInterface, "", false },
        { kMenu, kItemInterface, "Activate", g_variant_new("(ii)", 0, 0), unknownInterface, "", false },
        { kMenu, "org.example.Elsewhere", "Poke", nullptr, unknownInterface, "", false },
        { kItem, "org.example.Elsewhere", "Poke", nullptr, unknownInterface, "", false },
        { kMenu, kMenuInterface, "Frobnicate", nullptr, "org.freedesktop.DBus.Error.UnknownMethod", "", true },
        { kItem, kItemInterface, "ProvideXdgActivationToken", g_variant_new("(s)", "token"), "", "", false },
        { kItem, kItemInterface, "SecondaryActivate", g_variant_new("(ii)", 1, 2), "", "", false },
        { kItem, kItemInterface, "Scroll", g_variant_new("(is)", 1, "vertical"), "", "", false },
        { kMenu, kMenuInterface, "GetLayout", g_variant_new("(ii@as)", 7, -1, g_variant_new_strv(nullptr, 0)), invalidArgs, "no menu item 7", true },
        { kMenu, kMenuInterface, "GetProperty", g_variant_new("(is)", 9, "label"), invalidArgs, "no property label on item 9", true },
        { kMenu, kMenuInterface, "GetProperty", g_variant_new("(is)", 3, "toggle-type"), invalidArgs, "no property toggle-type on item 3", true },
        { kItem, properties, "Get", g_variant_new("(ss)", kItemInterface, "Nope"), unknownProperty, "", false },
        { kItem, properties, "Get", g_variant_new("(ss)", kMenuInterface, "Version"), unknownProperty, "", false },
        { kMenu, properties, "Get", g_variant_new("(ss)", kMenuInterface, "Category"), unknownProperty, "", false },
        { kMenu, properties, "GetAll", g_variant_new("(s)", kItemInterface), "", "", true },
        { kItem, properties, "GetAll", g_variant_new("(s)", "org.example.Elsewhere"), "", "", true },
    };
    for (auto& row : rows) {
        auto reply = panel.call(name, row.path, row.interface, row.member, row.parameters);
        // Names the row in each failure that follows, since all rows share the same checks.
        SCOPED_TRACE(std::string(row.path) + " " + row.interface + "." + row.member);
        EXPECT_EQ(reply.errorName, row.errorName);
        if (!row.text.empty()) {
            EXPECT_EQ(reply.errorText, row.text);
        }
        EXPECT_EQ(reply.hasBody, row.hasBody) << reply.body;
        // The rows that succeed with a body are the two GetAll calls, and both must return an
        // empty dictionary.
        if (row.errorName.empty() && row.hasBody) {
            EXPECT_EQ(reply.body, "({},)");
        }
    }
}

TEST_F(TrayBus, IntrospectionListsEachInterfaceWithItsArgumentNames)
{
    PanelPeer panel;
    ASSERT_TRUE(show(menuMap("[]")));
    // Holds the expected interface flattened to text, so argument names, types, directions and
    // order are compared in one step.
    struct Expected {
        const char* path;
        const char* interface;
        std::string methods;
        std::string properties;
        std::string signals;
    };
    const std::vector<Expected> objects = {
        { kItem, kItemInterface, "Activate(in i x, in i y) SecondaryActivate(in i x, in i y) ContextMenu(in i x, in i y) Scroll(in i delta, in s orientation)",
            "Category s read, Id s read, Title s read, Status s read, IconName s read, IconThemePath s read, ToolTip (sa(iiay)ss) read, Menu o read, "
            "ItemIsMenu b read",
            "NewIcon() NewTitle() NewToolTip() NewStatus(s status)" },
        { kMenu, kMenuInterface,
            "GetLayout(in i parentId, in i recursionDepth, in as propertyNames, out u revision, out (ia{sv}av) layout) "
            "GetGroupProperties(in ai ids, in as propertyNames, out a(ia{sv}) properties) GetProperty(in i id, in s name, out v value) "
            "Event(in i id, in s eventId, in v data, in u timestamp) EventGroup(in a(isvu) events, out ai idErrors) "
            "AboutToShow(in i id, out b needUpdate) AboutToShowGroup(in ai ids, out ai updatesNeeded, out ai idErrors)",
            "Version u read, TextDirection s read, Status s read, IconThemePath as read", "LayoutUpdated(u revision, i parent)" },
    };
    for (auto& expected : objects) {
        SCOPED_TRACE(expected.path);
        std::string xml = panel.introspect(name, expected.path);
        // Parsing the XML with GLib checks that it is well formed and spares the test from
        // depending on its layout or spacing.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        ASSERT_NE(node, nullptr) << xml;
        std::vector<std::string> interfaces;
        for (auto** interface = node->interfaces; *interface; ++interface)
            interfaces.push_back((*interface)->name);
        // The right-hand side compares pointers, which works because the table was filled from
        // these same constants. It gives 1 for the object's own interface and 0 for the other, so
        // each object must list its own exactly once and the other not at all.
        EXPECT_EQ(std::count(interfaces.begin(), interfaces.end(), std::string(kItemInterface)), expected.interface == kItemInterface);
        EXPECT_EQ(std::count(interfaces.begin(), interfaces.end(), std::string(kMenuInterface)), expected.interface == kMenuInterface);
        GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, expected.interface);
        ASSERT_NE(info, nullptr);
        // Walks a null-terminated list that may itself be null. Signal arguments have no
        // direction, so an empty one is passed for them and adds no leading space.
        auto arguments = [](GDBusArgInfo** args, const char* direction) {
            std::vector<std::string> out;
            for (auto** arg = args; arg && *arg; ++arg)
                out.push_back(std::string(direction) + (*direction ? " " : "") + (*arg)->signature + " " + (*arg)->name);
            return out;
        };
        auto join = [](const std::vector<std::string>& parts, const char* separator) {
            std::string out;
            for (auto& part : parts)
                out += (out.empty() ? "" : separator) + part;
            return out;
        };
        std::vector<std::string> methods, properties, signals;
        for (auto** method = info->methods; *method; ++method) {
            auto in = arguments((*method)->in_args, "in");
            auto out = arguments((*method)->out_args, "out");
            // In arguments come first and out arguments follow, in the order the expected texts
            // use.
            in.insert(in.end(), out.begin(), out.end());
            methods.push_back(std::string((*method)->name) + "(" + join(in, ", ") + ")");
        }
        // The flags must equal READABLE exactly, so a property that could also be written would
        // print as "other".
        for (auto** property = info->properties; *property; ++property)
            properties.push_back(std::string((*property)->name) + " " + (*property)->signature
                + ((*property)->flags == G_DBUS_PROPERTY_INFO_FLAGS_READABLE ? " read" : " other"));
        for (auto** signal = info->signals; *signal; ++signal)
            signals.push_back(std::string((*signal)->name) + "(" + join(arguments((*signal)->args, ""), ", ") + ")");
        EXPECT_EQ(join(methods, " "), expected.methods);
        EXPECT_EQ(join(properties, ", "), expected.properties);
        EXPECT_EQ(join(signals, " "), expected.signals);
        g_dbus_node_info_unref(node);
    }
}

// Each step changes one thing against the show before it and clears the record first, so the list
// holds only what that step caused.
TEST_F(TrayBus, LaterShowsSignalWhatChanged)
{
    PanelPeer panel;
    ASSERT_TRUE(show(menuMap(kProfilesMenu)));
    // A round trip to the item: every signal sent before its answer has arrived.
    auto settle = [&] { panel.get(name, kItem, kItemInterface, "Status"); };
    settle();
    EXPECT_TRUE(panel.signals.empty()) << "no signal at the first export";

    ASSERT_TRUE(show(menuMap(kProfilesMenu)));
    settle();
    // An identical menu is still read again, which raises the revision to 3 and is announced. The
    // 0 is the root, meaning that the whole tree may have changed.
    EXPECT_EQ(panel.signals, std::vector<std::string> { "LayoutUpdated (3, 0)" });

    panel.signals.clear();
    ASSERT_TRUE(show(menuMap(kProfilesMenu, "Corvane — connecting")));
    settle();
    // The tooltip feeds both the ToolTip and the Title property, so one change gives two signals,
    // with the layout signal last.
    EXPECT_EQ(panel.signals, (std::vector<std::string> { "NewToolTip", "NewTitle", "LayoutUpdated (4, 0)" }));

    panel.signals.clear();
    Value pending = menuMap(kProfilesMenu, "Corvane — connecting");
    pending["icon"] = "assets/tray/menu_pending_light.png";
    ASSERT_TRUE(show(pending));
    settle();
    // Only the icon differs from the previous show, so the tooltip and title signals stay away.
    EXPECT_EQ(panel.signals, (std::vector<std::string> { "NewIcon", "LayoutUpdated (5, 0)" }));
}

TEST_F(TrayBus, TheWatcherIsToldAtExportAndWheneverItGetsANewOwner)
{
    PanelPeer panel;
    {
        // The scope ends this watcher's life: its destructor closes the connection and the name
        // becomes free for the second one.
        WatcherPeer watcher(WatcherPeer::Mode::answer);
        ASSERT_TRUE(watcher.owned());
        ASSERT_TRUE(show(menuMap("[]")));
        // The show does not wait for the registration to be answered, so the loop is pumped until
        // it arrives.
        EXPECT_TRUE(runLoopUntil([&] { return watcher.registered.size() == 1; }));
        EXPECT_EQ(watcher.registered, std::vector<std::string> { name });
        // A later show is no new export: no second registration.
        ASSERT_TRUE(show(menuMap("[]")));
        // The round trip pumps the loop once more, so a wrongly sent second registration gets a
        // chance to show up before the count.
        panel.get(name, kItem, kItemInterface, "Status");
        EXPECT_EQ(watcher.registered.size(), 1u);
    }
    // The watcher went; one that appears later gets the item.
    WatcherPeer late(WatcherPeer::Mode::answer);
    ASSERT_TRUE(late.owned());
    // No show happens here. The registration is caused by the name's new owner alone.
    EXPECT_TRUE(runLoopUntil([&] { return late.registered.size() == 1; }));
    EXPECT_EQ(late.registered, std::vector<std::string> { name });
}

TEST_F(TrayBus, NoRefusingOrSilentWatcherChangesTheAnswer)
{
    PanelPeer panel;
    // The first case has no watcher at all, and the show must succeed all the same.
    EXPECT_TRUE(show(menuMap("[]")));
    EXPECT_TRUE(panel.nameHasOwner(name));
    // Only a new export registers with the watcher, so the tray has to be hidden before the next
    // show can test a refusal.
    auto hiding = callNativeBinding<bool>("tray.hide");
    ASSERT_TRUE(runUntilDone(hiding));

    {
        WatcherPeer refusing(WatcherPeer::Mode::refuse);
        EXPECT_TRUE(show(menuMap("[]")));
        EXPECT_TRUE(runLoopUntil([&] { return refusing.registered.size() == 1; }));
        EXPECT_TRUE(panel.nameHasOwner(name));
        EXPECT_EQ(panel.get(name, kItem, kItemInterface, "Status").body, "(<'Active'>,)");
        auto again = callNativeBinding<bool>("tray.hide");
        ASSERT_TRUE(runUntilDone(again));
    }

    // A watcher that never answers, with a long time-out: the show still answers at once.
    setTrayServiceTimeouts({ .watcherMs = 120000 });
    WatcherPeer silent(WatcherPeer::Mode::silent);
    auto showing = callNativeBinding<bool>("tray.show", menuMap("[]"));
    // Five seconds are far below the watcher's 120 seconds, so finishing in time shows that the
    // result does not depend on its answer.
    ASSERT_TRUE(runUntilDone(showing, std::chrono::seconds(5)));
    EXPECT_TRUE(showing.result());
    // The registration was really sent and is still unanswered. The watcher is destroyed at the
    // end of the test body and answers it then, before TearDown hides the tray.
    EXPECT_TRUE(runLoopUntil([&] { return silent.registered.size() == 1; }));
}

TEST_F(TrayBus, ANameAnotherConnectionOwnsAnswersFalse)
{
    PanelPeer panel;
    {
        // Takes the tray's own name on another connection first, so the export cannot become its
        // owner.
        testing::NameHolder holder(name);
        ASSERT_TRUE(holder.owned());
        // The binding reports the taken name as false, not as an error. The facade turns that
        // false into the StateError checked next.
        EXPECT_FALSE(show(menuMap("[]")));
        auto showing = CVTray::show("network-vpn", {}, "Corvane", [](const std::string&) { });
        ASSERT_TRUE(runUntilDone(showing));
        EXPECT_EQ(testing::failureOf(showing), "Bad state: Native tray binding rejected show.");
        // Nothing of ours is left on the bus.
        EXPECT_EQ(panel.call(ownUniqueName(), kItem, kItemInterface, "Whatever").errorName, "org.freedesktop.DBus.Error.UnknownMethod");
    }
    // Once the name is free, the next show exports.
    EXPECT_TRUE(runLoopUntil([&] { return !panel.nameHasOwner(name); }));
    EXPECT_TRUE(show(menuMap("[]")));
    EXPECT_TRUE(panel.nameHasOwner(name));
}

// Starts calls without pumping the loop between them, so the later one arrives while the export is
// still under way.
TEST_F(TrayBus, CallsThatArriveDuringTheFirstExportWaitForIt)
{
    PanelPeer panel;
    auto first = callNativeBinding<bool>("tray.show", menuMap(kProfilesMenu));
    auto second = callNativeBinding<bool>("tray.show", menuMap(R"([{"id":"only","label":"Only"}])", "Second"));
    ASSERT_FALSE(first.isDone()) << "the export awaits the bus";
    // The second call must not fail or start an export of its own. It waits for the first and then
    // applies its menu.
    ASSERT_TRUE(runUntilDone(first) && runUntilDone(second));
    EXPECT_TRUE(first.result());
    EXPECT_TRUE(second.result());
    auto layout = panel.call(name, kMenu, kMenuInterface, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // Both menus were read in call order: the first made revision 2 and the second 3, whose only
    // entry and title are what remains.
    EXPECT_EQ(layout.body,
        "(3, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Only'>, 'enabled': <true>, 'visible': <true>}, @av [])>]))");
    EXPECT_EQ(panel.get(name, kItem, kItemInterface, "Title").body, "(<'Second'>,)");

    // A hide that comes while a new export is pending takes it off the bus once it is done.
    auto hiding = callNativeBinding<bool>("tray.hide");
    // Takes the tray off the bus first, so that the next show has to export again and can be
    // overtaken by a hide.
    ASSERT_TRUE(runUntilDone(hiding));
    auto showing = callNativeBinding<bool>("tray.show", menuMap("[]"));
    auto hidingAgain = callNativeBinding<bool>("tray.hide");
    ASSERT_TRUE(runUntilDone(showing) && runUntilDone(hidingAgain));
    // The show is still answered with true, since its export did succeed before the waiting hide
    // removed it.
    EXPECT_TRUE(showing.result());
    EXPECT_TRUE(hidingAgain.result());
    EXPECT_FALSE(panel.nameHasOwner(name));
}

TEST_F(TrayBus, HideTakesEverythingOffTheBusAndShowPutsItBack)
{
    PanelPeer panel;
    WatcherPeer watcher(WatcherPeer::Mode::answer);
    ASSERT_TRUE(show(menuMap(kProfilesMenu)));
    EXPECT_TRUE(runLoopUntil([&] { return watcher.registered.size() == 1; }));

    auto hiding = callNativeBinding<bool>("tray.hide");
    ASSERT_TRUE(runUntilDone(hiding));
    EXPECT_TRUE(hiding.result());
    EXPECT_FALSE(panel.nameHasOwner(name));
    std::string unique = ownUniqueName();
    // Asks by unique name, because a released well-known name would fail whether or not the
    // objects were still exported.
    for (auto path : { kItem, kMenu }) {
        // Introspection may give nothing or a node without the tray's interfaces, and the search
        // accepts both.
        EXPECT_EQ(panel.introspect(unique, path).find("org.kde.StatusNotifierItem"), std::string::npos) << path;
        EXPECT_EQ(panel.introspect(unique, path).find("com.canonical.dbusmenu"), std::string::npos) << path;
        EXPECT_NE(panel.get(unique, path, kItemInterface, "Status").errorName, "") << path;
    }
    // The filter is off too: an unknown member of the item no longer succeeds.
    EXPECT_NE(panel.call(unique, kItem, kItemInterface, "Whatever").errorName, "");
    // A second hide is harmless.
    auto again = callNativeBinding<bool>("tray.hide");
    ASSERT_TRUE(runUntilDone(again));
    EXPECT_TRUE(again.result());

    ASSERT_TRUE(show(menuMap(kProfilesMenu)));
    EXPECT_TRUE(panel.nameHasOwner(name));
    // A show after a hide is a new export, so the same watcher is told a second time under the
    // same name.
    EXPECT_TRUE(runLoopUntil([&] { return watcher.registered.size() == 2; }));
    EXPECT_EQ(watcher.registered, (std::vector<std::string> { name, name }));
    auto layout = panel.call(name, kMenu, kMenuInterface, "GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)));
    // Revision 3, not 2: the state was kept across the hide, so a panel that remembers the old
    // revision sees that the menu is newer.
    EXPECT_EQ(layout.body, "(3, (0, {'children-display': <'submenu'>}, []))");
    // The watcher's new owner after hide and show: one more registration, none while hidden.
    ASSERT_TRUE(trayItemState());
    EXPECT_EQ(trayItemState()->itemId, "corvane-" + pid());
}

} // namespace
} // namespace cv
