// CVBox in a real window: pane arrangements across resizes, labels in an overflowing row, scrolling,
// boxes laid out inside the widget of the box around them.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace cv::ui;
using namespace cv::ui::gui;

namespace {

// The widgets come back as plain pointers with no reference taken, so use them before the next
// mount or reset.
std::vector<GtkWidget*> scrolledWindows(GtkWindow* window)
{
    std::vector<GtkWidget*> out;
    collectWidgetsOfType(GTK_WIDGET(window), GTK_TYPE_SCROLLED_WINDOW, out);
    return out;
}

class BoxTest : public GuiTest {
protected:
    void fresh(Size size)
    {
        // Destroy the old tester first. The assignment below evaluates its right side before it
        // lets go of the old value, so without this line two testers would exist for a moment.
        tester.reset();
        tester = std::make_unique<ViewTester>(size);
    }
};

} // namespace

// One mounted tree goes through three widths: three columns at 1200, two at 900 with the second
// and third pane stacked on the right, one at 839. The switch to a single column thus lies above
// 839 and no higher than 900.
TEST_F(BoxTest, ResizingAcrossBreakpointsRearrangesThreePanes)
{
    fresh(Size { 1200, 500 });
    t().mount(CVBox::threePane({ label("Red", "a"), label("Green", "b"), label("Blue", "c") }));
    auto a = t().allocation("a"), b = t().allocation("b"), c = t().allocation("c");
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(b.y, c.y);
    EXPECT_LT(a.x, b.x);
    EXPECT_LT(b.x, c.x);
    // Two gaps of 8 leave (1200 - 16) / 3 = 394.67 for each pane. Allocations are whole pixels,
    // hence the tolerance of 1.
    EXPECT_NEAR(a.width, (1200 - 16) / 3.0, 1);

    t().resize({ 900, 500 });
    // The rectangles are copies from before the resize, so they have to be read again.
    a = t().allocation("a"), b = t().allocation("b"), c = t().allocation("c");
    EXPECT_EQ(a.x, 0);
    // Two equal columns with one gap of 8: (900 - 8) / 2 = 446.
    EXPECT_NEAR(a.width, 446, 1);
    EXPECT_EQ(b.x, c.x);
    EXPECT_GT(b.x, a.x + a.width);
    // Strictly less, because a gap has to remain between the stacked panes; touching edges would
    // fail.
    EXPECT_LT(b.y + b.height, c.y);

    t().resize({ 839, 500 });
    a = t().allocation("a"), b = t().allocation("b"), c = t().allocation("c");
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(b.x, c.x);
    EXPECT_EQ(a.width, 839);
    EXPECT_LT(a.y + a.height, b.y);
    EXPECT_LT(b.y + b.height, c.y);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(BoxTest, LabelsInAnOverflowingRowWrapAtTheWindowWidth)
{
    fresh(Size { 900, 400 });
    std::string longText = "A label long enough to need more than one line once the window is narrow";
    // No spacing is given here, so the gap of 8 checked further down is the box's default.
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { label("Short", "short"), label(longText, "long") }, .layout = CVBoxLayout::row }));
    auto shortRect = t().allocation("short"), longRect = t().allocation("long");
    EXPECT_EQ(shortRect.y, longRect.y) << "side by side";
    // The short label fits on one line, so its height is the measure for whether the long one has
    // wrapped later.
    int oneLine = shortRect.height;

    // At 240 the two labels no longer fit side by side, and the row is expected to turn into a
    // column rather than run past the edge.
    t().resize({ 240, 400 });
    shortRect = t().allocation("short"), longRect = t().allocation("long");
    EXPECT_EQ(longRect.x, 0) << "stacked at the start edge";
    EXPECT_EQ(longRect.y, shortRect.y + shortRect.height + 8);
    EXPECT_LE(longRect.width, 240);
    EXPECT_GT(longRect.height, oneLine) << "wrapped onto more lines";
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(BoxTest, ScrollAxes)
{
    struct Row {
        const char* name;
        CVBoxLayout layout;
        GtkPolicyType horizontal, vertical;
    };
    for (auto row : std::vector<Row> { { "scrollable scrolls vertically", CVBoxLayout::vertical, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC },
             { "horizontalScrollable with scrollable scrolls horizontally", CVBoxLayout::horizontalScrollable, GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER } }) {
        SCOPED_TRACE(row.name);
        // A new window for each row, so that the scrolled window of the row before cannot be
        // counted or measured.
        fresh(Size { 300, 200 });
        std::vector<ViewRef> children;
        for (int i = 0; i < 30; ++i)
            children.push_back(label("Item number " + std::to_string(i), "item" + std::to_string(i)));
        t().mount(makeView<CVBox>(CVBox::Fields { .children = children, .layout = row.layout, .scrollable = true }));
        auto windows = scrolledWindows(t().window());
        // This must stop the test on failure, as windows[0] is read right after it.
        ASSERT_EQ(windows.size(), 1u);
        GtkPolicyType h, v;
        gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(windows[0]), &h, &v);
        EXPECT_EQ(h, row.horizontal);
        EXPECT_EQ(v, row.vertical);
        auto* hadj = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(windows[0]));
        auto* vadj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(windows[0]));
        // Picks the adjustment and the limit for both checks: the vertical row measures height
        // against 200, the other one width against 300.
        bool vertical = row.layout == CVBoxLayout::vertical;
        // An adjustment's upper value is the full extent of the content, so a value above the
        // window's size means there is something to scroll to.
        EXPECT_GT(gtk_adjustment_get_upper(vertical ? vadj : hadj), vertical ? 200 : 300) << "the content overflows along the scroll axis";
        EXPECT_LE(gtk_adjustment_get_upper(vertical ? hadj : vadj), vertical ? 300 : 200) << "and fits across it";
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

namespace {

// GTK's warnings, as the log writer sees them (one writer per process: set once, kept).
std::vector<std::string>& gtkWarnings()
{
    // Static because the log writer is a plain C callback without captures, and it can reach only
    // storage that outlives the call.
    static std::vector<std::string> lines;
    // The initialiser runs on the first call alone. Warnings logged before that call are not
    // recorded, so a test has to call gtkWarnings() before the work it wants to watch.
    static bool installed = [] {
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
                std::string domain, message;
                for (gsize i = 0; i < count; ++i) {
                    // GLib marks a null-terminated string by a negative length. Fields with an
                    // explicit length are passed over, since they need not end in a null byte.
                    if (std::string(fields[i].key) == "GLIB_DOMAIN" && fields[i].length < 0)
                        domain = static_cast<const char*>(fields[i].value);
                    if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0)
                        message = static_cast<const char*>(fields[i].value);
                }
                // The level is a set of bits, so it is tested with a mask. Messages of other
                // levels are not recorded but still go on to the default writer.
                if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL))
                    lines.push_back(domain + ": " + message);
                // Handing on to the default writer keeps the messages in the test's normal output.
                return g_log_writer_default(level, fields, count, data);
            },
            nullptr, nullptr);
        return true;
    }();
    (void)installed;
    return lines;
}

} // namespace

TEST_F(BoxTest, AFieldSqueezedToNothingKeepsItsFrameAndWarnsOfNothing)
{
    // The list is shared by the whole process, so lines from earlier tests must go. The call also
    // installs the writer if nothing has done so yet.
    gtkWarnings().clear();
    // A toolbar narrower than its parts: the flexible field gets next to nothing.
    auto bar = [](double width) {
        return makeView<CVBox>(CVBox::Fields {
            .children = { makeView<LabelView>("A title that takes the room"),
                makeView<CVFlexible>(makeView<EntryView>(EntryProps { .placeholder = "Search" }, ViewKey("field"))) },
            .style = CVBoxStyle({ .width = width }),
            .layout = CVBoxLayout::row,
            .spacing = 0,
        });
    };
    // All widths go through the same tester: roomy, one pixel, nothing, then wider again, so
    // growing back from zero is covered too.
    for (double width : { 400.0, 1.0, 0.0, 180.0 }) {
        t().mount(bar(width));
        GtkWidget* field = t().require("field");
        GtkStyleContext* style = gtk_widget_get_style_context(field);
        GtkBorder border {}, padding {};
        gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
        gtk_style_context_get_padding(style, gtk_style_context_get_state(style), &padding);
        // The width may not drop below the horizontal border and padding of the field's own style;
        // anything less would leave a negative width for its content.
        EXPECT_GE(t().allocation("field").width, border.left + border.right + padding.left + padding.right) << width;
    }
    // Checked once after the loop, so a warning from any of the four widths fails the test.
    EXPECT_TRUE(gtkWarnings().empty()) << ::testing::PrintToString(gtkWarnings());
}

namespace {

// The layers of a card as CVBox makes them: a decorated box (margin, padding, a fill with rounded
// corners and a shadow, a fade) around a row whose second child is a column. Placed straight inside
// one another, the inner boxes are groups of the outer box's widget; `wrapped` puts each behind a
// composed view, which gives each a widget of its own, as a box nested through a view always had.
ViewRef cardLayers(bool wrapped, double padding, double opacity, bool swapped, bool withColumn)
{
    auto through = [wrapped](ViewRef view) -> ViewRef {
        // The view is captured by value because the builder runs after cardLayers has returned.
        return wrapped ? makeView<Builder>([view](ViewContext&) { return view; }) : view;
    };
    LayoutSpec column;
    column.spacing = 4;
    ViewRef columnBox = through(makeView<BoxLayoutView>(column,
        std::vector<BoxLayoutView::Child> { { label("Status line", "status"), {} }, { label("Second line", "second"), {} } }));
    LayoutSpec row;
    row.axis = LayoutAxis::horizontal;
    row.spacing = 12;
    row.crossAlign = CVCrossAlign::center;
    std::vector<BoxLayoutView::Child> rowChildren { { label("Name", "name"), {} } };
    // Without the column the row has a single child, and swapping then changes nothing.
    if (withColumn)
        rowChildren.push_back({ columnBox, LayoutChildData { .flex = 1 } });
    if (swapped)
        std::reverse(rowChildren.begin(), rowChildren.end());
    ViewRef rowBox = through(makeView<BoxLayoutView>(row, std::move(rowChildren)));
    LayoutSpec decorated;
    decorated.kind = LayoutKind::decorated;
    decorated.margin = EdgeInsets::all(10);
    decorated.padding = EdgeInsets::all(padding);
    BoxEffects effects;
    effects.opacity = opacity;
    effects.decoration = std::make_shared<const BoxDecoration>(BoxDecoration {
        .color = Color(0xFF3366CC), .radii = CornerRadii::all(8), .shadows = { BoxShadow { .offsetY = 2, .blurRadius = 6 } } });
    ViewRef card = through(makeView<BoxLayoutView>(decorated, std::vector<BoxLayoutView::Child> { { rowBox, {} } }, effects));
    // The page's own box does not go through `through`, so it has a widget in both variants. That
    // is the one box widget left when nothing is wrapped.
    LayoutSpec page;
    page.spacing = 6;
    return makeView<BoxLayoutView>(page, std::vector<BoxLayoutView::Child> { { label("Above", "above"), {} }, { card, {} }, { label("Below", "below"), {} } });
}

std::size_t boxWidgetsIn(GtkWindow* window)
{
    std::vector<GtkWidget*> all;
    // Box widgets are containers, so collecting the containers finds them all, and the predicate
    // then drops the other kinds.
    collectWidgetsOfType(GTK_WIDGET(window), GTK_TYPE_CONTAINER, all);
    return std::size_t(std::count_if(all.begin(), all.end(), [](GtkWidget* w) { return cvIsBoxWidget(w); }));
}

// Sizes are compared first, then the pixels row by row. A row may end in padding bytes that are
// not part of the picture, so the buffers cannot be compared as one block. Four bytes per pixel
// assumes a 32-bit image format.
bool samePixels(cairo_surface_t* a, cairo_surface_t* b)
{
    int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b))
        return false;
    for (int y = 0; y < h; ++y)
        if (std::memcmp(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a),
                cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b), std::size_t(w) * 4) != 0)
            return false;
    return true;
}

} // namespace

TEST_F(BoxTest, BoxesInsideABoxShareItsWidgetAndLayOutAndPaintAsTheirOwnWould)
{
    // Each step rebuilds both trees in place: padding, fade, order, and the column taken out and back.
    struct Step {
        const char* name;
        double padding, opacity;
        bool swapped, withColumn;
    };
    const std::vector<Step> steps { { "first build", 14, 1, false, true }, { "more padding, faded", 20, 0.5, false, true },
        { "children swapped", 20, 0.5, true, true }, { "column removed", 8, 1, false, false }, { "column back", 8, 1, false, true } };
    const std::vector<std::string> keys { "above", "name", "status", "second", "below" };
    // Both testers live side by side through all steps, so each mount after the first updates the
    // tree left by the step before.
    auto grouped = std::make_unique<ViewTester>(Size { 360, 240 });
    auto separate = std::make_unique<ViewTester>(Size { 360, 240 });
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        grouped->mount(cardLayers(false, step.padding, step.opacity, step.swapped, step.withColumn));
        separate->mount(cardLayers(true, step.padding, step.opacity, step.swapped, step.withColumn));
        for (const auto& key : keys) {
            // These two labels are inside the column and do not exist in a step without it.
            if (!step.withColumn && (key == "status" || key == "second"))
                continue;
            auto a = grouped->allocation(key), b = separate->allocation(key);
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height)
                << key << ": " << a.x << "," << a.y << " " << a.width << "x" << a.height << " against " << b.x << "," << b.y << " " << b.width << "x" << b.height;
        }
        // Two empty layouts would agree as well; this makes sure there is something to compare.
        EXPECT_GT(grouped->allocation("name").width, 0);
        EXPECT_EQ(boxWidgetsIn(grouped->window()), 1u) << "the page's box alone has a widget";
        // Page, card, row and column make four; without the column three remain.
        EXPECT_EQ(boxWidgetsIn(separate->window()), step.withColumn ? 4u : 3u);
        cairo_surface_t* a = grouped->screenshot();
        cairo_surface_t* b = separate->screenshot();
        EXPECT_TRUE(samePixels(a, b)) << "the fill, its shadow, the fade and the texts are painted alike";
        // The test owns both screenshots and has to release them in every step.
        cairo_surface_destroy(a);
        cairo_surface_destroy(b);
    }
    // A page without the card: its groups go with it, their labels' widgets first.
    grouped->mount(label("Only this", "only"));
    EXPECT_EQ(grouped->find("name"), nullptr);
    EXPECT_NE(grouped->find("only"), nullptr);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(BoxTest, ABoxNestsThroughKeylessArrangingViewsButAKeyOrAComposedViewOfItsOwnGivesItAWidget)
{
    // A keyless box with padding, used straight, inside a flexible and behind a builder, so that
    // only the way it is nested differs.
    auto inner = [](const char* text, const char* key) {
        return makeView<CVBox>(CVBox::Fields { .children = { label(text, key) }, .style = CVBoxStyle({ .padding = EdgeInsets::all(4) }) });
    };
    auto page = makeView<CVBox>(CVBox::Fields {
        .children = {
            inner("Straight", "straight"),
            makeView<CVFlexible>(inner("Flexible", "flexible")),
            makeView<CVBox>(CVBox::Fields { .children = { label("Keyed", "keyed-text") }, .key = ViewKey("keyed-box") }),
            makeView<Builder>([inner](ViewContext&) { return inner("Composed", "composed"); }),
        },
        .spacing = 8,
    });
    t().mount(page);
    // The page's box, the keyed box (its key names a widget) and the box behind a composed view.
    EXPECT_EQ(boxWidgetsIn(t().window()), 3u);
    // Stops here if the box is missing, as the next line hands the pointer on.
    ASSERT_NE(t().find("keyed-box"), nullptr);
    EXPECT_TRUE(cvIsBoxWidget(t().find("keyed-box")));
    // Holds the lower edge of the previous label. Boxes without a widget must still be placed in
    // child order, with no overlap.
    int bottom = 0;
    for (const char* key : { "straight", "flexible", "keyed-text", "composed" }) {
        SCOPED_TRACE(key);
        auto a = t().allocation(key);
        EXPECT_GT(a.width, 0);
        EXPECT_GE(a.y, bottom) << "each below the one before";
        bottom = a.y + a.height;
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}
