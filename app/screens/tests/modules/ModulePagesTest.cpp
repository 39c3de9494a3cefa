// The module routes in a real window: which page resolving a module route gives, the module page's
// sections for every type and the section page's fallbacks, the back button of a page reached
// directly, duplicate module ids, and how the OpenVPN remote rows lay out.

#include "ModulesTestSupport.h"

#include "app/screens/controls/FormControls.h"

#include "app/model/FormViews.h"
#include "app/model/ModuleEditors.h"
#include "app/model/tests/support/FakeViewHost.h"

using namespace kestrine;
using namespace kestrine::moduletests;
using namespace cv::ui;

namespace {

class ModulePagesTest : public ModuleWindow { };

} // namespace

TEST_F(ModulePagesTest, ResolvingTheRouteGivesTheRingNoContentOrTheModule)
{
    Profile stored = profileOf({ moduleEntry("DNS", "D") }, { "D" });
    // An empty shownText stands for the loading ring. draftOpened says whether a profile sits in
    // the draft afterwards: with the unknown module X it does, because the profile itself is found
    // even though the page says "No content".
    struct Case {
        const char* what;
        bool loaded;
        std::optional<Profile> storedProfile;
        std::optional<Profile> draft;
        std::string moduleId;
        std::string shownText;
        bool draftOpened;
    };
    const Case cases[] = {
        { "profiles not loaded", false, std::nullopt, std::nullopt, "D", "", false },
        { "unknown profile", true, std::nullopt, std::nullopt, "D", "No content", false },
        { "unknown module", true, stored, std::nullopt, "X", "No content", true },
        { "a stored profile, opened as the draft", true, stored, std::nullopt, "D", "Enabled", true },
        { "the draft's profile", true, std::nullopt, stored, "D", "Enabled", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The draft is global and outlives a case. Without the reset, the profile left by the
        // "unknown module" case would let the next one pass even if the page opened nothing.
        resetProfileDraft();
        publishProfilesState(ProfilesState { .profiles = c.storedProfile ? std::vector<Profile> { *c.storedProfile } : std::vector<Profile> {}, .loaded = c.loaded });
        if (c.draft)
            openProfileDraft(c.draft);
        // Taken after the case's own openProfileDraft, so a difference later can come only from
        // the page.
        auto before = globalInstance<ProfileDraft>();
        open(moduleRoute(c.moduleId));
        if (c.shownText.empty())
            EXPECT_TRUE(tester.find("module/loading"));
        else
            EXPECT_TRUE(shows(c.shownText));
        auto after = globalInstance<ProfileDraft>();
        EXPECT_EQ(bool(after->profile), c.draftOpened);
        if (!c.draftOpened)
            EXPECT_EQ(after, before) << "nothing registered";
        // Settling once more gives later rebuilds the chance to register a second draft; the
        // instance must be the same one as after the first build.
        tester.settle();
        EXPECT_EQ(globalInstance<ProfileDraft>(), after) << "rebuilds register nothing more";
        router->pop();
        tester.settle();
    }
}

TEST_F(ModulePagesTest, TheEnabledSwitchAnUnknownTypeAndSectionFallbacks)
{
    publishProfilesState(ProfilesState { .profiles = { profileOf({ moduleEntry("IP", "I"), moduleEntry("Mystery", "M") }, { "I" }) }, .loaded = true });
    open(moduleRoute("I"));
    EXPECT_TRUE(shows("IP"));
    tester.tap("module/enabled");
    tester.settle();
    EXPECT_FALSE(globalInstance<ProfileDraft>()->profile->isModuleActive("I"));
    router->pop();
    tester.settle();

    open(moduleRoute("M"));
    EXPECT_TRUE(shows("Unknown"));
    router->pop();
    tester.settle();

    // "addresses" is a section of the WireGuard module, not of IP, so this route finds the module
    // but no section.
    open(moduleRoute("I", "addresses"));
    EXPECT_TRUE(shows("IP")) << "titled with the type";
    EXPECT_TRUE(shows("No content"));
}

TEST_F(ModulePagesTest, TwoModulesWithOneIdOpenWithoutACrash)
{
    // DNS is listed first and IP second, so the shown type tells which of the two the lookup took.
    publishProfilesState(ProfilesState { .profiles = { profileOf({ moduleEntry("DNS", "SAME"), moduleEntry("IP", "SAME") }, { "SAME" }) }, .loaded = true });
    open(moduleRoute("SAME"));
    EXPECT_TRUE(shows("DNS")) << "the first module of the id";
    open(moduleRoute("SAME", "x"));
    EXPECT_TRUE(shows("No content"));
}

namespace {

// A module of each type as an import or an edit leaves it.
std::vector<Module> modulesOfEveryType()
{
    auto imported = [](const char* fixture, const char* id) {
        cv::Value value = cv::parseValue(fixtureText(fixture))["value"];
        value["id"] = id;
        return value;
    };
    return {
        Module("WireGuard", imported("home.conf.json", "W")),
        Module("OpenVPN", imported("office-tcp.ovpn.json", "O")),
        Module("IP", cv::Value { { "id", "I" }, { "ipv4", { { "subnets", { "10.8.0.2/24" } }, { "includedRoutes", { { { "destination", "10.1.0.0/16" } } } } } } }),
        Module("DNS", cv::Value { { "id", "D" }, { "servers", { "1.1.1.1" } }, { "domains", { "corp.example" } } }),
        Module("HTTPProxy", cv::Value { { "id", "H" }, { "proxy", "proxy.example:3128" }, { "bypassDomains", { "intranet.example" } } }),
        Module("OnDemand", cv::Value { { "id", "N" }, { "policy", "including" }, { "withSSIDs", { { "Home", true } } } }),
    };
}

std::string upper(const std::string& text)
{
    char* folded = g_utf8_strup(text.c_str(), -1);
    std::string copy = folded;
    g_free(folded);
    return copy;
}

} // namespace

// Each type's editor is run twice: by the page in the real window, and by hand against a fake
// view. The sections of the second run are the expectation for the first, so a section the page
// leaves out is noticed without a list of names here.
TEST_F(ModulePagesTest, EveryTypeDrawsEachSectionItsEditorLists)
{
    auto modules = modulesOfEveryType();
    std::vector<cv::Value> entries;
    for (const auto& module : modules)
        entries.push_back(cv::Value { { "type", module.type() }, { "value", module.value() } });
    Profile profile = profileOf(entries, {});
    publishProfilesState(ProfilesState { .profiles = { profile }, .loaded = true });
    for (const auto& module : modules) {
        SCOPED_TRACE(module.type());
        viewErrors.clear();
        open(moduleRoute(module.id()));
        ASSERT_TRUE(shows(moduleTypeName(module)));

        kestrine::testing::FakeFrames frames;
        auto& view = frames.mount([](kestrine::testing::FakeView&) { });
        auto sections = (*moduleEditorFor(module.type()))(view, ModuleEditorContext { kProfileId, module, {} });
        // Guards the loop below, which would pass without checking anything on an empty list.
        ASSERT_GT(sections.size(), 1u);
        auto shown = texts();
        // next remembers where the last title was found, and the search for the following title
        // starts there. With labels A, B and sections B, A, the search for A starts at B, misses
        // it and fails, so the order is checked too.
        auto next = shown.begin();
        for (const auto& section : sections) {
            std::optional<std::string> key, title;
            if (const auto* form = std::get_if<FormSection>(&section)) {
                key = form->key;
                title = form->title;
            } else {
                // A section is one of two kinds; std::get throws on any other, so a new kind has
                // to be added here.
                const auto& list = std::get<EditableListSection>(section);
                key = list.key;
                title = list.title;
            }
            if (key)
                EXPECT_TRUE(tester.find(*key)) << *key;
            if (title) {
                // Titles show upper-cased, in the order of the sections.
                auto found = std::find(next, shown.end(), upper(*title));
                // A missing title fails the test but leaves next where it was; moving it to the
                // end would make every later title fail as well.
                EXPECT_NE(found, shown.end()) << *title;
                if (found != shown.end())
                    next = found;
            }
        }
        EXPECT_TRUE(viewErrors.empty()) << ::testing::PrintToString(viewErrors);
        router->pop();
        tester.settle();
    }
}

TEST_F(ModulePagesTest, APageReachedDirectlyLeadsBackToWhereItBelongs)
{
    publishProfilesState(ProfilesState { .profiles = { profileOf({ moduleEntry("WireGuard", "W") }, { "W" }) }, .loaded = true });
    // The section page's back button leads to its module page, whose own leads to the editor.
    router->go(moduleRoute("W", "private-key"));
    tester.settle();
    // go leaves nothing to return to, unlike open, and that is the condition for the
    // back-to-location button. If a page could be popped, the taps below would not exercise it.
    ASSERT_FALSE(router->canPop());
    tester.tap("app-bar/back-to-location");
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), moduleRoute("W"));
    EXPECT_TRUE(shows("WireGuard"));
    tester.tap("app-bar/back-to-location");
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), std::string("/profiles/") + kProfileId);
    EXPECT_TRUE(shows("editor"));
    EXPECT_TRUE(globalInstance<ProfileDraft>()->profile) << "the draft stays for the editor";

    // Pushed over another page, the module page pops instead.
    open(moduleRoute("W"));
    // The stack now has the editor under the module page, so the ordinary back button takes the
    // place of the other.
    EXPECT_FALSE(tester.find("app-bar/back-to-location"));
    tester.tap("app-bar/back");
    tester.settle();
    EXPECT_TRUE(shows("editor"));
}

TEST_F(ModulePagesTest, RemoteRowsGiveTheirEndpointTheWidthAndLineUpAtEveryWidth)
{
    // The endpoints differ in length, the protocols too (TCP, TCP6, UDP), and one address has
    // colons of its own. Columns sized by their own content would therefore not line up from row
    // to row.
    cv::Value configuration { { "remotes", { "vpn.example.org:TCP:443", "2001:db8::10:TCP6:8443", "backup.example.org:UDP:1194" } } };
    publishProfilesState(ProfilesState { .profiles = { profileOf({ moduleEntry("OpenVPN", "O", cv::Value { { "configuration", configuration } }) }, { "O" }) },
        .loaded = true });
    // Positions are turned into window coordinates, since widgets of different rows have different
    // parents and their own x values could not be compared. Sizes are valid only after the layout
    // has settled.
    auto box = [this](GtkWidget* widget) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget, GTK_WIDGET(tester.window()), 0, 0, &x, &y);
        return GdkRectangle { x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) };
    };
    for (int width : { 420, 750, 1280 }) {
        SCOPED_TRACE(width);
        tester.resize({ double(width), 700 });
        router->go(moduleRoute("O", "remotes"));
        tester.settle();
        std::vector<GdkRectangle> fields, protocols;
        for (int i = 0; i < 3; ++i) {
            GtkWidget* field = fieldIn(tester.require("remote-" + std::to_string(i) + "-endpoint"));
            ASSERT_TRUE(field);
            fields.push_back(box(field));
            protocols.push_back(box(tester.require("remote-" + std::to_string(i) + "-protocol")));
            // The endpoint in a monospace font.
            PangoAttrList* attributes = gtk_entry_get_attributes(GTK_ENTRY(field));
            // An entry without attributes gives a null iterator and then a null family, which
            // fails the expectation instead of crashing. The attribute belongs to the list, so
            // only the iterator is freed.
            PangoAttrIterator* it = attributes ? pango_attr_list_get_iterator(attributes) : nullptr;
            auto* family = it ? reinterpret_cast<PangoAttrString*>(pango_attr_iterator_get(it, PANGO_ATTR_FAMILY)) : nullptr;
            EXPECT_TRUE(family && std::string(family->value) == "monospace");
            if (it)
                pango_attr_iterator_destroy(it);
        }
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(fields[i].x, fields[0].x) << "row " << i;
            EXPECT_EQ(fields[i].width, fields[0].width) << "row " << i;
            EXPECT_EQ(protocols[i].x, protocols[0].x) << "row " << i;
        }
        // The remove buttons keep their own 48; the endpoint takes what the protocol leaves.
        std::vector<GtkWidget*> removes;
        collectWidgetsOfType(GTK_WIDGET(tester.window()), GTK_TYPE_WIDGET, removes);
        // GTK_TYPE_WIDGET collects every widget in the window, so this keeps the delete buttons
        // that are mapped; one on a hidden page would spoil the count of three.
        std::erase_if(removes, [](GtkWidget* w) { return std::string(gtk_widget_get_name(w)) != "cv-control:Delete" || !gtk_widget_get_mapped(w); });
        ASSERT_EQ(removes.size(), 3u);
        for (GtkWidget* remove : removes)
            EXPECT_LE(box(remove).width, 56);
        EXPECT_GT(fields[0].width, protocols[0].width) << "the endpoint is the widest part of its row";
        EXPECT_LE(protocols[0].x + protocols[0].width, width - 16) << "inside the section";
        // The add row's icon is the green of every list's add row.
        std::vector<GtkWidget*> images;
        collectWidgetsOfType(tester.require("add-remote"), GTK_TYPE_IMAGE, images);
        ASSERT_FALSE(images.empty());
        GdkRGBA rgba;
        gtk_style_context_get_color(gtk_widget_get_style_context(images[0]), gtk_widget_get_state_flags(images[0]), &rgba);
        // GdkRGBA holds channels from 0 to 1. Adding 0.5 before the cut to int rounds to the
        // nearest step, so 0.5 becomes 128 (127.5 + 0.5) and a value just under a whole step does
        // not drop by one.
        EXPECT_EQ(Color::fromRgb(int(rgba.red * 255 + 0.5), int(rgba.green * 255 + 0.5), int(rgba.blue * 255 + 0.5)).hex(), formColor(kFormGreen).hex());
    }
    EXPECT_TRUE(viewErrors.empty()) << ::testing::PrintToString(viewErrors);
}
