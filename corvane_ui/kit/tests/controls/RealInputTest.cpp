// Press controls under real X input (xdotool against the harness's window): the X server's own
// pointer, key auto-repeat and focus traversal, rather than synthesised GDK events.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"
#include "corvane_ui/kit/gtk/SelectionRegion.h"
#include "corvane_ui/kit/gtk/WindowedList.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace cv::ui;
using namespace cv::ui::gui;

namespace {

class RealInputTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gchar* path = g_find_program_in_path("xdotool");
        if (!path)
            GTEST_SKIP() << "xdotool is not installed (scripts/packages/ui.txt)";
        g_free(path);
    }

    void mountControls(std::vector<int>* presses)
    {
        std::vector<ViewRef> controls;
        for (std::size_t i = 0; i < presses->size(); ++i) {
            CVPressControl::Fields fields;
            fields.action = [presses, i] { ++(*presses)[i]; };
            fields.child = makeView<LabelView>("Control " + std::to_string(i + 1));
            controls.push_back(makeView<CVPressControl>(std::move(fields)));
        }
        t().mount(makeView<CVBox>(CVBox::Fields { .children = controls, .layout = CVBoxLayout::row, .spacing = 24 }));
        xdotool({ "windowfocus", "--sync", xid() });
        pumpFor(std::chrono::milliseconds(100));
    }

    std::string xid() { return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(t().window())))); }

    void xdotool(std::vector<std::string> arguments)
    {
        std::vector<gchar*> argv { const_cast<gchar*>("xdotool") };
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        gint status = 0;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, &error))
            << (error ? error->message : "");
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "xdotool failed";
        gdk_display_sync(gdk_display_get_default());
    }

    // Real time passes here: the X server delivers the events (and its own key repeats).
    void pumpFor(std::chrono::milliseconds span)
    {
        pumpUntil([] { return false; }, std::chrono::milliseconds(0), span);
    }

    // Real time passes until `done` holds, at most `cap` (a bound only a machine far too busy
    // reaches); then `after` more, in which a second, unwanted outcome would show too.
    void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds after = std::chrono::milliseconds(100),
        std::chrono::milliseconds cap = std::chrono::milliseconds(10000))
    {
        auto deadline = std::chrono::steady_clock::now() + cap;
        guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        for (deadline = std::chrono::steady_clock::now() + after; std::chrono::steady_clock::now() < deadline;)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(wake);
        t().settle();
    }
};

} // namespace

TEST_F(RealInputTest, AClickRunsTheActionOnce)
{
    std::vector<int> presses(2);
    mountControls(&presses);
    auto rect = t().allocation("cv-control:Control 2");
    xdotool({ "mousemove", "--window", xid(), std::to_string(rect.x + rect.width / 2), std::to_string(rect.y + rect.height / 2), "click", "1" });
    pumpUntil([&] { return presses[0] + presses[1] > 0; }, std::chrono::milliseconds(200));
    EXPECT_EQ(presses, (std::vector<int> { 0, 1 }));
}

TEST_F(RealInputTest, SpaceHeldForASecondRunsTheActionOnce)
{
    std::vector<int> presses(1);
    mountControls(&presses);
    gtk_widget_grab_focus(t().require("cv-control:Control 1"));
    int downs = 0, repeats = 0;
    auto keys = t().root().addHardwareKeyHandler([&](const KeyEvent& key) {
        if (key.logicalKey == Keys::space && key.kind == KeyEventKind::down)
            ++downs;
        if (key.logicalKey == Keys::space && key.kind == KeyEventKind::repeat)
            ++repeats;
        return false;
    });
    xdotool({ "keydown", "space" });
    pumpFor(std::chrono::milliseconds(1000));
    xdotool({ "keyup", "space" });
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(downs, 1);
    EXPECT_GT(repeats, 0) << "the X server repeats a held key";
    EXPECT_EQ(presses[0], 1);
}

TEST_F(RealInputTest, TabMovesTheFocusToTheNextControl)
{
    std::vector<int> presses(3);
    mountControls(&presses);
    gtk_widget_grab_focus(t().require("cv-control:Control 1"));
    xdotool({ "key", "Tab" });
    pumpUntil([&] { return t().focused() == t().find("cv-control:Control 2"); });
    EXPECT_EQ(t().focused(), t().find("cv-control:Control 2"));
    xdotool({ "key", "Tab" });
    pumpUntil([&] { return t().focused() == t().find("cv-control:Control 3"); });
    EXPECT_EQ(t().focused(), t().find("cv-control:Control 3"));
    EXPECT_EQ(presses, (std::vector<int> { 0, 0, 0 }));
}

namespace {

// A popup menu shown anywhere (GTK's text menu of a selectable label is one).
bool aMenuShows()
{
    bool shows = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(l->data))))
            shows = true;
    g_list_free(toplevels);
    return shows;
}

void closeMenus()
{
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data)); child && GTK_IS_MENU(child))
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
    g_list_free(toplevels);
}

} // namespace

TEST_F(RealInputTest, ASecondaryPressOnSelectableTextGoesToTheRegionWithAMenu)
{
    std::vector<std::string> seen;
    auto region = std::make_shared<SelectionRegion>();
    ProxyBehaviour row;
    row.onTap = [&] { seen.push_back("tap"); };
    row.onSecondaryTap = [&] { seen.push_back("row menu"); };
    ProxyBehaviour plain;
    plain.onTap = [&] { seen.push_back("plain tap"); };
    auto column = makeView<CVBox>(CVBox::Fields {
        .children = {
            makeView<ProxyView>(row, makeView<CVBox>(CVBox::Fields {
                .children = { makeView<LabelView>("Page text of a row", LabelStyle { .selectionRegion = region }, ViewKey("page text")),
                    makeView<LabelView>("Selectable status", LabelStyle { .selectable = true }, ViewKey("selectable")) },
                .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }) }), ViewKey("row")),
            makeView<ProxyView>(plain, makeView<LabelView>("Text of a plain control", LabelStyle { .selectionRegion = region }, ViewKey("plain text"))),
        },
        .spacing = 24,
    });
    t().mount(column);

    // Over the text of either label, the row's menu opens, and no menu of the text's.
    for (const char* key : { "page text", "selectable" }) {
        seen.clear();
        t().secondaryTap(key);
        pumpUntil([&] { return !seen.empty() || aMenuShows(); }, std::chrono::milliseconds(150));
        EXPECT_EQ(seen, (std::vector<std::string> { "row menu" })) << key;
        EXPECT_FALSE(aMenuShows()) << key;
        closeMenus();
    }
    // A primary press still taps the row.
    seen.clear();
    t().tap("page text");
    pumpUntil([&] { return !seen.empty(); });
    EXPECT_EQ(seen, (std::vector<std::string> { "tap" }));

    // Page text in a region without a menu of its own keeps its text menu.
    seen.clear();
    t().secondaryTap("plain text");
    pumpUntil(aMenuShows);
    EXPECT_TRUE(aMenuShows());
    closeMenus();
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(seen.empty());
}

namespace {

// An input box around its one child, counting the primary presses that reach the box itself.
class CountingInputBox final : public RenderView {
public:
    CountingInputBox(ViewRef child, std::shared_ptr<int> presses, ViewKey key)
        : RenderView(std::move(key))
        , m_children { std::move(child) }
        , m_presses(std::move(presses))
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<BoxWidgetNode>(cvInputBoxNew());
        GtkGesture* gesture = gtk_gesture_multi_press_new(node->widget());
        g_object_set_data_full(G_OBJECT(node->widget()), "test-gesture", gesture, g_object_unref);
        auto* presses = new std::shared_ptr<int>(m_presses);
        g_signal_connect_data(gesture, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
            ++**static_cast<std::shared_ptr<int>*>(data);
        }), presses, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<int>*>(data); }, GConnectFlags(0));
        return node;
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    std::shared_ptr<int> m_presses;
};

} // namespace

// The input box takes presses where nothing inside it does, and a proxy inside it keeps its own
// input above the box's however often either is hidden and shown again; the box's padded content
// is a group of the box, without a widget of its own.
TEST_F(RealInputTest, AnInputBoxTakesPressesBesideItsProxiesWhichStayOnTopAcrossHideAndShow)
{
    auto boxPresses = std::make_shared<int>(0);
    int taps = 0;
    ProxyBehaviour tapped;
    tapped.onTap = [&] { ++taps; };
    auto content = makeView<CVBox>(CVBox::Fields {
        .child = makeView<ProxyView>(tapped, makeView<LabelView>("Tap here"), ViewKey("inner")),
        .style = CVBoxStyle({ .padding = EdgeInsets::all(24) }),
    });
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<CountingInputBox>(content, boxPresses, ViewKey("surface")) } }));
    xdotool({ "windowfocus", "--sync", xid() });
    pumpFor(std::chrono::milliseconds(100));
    GtkWidget* surface = t().require("surface");
    EXPECT_EQ(gtk_widget_get_parent(t().require("inner")), surface) << "the padded box is a group of the input box";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Then the box hidden and shown with the proxy, then the proxy alone.
        if (round > 0) {
            GtkWidget* hidden = round == 1 ? surface : t().require("inner");
            gtk_widget_hide(hidden);
            pumpFor(std::chrono::milliseconds(30));
            gtk_widget_show(hidden);
            pumpFor(std::chrono::milliseconds(30));
        }
        int tapsBefore = taps, pressesBefore = *boxPresses;
        t().tap("inner");
        pumpUntil([&] { return taps > tapsBefore || *boxPresses > pressesBefore; });
        EXPECT_EQ(taps, tapsBefore + 1) << "the proxy's input lies above the box's";
        EXPECT_EQ(*boxPresses, pressesBefore) << "the proxy handled its press";

        t().tapAt("surface", 6, 6);
        pumpUntil([&] { return *boxPresses > pressesBefore; });
        EXPECT_EQ(*boxPresses, pressesBefore + 1) << "a press in the padding reaches the box";
        EXPECT_EQ(taps, tapsBefore + 1);
    }
}

namespace {

// A thousand items in slots keyed "slot/<index>", planned at 40 until one is measured.
ViewRef thousandItems(std::function<ViewRef(std::size_t)> item)
{
    return makeView<CVWindowedList>(CVWindowedList::Fields {
        .count = 1000,
        .item = std::move(item),
        .itemKey = [](std::size_t i) { return "slot/" + std::to_string(i); },
        .estimatedExtent = 40,
        .label = "Items",
        .key = ViewKey("list"),
    });
}

// A thousand items of their own heights: every third one a paragraph that wraps at narrow widths,
// every seventh one tall; `grown` items taller still.
ViewRef mixedHeightList(std::shared_ptr<std::set<std::size_t>> grown)
{
    auto item = [grown](std::size_t i) -> ViewRef {
        std::string text = "Item " + std::to_string(i);
        if (i % 3 == 0)
            text += ": Unsupported operation: Install the tunnel helper. See the notes on tunnels for how.";
        double height = i % 7 == 0 ? 90 : 0;
        if (grown->count(i))
            height = 160;
        return makeView<CVBox>(CVBox::Fields {
            .child = makeView<LabelView>(text),
            .style = CVBoxStyle({ .padding = EdgeInsets { 8, 6, 8, 6 }, .constraints = BoxConstraints { .minHeight = height } }),
        });
    };
    return makeView<CVBox>(CVBox::Fields {
        .child = thousandItems(item),
        .scrollable = true,
        .key = ViewKey("scroller"),
    });
}

// A heading 210 high above a thousand items 50 high.
ViewRef headedList()
{
    auto item = [](std::size_t i) -> ViewRef {
        return makeView<CVBox>(CVBox::Fields {
            .child = makeView<LabelView>("Item " + std::to_string(i)),
            .style = CVBoxStyle({ .constraints = BoxConstraints { .minHeight = 50 } }),
        });
    };
    return makeView<CVBox>(CVBox::Fields {
        .children = {
            makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>("Heading"), .style = CVBoxStyle({ .constraints = BoxConstraints { .minHeight = 210 } }) }),
            thousandItems(item),
        },
        .scrollable = true,
        .key = ViewKey("scroller"),
    });
}

} // namespace

class WindowedListInWindow : public RealInputTest {
protected:
    GtkWidget* list() { return t().require("list"); }

    // The built items lie one below the other, each as high as it asks at the list's width.
    void expectNoOverlapNoGap(const std::string& when)
    {
        auto built = windowedListBuiltIndexes(list());
        ASSERT_GT(built.size(), 3u) << when;
        int width = gtk_widget_get_allocated_width(list());
        for (std::size_t n = 0; n < built.size(); ++n) {
            std::size_t i = built[n];
            GdkRectangle slot = t().allocation("slot/" + std::to_string(i));
            int minimum = 0, natural = 0;
            gtk_widget_get_preferred_height_for_width(t().require("slot/" + std::to_string(i)), width, &minimum, &natural);
            EXPECT_NEAR(slot.height, natural, 1) << when << ": item " << i << " has its own height";
            if (n + 1 < built.size() && built[n + 1] == i + 1) {
                GdkRectangle next = t().allocation("slot/" + std::to_string(i + 1));
                EXPECT_NEAR(next.y, slot.y + slot.height, 1) << when << ": items " << i << " and " << i + 1 << " touch";
            }
        }
    }

    // The first item whose bottom lies below the top of the view, and its top in the window.
    std::pair<std::size_t, int> topItem()
    {
        for (std::size_t i : windowedListBuiltIndexes(list())) {
            GtkWidget* slot = t().require("slot/" + std::to_string(i));
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(slot, GTK_WIDGET(t().window()), 0, 0, &x, &y);
            if (y + gtk_widget_get_allocated_height(slot) > 0)
                return { i, y };
        }
        return { 0, 0 };
    }
};

TEST_F(WindowedListInWindow, ItemsOfMixedHeightsTouchAtEveryWidthAndStayPutUnderThePointer)
{
    auto grown = std::make_shared<std::set<std::size_t>>();
    t().resize({ 420, 500 });
    t().mount(mixedHeightList(grown));
    expectNoOverlapNoGap("420 wide");
    EXPECT_LT(windowedListBuiltIndexes(list()).size(), 60u) << "only the items near the view are built";

    // Forty wheel steps down, through the X server.
    t().scroll("scroller", 40);
    pumpFor(std::chrono::milliseconds(200));
    auto [first, before] = topItem();
    ASSERT_GT(first, 10u) << "the wheel scrolled";
    expectNoOverlapNoGap("420 wide, scrolled");

    // An item above the view grows: what the view shows does not move.
    std::size_t above = windowedListBuiltIndexes(list()).front();
    ASSERT_LT(above + 2, first);
    grown->insert(above + 1);
    t().mount(mixedHeightList(grown));
    pumpFor(std::chrono::milliseconds(100));
    auto [firstAfter, after] = topItem();
    EXPECT_EQ(firstAfter, first);
    EXPECT_NEAR(after, before, 1) << "the item under the pointer stayed put";
    expectNoOverlapNoGap("an item above grew");

    // Wider while scrolled: the paragraphs take fewer lines; the items still touch and the item at
    // the top of the view stays there.
    t().resize({ 750, 500 });
    pumpFor(std::chrono::milliseconds(100));
    expectNoOverlapNoGap("750 wide");
    auto [firstWide, topWide] = topItem();
    EXPECT_EQ(firstWide, first) << "the view kept its place in the list";
    EXPECT_LE(std::abs(topWide - before), 40);

    // Down to the end and back up: no overlap, no gap anywhere on the way.
    t().scroll("scroller", 60);
    pumpFor(std::chrono::milliseconds(200));
    expectNoOverlapNoGap("750 wide, further down");
    t().resize({ 420, 500 });
    pumpFor(std::chrono::milliseconds(100));
    expectNoOverlapNoGap("420 wide again");
}

// Where the list lies is known only once it is laid out: the first frame shows the items in view
// and no others (neither those the estimate or the window's height would have planned nor the
// margin), and the margin follows. Also when the list was built before its window was shown, so
// that the window's first allocation came before the list could tell where it lies.
TEST_F(WindowedListInWindow, TheFirstFrameBuildsTheItemsInViewAloneAndTheMarginFollows)
{
    for (bool builtBeforeShown : { false, true }) {
        SCOPED_TRACE(builtBeforeShown ? "built before the window was shown" : "built in the shown window");
        ViewTester tester({ 420, 500 });
        std::optional<std::vector<std::size_t>> atFirstFrame;
        tester.owner().addAfterFrame([&] {
            if (GtkWidget* found = tester.find("list"))
                atFirstFrame = windowedListBuiltIndexes(found);
        });
        if (builtBeforeShown) {
            tester.root().setView(headedList());
            tester.owner().buildPending();
            ASSERT_FALSE(gtk_widget_get_realized(GTK_WIDGET(tester.window())));
            gtk_widget_show_all(GTK_WIDGET(tester.window()));
            tester.settle();
        } else {
            tester.mount(headedList());
        }
        ASSERT_TRUE(atFirstFrame) << "the list was there at the first frame";
        EXPECT_EQ(*atFirstFrame, (std::vector<std::size_t> { 0, 1, 2, 3, 4, 5 })) << "the 290 under the heading show six items of 50";
        EXPECT_EQ(tester.allocation("slot/5").y - tester.allocation("slot/0").y, 250);
        EXPECT_GE(windowedListBuiltIndexes(tester.require("list")).size(), 16u) << "then a view's height of them below";
    }
}

namespace {

// Letters outside the layout: xdotool binds each to a spare keycode for the moment it presses it.
// Each change makes the field's owner busy for a while, as a page that rebuilds on every keystroke
// is, so the keys arrive after the keycode is bound back.
const std::string kForeignText = "Zür ok äöü é ł 東京";

struct TypedField {
    std::string name;
    bool obscured = false;
    bool multiLine = false;
};

class TypedTextTest : public RealInputTest, public ::testing::WithParamInterface<TypedField> {
protected:
    void mountField(std::string* text)
    {
        const TypedField& field = GetParam();
        EntryProps props;
        props.obscured = field.obscured;
        props.label = field.name;
        props.onChanged = [text](const std::string& value) {
            *text = value;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
            while (std::chrono::steady_clock::now() < until) { }
        };
        ViewRef view = field.multiLine ? ViewRef(makeView<TextAreaView>(props, ViewKey("field"))) : ViewRef(makeView<EntryView>(props, ViewKey("field")));
        t().mount(makeView<CVBox>(CVBox::Fields { .children = { view } }));
        xdotool({ "windowfocus", "--sync", xid() });
        pumpFor(std::chrono::milliseconds(100));
        gtk_widget_grab_focus(t().require("field"));
        pumpFor(std::chrono::milliseconds(50));
    }
};

} // namespace

TEST_P(TypedTextTest, EveryLetterTypedThroughTheServerArrives)
{
    std::string text;
    mountField(&text);
    xdotool({ "type", kForeignText });
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(text, kForeignText);
}

INSTANTIATE_TEST_SUITE_P(Fields, TypedTextTest,
    ::testing::Values(TypedField { "plain" }, TypedField { "password", true }, TypedField { "multiline", false, true }),
    [](const auto& info) { return info.param.name; });

// GTK's own input method commits each letter entered as Ctrl+Shift+U, its hex code and Space.
TEST_P(TypedTextTest, EveryLetterAnInputMethodCommitsArrives)
{
    std::string text;
    mountField(&text);
    std::vector<std::string> keys { "key", "--delay", "5" };
    for (const char* p = kForeignText.c_str(); *p; p = g_utf8_next_char(p)) {
        keys.push_back("ctrl+shift+u");
        char hex[16];
        g_snprintf(hex, sizeof hex, "%x", g_utf8_get_char(p));
        for (const char* h = hex; *h; ++h)
            keys.push_back(std::string(1, *h));
        keys.push_back("space");
    }
    xdotool(keys);
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(text, kForeignText);
}
