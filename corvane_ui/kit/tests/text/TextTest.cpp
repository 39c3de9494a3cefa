// Styled boxes and texts in a real window: identifiers, transparency, constraints, the background
// video seam and the text view's lines.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include "corvane_ui/kit/core/StyledBox.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <gtest/gtest.h>

using namespace cv::ui;
using namespace cv::ui::gui;

namespace {

ViewRef label(const std::string& text, const std::string& key)
{
    return makeView<LabelView>(text, LabelStyle {}, ViewKey(key));
}

ViewRef styled(ViewRef child, CVBoxStyle style, std::optional<ViewKey> key = std::nullopt)
{
    return makeView<CVBox>(CVBox::Fields { .child = std::move(child), .style = std::move(style), .key = std::move(key) });
}

class TextTest : public GuiTest {
protected:
    void fresh(Size size)
    {
        tester.reset();
        tester = std::make_unique<ViewTester>(size);
    }
};

// A factory whose video is a keyed label.
class FakeVideo final : public CVBackgroundVideo {
public:
    mutable int views = 0;
    ViewRef view(const CVMediaTarget&) const override
    {
        ++views;
        return makeView<LabelView>("video", LabelStyle {}, ViewKey("video"));
    }
};

} // namespace

TEST_F(TextTest, TheSemanticIdentifierIsTheAccessibleId)
{
    t().mount(styled(label("Connected", "text"), CVBoxStyle({ .semanticIdentifier = std::string("status-id") }), ViewKey("status")));
    GtkWidget* node = t().require("status");
    EXPECT_STREQ(atk_object_get_accessible_id(gtk_widget_get_accessible(node)), "status-id");
    EXPECT_STREQ(gtk_widget_get_name(node), "status") << "the widget name stays the view key";
    EXPECT_TRUE(t().semanticsSnapshot().find("status-id"));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, TransparentContentStaysAccessible)
{
    t().mount(styled(label("Hidden", "hidden"), CVBoxStyle({ .opacity = 0.0 })));
    AtkObject* accessible = t().atk("hidden");
    EXPECT_GE(atk_object_get_index_in_parent(accessible), 0);
    EXPECT_STREQ(atk_object_get_name(accessible), "Hidden");
    // Nothing of it is painted.
    cairo_surface_t* shot = t().screenshot();
    auto rect = t().allocation("hidden");
    EXPECT_EQ(pixelAt(shot, rect.x + 2, rect.y + rect.height / 2) & 0xFFFFFF, 0xFFFFFFu);
    cairo_surface_destroy(shot);
}

TEST_F(TextTest, AConstrainedBoxKeepsItsMaximumWidthInATightParent)
{
    fresh({ 400, 200 });
    CVBoxStyle narrow({ .backgroundColor = Color(0xFFDC2626), .constraints = BoxConstraints { .maxWidth = 200 } });
    std::string text = "A text long enough to fill more than two hundred pixels of width";
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { styled(label(text, "start"), narrow), styled(label(text, "centred"), narrow.copyWith({ .centered = true })) } }));
    auto start = t().allocation("start"), centred = t().allocation("centred");
    EXPECT_EQ(start.x, 0);
    EXPECT_LE(start.width, 200);
    EXPECT_GT(centred.x, 50) << "centred instead";
    EXPECT_LE(centred.width, 200);
    // The decoration is painted in the constrained box only.
    cairo_surface_t* shot = t().screenshot();
    EXPECT_EQ(pixelAt(shot, 300, start.y + 2) & 0xFFFFFF, 0xFFFFFFu);
    cairo_surface_destroy(shot);
}

TEST_F(TextTest, TheBackgroundVideoLiesAtTheBottomOfItsStack)
{
    CVBoxStyle style({ .backgroundVideo = CVMediaTarget { std::make_shared<int>(7) } });
    t().mount(styled(label("Content", "content"), style));
    EXPECT_FALSE(t().find("video")) << "no factory, no layer";

    auto factory = std::make_shared<FakeVideo>();
    CVBackgroundVideo::install(factory);
    fresh({ 400, 300 });
    t().mount(styled(label("Content", "content"), style));
    GtkWidget* video = t().require("video");
    GtkWidget* stack = gtk_widget_get_parent(video);
    ASSERT_EQ(stack, gtk_widget_get_parent(t().require("content")));
    GList* children = gtk_container_get_children(GTK_CONTAINER(stack));
    EXPECT_EQ(children->data, video) << "the bottom layer";
    g_list_free(children);
    GtkAllocation stackRect;
    gtk_widget_get_allocation(stack, &stackRect);
    EXPECT_EQ(t().allocation("video").height, stackRect.height) << "the video fills the stack";
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height_for_width(stack, stackRect.width, &minimum, &natural);
    EXPECT_EQ(natural, t().allocation("content").height) << "the content sizes the stack";
    EXPECT_GE(factory->views, 1);
    CVBackgroundVideo::install(nullptr);
}

TEST_F(TextTest, TextLinesAndStyles)
{
    t().mount(makeView<CVBox>(CVBox::Fields { .children = {
        makeView<CVText>("A long text that will not fit on two lines of a narrow window at all, surely not", CVBoxStyle({ .maxLines = 2 }),
            ViewKey("two")),
        makeView<CVText>("Underlined", CVBoxStyle({ .color = Color(0xFF2563EB), .decoration = TextDecoration::underline }), ViewKey("plain")),
    } }));
    // A CVText's key names the label it shows.
    GtkWidget* two = t().require("two");
    ASSERT_TRUE(GTK_IS_LABEL(two));
    EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(two)), PANGO_ELLIPSIZE_END);
    EXPECT_EQ(gtk_label_get_lines(GTK_LABEL(two)), 2);
    GtkWidget* plain = t().require("plain");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(plain)), "Underlined");
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(plain)));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, APressableTextIsNamedByItsText)
{
    int presses = 0;
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVText>("Save", CVBoxStyle({ .onPressed = [&presses] { ++presses; } })) } }));
    t().tap("cv-control:Save");
    EXPECT_EQ(presses, 1);
    auto snapshot = t().semanticsSnapshot();
    auto* control = snapshot.find("cv-control:Save");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->text(), "button \"Save\" #cv-control:Save focusable (label \"Save\")");
}

TEST_F(TextTest, ClipAndFadeKeepToTheirLinesAndFadeFadesTheLastLinesEnd)
{
    constexpr int kFadeProbe = 16;
    fresh({ 400, 300 });
    std::string blocks;
    for (int i = 0; i < 40; ++i)
        blocks += "\u2588";
    auto text = [&](TextOverflow overflow, const std::string& key) {
        return makeView<CVText>(blocks + " " + blocks,
            CVBoxStyle({ .color = Color(0xFF000000), .maxLines = 1, .overflow = overflow, .constraints = BoxConstraints { .maxWidth = 200 } }), ViewKey(key));
    };
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { text(TextOverflow::clip, "clip"), text(TextOverflow::fade, "fade"),
                                                  makeView<CVText>("\u2588", CVBoxStyle({ .color = Color(0xFF000000) }), ViewKey("one")) },
        .crossAlign = CVCrossAlign::start }));
    int oneLine = t().allocation("one").height;
    auto clip = t().allocation("clip"), fade = t().allocation("fade");
    EXPECT_EQ(clip.height, oneLine);
    EXPECT_EQ(fade.height, oneLine);
    cairo_surface_t* shot = t().screenshot();
    auto grey = [&](int x, int y) { return int(pixelAt(shot, x, y) & 0xFF); };
    int clipY = clip.y + clip.height / 2, fadeY = fade.y + fade.height / 2;
    // Where the clipped line's ink ends; the faded line has the same layout.
    int end = clip.x + clip.width - 1;
    while (end > clip.x && grey(end, clipY) > 0x40)
        --end;
    EXPECT_GT(end, clip.x + clip.width - kFadeProbe) << "the line runs to the label's end";
    EXPECT_LT(grey(clip.x + 10, clipY), 0x40);
    EXPECT_LT(grey(fade.x + 10, fadeY), 0x40) << "the start of the line is not faded";
    EXPECT_LT(grey(end - 1, clipY), 0x40) << "clip does not fade";
    EXPECT_GT(grey(end - 1 - clip.x + fade.x, fadeY), 0x80) << "the last line's end fades out";
    cairo_surface_destroy(shot);
}
