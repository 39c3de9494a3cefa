// The component renderer over view descriptions: the style records and box fields that studio nodes
// produce, without mounting anything.

#include "corvane_ui/navigation/studio/StudioRenderer.h"

#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/ImageView.h"
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>

namespace cv::ui {
namespace {

// Checks what renderComponent makes of studio nodes by reading the returned view descriptions,
// without mounting a widget. Tests write a node as JSON, render it for a breakpoint and then
// inspect the style record of a text or box, or the box's layout fields and children. Most are
// tables whose rows give a node and its expected outcome, with the node's JSON printed when a row
// fails. Further parts cover page width, line breaking in long words and image descriptions.
// Navigation and error reporting go through shared state, which the tests concerned set up and put
// back.
StudioNode nodeOf(const char* json) { return parseStudioNode(parseValue(json)); }

// The style a node's render carries (a CVText's or a CVBox's).
std::optional<CVBoxStyle> renderedStyle(const ViewRef& view)
{
    // Texts carry their style directly and boxes within their fields. An empty result can mean an
    // unstyled view as well as a view of another kind, such as an image.
    if (auto* text = dynamic_cast<const CVText*>(view.get()))
        return text->style();
    if (auto* box = dynamic_cast<const CVBox*>(view.get()))
        return box->fields().style;
    return std::nullopt;
}

// For nodes that must come out styled. A missing style is recorded as a failure, but an empty
// record is returned so that the caller's checks can go on.
CVBoxStyle styleOf(const char* json, CVBreakpoint breakpoint = CVBreakpoint::desktop)
{
    auto style = renderedStyle(renderComponent(nodeOf(json), breakpoint));
    EXPECT_TRUE(style.has_value()) << json;
    return style.value_or(CVBoxStyle());
}

// A copy of a rendered box's fields (empty ones when the view is no box).
CVBox::Fields fieldsOf(const ViewRef& view)
{
    // Returning a copy lets callers pass a freshly rendered view that is gone after the call.
    auto* box = dynamic_cast<const CVBox*>(view.get());
    EXPECT_NE(box, nullptr);
    return box ? box->fields() : CVBox::Fields {};
}

TEST(StudioStyle, SideAndCornerRulesTakeTheWholeGroup)
{
    // The expected values list edges as left, top, right, bottom, and corners clockwise from the
    // top left.
    struct Case {
        const char* node;
        std::optional<EdgeInsets> padding;
        std::optional<CornerRadii> corners;
        std::optional<EdgeInsets> margin;
    };
    // Once one side or corner is given, the whole group is built: the others take the all-sides
    // value, or 0 without one. Padding 8 with paddingTop 20 becomes 8, 20, 8, 8, while paddingLeft
    // 5 alone becomes 5, 0, 0, 0.
    const Case cases[] = {
        { R"({"type":"box","properties":{"padding":8,"paddingTop":20}})", EdgeInsets { 8, 20, 8, 8 }, {}, {} },
        { R"({"type":"box","properties":{"paddingLeft":5}})", EdgeInsets { 5, 0, 0, 0 }, {}, {} },
        { R"({"type":"box","properties":{"padding":6}})", EdgeInsets::all(6), {}, {} },
        { R"({"type":"box","properties":{"rounded":12,"roundedTopLeft":0}})", {}, CornerRadii { 0, 12, 12, 12 }, {} },
        { R"({"type":"box","properties":{"roundedBottomRight":4}})", {}, CornerRadii { 0, 0, 4, 0 }, {} },
        { R"({"type":"box","properties":{"margin":3,"marginBottom":9}})", {}, {}, EdgeInsets { 3, 3, 3, 9 } },
        // A side of the wrong form falls back to the all-sides value, and lengths out of range have no effect.
        { R"({"type":"box","properties":{"padding":4,"paddingTop":"20"}})", EdgeInsets::all(4), {}, {} },
        { R"({"type":"box","properties":{"padding":-4,"margin":100001,"rounded":-1,"width":-3}})", {}, {}, {} },
    };
    for (const Case& c : cases) {
        // The fallback is needed for the last row, where no value is accepted and the view may
        // have no style.
        auto style = renderedStyle(renderComponent(nodeOf(c.node), CVBreakpoint::desktop)).value_or(CVBoxStyle());
        EXPECT_EQ(style->padding, c.padding) << c.node;
        EXPECT_EQ(style->borderRadius, c.corners) << c.node;
        EXPECT_EQ(style->margin, c.margin) << c.node;
        EXPECT_EQ(style->width, std::nullopt) << c.node;
    }
}

TEST(StudioStyle, BorderRules)
{
    const Color red(0xFFFF0000);
    struct Case {
        const char* properties;
        std::optional<BoxBorder> border;
    };
    // A colour is what makes a border, with width 1 if none is given. borderWidth wins over the
    // width of a single side, so 2 on top and 3 overall gives 3 all round. A side width of 0 does
    // not count as given, and widths without a colour draw nothing.
    const Case cases[] = {
        { R"({"borderColor":"#FF0000"})", BoxBorder::all({ red, 1 }) },
        { R"({"borderColor":"#FF0000","borderTopWidth":2})", BoxBorder { {}, BorderSide { red, 2 }, {}, {} } },
        { R"({"borderColor":"#FF0000","borderTopWidth":2,"borderWidth":3})", BoxBorder::all({ red, 3 }) },
        { R"({"borderColor":"#FF0000","borderLeftWidth":0})", BoxBorder::all({ red, 1 }) },
        { R"({"borderTopWidth":2,"borderWidth":3})", std::nullopt },
    };
    for (const Case& c : cases) {
        std::string node = std::string(R"({"type":"box","properties":)") + c.properties + "}";
        auto style = renderedStyle(renderComponent(nodeOf(node.c_str()), CVBreakpoint::desktop)).value_or(CVBoxStyle());
        EXPECT_EQ(style->border, c.border) << c.properties;
    }
}

TEST(StudioStyle, ParseColor)
{
    struct Case {
        Value value;
        std::optional<Color> color;
    };
    // Six digits get full opacity and eight are read with alpha first, so "80FF0000" is
    // half-transparent red. Spaces around the text, a "#" and a "0x" in either case are skipped,
    // but the three-digit form is refused. Numbers must be integers that fit 32 bits; 255.0 is
    // refused for being a floating-point value.
    const Case cases[] = {
        { "#0F0", std::nullopt },
        { "80FF0000", Color(0x80FF0000) },
        { " #00ff00 ", Color(0xFF00FF00) },
        { "0x11223344", Color(0x11223344) },
        { "#0X112233", Color(0xFF112233) },
        { "#GG0000", std::nullopt },
        { 0xFF0000FFu, Color(0xFF0000FF) },
        { -1, std::nullopt },
        { 0x1FFFFFFFFll, std::nullopt },
        { 255.0, std::nullopt },
        { true, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseColor(c.value), c.color) << c.value.dump();
    // A colour that does not parse leaves "color" without effect.
    EXPECT_EQ(styleOf(R"({"type":"text","properties":{"color":"#0F0","fontSize":12}})")->color, std::nullopt);
    EXPECT_EQ(styleOf(R"({"type":"text","properties":{"color":"80FF0000"}})")->color, Color(0x80FF0000));
}

TEST(StudioStyle, ButtonDefaultsAndStartStyle)
{
    ViewRef save = renderComponent(nodeOf(R"({"type":"button","properties":{"text":"Save"}})"), CVBreakpoint::desktop);
    auto* text = dynamic_cast<const CVText*>(save.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Save");
    const CVBoxStyle& style = *text->style();
    // The node sets nothing but its text, so colours, weight, alignment, padding and corners here
    // all come from the button defaults.
    EXPECT_EQ(style->backgroundColor, Color(0xFF111827));
    EXPECT_EQ(style->color, Color(0xFFFFFFFF));
    EXPECT_EQ(style->fontWeight, 600);
    EXPECT_EQ(style->alignment, Alignment::center());
    EXPECT_EQ(style->padding, (EdgeInsets { 20, 12, 20, 12 }));
    EXPECT_EQ(style->borderRadius, CornerRadii::all(8));
    EXPECT_EQ(style->minSize, (Size { 48, 48 }));
    EXPECT_EQ(style->semanticButton, true);

    // Any look key keeps every default away, but not the start style.
    CVBoxStyle own = styleOf(R"({"type":"button","properties":{"text":"Go","backgroundColor":"#FF0000"}})");
    // backgroundColor is a look key: giving it removes the default text colour, padding and
    // corners too, so a custom button does not end up with half of the default look. The minimum
    // size and the button role belong to the start style and stay.
    EXPECT_EQ(own->backgroundColor, Color(0xFFFF0000));
    EXPECT_EQ(own->color, std::nullopt);
    EXPECT_EQ(own->padding, std::nullopt);
    EXPECT_EQ(own->borderRadius, std::nullopt);
    EXPECT_EQ(own->minSize, (Size { 48, 48 }));
    EXPECT_EQ(own->semanticButton, true);
}

TEST(StudioStyle, NavigateActionLabelsAndNavigates)
{
    ScopedVirtualScheduler scheduler;
    // The attached router is shared state, so whatever an earlier test left is cleared first.
    resetNavigationForTesting();
    RouterSettings settings;
    for (const char* path : { "/", "/settings" }) {
        Route route;
        route.path = path;
        // The pages are empty boxes, because the test reads the router's location and never shows
        // a page.
        route.builder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}) }; };
        settings.routes.push_back(route);
    }
    settings.errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}) }; };
    auto router = std::make_shared<CVRouter>(std::move(settings));
    // The action carries just a path, so a router has to be attached before a press can lead
    // anywhere.
    CVNavigation::attach(router);

    struct Case {
        const char* node;
        std::optional<std::string> label;
    };
    // The label comes from "label" with its outer spaces removed, or from "alt" on the image;
    // without either it is built from the target path.
    const Case cases[] = {
        { R"({"type":"button","action":{"type":"navigate","to":"/settings"}})", "Go to /settings" },
        { R"({"type":"button","properties":{"label":"  Open  "},"action":{"type":"navigate","to":"/settings"}})", "Open" },
        { R"({"type":"image","properties":{"alt":"Logo"},"action":{"type":"navigate","to":"/settings"}})", "Logo" },
        // With a text of its own the text names the control.
        { R"({"type":"button","properties":{"text":"Settings"},"action":{"type":"navigate","to":"/settings"}})", std::nullopt },
    };
    for (const Case& c : cases) {
        CVBoxStyle style = styleOf(c.node);
        EXPECT_EQ(style->label, c.label) << c.node;
        // The press handler is present in each row, also where the button's text makes a label
        // unnecessary.
        ASSERT_TRUE(style->onPressed) << c.node;
    }
    styleOf(cases[0].node)->onPressed();
    // The location is read after the pending work has run, so the check does not depend on whether
    // the press navigates at once or through the scheduler.
    scheduler->runUntilIdle();
    EXPECT_EQ(router->currentLocation().text(), "/settings");
    // Other action types have no effect.
    EXPECT_FALSE(renderedStyle(renderComponent(nodeOf(R"({"type":"text","action":{"type":"open","to":"/x"}})"), CVBreakpoint::desktop)));
    resetNavigationForTesting();
}

TEST(StudioStyle, ValuesOutsideTheirFormHaveNoEffect)
{
    // Nothing accepted: the text stays unstyled.
    ViewRef plain = renderComponent(
        nodeOf(R"({"type":"text","properties":{"text":"x","opacity":1.5,"maxLines":0,"rotation":0,"blur":0,"backdropBlur":-2,
                  "fontFamily":"","overflow":"scroll","align":"middle","fontWeight":"heavy","clip":"yes","card":1}})"),
        CVBreakpoint::desktop);
    // Besides wrong kinds and unknown names, a rotation or blur of 0 counts as not given. No style
    // record is made at all, rather than an empty one.
    EXPECT_FALSE(renderedStyle(plain).has_value());

    CVBoxStyle accepted = styleOf(R"({"type":"text","properties":{"opacity":0.5,"maxLines":2.7,"rotation":-15,"blur":3,"clip":true,
        "decoration":"lineThrough","overflow":"fade","fontFamily":"Mono","lineHeight":1.4,"letterSpacing":-0.5}})");
    EXPECT_EQ(accepted->opacity, 0.5);
    // Fractions are cut off, not rounded: 2.7 lines become 2.
    EXPECT_EQ(accepted->maxLines, 2);
    EXPECT_EQ(accepted->rotation, -15);
    EXPECT_EQ(accepted->blur, 3);
    EXPECT_TRUE(accepted->clip);
    EXPECT_EQ(accepted->decoration, TextDecoration::lineThrough);
    EXPECT_EQ(accepted->overflow, TextOverflow::fade);
    EXPECT_EQ(accepted->fontFamily, "Mono");
    EXPECT_EQ(accepted->letterSpacing, -0.5);
    // Line counts above 1000 count as 1000.
    EXPECT_EQ(styleOf(R"({"type":"text","properties":{"maxLines":1e12}})")->maxLines, 1000);
}

TEST(StudioStyle, GradientAnglesShadowAndCard)
{
    // Without an angle the gradient runs from the top centre to the bottom centre.
    CVBoxStyle down = styleOf(R"({"type":"box","properties":{"gradientFrom":"#FF0000","gradientTo":"#0000FF"}})");
    ASSERT_TRUE(down->gradient);
    EXPECT_EQ(down->gradient->begin, (Alignment { 0, -1 }));
    EXPECT_EQ(down->gradient->end, (Alignment { 0, 1 }));
    EXPECT_EQ(down->gradient->colors, (std::vector<Color> { Color(0xFFFF0000), Color(0xFF0000FF) }));
    // An angle of 90 turns this to run from left to right.
    CVBoxStyle across = styleOf(R"({"type":"box","properties":{"gradientFrom":"#FF0000","gradientTo":"#0000FF","gradientAngle":90}})");
    // Compared with a tolerance because sines and cosines of converted degrees are not exact: the
    // cosine of 90 degrees comes out as a tiny number instead of 0.
    EXPECT_NEAR(across->gradient->begin.x, -1, 1e-9);
    EXPECT_NEAR(across->gradient->begin.y, 0, 1e-9);
    EXPECT_NEAR(across->gradient->end.x, 1, 1e-9);
    EXPECT_NEAR(across->gradient->end.y, 0, 1e-9);
    // One colour alone is no gradient.
    EXPECT_FALSE(renderedStyle(renderComponent(nodeOf(R"({"type":"box","properties":{"gradientFrom":"#FF0000"}})"), CVBreakpoint::desktop)));

    CVBoxStyle shadow = styleOf(R"({"type":"box","properties":{"shadowColor":"#40000000","shadowY":4,"shadowBlur":12,"shadowX":-2}})");
    ASSERT_TRUE(shadow->shadows);
    ASSERT_EQ(shadow->shadows->size(), 1u);
    // The members are colour, x, y and blur, in that order; the last one has no property here and
    // stays 0.
    EXPECT_EQ(shadow->shadows->front(), (BoxShadow { Color(0x40000000), -2, 4, 12, 0 }));
    // Offsets point either way up to the same bound; past it they read as 0. Within it they are held to
    // what X can map, as lengths are. Blur stays a length.
    struct Offsets {
        const char* properties;
        double x, y, blur;
    };
    // The bound and the hold are two steps: -100000 is still accepted and then held to -16384,
    // while -100001 is refused and reads as 0. A negative blur is refused without touching the
    // offset beside it.
    for (const Offsets& c : { Offsets { R"("shadowX":3,"shadowY":-4)", 3, -4, 0 }, Offsets { R"("shadowX":-100000,"shadowY":100000)", -16384, 16384, 0 },
             Offsets { R"("shadowX":-100001,"shadowY":1e300)", 0, 0, 0 }, Offsets { R"("shadowY":-4,"shadowBlur":-3)", 0, -4, 0 } }) {
        SCOPED_TRACE(c.properties);
        std::string json = std::string(R"({"type":"box","properties":{"shadowColor":"#40000000",)") + c.properties + "}}";
        CVBoxStyle style = styleOf(json.c_str());
        ASSERT_TRUE(style->shadows);
        EXPECT_EQ(style->shadows->front(), (BoxShadow { Color(0x40000000), c.x, c.y, c.blur, 0 }));
    }

    // The card fills only what is not set yet.
    CVBoxStyle card = styleOf(R"({"type":"box","properties":{"card":true,"padding":4}})");
    // The padding of 4 is kept, while the white background and the corners of 8 come from the
    // card.
    EXPECT_EQ(card->backgroundColor, Color(0xFFFFFFFF));
    EXPECT_EQ(card->padding, EdgeInsets::all(4));
    EXPECT_EQ(card->borderRadius, CornerRadii::all(8));
    CVBoxStyle tinted = styleOf(R"({"type":"box","properties":{"card":true,"backgroundColor":"#EEEEEE","rounded":2}})");
    // Here it is the other way round: colour and corners are the node's own and the card adds its
    // padding of 16.
    EXPECT_EQ(tinted->backgroundColor, Color(0xFFEEEEEE));
    EXPECT_EQ(tinted->padding, EdgeInsets::all(16));
    EXPECT_EQ(tinted->borderRadius, CornerRadii::all(2));
}

TEST(StudioRender, BreakpointOverridesAccumulateFromMobile)
{
    // Overrides apply from the smallest breakpoint up to the current one. Tablet has none of its
    // own and keeps mobile's 4, and wide keeps desktop's 16. The base padding of 1 never shows,
    // because the mobile override applies at each of the four breakpoints.
    StudioNode node = nodeOf(R"({"type":"box","properties":{"padding":1},"breakpoints":{"desktop":{"padding":16},"mobile":{"padding":4}}})");
    const std::pair<CVBreakpoint, double> expected[] = {
        { CVBreakpoint::mobile, 4 }, { CVBreakpoint::tablet, 4 }, { CVBreakpoint::desktop, 16 }, { CVBreakpoint::wide, 16 } };
    for (auto [breakpoint, padding] : expected) {
        EXPECT_EQ(mergeBreakpointOverrides(node, breakpoint)["padding"], padding) << kBreakpointNames.name(breakpoint);
        // Renders the same node as well, to show that the style is built from the merged
        // properties and not from the base ones.
        EXPECT_EQ(renderedStyle(renderComponent(node, breakpoint)).value()->padding, EdgeInsets::all(padding));
    }
    // Without overrides the properties are used as they are.
    EXPECT_EQ(mergeBreakpointOverrides(nodeOf(R"({"type":"box","properties":{"a":1}})"), CVBreakpoint::wide), Value({ { "a", 1 } }));
}

TEST(StudioRender, ContainerLayouts)
{
    struct Case {
        const char* node;
        CVBoxLayout layout;
        CVAlign align;
        CVCrossAlign cross;
        double spacing;
        bool scrollable;
        long long columns;
    };
    // Each layout reads just some of the properties. A scrolling row becomes a layout of its own
    // and drops mainAxis, wrap ignores scroll, and grid and stack keep the default spacing of 8
    // whatever is asked. Columns default to 2, are cut to whole numbers and held between 1 and 64,
    // so 3.9 gives 3, 1e300 gives 64 and -5 gives 1. A scroll value of "true" as a string does not
    // count.
    const Case cases[] = {
        { R"({"type":"box"})", CVBoxLayout::vertical, CVAlign::start, CVCrossAlign::stretch, 8, false, 1 },
        { R"({"type":"box","layout":"list","properties":{"scroll":true,"mainAxis":"spaceEvenly","crossAxis":"center","spacing":4}})",
            CVBoxLayout::vertical, CVAlign::spaceEvenly, CVCrossAlign::center, 4, true, 1 },
        { R"({"type":"box","layout":"unknown","properties":{"scroll":"true"}})", CVBoxLayout::vertical, CVAlign::start, CVCrossAlign::stretch, 8, false, 1 },
        { R"({"type":"box","layout":"row","properties":{"mainAxis":"end","crossAxis":"start","spacing":2}})", CVBoxLayout::row, CVAlign::end,
            CVCrossAlign::start, 2, false, 1 },
        { R"({"type":"box","layout":"row","properties":{"scroll":true,"mainAxis":"end","spacing":3}})", CVBoxLayout::horizontalScrollable,
            CVAlign::start, CVCrossAlign::stretch, 3, false, 1 },
        { R"({"type":"box","layout":"wrap","properties":{"scroll":true,"mainAxis":"center"}})", CVBoxLayout::wrap, CVAlign::center,
            CVCrossAlign::stretch, 8, false, 1 },
        { R"({"type":"box","layout":"grid","properties":{"spacing":30,"mainAxis":"end","scroll":true}})", CVBoxLayout::grid, CVAlign::start,
            CVCrossAlign::stretch, 8, false, 2 },
        { R"({"type":"box","layout":"grid","properties":{"columns":3.9}})", CVBoxLayout::grid, CVAlign::start, CVCrossAlign::stretch, 8, false, 3 },
        { R"({"type":"box","layout":"grid","properties":{"columns":1e300}})", CVBoxLayout::grid, CVAlign::start, CVCrossAlign::stretch, 8, false, 64 },
        { R"({"type":"box","layout":"grid","properties":{"columns":-5}})", CVBoxLayout::grid, CVAlign::start, CVCrossAlign::stretch, 8, false, 1 },
        { R"({"type":"box","layout":"stack","properties":{"spacing":1,"crossAxis":"end"}})", CVBoxLayout::stack, CVAlign::start,
            CVCrossAlign::stretch, 8, false, 1 },
        // A spacing out of range is ignored.
        { R"({"type":"box","properties":{"spacing":-1}})", CVBoxLayout::vertical, CVAlign::start, CVCrossAlign::stretch, 8, false, 1 },
    };
    for (const Case& c : cases) {
        auto f = fieldsOf(renderComponent(nodeOf(c.node), CVBreakpoint::desktop));
        EXPECT_EQ(f.layout, c.layout) << c.node;
        EXPECT_EQ(f.align, c.align) << c.node;
        EXPECT_EQ(f.crossAlign, c.cross) << c.node;
        EXPECT_EQ(f.spacing, c.spacing) << c.node;
        EXPECT_EQ(f.scrollable, c.scrollable) << c.node;
        EXPECT_EQ(f.columns, c.columns) << c.node;
        // Expected to be the same for each row, whatever its layout.
        EXPECT_EQ(f.fold, CVThreePaneFold::firstAlone) << c.node;
    }
    // A grid without columns shows 2 on tablet and 1 on mobile (the box caps by width class).
    auto grid = fieldsOf(renderComponent(nodeOf(R"({"type":"box","layout":"grid","children":[{"type":"text"},{"type":"text"},{"type":"text"}]})"),
        CVBreakpoint::tablet));
    // The grid stores its 2 columns regardless of the breakpoint. The reduction to 1 on mobile
    // happens in boxColumnCount, which is why the same fields are asked twice.
    EXPECT_EQ(boxColumnCount(grid.columns, grid.children.size(), CVBreakpoint::tablet), 2);
    EXPECT_EQ(boxColumnCount(grid.columns, grid.children.size(), CVBreakpoint::mobile), 1);
}

TEST(StudioRender, SingleSpacerDividerAndStack)
{
    // "single" without children: one empty box of 0 × 0.
    auto single = fieldsOf(renderComponent(nodeOf(R"({"type":"box","layout":"single"})"), CVBreakpoint::desktop));
    // This layout fills the box's child instead of its list of children.
    ASSERT_TRUE(single.child);
    auto empty = renderedStyle(single.child);
    ASSERT_TRUE(empty);
    // Both sizes are set to 0 explicitly, which differs from leaving them unset.
    EXPECT_EQ((*empty)->width, 0);
    EXPECT_EQ((*empty)->height, 0);
    auto first = fieldsOf(renderComponent(nodeOf(R"({"type":"box","layout":"single","children":[{"type":"text","properties":{"text":"a"}},{"type":"text"}]})"),
        CVBreakpoint::desktop));
    ASSERT_NE(dynamic_cast<const CVText*>(first.child.get()), nullptr);
    // Of several children the first is used.
    EXPECT_EQ(dynamic_cast<const CVText*>(first.child.get())->text(), "a");

    // A spacer in a row adds height only; a divider is black at 20 %, as thick as asked.
    auto row = fieldsOf(renderComponent(
        nodeOf(R"({"type":"box","layout":"row","children":[{"type":"spacer"},{"type":"spacer","properties":{"size":-3}},{"type":"divider","properties":{"thickness":2}}]})"),
        CVBreakpoint::desktop));
    ASSERT_EQ(row.children.size(), 3u);
    // Both spacers get the default of 16: the first gives no size and the second gives -3, which
    // is out of range.
    for (int i : { 0, 1 }) {
        auto spacer = renderedStyle(row.children[std::size_t(i)]).value();
        EXPECT_EQ(spacer->height, 16);
        EXPECT_EQ(spacer->width, std::nullopt);
    }
    auto divider = renderedStyle(row.children[2]).value();
    EXPECT_EQ(divider->height, 2);
    EXPECT_EQ(divider->width, std::nullopt);
    EXPECT_EQ(divider->backgroundColor, Color(0x33000000));

    // Stack children with edges are positioned by their own overridden properties.
    auto stack = fieldsOf(renderComponent(nodeOf(R"({"type":"box","layout":"stack","children":[
        {"type":"text","properties":{"left":4,"bottom":"2"}},
        {"type":"text","breakpoints":{"mobile":{"top":7}}},
        {"type":"text"}]})"),
        CVBreakpoint::tablet));
    // The first child's "bottom" is a string and is ignored, leaving left 4 as its one edge. The
    // second has no edge in its base properties, but its mobile override of top 7 also applies on
    // tablet.
    ASSERT_EQ(stack.children.size(), 3u);
    auto* a = dynamic_cast<const CVPositioned*>(stack.children[0].get());
    auto* b = dynamic_cast<const CVPositioned*>(stack.children[1].get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->position(), (ChildPosition { 4, std::nullopt, std::nullopt, std::nullopt }));
    EXPECT_EQ(b->position(), (ChildPosition { std::nullopt, 7, std::nullopt, std::nullopt }));
    // A child without any edge is not wrapped.
    EXPECT_EQ(dynamic_cast<const CVPositioned*>(stack.children[2].get()), nullptr);
}

// Collects the toolkit's error reports for one test. The hook is shared, so the earlier one is
// kept and put back in TearDown; left in place, the collecting hook would point to a fixture that
// no longer exists.
class StudioRenderErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.text()); });
    }
    void TearDown() override { setToolkitErrorHook(m_previous); }
    std::vector<std::string> errors;

private:
    ToolkitErrorHook m_previous;
};

TEST_F(StudioRenderErrors, ATypeErrorFailsItsSubtreeAlone)
{
    // A column count given as a string is a type error, not a value to ignore as with most style
    // properties. It takes down the grid it belongs to, while the texts before and after it must
    // still render.
    ViewRef view = renderComponent(nodeOf(R"({"type":"box","children":[
        {"type":"text","properties":{"text":"kept"}},
        {"type":"box","layout":"grid","properties":{"columns":"3"},"children":[{"type":"text"}]},
        {"type":"text","properties":{"text":"after"}}]})"),
        CVBreakpoint::desktop);
    auto f = fieldsOf(view);
    ASSERT_EQ(f.children.size(), 3u);
    EXPECT_NE(dynamic_cast<const CVText*>(f.children[0].get()), nullptr);
    // The placeholder takes the failed child's place in the list, so the siblings keep their
    // positions.
    auto* placeholder = dynamic_cast<const ErrorPlaceholderView*>(f.children[1].get());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_NE(placeholder->message().find("columns"), std::string::npos);
    EXPECT_NE(dynamic_cast<const CVText*>(f.children[2].get()), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match nowhere else, which makes this a test for the
    // beginning of the text.
    EXPECT_EQ(errors[0].rfind("Type error: ", 0), 0u) << errors[0];
}

TEST(StudioRender, TextFormsAndUnknownTypes)
{
    struct Case {
        const char* node;
        const char* text;
    };
    // A missing or null text is shown as empty, and other values that are not strings appear as
    // their JSON text.
    const Case cases[] = {
        { R"({"type":"text"})", "" },
        { R"({"type":"text","properties":{"text":null}})", "" },
        { R"({"type":"text","properties":{"text":3}})", "3" },
        { R"({"type":"text","properties":{"text":2.5}})", "2.5" },
        { R"({"type":"text","properties":{"text":true}})", "true" },
        { R"({"type":"text","properties":{"text":[1,"a"]}})", "[1,\"a\"]" },
    };
    for (const Case& c : cases) {
        // The view is kept in a variable because the text pointer below points into it.
        ViewRef view = renderComponent(nodeOf(c.node), CVBreakpoint::desktop);
        auto* text = dynamic_cast<const CVText*>(view.get());
        ASSERT_NE(text, nullptr) << c.node;
        EXPECT_EQ(text->text(), c.text) << c.node;
    }
    // Kind names match exactly; other types are containers, and kinds render no children.
    EXPECT_EQ(fieldsOf(renderComponent(nodeOf(R"({"type":"Text","children":[{"type":"text"}]})"), CVBreakpoint::desktop)).children.size(), 1u);
    // The nested text is dropped here, since a text node stays a plain text whatever children its
    // document lists.
    EXPECT_NE(dynamic_cast<const CVText*>(renderComponent(nodeOf(R"({"type":"text","children":[{"type":"text"}]})"), CVBreakpoint::desktop).get()), nullptr);
}

// Lengths up to 100,000 are taken, and held to what GTK can map (the page's own width in a window is
// checked with the host).
TEST(StudioRender, LengthsAndPageWidthAreHeldToWhatCanBeMapped)
{
    // The lengths checked below are above the mappable limit of 16384 but within the accepted
    // 100,000. The margin of 16385 is just one over and must already be cut back.
    CVBoxStyle big = styleOf(R"({"type":"box","properties":{"width":100000,"height":40000,"padding":20000,"margin":16385,
        "rounded":99999,"borderColor":"#000000","borderWidth":50000,"shadowColor":"#000000","shadowBlur":100000}})");
    EXPECT_EQ(big->width, kMaxStudioMappedLength);
    EXPECT_EQ(big->height, kMaxStudioMappedLength);
    EXPECT_EQ(big->padding, EdgeInsets::all(kMaxStudioMappedLength));
    EXPECT_EQ(big->margin, EdgeInsets::all(kMaxStudioMappedLength));
    EXPECT_EQ(big->border->top->width, kMaxStudioMappedLength);
    EXPECT_EQ(big->shadows->front().blurRadius, kMaxStudioMappedLength);
    CVBoxStyle small = styleOf(R"({"type":"box","properties":{"width":16384,"height":300.5}})");
    // The limit itself is allowed, and a fractional length below it is not rounded.
    EXPECT_EQ(small->width, 16384);
    EXPECT_EQ(small->height, 300.5);
    // Beyond 100,000 a length still has no effect.
    EXPECT_FALSE(styleOf(R"({"type":"box","properties":{"width":100001,"backgroundColor":"#000000"}})")->width);
    auto spacer = renderedStyle(renderComponent(nodeOf(R"({"type":"spacer","properties":{"size":90000}})"), CVBreakpoint::desktop));
    ASSERT_TRUE(spacer);
    EXPECT_EQ((*spacer)->height, kMaxStudioMappedLength);
    // Text sizes and stack offsets are held too.
    CVBoxStyle text = styleOf(R"({"type":"text","properties":{"fontSize":1e9,"letterSpacing":-5000,"lineHeight":100}})");
    // Text sizes are held however large the input is: 1e9 becomes 1024, where a width of that size
    // would be ignored.
    EXPECT_EQ(text->fontSize, 1024);
    EXPECT_EQ(text->letterSpacing, -1024);
    EXPECT_EQ(text->lineHeight, 16);
    EXPECT_EQ(styleOf(R"({"type":"text","properties":{"fontSize":18,"lineHeight":1.5}})")->fontSize, 18);
    auto position = positionInStack(parseValue(R"({"left":1e300,"top":-1e300,"right":12.5})"));
    ASSERT_TRUE(position);
    // Stack offsets are held at both ends, even for 1e300. Shadow offsets differ here, as they
    // fall back to 0 once they pass 100,000.
    EXPECT_EQ(*position, (ChildPosition { kMaxStudioMappedLength, -kMaxStudioMappedLength, 12.5, std::nullopt }));
}

// A page is held to the mappable width only when its lengths could add up to more: ordinary pages
// keep their layout (a held box is shrink-wrapped at the top start).
TEST(StudioRender, OnlyPagesThatCouldBeTooWideAreHeld)
{
    struct Case {
        const char* root;
        bool held;
    };
    // Widths count after they are held, and they add up along the tree. A box of 100000 counts as
    // 16384 and just fits, but a margin beside it goes over. Two boxes of 9000 in a row need
    // 18000, nested paddings need 2 × 6000 + 6000 = 18000, and eight columns of 3000 need 24000.
    // Two boxes of 4000 with a gap of 8 stay far below.
    const Case cases[] = {
        { R"({"type":"box","children":[{"type":"text","properties":{"text":"A sentence of ordinary words."}},{"type":"box","properties":{"width":300,"padding":16}}]})",
            false },
        { R"({"type":"box","layout":"row","properties":{"spacing":8},"children":[{"type":"box","properties":{"width":4000}},{"type":"box","properties":{"width":4000}}]})",
            false },
        { R"({"type":"box","children":[{"type":"text","properties":{"text":")" "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww" R"("}}]})",
            false },
        { R"({"type":"box","children":[{"type":"box","properties":{"width":100000}}]})", false },
        { R"({"type":"box","children":[{"type":"box","properties":{"width":100000,"margin":100000}}]})", true },
        { R"({"type":"box","layout":"row","children":[{"type":"box","properties":{"width":9000}},{"type":"box","properties":{"width":9000}}]})", true },
        { R"({"type":"box","properties":{"padding":6000},"children":[{"type":"box","properties":{"paddingLeft":6000},"children":[{"type":"spacer"}]}]})",
            true },
        { R"({"type":"box","layout":"grid","properties":{"columns":8},"children":[{"type":"box","properties":{"width":3000}}]})", true },
        { R"({"type":"text","properties":{"fontSize":1024,"text":"abcdefghijklmnopqrstuvwxyz"}})", true },
        { R"({"type":"box","layout":"stack","children":[{"type":"box","properties":{"left":20000,"width":100}}]})", true },
        { R"({"type":"box","breakpoints":{"desktop":{"width":20000,"margin":1}}})", true },
    };
    for (const Case& c : cases) {
        StudioPage page;
        page.root = nodeOf(c.root);
        // The breakpoint matters for the last row, whose width and margin exist only as desktop
        // overrides.
        EXPECT_EQ(studioPageNeedsWidthLimit(page, CVBreakpoint::desktop), c.held) << c.root;
    }
}

// The longest stretch without a break opportunity in a text (a zero-width space or white space ends one).
std::size_t longestUnbrokenRun(const std::string& text)
{
    std::size_t longest = 0, run = 0;
    // Steps through whole characters, not bytes, so the text must be valid UTF-8 for the step to
    // be right.
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // GLib does not count the zero-width space as white space, so it is tested by its code
        // point.
        run = (c == 0x200B || g_unichar_isspace(c)) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Undoes the inserted breaks so that a test can compare with the original text. After erasing, the
// search resumes at the same position, because the following text has moved up to it.
std::string withoutBreaks(std::string text)
{
    for (auto at = text.find("\xE2\x80\x8B"); at != std::string::npos; at = text.find("\xE2\x80\x8B", at))
        text.erase(at, 3);
    return text;
}

TEST(StudioRender, LongUnbrokenRunsGetBreakOpportunities)
{
    const std::string zwsp = "\xE2\x80\x8B";
    // One character more than the 64 that are left alone, which makes it the shortest run to be
    // split: 32, 32 and 1.
    const std::string run65(65, 'x');
    struct Case {
        std::string text;
        std::string expected;
    };
    // Runs are counted between white space, so two words of 64 letters stay untouched although the
    // text is longer. Splitting counts what a reader sees as one character: 31 letters and one
    // with two accents fill the first stretch of 32, as do 31 letters and a joined emoji. The
    // break then follows the complete character, and the remaining 40 letters are split into 32
    // and 8.
    const Case cases[] = {
        { "", "" },
        { "Short words stay as they are", "Short words stay as they are" },
        { std::string(64, 'a') + " " + std::string(64, 'b'), std::string(64, 'a') + " " + std::string(64, 'b') },
        { run65, std::string(32, 'x') + zwsp + std::string(32, 'x') + zwsp + "x" },
        { "go " + run65 + "\n" + run65, "go " + std::string(32, 'x') + zwsp + std::string(32, 'x') + zwsp + "x\n" + std::string(32, 'x') + zwsp
                + std::string(32, 'x') + zwsp + "x" },
        // Marks stay with their letter, and a joined sequence stays whole.
        { std::string(31, 'e') + "e\xCC\x81\xCC\x81" + std::string(40, 'e'),
            std::string(32, 'e') + "\xCC\x81\xCC\x81" + zwsp + std::string(32, 'e') + zwsp + std::string(8, 'e') },
        { std::string(31, 'a') + "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" + std::string(40, 'a'),
            std::string(31, 'a') + "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" + zwsp + std::string(32, 'a') + zwsp + std::string(8, 'a') },
        // Not UTF-8: left to the label.
        { std::string(100, 'x') + "\xFF", std::string(100, 'x') + "\xFF" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(breakableStudioText(c.text), c.expected) << c.text;

    // An 8,000-character word as a text node: every stretch the layout must place whole is short, and
    // nothing else changed.
    std::string word(8000, 'w');
    ViewRef view = renderComponent(nodeOf(("{\"type\":\"text\",\"properties\":{\"text\":\"" + word + "\"}}").c_str()), CVBreakpoint::desktop);
    auto* text = dynamic_cast<const CVText*>(view.get());
    ASSERT_NE(text, nullptr);
    // Checks the limit instead of an exact string, so the result holds wherever the breaks fall
    // within it.
    EXPECT_LE(longestUnbrokenRun(text->text()), 32u);
    // With the breaks removed the word must be complete again: nothing was lost, replaced or cut
    // short.
    EXPECT_EQ(withoutBreaks(text->text()), word);
}

} // namespace
} // namespace cv::ui

namespace cv::ui {
namespace {

TEST(StudioImages, FromJsonToJsonAndEquality)
{
    CVImage asset = CVImage::fromJson(parseValue(R"({"src":"a.png","source":"asset"})"));
    EXPECT_EQ(asset, (CVImage { .source = CVImageSource::asset, .reference = "a.png" }));
    CVImage full = CVImage::fromJson(parseValue(R"({"url":"https://x/b.png","alt":"B","width":12.9,"height":100001,"source":"moon"})"));
    // The unknown source falls back to network, the width of 12.9 is cut to 12, and the height
    // just above 100,000 is dropped without failing the image.
    EXPECT_EQ(full, (CVImage { .source = CVImageSource::network, .reference = "https://x/b.png", .alt = "B", .width = 12 }));
    // The address is written as "reference" even though it was read from "url", and the unset
    // height is left out.
    EXPECT_EQ(dumpValue(full.toJson()), R"({"source":"network","reference":"https://x/b.png","alt":"B","width":12})");
    EXPECT_EQ(CVImage::fromJson(full.toJson()), full);
    EXPECT_NE(full, asset);

    // The first key holding a value decides: an empty "reference" is not replaced by the "url".
    for (const char* text : { R"({"reference":"","url":"b.png"})", R"({})", R"({"src":5})", R"({"reference":null,"url":null})" }) {
        // The other rows have no key at all, a value that is not a string, and keys that are
        // present but null.
        Value json = parseValue(text);
        try {
            CVImage::fromJson(json);
            // Reached when no exception was thrown, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << text;
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), "A CVImage needs a non-empty \"reference\", \"url\" or \"src\".");
            EXPECT_EQ(error.name(), "json");
            // The error carries the whole input in its dumped form, so a report shows which
            // description was refused.
            EXPECT_EQ(error.value(), dumpValue(json));
        }
    }
    // An alt or width of the wrong kind raises a type error, whereas a number out of range, like
    // the height above, is merely dropped.
    EXPECT_THROW(CVImage::fromJson(parseValue(R"({"src":"a.png","alt":3})")), TypeError);
    EXPECT_THROW(CVImage::fromJson(parseValue(R"({"src":"a.png","width":"3"})")), TypeError);
}

TEST_F(StudioRenderErrors, ImageNodesDescribeTheirImageAndFailAloneOnWrongKinds)
{
    // One complete image, one without any properties, and one whose alt text is a list, side by
    // side so that the failure of the last can be told apart from the others.
    ViewRef view = renderComponent(nodeOf(R"({"type":"box","children":[
        {"type":"image","properties":{"src":"logo.png","source":"asset","alt":"Logo","fit":"contain","width":40}},
        {"type":"image"},
        {"type":"image","properties":{"src":"x.png","alt":["no"]}}]})"),
        CVBreakpoint::desktop);
    auto f = fieldsOf(view);
    ASSERT_EQ(f.children.size(), 3u);
    // A sized image is the child of a styled box; the width stays out of the description.
    auto sized = fieldsOf(f.children[0]);
    ASSERT_TRUE(sized.style);
    // The width of 40 lands in the style of the surrounding box, and the comparison of the image
    // below would fail if it were in the description as well.
    EXPECT_EQ((*sized.style)->width, 40);
    auto* logo = dynamic_cast<const CVImageView*>(sized.child.get());
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->image(), (CVImage { .source = CVImageSource::asset, .reference = "logo.png", .alt = "Logo" }));
    EXPECT_EQ(logo->fit(), BoxFit::contain);
    auto* empty = dynamic_cast<const CVImageView*>(f.children[1].get());
    ASSERT_NE(empty, nullptr);
    // A node without a source still describes an image, with an empty reference, where
    // CVImage::fromJson would throw.
    EXPECT_EQ(empty->image(), (CVImage { .source = CVImageSource::network }));
    EXPECT_EQ(empty->fit(), BoxFit::cover);
    EXPECT_NE(dynamic_cast<const ErrorPlaceholderView*>(f.children[2].get()), nullptr);
    // One report, for the list given as alt text; the image without a source is not reported as an
    // error.
    ASSERT_EQ(errors.size(), 1u);
}

} // namespace
} // namespace cv::ui
