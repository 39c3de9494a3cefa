// The style record, its layer plans, the text plans and the box painter on image surfaces.

#include "corvane_ui/kit/core/BoxPainter.h"
#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/StyledBox.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>

using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

// Plans a style against a default viewport and gives the plan's text, the layer names joined by ",
// ". A table row can then compare the layers and their order in one string. `video` goes in as the
// planner's third argument, which decides whether a background video gets a layer at all.
std::string layers(const CVBoxStyle& style, bool reduceMotion = false, bool video = false)
{
    CVViewportInfo viewport;
    viewport.reduceMotion = reduceMotion;
    return planStyledBox(style, viewport, video).text();
}

} // namespace

// copyWith takes a partial set of fields and returns a new style, leaving the base as it was. The
// base sets nearly every interaction and semantics field, so a field that clearInteraction forgot
// would still hold a value below.
TEST(BoxStyleTest, CopyWith)
{
    // The handlers capture these counters by reference, so they are declared before the styles
    // that hold the handlers.
    int first = 0, second = 0;
    CVBoxStyle base({ .padding = EdgeInsets::all(4), .onPressed = [&first] { ++first; }, .semanticLabel = std::string("Name"),
        .label = std::string("Label"), .semanticHint = std::string("Hint"), .semanticButton = false, .headingLevel = 2,
        .semanticIdentifier = std::string("id"), .fieldError = std::string("Wrong") });

    auto kept = base.copyWith({ .margin = EdgeInsets::all(2) });
    EXPECT_EQ(kept->padding, EdgeInsets::all(4)) << "not given keeps";
    EXPECT_EQ(kept->margin, EdgeInsets::all(2));
    EXPECT_EQ(kept->label, "Label") << "label given as none keeps the label";
    EXPECT_EQ(kept->fieldError, "Wrong") << "fieldError not given keeps it";
    // fieldError has two levels of optional in the given fields. An outer none means "not given",
    // while an inner none means "given as nothing". A single optional, as `label` has, cannot tell
    // these apart, so a plain copyWith cannot take a label away.
    EXPECT_EQ(base.copyWith({ .fieldError = std::optional<std::string> {} })->fieldError, std::nullopt) << "given as none removes it";
    EXPECT_EQ(base.copyWith({ .fieldError = std::optional<std::string> { "Other" } })->fieldError, "Other");

    // The flag clears the press handler together with the names and semantics that go with it,
    // even where the same call passes new ones. Padding has nothing to do with interaction and has
    // to survive.
    auto cleared = base.copyWith({ .onPressed = [&second] { ++second; }, .label = std::string("New"), .clearInteraction = true });
    EXPECT_FALSE(cleared->onPressed) << "clearInteraction wins over a handler passed in the same call";
    EXPECT_EQ(cleared->label, std::nullopt);
    EXPECT_EQ(cleared->semanticLabel, std::nullopt);
    EXPECT_EQ(cleared->semanticHint, std::nullopt);
    EXPECT_EQ(cleared->semanticButton, std::nullopt);
    EXPECT_EQ(cleared->headingLevel, std::nullopt);
    EXPECT_EQ(cleared->semanticIdentifier, std::nullopt);
    EXPECT_EQ(cleared->padding, EdgeInsets::all(4));

    // Only the new handler may run: one press leaves `first` at 0 and brings `second` to 1. If
    // onTap chained the handlers, both would be 1.
    auto replaced = base.onTap([&second] { ++second; });
    replaced->onPressed();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1) << "onTap replaces the earlier handler";
    // sameRecord holds for a style and itself and fails once copyWith has changed a field. Two
    // separately made default styles also pass, so making an empty style costs no record of its
    // own.
    EXPECT_TRUE(base.sameRecord(base));
    EXPECT_FALSE(base.sameRecord(kept));
    EXPECT_TRUE(CVBoxStyle().sameRecord(CVBoxStyle())) << "the defaults are one shared record";
}

TEST(BoxStyleTest, Modifiers)
{
    CVBoxStyle style;
    // The sides go in the order of the four EdgeInsets values. A side given as none, or left off
    // at the end, becomes 0: 3, none, 5 gives 3, 0, 5, 0.
    EXPECT_EQ(style.padOnly(3.0, std::nullopt, 5.0)->padding, (EdgeInsets { 3, 0, 5, 0 }));
    EXPECT_EQ(style.marginOnly(std::nullopt, 7.0)->margin, (EdgeInsets { 0, 7, 0, 0 }));
    EXPECT_EQ(style.padAll(6)->padding, EdgeInsets::all(6));
    EXPECT_EQ(style.marginAll(1)->margin, EdgeInsets::all(1));
    EXPECT_EQ(style.roundedAll(9)->borderRadius, CornerRadii::all(9));
    EXPECT_EQ(style.minTapTarget()->minSize, (Size { 48, 48 }));
    EXPECT_EQ(style.asButton()->semanticButton, true);
    // A style without any animation still has a curve. Merge has to allow for this, since an
    // overlay's curve alone does not show that somebody chose it.
    EXPECT_EQ(style->animationCurve, Curves::easeOut);
    EXPECT_EQ(style.padAll(6).roundedAll(2)->padding, EdgeInsets::all(6)) << "modifiers chain";
}

// Merge lays an overlay style over a base. Three rules are checked: the overlay's value wins where
// it has one, flags are or-ed, and some fields are dropped from the result altogether. The base
// sets all the fields of the third kind, so their absence below comes from the merge and not from
// an empty input.
TEST(BoxStyleTest, Merge)
{
    CVBoxStyle hover({ .backgroundColor = Color(0xFF0000FF) });
    CVBoxStyle base({ .padding = EdgeInsets::all(4), .backgroundColor = Color(0xFFFF0000), .animationDuration = std::chrono::milliseconds(200),
        .animationCurve = Curves::linear, .centered = true, .hoverStyle = std::make_shared<const CVBoxStyle>(hover), .revealOnScroll = true,
        .revealDelay = 300ms, .backgroundVideo = CVMediaTarget { std::make_shared<int>(1) }, .revealControl = RevealControl::toggle, .multiline = true,
        .onSubmitted = [](const std::string&) { }, .fieldError = std::string("Wrong") });
    // This overlay gives a curve but no duration, so the base's 200 ms and linear stay together.
    // In the second merge the overlay brings 50 ms and its easeIn comes along.
    auto merged = base.merge(CVBoxStyle({ .backgroundColor = Color(0xFF00FF00), .animationCurve = Curves::easeIn, .clip = true, .obscured = true }));
    EXPECT_EQ(merged->backgroundColor, Color(0xFF00FF00)) << "the overlay's value";
    EXPECT_EQ(merged->padding, EdgeInsets::all(4)) << "the base's where the overlay has none";
    // Because flags are or-ed, an overlay can switch one on but not off: `centered` stays true
    // although the overlay leaves it false.
    EXPECT_TRUE(merged->centered) << "or-ed";
    EXPECT_TRUE(merged->clip);
    EXPECT_TRUE(merged->obscured);
    EXPECT_EQ(merged->animationCurve, Curves::linear) << "the overlay's curve only with its duration";
    EXPECT_EQ(base.merge(CVBoxStyle({ .animationDuration = 50ms, .animationCurve = Curves::easeIn }))->animationCurve, Curves::easeIn);
    // From here on the base's values must not carry over. They belong to the base alone: its hover
    // style, video, submit handler, field error, reveal settings and multi-line flag.
    EXPECT_FALSE(merged->hoverStyle);
    EXPECT_FALSE(merged->backgroundVideo);
    EXPECT_FALSE(merged->onSubmitted);
    EXPECT_FALSE(merged->fieldError);
    EXPECT_FALSE(merged->revealOnScroll);
    EXPECT_EQ(merged->revealDelay, cv::Duration::zero());
    EXPECT_FALSE(merged->revealControl);
    EXPECT_FALSE(merged->multiline);
}

// affectsBox tells whether a style needs a box around its content. Text fields and interaction
// alone do not, while anything that changes size, place, paint or timing does.
TEST(BoxStyleTest, AffectsBox)
{
    struct Row {
        const char* name;
        CVBoxStyle style;
        bool expected;
    };
    // Opacity 0 is in the table because the question is whether the value is given, not whether it
    // is nonzero. A test on the number itself would lose the layer that makes the content
    // transparent.
    std::vector<Row> rows = {
        { "the defaults", CVBoxStyle(), false },
        { "text fields only", CVBoxStyle({ .color = Color(0xFF112233), .fontSize = 18.0, .fontWeight = 700, .maxLines = 2 }), false },
        { "interaction only", CVBoxStyle({ .onPressed = [] { }, .label = std::string("x") }), false },
        { "centered only", CVBoxStyle({ .centered = true }), true },
        { "padding", CVBoxStyle().padAll(1), true },
        { "a gradient", CVBoxStyle({ .gradient = LinearGradient { .colors = { Color(0xFF000000) } } }), true },
        { "opacity 0", CVBoxStyle({ .opacity = 0.0 }), true },
        { "clip", CVBoxStyle({ .clip = true }), true },
        { "reveal", CVBoxStyle({ .revealOnScroll = true }), true },
        { "a minimum size", CVBoxStyle().minTapTarget(), true },
        { "an animation", CVBoxStyle({ .animationDuration = 10ms }), true },
    };
    for (auto& row : rows)
        EXPECT_EQ(row.style.affectsBox(), row.expected) << row.name;
}

// The layers are listed from the inside out, so a later name wraps the earlier ones. Their order
// is part of the result: rotation lies within opacity, and the press control lies within the
// minimum size and the semantics.
TEST(StyledBoxPlanTest, Layers)
{
    struct Row {
        const char* name;
        CVBoxStyle style;
        std::string expected;
    };
    // In the full row it is the hint that brings the semantics layer. A semantic label would not
    // do, since with a press handler the control takes the name and no layer is added, as a later
    // row shows. The two layers missing from that row are the subtree label, which needs a label
    // without a handler, and the video.
    std::vector<Row> rows = {
        { "no style fields: the decorated box only", CVBoxStyle(), "decoratedBox" },
        { "every layer, inside out",
            CVBoxStyle({ .constraints = BoxConstraints {}, .opacity = 0.5, .rotation = 10.0, .blur = 2.0, .backdropBlur = 3.0, .centered = true,
                .onPressed = [] { }, .semanticHint = std::string("hint"), .minSize = Size { 48, 48 } }),
            "decoratedBox, constraints, centered, rotation, backdropBlur, blur, opacity, pressControl, minSize, semantics" },
        { "a label without a press handler names the subtree", CVBoxStyle({ .label = std::string("Name") }), "decoratedBox, subtreeLabel" },
        { "a press handler takes the label itself", CVBoxStyle({ .onPressed = [] { }, .label = std::string("Name") }), "decoratedBox, pressControl" },
        { "a semantics label without a handler", CVBoxStyle({ .semanticLabel = std::string("Name") }), "decoratedBox, semantics" },
        { "a semantics label with a handler names the control", CVBoxStyle({ .onPressed = [] { }, .semanticLabel = std::string("Name") }),
            "decoratedBox, pressControl" },
        { "rotation 0 and blur 0 add nothing", CVBoxStyle({ .rotation = 0.0, .blur = 0.0 }), "decoratedBox" },
        { "opacity 0 stays a layer", CVBoxStyle({ .opacity = 0.0 }), "decoratedBox, opacity" },
    };
    // The rows run with motion allowed and no video factory, the defaults of `layers`.
    for (auto& row : rows)
        EXPECT_EQ(layers(row.style), row.expected) << row.name;

    CVViewportInfo viewport;
    // Both a fill and a gradient are given. The plan settles the conflict by dropping the fill, so
    // the painter does not depend on that choice having been made by the caller.
    auto plan = planStyledBox(CVBoxStyle({ .backgroundColor = Color(0xFFFF0000), .gradient = LinearGradient { .colors = { Color(0xFF000000) } } }), viewport);
    EXPECT_FALSE(plan.decoration.color) << "a gradient paints alone";
    EXPECT_TRUE(plan.decoration.gradient);
    // Rounded corners need a clip with soft edges, as a hard one would leave steps along the
    // curve. Straight edges are fine with the cheaper hard clip, and without either nothing is
    // clipped.
    EXPECT_EQ(planStyledBox(CVBoxStyle().roundedAll(8), viewport).clip, ContentClip::antiAlias) << "a radius clips with anti-aliasing without clip";
    EXPECT_EQ(planStyledBox(CVBoxStyle({ .clip = true }), viewport).clip, ContentClip::hard);
    EXPECT_EQ(planStyledBox(CVBoxStyle(), viewport).clip, ContentClip::none);

    // Placement depends on a finite maximum. With only a minimum width the maximum stays
    // unbounded, the box can fill its parent, and there is no spare room in which to place it.
    CVBoxStyle narrow({ .constraints = BoxConstraints { .maxWidth = 300 } });
    EXPECT_TRUE(planStyledBox(narrow, viewport).constrainedToTopStart) << "a finite maximum: top-start, shrink-wrapped";
    EXPECT_FALSE(planStyledBox(narrow.copyWith({ .centered = true }), viewport).constrainedToTopStart) << "unless centred";
    EXPECT_FALSE(planStyledBox(CVBoxStyle({ .constraints = BoxConstraints { .minWidth = 10 } }), viewport).constrainedToTopStart);

    // `animate` needs both a duration in the style and a viewport that allows motion. The same
    // style is planned twice, so the viewport alone makes the difference.
    CVBoxStyle animated({ .animationDuration = 200ms });
    EXPECT_TRUE(planStyledBox(animated, viewport).animate);
    viewport.reduceMotion = true;
    EXPECT_FALSE(planStyledBox(animated, viewport).animate) << "no animation under reduced motion";

    // The planner looks only at whether a target is present. Its content here is an arbitrary
    // shared int.
    CVBoxStyle video({ .backgroundVideo = CVMediaTarget { std::make_shared<int>(1) } });
    EXPECT_EQ(layers(video, false, false), "decoratedBox") << "no video layer without a factory";
    EXPECT_EQ(layers(video, false, true), "backgroundVideo, decoratedBox");
}

// Two ways to treat the content's own semantics are told apart. A heading level keeps the
// subtree's text and merges it into one node, while an explicit label replaces it, so "Close" is
// read instead of what lies inside.
TEST(StyledBoxPlanTest, Semantics)
{
    CVViewportInfo viewport;
    auto heading = planStyledBox(CVBoxStyle({ .headingLevel = 2 }), viewport).semantics;
    EXPECT_TRUE(heading.mergesSubtree);
    EXPECT_FALSE(heading.replacesSubtree);
    auto labelled = planStyledBox(CVBoxStyle({ .semanticLabel = std::string("Close"), .semanticButton = true }), viewport).semantics;
    EXPECT_EQ(labelled.label, "Close");
    EXPECT_EQ(labelled.button, true);
    EXPECT_TRUE(labelled.replacesSubtree);
    // With a press handler the label moves to the press control, or the same name would sit on two
    // nodes. The identifier has no such double and stays on the semantics node.
    auto pressed = planStyledBox(CVBoxStyle({ .onPressed = [] { }, .semanticLabel = std::string("Close"), .semanticIdentifier = std::string("close") }),
        viewport)
                       .semantics;
    EXPECT_EQ(pressed.label, std::nullopt) << "the press control carries the name";
    EXPECT_EQ(pressed.identifier, "close");
}

// planText decides how a plain text becomes a label, a press control or a wrapped box. Its answers
// for `wrapped` agree with affectsBox above: centring needs a box, a colour or font size does not.
TEST(TextPlanTest, Rules)
{
    auto pressable = planText("Save", CVBoxStyle({ .onPressed = [] { } }));
    EXPECT_EQ(pressable.pressName, "Save") << "named by its own text";
    EXPECT_EQ(pressable.pressLabel, "Save");
    EXPECT_TRUE(pressable.pressButton);
    auto labelled = planText("Save", CVBoxStyle({ .onPressed = [] { }, .label = std::string("Store") }));
    EXPECT_EQ(labelled.pressName, "Store");
    EXPECT_EQ(labelled.pressLabel, "Store");
    EXPECT_TRUE(planText("x", CVBoxStyle({ .centered = true })).wrapped) << "only centered: wrapped in a box";
    EXPECT_FALSE(planText("x", CVBoxStyle({ .color = Color(0xFF000000), .fontSize = 20.0 })).wrapped) << "only text fields: not wrapped";
    // A line limit without a chosen overflow gets the ellipsis, and a chosen one wins. With
    // neither, the overflow stays empty and leaves the label as it is.
    EXPECT_EQ(planText("x", CVBoxStyle({ .maxLines = 2 })).overflow, TextOverflow::ellipsis);
    EXPECT_EQ(planText("x", CVBoxStyle({ .maxLines = 2, .overflow = TextOverflow::fade })).overflow, TextOverflow::fade);
    EXPECT_FALSE(planText("x", CVBoxStyle()).overflow);
    EXPECT_FALSE(planText("x", CVBoxStyle({ .onPressed = [] { }, .editable = true })).press) << "an editable text is no press control";
    // An identifier alone makes a node that repeats the text as its label and does not merge. A
    // hint makes a node that merges, so the text and its hint are read as one.
    auto identified = planText("Status", CVBoxStyle({ .semanticIdentifier = std::string("status") })).semanticsNode;
    EXPECT_EQ(identified.label, "Status") << "an identifier without a label is labelled by the text";
    EXPECT_FALSE(identified.mergesSubtree);
    auto hinted = planText("Status", CVBoxStyle({ .semanticHint = std::string("Current state") }));
    EXPECT_TRUE(hinted.semantics);
    EXPECT_TRUE(hinted.semanticsNode.mergesSubtree);
}

namespace {

// Owns an image surface and a context on it. `surface` must stay declared before `cr`, because
// members are initialised in that order and cairo_create reads it. A new image surface starts out
// fully transparent, which the probes for alpha 0 rely on.
struct Canvas {
    cairo_surface_t* surface;
    cairo_t* cr;
    Canvas(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) { }
    ~Canvas()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // 0xAARRGGBB, premultiplied as cairo stores it.
    std::uint32_t at(int x, int y)
    {
        // The flush finishes pending drawing before the memory is read directly. Rows are found by
        // the stride and not by width times 4, since cairo may pad them. The caller keeps x and y
        // within the surface.
        cairo_surface_flush(surface);
        auto* data = cairo_image_surface_get_data(surface);
        return *reinterpret_cast<std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
    }
};

// Compares the four 8-bit channels one at a time. They are cast to int first, since an unsigned
// difference such as 3 - 5 would wrap to a huge number and fail the tolerance.
bool near(std::uint32_t pixel, std::uint32_t expected, int tolerance = 3)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((pixel >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

} // namespace

TEST(BoxPainterTest, Probes)
{
    {
        Canvas c(100, 100);
        BoxDecoration d;
        d.color = Color(0xFF00FF00);
        d.gradient = LinearGradient { Alignment::topCenter(), Alignment::bottomCenter(), { Color(0xFFDC2626), Color(0xFF2563EB) } };
        paintDecoration(c.cr, Rect::fromLTWH(0, 0, 100, 100), d);
        // Pixel centres lie half a pixel inside the box, so the first row is already 0.5 % along
        // the gradient, about one step per channel from the end colour. The tolerance of 4 covers
        // that and rounding.
        EXPECT_TRUE(near(c.at(50, 0), 0xFFDC2626, 4)) << std::hex << c.at(50, 0);
        EXPECT_TRUE(near(c.at(50, 99), 0xFF2563EB, 4)) << std::hex << c.at(50, 99);
        EXPECT_FALSE(near(c.at(50, 50), 0xFF00FF00, 40)) << "the fill is not painted under a gradient";
    }
    {
        Canvas c(60, 60);
        BoxDecoration d;
        d.color = Color(0xFF2563EB);
        d.radii = CornerRadii::all(12);
        paintDecoration(c.cr, Rect::fromLTWH(0, 0, 60, 60), d);
        // The nearest point of this pixel to the arc's centre at (12, 12) is (1, 1), about 15.6
        // away. That is more than the radius, so not even an anti-aliased edge may touch it.
        // Between 12 and 48 the top edge is straight, so (30, 0) has the full colour.
        EXPECT_EQ(c.at(0, 0) >> 24, 0u) << "the corner stays transparent under radius 12";
        EXPECT_EQ(c.at(30, 30), 0xFF2563EBu);
        EXPECT_EQ(c.at(30, 0), 0xFF2563EBu) << "the straight edge is filled";
    }
    {
        Canvas c(60, 60);
        BoxDecoration d;
        d.color = Color(0xFFFFFFFF);
        d.border = BoxBorder { .top = BorderSide { Color(0xFFDC2626), 2 } };
        paintDecoration(c.cr, Rect::fromLTWH(0, 0, 60, 60), d);
        EXPECT_EQ(c.at(30, 0), 0xFFDC2626u);
        EXPECT_EQ(c.at(30, 1), 0xFFDC2626u);
        EXPECT_EQ(c.at(30, 2), 0xFFFFFFFFu) << "2 px tall";
        EXPECT_EQ(c.at(0, 30), 0xFFFFFFFFu) << "no other side";
        EXPECT_EQ(c.at(59, 59), 0xFFFFFFFFu);
    }
    {
        Canvas c(100, 100);
        BoxDecoration d;
        d.color = Color(0xFFFFFFFF);
        d.shadows = { BoxShadow { Color(0xFF000000), 10, 10, 0, 0 } };
        // The box covers 20 to 60 on both axes and its shadow 30 to 70. So (65, 65) lies in the
        // shadow only, (40, 40) in both and (15, 15) in neither.
        paintDecoration(c.cr, Rect::fromLTWH(20, 20, 40, 40), d);
        EXPECT_EQ(c.at(65, 65), 0xFF000000u) << "the shadow, offset by (10, 10)";
        EXPECT_EQ(c.at(15, 15) >> 24, 0u) << "nothing before the box";
        EXPECT_EQ(c.at(40, 40), 0xFFFFFFFFu) << "the box over its shadow";
    }
    {
        Canvas c(10, 10);
        // The callback paints opaque red and knows nothing of the opacity, which is applied to its
        // result as a whole. Half of 255 is 127.5, so both 127 and 128 pass.
        paintWithOpacity(c.cr, 0.5, [&] {
            cairo_set_source_rgb(c.cr, 1, 0, 0);
            cairo_paint(c.cr);
        });
        EXPECT_NEAR(double(c.at(5, 5) >> 24), 127.5, 1.5);
        // No source is set here, and cairo's default is opaque black. Had the callback's paint
        // reached the surface, the pixel would read 0xFF000000 instead of 0.
        Canvas none(10, 10);
        paintWithOpacity(none.cr, 0, [&] { cairo_paint(none.cr); });
        EXPECT_EQ(none.at(5, 5), 0u);
    }
}

TEST(BoxPainterTest, BlurLowersTheVariance)
{
    Canvas c(40, 40);
    // Draws a checkerboard of 2 by 2 cells in white on transparent. The detail is so fine that a
    // small blur should flatten it almost to an even grey.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if ((x / 2 + y / 2) % 2 == 0) {
                cairo_rectangle(c.cr, x, y, 1, 1);
            }
    cairo_set_source_rgb(c.cr, 1, 1, 1);
    cairo_fill(c.cr);
    // Variance as the mean of the squares less the square of the mean, over the middle 20 by 20
    // pixels, so that the blur's edges stay out of it. Half of the 400 pixels are 255 and half 0,
    // which gives 127.5 squared, about 16256, before the blur. Any one channel will do, as white
    // sets all of them alike.
    auto variance = [&] {
        double sum = 0, sq = 0;
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 30; ++x) {
                double v = double((c.at(x, y) >> 8) & 0xFF);
                sum += v;
                sq += v * v;
            }
        double n = 400;
        return sq / n - (sum / n) * (sum / n);
    };
    double before = variance();
    blurSurface(c.surface, 2);
    double after = variance();
    EXPECT_GT(before, 1000);
    EXPECT_LT(after, before / 10);
}

// The two ends differ in which values they have, not only in how large they are. Each absent value
// shows one of two rules: it either fades in from an empty form or waits and jumps at the end.
TEST(DecoratedBoxAnimationTest, ValuesMoveBetweenTheirEndsAndLandExactlyOnTheTarget)
{
    DecoratedBoxValues from;
    from.padding = EdgeInsets::all(0);
    from.width = 100;
    from.decoration.color = Color(0xFFFF0000);
    from.decoration.shadows = { BoxShadow { Color(0xFF000000), 0, 4, 8, 0 } };

    DecoratedBoxValues to;
    to.padding = EdgeInsets::all(20);
    to.width = 200;
    to.height = 50;
    to.decoration.color = Color(0xFF0000FF);
    to.decoration.radii = CornerRadii::all(12);
    to.decoration.border = BoxBorder { .top = BorderSide { Color(0xFF00FF00), 4 } };

    auto half = lerpDecoratedBox(from, to, 0.5);
    EXPECT_EQ(half.padding, EdgeInsets::all(10));
    EXPECT_EQ(half.width, 150);
    EXPECT_EQ(half.height, std::nullopt) << "an absent height jumps at the end";
    // Each channel moves by itself and rounds to the nearest: 255 to 0 at one half is 127.5, which
    // becomes 128. The two alpha checks below come out at 128 for the same reason.
    EXPECT_EQ(half.decoration.color, Color::fromRgb(128, 0, 128));
    EXPECT_EQ(half.decoration.radii, CornerRadii::all(6)) << "an absent radius counts as 0";
    ASSERT_TRUE(half.decoration.border && half.decoration.border->top);
    EXPECT_EQ(half.decoration.border->top->width, 2) << "an absent side grows from width 0";
    EXPECT_EQ(half.decoration.border->top->color.alpha(), 128) << "and from its transparent colour";
    EXPECT_FALSE(half.decoration.border->left);
    ASSERT_EQ(half.decoration.shadows.size(), 1u);
    EXPECT_EQ(half.decoration.shadows[0].color.alpha(), 128) << "a shadow that goes fades out";

    // Equality at the ends is exact. At 1 the faded shadow must be gone from the list and not
    // remain with alpha 0, and at 0 there must be no border side of width 0.
    EXPECT_EQ(lerpDecoratedBox(from, to, 1), to);
    EXPECT_EQ(lerpDecoratedBox(from, to, 0), from);

    // A gradient of another shape, and a fill turning into a gradient, change at the end.
    DecoratedBoxValues two, three;
    two.decoration.gradient = LinearGradient { .colors = { Color(0xFFFF0000), Color(0xFF0000FF) } };
    three.decoration.gradient = LinearGradient { .colors = { Color(0xFFFF0000), Color(0xFF00FF00), Color(0xFF0000FF) } };
    EXPECT_EQ(lerpDecoratedBox(two, three, 0.5).decoration.gradient, two.decoration.gradient);
    // With the same number of colours the gradients can be blended colour by colour: red to black
    // at one half gives 128, 0, 0.
    DecoratedBoxValues sameShape = three;
    sameShape.decoration.gradient->colors = { Color(0xFF000000), Color(0xFF000000), Color(0xFF000000) };
    EXPECT_EQ(lerpDecoratedBox(three, sameShape, 0.5).decoration.gradient->colors[0], Color::fromRgb(128, 0, 0));
}
