// Styled boxes and texts in a real window: identifiers, transparency, constraints, the background
// video seam and the text view's lines.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include "corvane_ui/kit/core/StyledBox.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/SelectionRegion.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/kit/gtk/TextField.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cv::ui;
using namespace cv::ui::gui;
using namespace std::chrono_literals;
using cv::Duration;
using cv::Subscription;

namespace {

// Wraps a child in a styled box. A null child is allowed and leaves a box that is only its style,
// as the blur test uses it. The key is optional and names the box, not the child.
ViewRef styled(ViewRef child, CVBoxStyle style, std::optional<ViewKey> key = std::nullopt)
{
    return makeView<CVBox>(CVBox::Fields { .child = std::move(child), .style = std::move(style), .key = std::move(key) });
}

class TextTest : public GuiTest {
protected:
    // Replaces the tester with one whose window has the given size. The reset comes first because
    // make_unique would otherwise build the second tester while the first still exists. Widget
    // pointers taken before the call must be looked up again.
    void fresh(Size size)
    {
        tester.reset();
        tester = std::make_unique<ViewTester>(size);
    }
};

// A factory whose video is a keyed label.
class FakeVideo final : public CVBackgroundVideo {
public:
    // Counts the calls of `view`. It is mutable because `view` is const in the interface.
    mutable int views = 0;
    ViewRef view(const CVMediaTarget&) const override
    {
        ++views;
        return makeView<LabelView>("video", LabelStyle {}, ViewKey("video"));
    }
};

// A primary click at a point of the toplevel through the X server (the window under it gets it).
void clickAtPoint(ViewTester& tester, int x, int y)
{
    // The pointer is moved in root coordinates, so the point is first translated from the
    // toplevel's. Press and release are sent as separate events and then pumped, so the handlers
    // have run when the call returns.
    int rx = 0, ry = 0;
    gdk_window_get_root_coords(gtk_widget_get_window(GTK_WIDGET(tester.window())), x, y, &rx, &ry);
    tester.movePointer({ double(rx), double(ry) });
    tester.pointerButton(GDK_BUTTON_PRIMARY, true);
    tester.pointerButton(GDK_BUTTON_PRIMARY, false);
    tester.pump();
}

} // namespace

// A box can carry two names that serve different readers: the semantic identifier goes to the
// accessible object, and the view key to the widget. The test gives both, so a mix-up would show.
TEST_F(TextTest, TheSemanticIdentifierIsTheAccessibleId)
{
    t().mount(styled(label("Connected", "text"), CVBoxStyle({ .semanticIdentifier = std::string("status-id") }), ViewKey("status")));
    GtkWidget* node = t().require("status");
    EXPECT_STREQ(atk_object_get_accessible_id(gtk_widget_get_accessible(node)), "status-id");
    EXPECT_STREQ(gtk_widget_get_name(node), "status") << "the widget name stays the view key";
    EXPECT_TRUE(t().semanticsSnapshot().find("status-id"));
    // The message calls front() on a list that is empty when the test passes. This works because
    // the streamed part is evaluated only when the expectation fails.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, TransparentContentStaysAccessible)
{
    t().mount(styled(label("Hidden", "hidden"), CVBoxStyle({ .opacity = 0.0 })));
    AtkObject* accessible = t().atk("hidden");
    // An index of -1 would mean that the accessible object has no place in a parent. Opacity 0 may
    // take away the paint but not the place in the tree.
    EXPECT_GE(atk_object_get_index_in_parent(accessible), 0);
    EXPECT_STREQ(atk_object_get_name(accessible), "Hidden");
    // Nothing of it is painted.
    cairo_surface_t* shot = t().screenshot();
    auto rect = t().allocation("hidden");
    // The probe lies just inside the label's start at mid height. The mask drops the alpha byte,
    // so only the colour is compared with the white window.
    EXPECT_EQ(pixelAt(shot, rect.x + 2, rect.y + rect.height / 2) & 0xFFFFFF, 0xFFFFFFu);
    cairo_surface_destroy(shot);
}

TEST_F(TextTest, AConstrainedBoxKeepsItsMaximumWidthInATightParent)
{
    // The window is twice as wide as the maximum, and the text is long enough to use all 200
    // pixels. A centred box of full width would start near (400 - 200) / 2 = 100, and the check
    // asks only for more than 50 to leave room for narrower wrapping.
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
    // At x = 300 the probe is beyond the first box's right end but within the row's width. Red
    // here would mean that the decoration was painted on the wide outer part.
    EXPECT_EQ(pixelAt(shot, 300, start.y + 2) & 0xFFFFFF, 0xFFFFFFu);
    cairo_surface_destroy(shot);
}

TEST_F(TextTest, TheBackgroundVideoLiesAtTheBottomOfItsStack)
{
    CVBoxStyle style({ .backgroundVideo = CVMediaTarget { std::make_shared<int>(7) } });
    t().mount(styled(label("Content", "content"), style));
    // The style names a video, but nothing can show one until a factory is installed.
    EXPECT_FALSE(t().find("video")) << "no factory, no layer";

    auto factory = std::make_shared<FakeVideo>();
    // The factory is installed for the whole process, which is why the end of the test puts null
    // back. Otherwise later tests with a background video would get this label.
    CVBackgroundVideo::install(factory);
    fresh({ 400, 300 });
    t().mount(styled(label("Content", "content"), style));
    GtkWidget* video = t().require("video");
    GtkWidget* stack = gtk_widget_get_parent(video);
    // The content must be a direct child of the stack, or the order of the children would say
    // nothing about what lies over what.
    ASSERT_EQ(stack, gtk_widget_get_parent(t().require("content")));
    // The list is newly made for the caller and is freed here, while the widgets in it stay with
    // the container. The first child is the lowest layer.
    GList* children = gtk_container_get_children(GTK_CONTAINER(stack));
    EXPECT_EQ(children->data, video) << "the bottom layer";
    g_list_free(children);
    GtkAllocation stackRect;
    gtk_widget_get_allocation(stack, &stackRect);
    EXPECT_EQ(t().allocation("video").height, stackRect.height) << "the video fills the stack";
    // Asks the stack for its height at the width it has now. If the video took part in the sizing,
    // the result could differ from the content's height, and a video would stretch the box it
    // should only fill.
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
    // The style asks for two lines and names no overflow, so the ellipsis is the text plan's
    // default reaching the real label.
    EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(two)), PANGO_ELLIPSIZE_END);
    EXPECT_EQ(gtk_label_get_lines(GTK_LABEL(two)), 2);
    GtkWidget* plain = t().require("plain");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(plain)), "Underlined");
    // Without markup the text is shown literally, so characters such as < and & need no escaping.
    // The underline has to come by another way than tags.
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(plain)));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A text from data with long unbroken runs (a location of 100,000 characters) wraps in a narrow
// window, lays out only what it shows, and copies exactly the text it was given.
TEST_F(TextTest, ALongUnbrokenRunWrapsAndCopiesTheWholeText)
{
    fresh(Size { 420, 600 });
    std::string location = "/";
    // The run has no space or other break in it, so wrapping only at words would need a window as
    // wide as the whole text. The alphabet repeats, so that a lost or doubled piece would show in
    // the comparison.
    for (int i = 0; i < 100000; ++i)
        location += char('a' + i % 26);
    const std::string text = "Nothing is at " + location + " (ok) " + std::string(200, 'x');
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<LabelView>(text, LabelStyle { .selectable = true }, ViewKey("long")) },
        .scrollable = true }));
    GtkWidget* label = t().require("long");
    ASSERT_TRUE(GTK_IS_LABEL(label));
    // Two texts are kept apart here: labelText gives the full one, and GTK's own holds the shorter
    // part that is laid out. Code that needs the content must use the first.
    EXPECT_EQ(labelText(GTK_LABEL(label)), text) << "the label keeps its exact text";
    EXPECT_LT(std::strlen(gtk_label_get_text(GTK_LABEL(label))), std::size_t(4000)) << "only a bounded part is laid out";
    EXPECT_LE(gtk_widget_get_allocated_width(label), 420);
    EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(label))), 10) << "the runs wrap";
    EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(label)));

    // Select all and copy, as Ctrl+A, Ctrl+C would.
    GtkClipboard* clipboard = gtk_widget_get_clipboard(label, GDK_SELECTION_CLIPBOARD);
    // Clears the clipboard first, so that an earlier copy cannot make the check pass.
    gtk_clipboard_set_text(clipboard, "", 0);
    // The end -1 selects to the end of what GTK holds, which is only the bounded part. The copy
    // must still give all of the text.
    gtk_label_select_region(GTK_LABEL(label), 0, -1);
    g_signal_emit_by_name(label, "copy-clipboard");
    gchar* copied = gtk_clipboard_wait_for_text(clipboard);
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::string(copied), text) << "the copy is the text itself, without added breaks or the ellipsis";
    g_free(copied);
    // A part of the run: the first 40 characters of the location as given.
    int start = int(std::string("Nothing is at ").size());
    // Label offsets count characters, and the prefix is plain ASCII, so its 14 bytes are 14
    // characters. The selected 40 may include inserted break characters, so fewer than 40 can
    // belong to the location. That is why only the first 32 are compared. The byte sequence
    // searched for below is the zero-width space.
    gtk_label_select_region(GTK_LABEL(label), start, start + 40);
    EXPECT_EQ(labelSelectedText(GTK_LABEL(label)).substr(0, 32), location.substr(0, 32));
    EXPECT_EQ(labelSelectedText(GTK_LABEL(label)).find("\xE2\x80\x8B"), std::string::npos);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, APressableTextIsNamedByItsText)
{
    int presses = 0;
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVText>("Save", CVBoxStyle({ .onPressed = [&presses] { ++presses; } })) } }));
    // Neither the style nor the view gives a name, so the control's id is built from the text:
    // "cv-control:" and then "Save".
    t().tap("cv-control:Save");
    EXPECT_EQ(presses, 1);
    // The snapshot is kept in a variable because `find` returns a pointer that is still used on
    // the lines after.
    auto snapshot = t().semanticsSnapshot();
    auto* control = snapshot.find("cv-control:Save");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->text(), "button \"Save\" #cv-control:Save focusable (label \"Save\")");
}

TEST_F(TextTest, ClipAndFadeKeepToTheirLinesAndFadeFadesTheLastLinesEnd)
{
    // How far from the label's end the line's ink may stop, in pixels. The last glyph need not fit
    // the width exactly.
    constexpr int kFadeProbe = 16;
    fresh({ 400, 300 });
    // Full blocks give solid ink from edge to edge, so a single pixel at mid height tells how
    // strong the line is there. With letters the probe could fall into a gap.
    std::string blocks;
    for (int i = 0; i < 40; ++i)
        blocks += "\u2588";
    auto text = [&](TextOverflow overflow, const std::string& key) {
        // Two runs with a space between them offer a place to break, so the limit of one line
        // really has something to cut. The single block in the third text supplies the height of
        // one line.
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
    // The same distance from the label's start, moved to the faded label. Text that is black there
    // under clip has to be lighter than half grey.
    EXPECT_GT(grey(end - 1 - clip.x + fade.x, fadeY), 0x80) << "the last line's end fades out";
    cairo_surface_destroy(shot);
}

namespace {

// Collects the window's widgets of a type. The tests pair results by index, so the first entry
// goes with the first toggle. The pointers are borrowed, and a rebuild can make them stale, so
// callers ask again after settling.
std::vector<GtkWidget*> widgetsOf(ViewTester& t, GType type)
{
    std::vector<GtkWidget*> out;
    collectWidgetsOfType(GTK_WIDGET(t.window()), type, out);
    return out;
}

std::string iconOf(GtkWidget* toggle)
{
    auto images = std::vector<GtkWidget*> {};
    collectWidgetsOfType(toggle, GTK_TYPE_IMAGE, images);
    // `name` starts as null and stays so when the image has no icon name, which gives an empty
    // string. The name belongs to the image and is copied on return. A toggle without an image
    // makes at(0) throw and fails the test.
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(images.at(0)), &name, nullptr);
    return name ? name : "";
}

} // namespace

TEST_F(TextTest, APasswordFieldRevealsWithItsEye)
{
    // Two fields are mounted so that the ids of their eyes can be compared, and so that each
    // lookup has to pick the right one.
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVPasswordField>("secret"), makeView<CVPasswordField>("other") } }));
    auto entries = widgetsOf(t(), GTK_TYPE_ENTRY);
    auto toggles = widgetsOf(t(), GTK_TYPE_TOGGLE_BUTTON);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(toggles.size(), 2u);
    GtkEntry* entry = GTK_ENTRY(entries[0]);
    EXPECT_FALSE(gtk_entry_get_visibility(entry)) << "starts obscured";
    EXPECT_EQ(gtk_entry_get_invisible_char(entry), gunichar(0x2022));
    EXPECT_EQ(gtk_entry_get_input_purpose(entry), GTK_INPUT_PURPOSE_PASSWORD);
    // A password must not reach a spell checker or word completion, so the one hint has to be set
    // and the other two absent.
    EXPECT_TRUE(gtk_entry_get_input_hints(entry) & GTK_INPUT_HINT_NO_SPELLCHECK);
    EXPECT_FALSE(gtk_entry_get_input_hints(entry) & (GTK_INPUT_HINT_SPELLCHECK | GTK_INPUT_HINT_WORD_COMPLETION));
    std::string first = gtk_widget_get_name(toggles[0]), second = gtk_widget_get_name(toggles[1]);
    // rfind with position 0 can match only at the start, so this tests the prefix. The rest of the
    // id is left open.
    EXPECT_EQ(first.rfind("corvane:reveal|", 0), 0u) << first;
    EXPECT_NE(first, second) << "every eye has its own id";
    EXPECT_STREQ(atk_object_get_accessible_id(gtk_widget_get_accessible(toggles[0])), first.c_str());

    // Reads the state anew at each call. It captures `toggles` by reference and so follows the
    // later lookup. The state set comes with a reference of its own, which is released here.
    auto checked = [&] {
        AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(toggles[0]));
        bool on = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
        g_object_unref(states);
        return on;
    };
    EXPECT_EQ(iconOf(toggles[0]), "view-reveal-symbolic");
    EXPECT_FALSE(checked());
    gtk_button_clicked(GTK_BUTTON(toggles[0]));
    t().settle();
    toggles = widgetsOf(t(), GTK_TYPE_TOGGLE_BUTTON);
    EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(widgetsOf(t(), GTK_TYPE_ENTRY)[0]))) << "one press shows the text";
    EXPECT_EQ(iconOf(toggles[0]), "view-conceal-symbolic");
    EXPECT_TRUE(checked());
    // The name stays "Show password" in both states, and the checked state tells which one holds.
    // If both changed, a screen reader would announce "Hide password, checked", which says the
    // opposite of what is shown.
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(toggles[0])), "Show password");
    EXPECT_EQ(std::string(gtk_widget_get_name(toggles[0])), first) << "the id stays";
    gtk_button_clicked(GTK_BUTTON(toggles[0]));
    t().settle();
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(widgetsOf(t(), GTK_TYPE_ENTRY)[0]))) << "a second press hides it";
    EXPECT_FALSE(checked());
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(toggles[0])), "Show password");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, ThePasswordFieldBuilderGetsTheObscuredFlagAndTheEye)
{
    // Records the flag of each build. The tests read only the last entry, since the number of
    // builds is not fixed. The builder writes here by reference, so the list has to outlive the
    // mounted view.
    std::vector<bool> obscuredAtBuilds;
    auto builder = [&](ViewContext&, bool obscured, ViewRef eye) -> ViewRef {
        obscuredAtBuilds.push_back(obscured);
        // The flag is passed on as `obscured`, without a reveal control. The field then shows no
        // eye, and the only one in the row is the one handed to the builder.
        auto input = makeView<CVTextField>("secret", CVBoxStyle({ .editable = true, .obscured = obscured }));
        return makeView<CVBox>(CVBox::Fields { .children = { makeView<CVFlexible>(input), eye }, .layout = CVBoxLayout::row });
    };
    t().mount(makeView<CVPasswordField>("Password", builder, ViewKey("own-password")));
    auto entries = widgetsOf(t(), GTK_TYPE_ENTRY);
    auto toggles = widgetsOf(t(), GTK_TYPE_TOGGLE_BUTTON);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(toggles.size(), 1u) << "the builder's input shows no eye of its own";
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(entries[0])));
    EXPECT_EQ(iconOf(toggles[0]), "view-reveal-symbolic");
    ASSERT_FALSE(obscuredAtBuilds.empty());
    EXPECT_TRUE(obscuredAtBuilds.back()) << "hidden at first";

    gtk_button_clicked(GTK_BUTTON(toggles[0]));
    t().settle();
    EXPECT_FALSE(obscuredAtBuilds.back()) << "the eye flips the flag and builds again";
    EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(widgetsOf(t(), GTK_TYPE_ENTRY)[0])));
    EXPECT_EQ(iconOf(widgetsOf(t(), GTK_TYPE_TOGGLE_BUTTON)[0]), "view-conceal-symbolic");
    gtk_button_clicked(GTK_BUTTON(widgetsOf(t(), GTK_TYPE_TOGGLE_BUTTON)[0]));
    t().settle();
    EXPECT_TRUE(obscuredAtBuilds.back());
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(widgetsOf(t(), GTK_TYPE_ENTRY)[0])));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A multi-line field has the frame and inner padding of a single-line entry: a 1 px border and its
// text 8 in from the frame's sides.
TEST_F(TextTest, AMultiLineFieldIsFramedAndPaddedLikeAnEntry)
{
    t().mount(makeView<CVText>("Address = 10.0.0.2/32", CVBoxStyle({ .editable = true, .fieldLabel = std::string("Addresses"), .multiline = true })));
    GtkWidget* frame = t().require("cv-text-area-frame");
    ASSERT_TRUE(cvIsBoxWidget(frame));
    const auto& decoration = cvBoxWidgetEffects(frame).decoration;
    // Each level is optional and is checked before use. ASSERT is needed here, as going on after a
    // failure would read through an empty value.
    ASSERT_TRUE(decoration && decoration->border && decoration->border->left);
    EXPECT_EQ(decoration->border->left->width, 1);
    auto views = widgetsOf(t(), GTK_TYPE_TEXT_VIEW);
    ASSERT_EQ(views.size(), 1u);
    int x = 0, y = 0;
    // Gives the text view's origin within the frame, so x and y are the insets on the left and the
    // top.
    gtk_widget_translate_coordinates(views[0], frame, 0, 0, &x, &y);
    EXPECT_GE(x, 8);
    EXPECT_GE(y, 6);
    // Checks the right side through the widths: the inset there must be about as large as the left
    // one. With x = 9 in a frame 300 wide the view may take at most 283, where the 1 allows for
    // rounding.
    EXPECT_LE(gtk_widget_get_allocated_width(views[0]) + 2 * x, gtk_widget_get_allocated_width(frame) + 1);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, FieldsAndTheirLines)
{
    std::string text = "a";
    std::optional<std::string> error;
    bool obscured = false;
    // Captures the variables by reference, so each call describes the field with their present
    // values. The steps below change a variable, build the view again and let the window settle.
    auto view = [&] {
        return makeView<CVText>(text, CVBoxStyle({ .editable = true, .fieldLabel = std::string("Name"), .helperText = std::string("Help"),
                                          .obscured = obscured, .fieldError = error }));
    };
    t().mount(view());
    EXPECT_TRUE(widgetsOf(t(), GTK_TYPE_TOGGLE_BUTTON).empty()) << "no eye without revealControl";
    auto entry = [&] { return GTK_ENTRY(widgetsOf(t(), GTK_TYPE_ENTRY).at(0)); };
    EXPECT_TRUE(gtk_entry_get_input_hints(entry()) & GTK_INPUT_HINT_SPELLCHECK) << "visible text keeps suggestions";
    EXPECT_TRUE(t().find("cv-field-helper"));
    EXPECT_FALSE(t().find("cv-field-error"));

    error = "Wrong";
    t().root().setView(view());
    t().settle();
    EXPECT_TRUE(t().find("cv-field-error"));
    EXPECT_FALSE(t().find("cv-field-helper")) << "the error takes the helper's place";
    // An error that is reset has to bring the helper back, so the helper is replaced only while
    // there is an error and is not lost.
    error.reset();
    t().root().setView(view());
    t().settle();
    EXPECT_TRUE(t().find("cv-field-helper"));

    // Typed text stays through rebuilds with the same outside text; another outside text replaces it.
    gtk_widget_grab_focus(GTK_WIDGET(entry()));
    // Taking focus selects an entry's whole text by default, and typing would then replace the
    // "a". Moving the cursor to the end drops the selection, so "bc" is appended.
    gtk_editable_set_position(GTK_EDITABLE(entry()), -1);
    t().typeText("bc");
    EXPECT_STREQ(gtk_entry_get_text(entry()), "abc");
    t().root().setView(view());
    t().settle();
    EXPECT_STREQ(gtk_entry_get_text(entry()), "abc");
    // The field compares the outside text with the one it was last given, not with what it shows.
    // That is why "a" again leaves "abc" alone, while "zzz" overwrites it.
    text = "zzz";
    t().root().setView(view());
    t().settle();
    EXPECT_STREQ(gtk_entry_get_text(entry()), "zzz");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, AMultiLineFieldShowsThreeLinesAndTakesEnter)
{
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVText>("", CVBoxStyle({ .editable = true, .multiline = true })),
                                                  makeView<CVText>("X", CVBoxStyle {}, ViewKey("line")) },
        .crossAlign = CVCrossAlign::stretch }));
    auto areas = widgetsOf(t(), GTK_TYPE_TEXT_VIEW);
    ASSERT_EQ(areas.size(), 1u);
    GtkAllocation area;
    gtk_widget_get_allocation(areas[0], &area);
    // A layout made from the text view uses that widget's font, so the line height is the one its
    // own lines have. The caller owns the layout and releases it.
    PangoLayout* layout = gtk_widget_create_pango_layout(areas[0], "X");
    int lineHeight = 0;
    pango_layout_get_pixel_size(layout, nullptr, &lineHeight);
    g_object_unref(layout);
    EXPECT_GE(area.height, 3 * lineHeight) << "at least three of its lines tall when empty";
    // Guards the check above, which would hold for any area if the measured height were 0.
    EXPECT_GT(lineHeight, 8);
    gtk_widget_grab_focus(areas[0]);
    t().typeText("a");
    // Return has to add a line to the text here instead of submitting it, so the buffer must end
    // up with a newline between the letters.
    t().sendKey(GDK_KEY_Return);
    t().typeText("b");
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(areas[0]));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* content = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    EXPECT_STREQ(content, "a\nb");
    g_free(content);
}

// Revealing is state of the field and outlives a rebuild under the same key. Turning `obscured`
// off must reset it, or a password obscured again would appear in the open.
TEST_F(TextTest, AFieldMadeVisibleAndObscuredAgainStartsHidden)
{
    CVBoxStyle obscured({ .editable = true, .obscured = true, .revealControl = RevealControl::toggle });
    t().mount(makeView<CVTextField>("secret", obscured, ViewKey("field")));
    gtk_button_clicked(GTK_BUTTON(widgetsOf(t(), GTK_TYPE_TOGGLE_BUTTON).at(0)));
    t().settle();
    EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(widgetsOf(t(), GTK_TYPE_ENTRY).at(0))));
    // The key is the same in all three views, so they update one field. With a new key the field
    // would start hidden anyway and the test would prove nothing.
    t().root().setView(makeView<CVTextField>("secret", obscured.copyWith({ .obscured = false }), ViewKey("field")));
    t().settle();
    t().root().setView(makeView<CVTextField>("secret", obscured, ViewKey("field")));
    t().settle();
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(widgetsOf(t(), GTK_TYPE_ENTRY).at(0))));
}

namespace {

// The keyed label sits directly in the widget that its styled box makes, so the parent is the one
// that carries the decoration.
GtkWidget* decoratedBoxOf(ViewTester& t, const std::string& key) { return gtk_widget_get_parent(t.require(key)); }

// None stands both for a box without a decoration and for a decoration without a fill.
std::optional<Color> fillOf(GtkWidget* box)
{
    const auto& decoration = cvBoxWidgetEffects(box).decoration;
    return decoration ? decoration->color : std::nullopt;
}

} // namespace

TEST_F(TextTest, DecoratedBoxChangesAnimateOverTheDurationUnlessMotionIsReduced)
{
    for (bool reduced : { false, true }) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        fresh({ 300, 200 });
        auto view = [&](Color color, double padding) {
            // The inner lambda runs at build time, after `view` has returned, so it copies the
            // colour, the padding and the flag. References to the parameters would dangle by then.
            return makeView<Builder>([=](ViewContext& context) {
                DisplaySettings settings = displaySettingsOf(context);
                // Overrides one setting and passes the rest on through a scope around the box, so
                // the box reads reduced motion as it would from the desktop's settings.
                settings.disableAnimations = reduced;
                CVBoxStyle style({ .padding = EdgeInsets::all(padding), .backgroundColor = color, .animationDuration = Duration(200ms),
                    .animationCurve = Curves::linear });
                return makeView<DisplaySettingsScope>(settings, styled(label("Box", "box"), style));
            });
        };
        t().mount(view(Color(0xFFFF0000), 0));
        EXPECT_EQ(fillOf(decoratedBoxOf(t(), "box")), Color(0xFFFF0000)) << "the first values show at once";
        t().root().setView(view(Color(0xFF0000FF), 20));
        t().settle();
        // With reduced motion the new values are in place without any clock time passing. The
        // steps in time below do not apply, so the loop goes on.
        if (reduced) {
            EXPECT_EQ(fillOf(decoratedBoxOf(t(), "box")), Color(0xFF0000FF));
            EXPECT_EQ(cvBoxWidgetLayout(decoratedBoxOf(t(), "box")).padding, EdgeInsets::all(20));
            continue;
        }
        EXPECT_EQ(fillOf(decoratedBoxOf(t(), "box")), Color(0xFFFF0000)) << "no time has passed";
        // Time moves only when the test advances it. After 100 of 200 ms on a linear curve every
        // value is halfway: red falls and blue rises to 127.5, rounded to 128, and the padding
        // goes from 0 to 10.
        t().advance(100ms);
        EXPECT_EQ(fillOf(decoratedBoxOf(t(), "box")), Color::fromRgb(128, 0, 128));
        EXPECT_EQ(cvBoxWidgetLayout(decoratedBoxOf(t(), "box")).padding, EdgeInsets::all(10));
        // A change in the middle starts from what is shown.
        t().root().setView(view(Color(0xFF00FF00), 20));
        t().settle();
        t().advance(200ms);
        EXPECT_EQ(fillOf(decoratedBoxOf(t(), "box")), Color(0xFF00FF00));
        EXPECT_EQ(cvBoxWidgetLayout(decoratedBoxOf(t(), "box")).padding, EdgeInsets::all(20));
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, BackdropBlurBlursWhatLiesBehindTheBoxOnly)
{
    auto half = [](Color color) { return styled(nullptr, CVBoxStyle({ .backgroundColor = color, .width = 100.0, .height = 100.0 })); };
    ViewRef halves = makeView<CVBox>(CVBox::Fields { .children = { half(Color(0xFF000000)), half(Color(0xFFFFFFFF)) }, .layout = CVBoxLayout::row });
    // The glass is held 50 from the left and right and 25 from the top and bottom. In a stack of
    // 208 by 100 this makes it 108 by 50, across the border between black and white.
    ViewRef glass = makeView<CVPositioned>(styled(nullptr, CVBoxStyle({ .backdropBlur = 6.0 })), ChildPosition { 50.0, 25.0, 50.0, 25.0 });
    // The stack is keyed, so it has a widget to measure from; the halves and the glass inside it
    // are painted by its widget.
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVBox>(CVBox::Fields { .children = { halves, glass }, .layout = CVBoxLayout::stack, .key = ViewKey("stack") }) },
        .crossAlign = CVCrossAlign::start }));
    int sx = 0, sy = 0;
    gtk_widget_translate_coordinates(t().require("stack"), GTK_WIDGET(t().window()), 0, 0, &sx, &sy);
    // The halves lie 8 apart (the row's spacing): the black one ends at 100, the glass lies 50 in
    // from each side and 25 from the top.
    ASSERT_EQ(t().allocation("stack").width, 208);
    // `edge` is the first column after the black half, so edge - 2 is black and edge + 1 lies in
    // the white gap. The rows are chosen alike: y - 10 is above the glass and y + 25 is at its
    // middle.
    int x = sx + 50, y = sy + 25, edge = sx + 100;
    cairo_surface_t* shot = t().screenshot();
    auto grey = [&](int px, int py) { return int(pixelAt(shot, px, py) & 0xFF); };
    EXPECT_EQ(grey(edge - 2, y - 10), 0) << "above the box the edge stays sharp";
    EXPECT_EQ(grey(edge + 1, y - 10), 255);
    EXPECT_GT(grey(edge - 2, y + 25), 40) << "inside, white bleeds into the black";
    EXPECT_LT(grey(edge + 1, y + 25), 215) << "and black into the white";
    // This point lies 40 pixels from the edge, far more than a blur of 6 reaches, so it shows that
    // the glass adds no tint of its own.
    EXPECT_EQ(grey(x + 10, y + 25), 0) << "far from the edge the colour stays";
    cairo_surface_destroy(shot);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, TheFieldsFocusNodeIsLabelledByTheFieldAndDisposedWithIt)
{
    t().mount(makeView<CVText>("", CVBoxStyle({ .editable = true, .fieldLabel = std::string("Email") })));
    GtkWidget* entry = widgetsOf(t(), GTK_TYPE_ENTRY).at(0);
    FocusNode* node = focusNodeOf(entry);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->debugLabel(), "Email");
    EXPECT_FALSE(node->skipTraversal());
    // Keeps the node alive after its field has gone. Without this reference the last lines would
    // read a node that may no longer exist. Disposal is a state of the node, separate from the end
    // of its memory.
    std::shared_ptr<FocusNode> held = node->shared_from_this();
    node->requestFocus();
    t().settle();
    EXPECT_EQ(t().focused(), entry) << "the node focuses the entry";
    EXPECT_TRUE(held->hasFocus());
    EXPECT_EQ(primaryFocus(t().window()), held.get());
    // Replacing the whole view removes the focused field, so the node has to give up the focus and
    // be disposed in one go.
    t().root().setView(makeView<LabelView>("gone"));
    t().settle();
    EXPECT_TRUE(held->disposed());
    EXPECT_FALSE(held->hasFocus());
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, OneLabelOfAWindowHoldsTheSelection)
{
    LabelStyle selectable { .selectable = true };
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<LabelView>("First label", selectable, ViewKey("a")),
                                                  makeView<LabelView>("Second label", selectable, ViewKey("b")) } }));
    // Declared before the subscription, so it is destroyed after it and the listener cannot write
    // to a list that is gone.
    std::vector<std::string> reported;
    Subscription subscription = selectionChanges().listen([&](const std::string& text) { reported.push_back(text); });
    GtkLabel* a = GTK_LABEL(t().require("a"));
    GtkLabel* b = GTK_LABEL(t().require("b"));
    gtk_label_select_region(a, 0, 5);
    EXPECT_EQ(selectedText(t().window()), "First");
    gtk_label_select_region(b, 7, 12);
    int start = 0, end = 0;
    EXPECT_FALSE(gtk_label_get_selection_bounds(a, &start, &end) && start != end) << "selecting in the second label clears the first";
    EXPECT_EQ(selectedText(t().window()), "label");
    // A click on the words of the first label, through the X server.
    t().tap("a");
    t().settle();
    EXPECT_FALSE(gtk_label_get_selection_bounds(b, &start, &end) && start != end) << "a press in another label clears it";
    EXPECT_EQ(selectedText(t().window()), "");
    // One entry for each change of the window's selection. Moving from the first label to the
    // second gives "label" alone, with no empty text between, although the first label's selection
    // was cleared on the way.
    EXPECT_EQ(reported, (std::vector<std::string> { "First", "label", "" }));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, WrappingTextInACentredOrEndAlignedColumnGetsTheWidthItNeeds)
{
    // Texts that fit the window must stay on one line whether their column is centred, aligned to the
    // end or cross-aligned; each one's label is as wide as its text.
    struct Case {
        // A named way to put the given texts into a layout. The function builds a new view for
        // each window.
        const char* name;
        std::function<ViewRef(std::vector<ViewRef>)> column;
    };
    const Case cases[] = {
        { "centred box",
            [](std::vector<ViewRef> children) {
                auto column = makeView<CVBox>(CVBox::Fields { .children = std::move(children), .crossAlign = CVCrossAlign::start, .spacing = 0 });
                return styled(column, CVBoxStyle({ .padding = EdgeInsets::all(24), .centered = true }));
            } },
        { "cross-aligned centre",
            [](std::vector<ViewRef> children) { return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .crossAlign = CVCrossAlign::center }); } },
        { "cross-aligned end",
            [](std::vector<ViewRef> children) { return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .crossAlign = CVCrossAlign::end }); } },
        { "centred row",
            [](std::vector<ViewRef> children) {
                return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .layout = CVBoxLayout::row, .align = CVAlign::center, .crossAlign = CVCrossAlign::center, .spacing = 8 });
            } },
        { "row in a centred box",
            [](std::vector<ViewRef> children) {
                auto row = makeView<CVBox>(CVBox::Fields { .children = std::move(children), .layout = CVBoxLayout::row, .crossAlign = CVCrossAlign::center, .spacing = 8 });
                return styled(row, CVBoxStyle({ .centered = true }));
            } },
        { "aligned to the end",
            [](std::vector<ViewRef> children) {
                return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .align = CVAlign::end, .crossAlign = CVCrossAlign::end });
            } },
    };
    // The last two are bold, as a button's or a heading's text: measured in the bold face.
    const char* texts[] = { "Page not found", "Nothing is at /nothing.", "The link may be wrong, or the page may have moved.", "Three",
        "Import configuration", "Add rule group" };
    for (const auto& c : cases) {
        fresh({ 900, 640 });
        std::vector<ViewRef> children;
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            // The first line is large like a heading and the rest are body size. The last two
            // replace this style with a padded bold one, and the very last is also centred, which
            // gives it one more layer to be measured through.
            CVBoxStyle style({ .fontSize = i == 0 ? 28.0 : 16.0 });
            if (i >= 4)
                style = CVBoxStyle({ .padding = EdgeInsets { 14, 8, 14, 8 }, .fontSize = 15.0, .fontWeight = i == 4 ? 600 : 700, .centered = i == 5 });
            children.push_back(makeView<CVText>(texts[i], style, ViewKey("line" + std::to_string(i))));
        }
        t().mount(c.column(std::move(children)));
        t().settle();
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            std::vector<GtkWidget*> found;
            // For a plain text the key names the label itself, but for a padded one it names the
            // box around it. Searching from the keyed widget finds the one label in both cases.
            collectWidgetsOfType(t().require("line" + std::to_string(i)), GTK_TYPE_LABEL, found);
            ASSERT_EQ(found.size(), 1u) << texts[i];
            GtkWidget* line = found.front();
            PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(line));
            // A second line would mean that the layout gave the label less width than its text
            // takes, since each text fits easily into 900 pixels. The width in the message shows
            // how much was missing.
            EXPECT_EQ(pango_layout_get_line_count(layout), 1) << c.name << ": " << texts[i] << " at width " << gtk_widget_get_allocated_width(line);
        }
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TextTest, APaddedPressableTextIsPressableAndRingedAcrossItsPadding)
{
    int presses = 0;
    auto button = makeView<CVText>("OK", CVBoxStyle({ .padding = EdgeInsets { 24, 12, 24, 12 }, .borderRadius = CornerRadii::all(8),
                                              .backgroundColor = Color(0xFF2F6BFF), .onPressed = [&presses] { ++presses; } }),
        ViewKey("ok-button"));
    t().mount(makeView<CVBox>(CVBox::Fields { .children = { button }, .crossAlign = CVCrossAlign::start, .spacing = 20 }));
    auto control = t().allocation("cv-control:OK");
    auto labels = widgetsOf(t(), GTK_TYPE_LABEL);
    ASSERT_EQ(labels.size(), 1u);
    GtkAllocation text;
    gtk_widget_get_allocation(labels[0], &text);
    // The control (its input window and its focus ring) is the padded box, not the bare word.
    EXPECT_GE(control.width, text.width + 48);
    EXPECT_GE(control.height, text.height + 24);
    // The text's key still names the padded box.
    auto named = t().allocation("ok-button");
    EXPECT_EQ(named.width, control.width);
    EXPECT_EQ(named.height, control.height);

    struct Row {
        const char* name;
        int x, y;
        int expected;
    };
    // The label's position is used as a point of the toplevel, which is what clickAtPoint expects.
    int midY = text.y + text.height / 2;
    // The offsets follow from the padding. 12 to the left is the middle of the 24, and 18 right
    // with 8 up is near the corner but still inside its radius of 8. At 44 to the right the click
    // is 20 past the button's end.
    std::vector<Row> rows = {
        { "the left padding", text.x - 12, midY, 1 },
        { "the top-right padding", text.x + text.width + 18, text.y - 8, 1 },
        { "the text", text.x + text.width / 2, midY, 1 },
        { "beside the button", text.x + text.width + 44, midY, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row from 0, so that the count shows this click alone. A click that was
        // handled twice would read 2 and fail as well.
        presses = 0;
        clickAtPoint(t(), row.x, row.y);
        EXPECT_EQ(presses, row.expected);
    }
    // Its name and role stay on the control.
    auto snapshot = t().semanticsSnapshot();
    auto* node = snapshot.find("cv-control:OK");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(), "button \"OK\" #cv-control:OK focusable (label \"OK\")");
    EXPECT_TRUE(errors.empty()) << errors.front();
}
