// The form renderer in a real window: the label colour rule and the tile grid without widgets,
// sections with and without rows, the editable list's add row and its swipe, the choice row's menu.

#include "app/screens/controls/FormControls.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/tests/controls/ControlsTestSupport.h"

#include "app/model/AppGlobals.h"
#include "app/model/Localization.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

// Gives a row an action that is present. The colour rule is evaluated on bare row values, so
// nothing calls it there.
void tapNothing() { }

// Reads the colour the style gives the image in its current state, so a disabled icon yields its
// disabled colour. GDK channels run from 0 to 1; adding 0.5 before the cast rounds to the nearest
// step, so 0.5 becomes 128 and not 127.
Color imageColor(GtkWidget* image)
{
    GdkRGBA rgba;
    gtk_style_context_get_color(gtk_widget_get_style_context(image), gtk_widget_get_state_flags(image), &rgba);
    return Color::fromRgb(int(rgba.red * 255 + 0.5), int(rgba.green * 255 + 0.5), int(rgba.blue * 255 + 0.5), int(rgba.alpha * 255 + 0.5));
}

} // namespace

namespace kestrine::testing {

// Walks every widget at and below the root, mapped or not, and keeps those whose accessible role
// is heading. The result follows tree order because collectWidgets visits a parent before its
// children.
std::vector<int> headingLevelsBelow(GtkWidget* root)
{
    std::vector<GtkWidget*> widgets;
    collectWidgets(root, [](GtkWidget*) { return true; }, widgets);
    std::vector<int> levels;
    for (GtkWidget* widget : widgets) {
        AtkObject* accessible = gtk_widget_get_accessible(widget);
        if (!accessible || atk_object_get_role(accessible) != ATK_ROLE_HEADING)
            continue;
        // A heading without a "level" attribute is still listed, as 0, so a test comparing the
        // whole vector notices it.
        int level = 0;
        AtkAttributeSet* attributes = atk_object_get_attributes(accessible);
        for (AtkAttributeSet* it = attributes; it; it = it->next) {
            auto* attribute = static_cast<AtkAttribute*>(it->data);
            if (std::string(attribute->name) == "level")
                level = std::atoi(attribute->value);
        }
        // The attribute set belongs to the caller, so it is freed once the level has been copied
        // out as a number.
        atk_attribute_set_free(attributes);
        levels.push_back(level);
    }
    return levels;
}

} // namespace kestrine::testing

namespace {

// Wraps one section in a one-entry list. Tests pass a FormSection or an EditableListSection, which
// both convert to SectionView.
ViewRef sectionPage(SectionView section) { return sectionListView(SectionList { { std::move(section) } }); }

} // namespace

TEST(FormRules, TheTileGridKeepsTilesAtMostThreeHundredWide)
{
    struct Case {
        double extent;
        int columns;
        double tileWidth;
    };
    // The numbers fit extent / 312 rounded up, with at least one column, and 12 between columns.
    // At 313 there are two columns of (313 - 12) / 2 = 150.5; at 936 there are three of (936 - 24)
    // / 3 = 304. An extent of 0 must still give one column.
    for (const Case& c : { Case { 312, 1, 312 }, Case { 313, 2, 150.5 }, Case { 0, 1, 0 }, Case { 936, 3, 304 } }) {
        SCOPED_TRACE(c.extent);
        TileGridLayout grid = TileGridLayout::forExtent(c.extent);
        EXPECT_EQ(grid.columns, c.columns);
        EXPECT_DOUBLE_EQ(grid.tileWidth, c.tileWidth);
        EXPECT_DOUBLE_EQ(grid.tileHeight, c.tileWidth / 2.4);
        // A stride is the tile plus its gap: at 313 the second tile starts at 162.5 and ends
        // exactly at 313.
        EXPECT_DOUBLE_EQ(grid.crossAxisStride, c.tileWidth + 12);
        EXPECT_DOUBLE_EQ(grid.mainAxisStride, c.tileWidth / 2.4 + 12);
    }
    EXPECT_TRUE(TileGridLayout::forExtent(400, true).reversed);
}

TEST(FormRules, AValueRowReadsAsAButtonOnlyWithAnActionAndNothingAtItsEnd)
{
    ColorScheme scheme = appTheme(Brightness::light).colorScheme;
    auto trailing = std::make_shared<const FormView>(ErrorNote { "x" });
    struct Case {
        const char* name;
        ValueRow row;
        Color expected;
    };
    // Only the first case gets the primary colour. The next three each add a single thing at the
    // row's end, so a failure points to the condition that was missed. The destructive red wins
    // over a chevron and over a missing action.
    const Case cases[] = {
        { "action only", ValueRow { .label = "Add peer", .onTap = tapNothing }, scheme.primary },
        { "with a chevron", ValueRow { .label = "Peers", .onTap = tapNothing, .chevron = true }, scheme.onSurface },
        { "with a detail", ValueRow { .label = "Peers", .detail = "2", .onTap = tapNothing }, scheme.onSurface },
        { "with a trailing view", ValueRow { .label = "Key", .trailing = trailing, .onTap = tapNothing }, scheme.onSurface },
        { "without an action", ValueRow { .label = "Key" }, scheme.onSurface },
        { "destructive", ValueRow { .label = "Delete peer", .onTap = tapNothing, .chevron = true, .destructive = true }, Color::fromRgb(255, 59, 48) },
        { "destructive without action", ValueRow { .label = "Gone", .destructive = true }, Color::fromRgb(255, 59, 48) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valueRowLabelColor(c.row, scheme).hex(), c.expected.hex());
    }
}

// GoogleTest constructs the tester before SetUp and destroys it after TearDown, so the app globals
// are reset while the window still exists. The locale and light theme are set before a test mounts
// its page; the add row's expected disabled colour is computed from that same light theme.
class FormWidgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolveAppLocale({ "en_US.UTF-8" });
        tester.root().setTheme(std::make_shared<const ThemeData>(appTheme(Brightness::light)));
    }
    void TearDown() override { appGlobals().resetForTesting(); }
    ViewTester tester { { 600, 700 } };
};

TEST_F(FormWidgets, ASectionShowsItsCardOnlyWithRowsAndDividersOnlyBetweenThem)
{
    struct Case {
        std::size_t rows;
        std::size_t cards;
        std::size_t dividers;
    };
    // Three rows need two dividers, one fewer than the rows, and an empty section has neither card
    // nor divider. All cases share one window, so the exact counts also require the preceding
    // page's widgets to be gone.
    for (const Case& c : { Case { 0, 0, 0 }, Case { 1, 1, 0 }, Case { 3, 1, 2 } }) {
        SCOPED_TRACE(c.rows);
        FormSection section { .key = "s", .title = "Interface", .footer = "The footer." };
        for (std::size_t i = 0; i < c.rows; ++i)
            section.rows.push_back(ValueRow { .key = "row" + std::to_string(i), .label = "Row " + std::to_string(i) });
        tester.mount(sectionPage(section));
        tester.settle();
        GtkWidget* root = GTK_WIDGET(tester.window());
        EXPECT_EQ(widgetsNamed(root, "form-card").size(), c.cards);
        EXPECT_EQ(widgetsNamed(root, "form-divider:").size(), c.dividers);
        // labelTexts takes only mapped labels, so the page has to be settled before this reads it.
        auto texts = labelTexts(root);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "INTERFACE"), texts.end()) << "the title, upper-cased";
        EXPECT_NE(std::find(texts.begin(), texts.end(), "The footer."), texts.end());
        // Comparing the whole vector requires exactly one heading, with no rows as well as with
        // three.
        EXPECT_EQ(headingLevelsBelow(root), std::vector<int> { 2 }) << "the title is a heading of level 2";
    }
}

TEST_F(FormWidgets, TheAddRowIsGreenWithAnActionAndDisabledAndInertWithout)
{
    int added = 0;
    for (bool withAdd : { true, false }) {
        SCOPED_TRACE(withAdd);
        EditableListSection list { .key = "dns/servers", .title = "Servers", .addLabel = "Add server", .itemKeys = {} };
        // Leaving onAdd empty is what disables the row; the rest of the section is the same in
        // both passes.
        if (withAdd)
            list.onAdd = [&] { ++added; };
        tester.mount(sectionPage(list));
        tester.settle();
        GtkWidget* row = tester.require("dns/servers/add");
        GtkWidget* icon = firstOfType(row, GTK_TYPE_IMAGE);
        ASSERT_TRUE(icon);
        Color expected = withAdd ? formColor(kFormGreen) : disabledColor(appTheme(Brightness::light).colorScheme);
        EXPECT_EQ(imageColor(icon).hex(), expected.hex());
        // The counter runs on across both passes: it goes from 0 to 1 in the first and must stay
        // at 1 in the second.
        int before = added;
        tester.tap("dns/servers/add");
        tester.settle();
        EXPECT_EQ(added, before + (withAdd ? 1 : 0));
    }
}

TEST_F(FormWidgets, ASwipePastFortyPercentOrAFlingRemovesTheRowAndLessSlidesBack)
{
    struct Case {
        const char* name;
        double share;
        int durationMs;
        bool removed;
    };
    // A positive share drags left, a negative one right. On a 500 wide row, 20 % is 100 pixels:
    // over 1200 ms that is about 83 pixels a second, over 40 ms 2500. Distance is equal in those
    // two cases, so speed alone decides the removal.
    const Case cases[] = {
        { "60 % slowly", 0.6, 1200, true },
        { "20 % slowly", 0.2, 1200, false },
        { "20 % flung", 0.2, 40, true },
        { "a drag to the right", -0.6, 1200, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> removed;
        // The item keys differ from the positions on purpose: key 9 sits at index 1. The row is
        // looked up by its key, while onRemove must report the index.
        EditableListSection list { .key = "proxy/bypass", .title = "Bypass", .addLabel = "Add", .itemKeys = { 7, 9 } };
        list.itemBuilder = [](cv::ViewHooks&, std::size_t index) -> FormView {
            return EditableListItem { .key = "bypass/" + std::to_string(index), .text = "host" + std::to_string(index), .label = "Host" };
        };
        // Only records the call. The list keeps both items, so the row still exists for the height
        // check at the end.
        list.onRemove = [&](std::size_t index) { removed.push_back(index); };
        tester.mount(sectionPage(list));
        tester.settle();
        GtkWidget* row = tester.require("Bypass/item/9");
        int width = gtk_widget_get_allocated_width(row);
        // The drag is a share of this width, so a row that has not been laid out would make the
        // cases meaningless.
        ASSERT_GT(width, 100);
        // Starts 6 pixels inside the right edge, leaving room for a leftward drag of 60 %. The
        // drag to the right leaves the row's bounds, yet its events still arrive because they are
        // addressed to the row's window.
        dragHorizontally(tester, row, -6, -c.share * width, 12, c.durationMs);
        // Moves the tester's time on by 600 ms in total after the release, before the recorded
        // removals are read.
        tester.advance(250ms);
        tester.advance(350ms);
        tester.settle();
        // Expects exactly one call, with index 1; a second call for the same swipe would fail too.
        if (c.removed)
            EXPECT_EQ(removed, std::vector<std::size_t> { 1 });
        else
            EXPECT_TRUE(removed.empty());
        // The row is back in place either way (its owner did not take the item out).
        EXPECT_EQ(gtk_widget_get_allocated_height(row) > 20, true);
    }
}

TEST_F(FormWidgets, AChoiceRowOutsideItsOptionsShowsNoSelectionAndItsMenuNoCheck)
{
    std::vector<int> chosen;
    // -1 stands for a selection outside the options, 1 for "Light".
    for (int selected : { -1, 1 }) {
        SCOPED_TRACE(selected);
        ChoiceRow row { .key = "appearance", .label = "Appearance", .options = { "System", "Light", "Dark" }, .selectedIndex = selected,
            .onSelected = [&](int index) { chosen.push_back(index); } };
        tester.mount(sectionPage(FormSection { .rows = { row } }));
        tester.settle();
        GtkWidget* value = tester.require("appearance/selected");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(value)), selected < 0 ? "" : "Light");

        tester.tap("appearance");
        tester.settle();
        GtkWidget* anchor = gtk_widget_get_parent(tester.require("appearance"));
        GtkWidget* menu = nullptr;
        // The menu is not searched for among the row's children. It hangs as object data on the
        // row or one of its ancestors, so the walk goes upwards until it finds one.
        for (GtkWidget* w = tester.require("appearance"); w && !menu; w = gtk_widget_get_parent(w))
            menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "cv-choice-menu"));
        (void)anchor;
        ASSERT_TRUE(menu) << "the menu opens on a tap";
        auto checks = widgetsNamed(menu, "choice-check");
        ASSERT_EQ(checks.size(), 3u);
        // Every option has a check widget, selected or not, and only its opacity tells them apart,
        // which is why the count is 3 in both passes. With -1 no index matches and all must be 0.
        // The cast to int keeps the comparison signed.
        for (std::size_t i = 0; i < checks.size(); ++i)
            EXPECT_EQ(gtk_widget_get_opacity(checks[i]), int(i) == selected ? 1.0 : 0.0) << i;

        // Emits the button's click directly, without pointer events. Option 2 is "Dark", which
        // differs from both starting selections.
        gtk_button_clicked(GTK_BUTTON(widgetsNamed(menu, "appearance/option/2").at(0)));
        tester.settle();
        EXPECT_EQ(chosen.back(), 2);
        // Looks through all ancestors instead of stopping at the first, so a menu left registered
        // anywhere above the row is caught.
        bool stillOpen = false;
        for (GtkWidget* w = tester.require("appearance"); w; w = gtk_widget_get_parent(w))
            stillOpen = stillOpen || g_object_get_data(G_OBJECT(w), "cv-choice-menu");
        EXPECT_FALSE(stillOpen) << "choosing closes the menu";
    }
}

TEST_F(FormWidgets, ASwitchRowTogglesFromAnywhereAndIsInertWithoutACallback)
{
    std::vector<bool> values;
    // One row has a callback and the other has none; both are tapped by the row's key, not by the
    // switch itself.
    tester.mount(sectionPage(FormSection { .rows = {
                                               SwitchRow { .key = "on", .label = "Launch on login", .value = false, .onChanged = [&](bool v) { values.push_back(v); } },
                                               SwitchRow { .key = "off", .label = "Locked", .value = true },
                                           } }));
    tester.settle();
    tester.tap("on");
    tester.tap("off");
    tester.settle();
    // The single entry shows two things: the first row reported the opposite of its false value
    // once, and the tap on the second added nothing.
    EXPECT_EQ(values, std::vector<bool> { true });
    GtkWidget* locked = tester.require("off/switch");
    EXPECT_FALSE(gtk_widget_get_sensitive(locked));
    // The switch carries the row's label as its accessible name.
    EXPECT_STREQ(atk_object_get_name(tester.atk("on/switch")), "Launch on login");
}

TEST_F(FormWidgets, ARowsTooltipShowsOnlyWhenItsTextIsCutOffAndThenCarriesTheDetail)
{
    // Hides the file's function of the same name within this test.
    auto tapNothing = [] { };
    std::string longDetail = "intranet.example.org, wiki.example.org, mail.example.org";
    tester.mount(sectionPage(FormSection { .rows = {
                                               ValueRow { .key = "short", .label = "Server", .detail = "vpn.example.org", .onTap = tapNothing },
                                               ValueRow { .key = "long", .label = "Domains", .detail = longDetail, .onTap = tapNothing },
                                               SwitchRow { .key = "switch", .label = "Keep alive", .onChanged = [](bool) { } },
                                           } }));
    tester.settle();
    struct Case {
        const char* key;
        // nullopt means no tooltip may be visible. The cut-off row is expected to show label and
        // detail joined, "Domains: " followed by the full list.
        std::optional<std::string> tooltip;
    } cases[] = { { "short", std::nullopt }, { "long", "Domains: " + longDetail }, { "switch", std::nullopt } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Clears what an earlier hover may have left, so a message read below belongs to this row.
        dismissAllTooltips();
        tester.hover(c.key);
        // Time has to pass after the hover before the tooltip is read; for the two rows expecting
        // none, the same wait gives a wrong one the chance to appear.
        tester.advance(450ms);
        EXPECT_EQ(visibleTooltipMessage(), c.tooltip);
        // Ends the hover and lets 50 ms pass, so the next row starts without a pointer on this
        // one.
        tester.unhover(c.key);
        tester.advance(50ms);
    }
}
