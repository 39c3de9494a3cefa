/*
 * Builds a set of named demo screens out of the kit's views and can draw a window into a PNG file.
 * A name goes to demoView, which asks the registered makers first and then compares it with the
 * built-in names; the chosen function returns a fresh view tree on each call. The trees share
 * small helpers for headings, numbered tiles and titled sections. Two views carry behaviour of
 * their own: a button that keeps its press count in its state, and a tile that paints itself from
 * data stored on its GTK widget. The list of registered makers is the state shared between calls,
 * so a maker has to be registered before its names can be listed or built.
 */
#include "corvane_ui/kit/gtk/Demo.h"

#include <algorithm>

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/kit/gtk/TextField.h"

#include "corvane_ui/kit/core/Theme.h"

#include <cmath>

namespace cv::ui {

namespace {

// The role, level and key all go on the proxy around the label, so the view found by the key is
// the one that carries the heading semantics.
ViewRef heading(const std::string& text, int level, const std::string& key)
{
    ProxyBehaviour behaviour;
    behaviour.semantics.role = SemanticsRole::heading;
    behaviour.semantics.headingLevel = level;
    behaviour.semantics.label = text;
    behaviour.semantics.mergeChildren = true;
    LabelStyle style;
    // Two sizes cover every level: 1 or below gives 28, and 2 or deeper gives 22.
    style.fontSize = level <= 1 ? 28 : 22;
    style.fontWeight = 700;
    return makeView<ProxyView>(behaviour, makeView<LabelView>(text, style), ViewKey(key));
}

// A gradient from the framework's seed colour to white.
PictureImageRef gradientImage(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // The gradient line runs from corner to corner. For the 96 by 48 picture the halfway colour
    // falls on the line through (48, 24), and both end colours sit exactly in a corner.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
    // Cairo takes channels from 0 to 1, so the byte values are divided by 255: 0x2F becomes about
    // 0.18 and 0x6B about 0.42.
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0x2F / 255.0, 0x6B / 255.0, 1.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 1, 1, 1);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    // The context holds its own reference to the pattern, so this only drops the one taken at
    // creation.
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
    auto image = std::make_shared<const CairoImage>(surface);
    // Drops the reference that creating the surface returned; the picture goes on through the
    // image object alone.
    cairo_surface_destroy(surface);
    return image;
}

// A stateful button: a focusable proxy around a label that counts its presses.
class DemoButton final : public StatefulView {
public:
    DemoButton(std::string label, std::optional<ViewKey> key) : StatefulView(std::move(key)), label(std::move(label)) { }
    std::string label;

    // The count and the focus node live here and not in the view, because build runs again after
    // each press and would otherwise start from zero.
    class State final : public ViewState<DemoButton> {
    public:
        // Made once per state, so every rebuild hands the same node to the proxy and a rebuild
        // does not swap the focus handle. The label is read only here, so the node keeps its first
        // name.
        void initState() override { m_focus = std::make_shared<FocusNode>("control:" + view().label); }
        // Disposing unbinds the node from its widget even when something else still holds a shared
        // pointer to it.
        void dispose() override { m_focus->dispose(); }
        ViewRef build(ViewContext&) override
        {
            ProxyBehaviour behaviour;
            // The count is raised inside change() so that the state knows it was altered; build
            // then reads the new number for the caption.
            behaviour.onTap = [this] { change([this] { ++m_presses; }); };
            behaviour.onKey = [this](const KeyEvent& key) {
                // Only the down event of Enter or Space counts, so letting the key go does not add
                // a second press. Returning false reports the key as not handled.
                if (key.kind != KeyEventKind::down || (key.logicalKey != Keys::enter && key.logicalKey != Keys::space))
                    return false;
                change([this] { ++m_presses; });
                return true;
            };
            behaviour.cursor = "pointer";
            behaviour.focusNode = m_focus;
            behaviour.focusRing = true;
            behaviour.focusRingRadius = 8;
            behaviour.semantics.role = SemanticsRole::button;
            // The accessible name stays the plain label while the visible text gains the count, so
            // a lookup by name still finds the button after it was pressed.
            behaviour.semantics.label = view().label;
            // Zero presses shows the bare label; after two presses "Connect" reads "Connect (2)".
            std::string text = m_presses ? view().label + " (" + std::to_string(m_presses) + ")" : view().label;
            LabelStyle style;
            style.fontWeight = 600;
            style.color = frameworkTheme(Brightness::light).colorScheme.primary;
            return makeView<ProxyView>(behaviour, makeView<LabelView>(text, style));
        }

    private:
        std::shared_ptr<FocusNode> m_focus;
        int m_presses = 0;
    };
    std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }
};

// One scrolling column with fixed keys on most of its children, by which a caller can find them
// whatever their position.
ViewRef primitives()
{
    std::vector<ViewRef> icons;
    // Each icon also receives its own name from the name table as text, so the seven can be told
    // apart without seeing them.
    for (auto icon : { CVIcon::reveal, CVIcon::conceal, CVIcon::lock, CVIcon::error, CVIcon::addCircle, CVIcon::copy, CVIcon::check })
        icons.push_back(makeView<IconView>(icon, 24, std::string(kIconNames.name(icon))));
    // Twelve lines for the inner list, which is a scroll view inside the outer scroll view.
    std::vector<ViewRef> lines;
    for (int i = 1; i <= 12; ++i)
        lines.push_back(makeView<LabelView>("Scrolled line " + std::to_string(i)));
    LabelStyle muted;
    muted.color = frameworkTheme(Brightness::light).colorScheme.onSurfaceVariant;
    return makeView<ScrollView>(makeView<LinearView>(std::vector<ViewRef> {
                                                        heading("Primitives", 1, "title"),
                                                        makeView<LabelView>("Plain text from data, never markup: <b>not bold</b> & more.", muted),
                                                        heading("Status", 2, "status-heading"),
                                                        makeView<EntryView>(EntryProps { "", "Profile name", false, true, {}, {}, "Profile name" }, ViewKey("field")),
                                                        makeView<EntryView>(EntryProps { "secret", "Password", true, true, {}, {}, "Password" }, ViewKey("password")),
                                                        makeView<DemoButton>("Connect", ViewKey("connect")),
                                                        makeView<LinearView>(icons, GTK_ORIENTATION_HORIZONTAL, 12, ViewKey("icons")),
                                                        makeView<PictureView>(gradientImage(96, 48), BoxFit::cover, Size { 240, 60 }, ViewKey("picture")),
                                                        makeView<ScrollView>(makeView<LinearView>(lines, GTK_ORIENTATION_VERTICAL, 2), ScrollAxis::vertical, nullptr, ViewKey("list")),
                                                    },
                                    GTK_ORIENTATION_VERTICAL, 12, ViewKey("column")));
}

// Uses the same keys and labels as the matching parts of the primitives screen, so a check written
// for one finds them in the other.
ViewRef accessibility()
{
    return makeView<LinearView>(std::vector<ViewRef> { heading("Status", 2, "status-heading"), makeView<DemoButton>("Connect", ViewKey("connect")) },
        GTK_ORIENTATION_VERTICAL, 12);
}

// A solid tile with a centred caption and a natural size (demo only: styles paint real boxes).
class DemoTile final : public RenderView {
public:
    DemoTile(std::string caption, Color color, Size natural) : m_caption(std::move(caption)), m_color(color), m_natural(natural) { }
    // The node's widget is set up by the same apply() that updates use, so a new tile and an
    // updated one cannot differ.
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<WidgetNode>(gtk_drawing_area_new());
        apply(node->widget());
        // Connected once per widget and with no user data: the handler reads what it needs from
        // the widget, so it never points at a view that has since been replaced.
        g_signal_connect(node->widget(), "draw", G_CALLBACK(&DemoTile::onDraw), nullptr);
        return node;
    }
    // Keeps the existing widget and its draw handler and only overwrites the stored values. The
    // old view is not compared, so each update asks for a repaint.
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { apply(WidgetNode::of(node).widget()); }

private:
    // Copies everything onDraw needs onto the widget, which lets the drawing outlive this view
    // object.
    void apply(GtkWidget* area) const
    {
        // A size request is a minimum, not a fixed size: the layout may allocate more, and onDraw
        // fills whatever it got. Fractions are cut off, so 40.9 asks for 40.
        gtk_widget_set_size_request(area, int(m_natural.width), int(m_natural.height));
        // The widget owns this copy of the caption; g_free runs when the next apply() replaces it
        // or the widget goes away.
        g_object_set_data_full(G_OBJECT(area), "cv-demo-caption", g_strdup(m_caption.c_str()), g_free);
        // The 32-bit colour is stored in the pointer value itself, so there is nothing to free.
        // onDraw has to unpack it with the matching macro.
        g_object_set_data(G_OBJECT(area), "cv-demo-color", GUINT_TO_POINTER(m_color.argb));
        // GTK does not watch object data, so without this call a changed caption or colour would
        // stay unseen until something else caused a repaint.
        gtk_widget_queue_draw(area);
    }
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer)
    {
        Color color(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "cv-demo-color")));
        int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
        // The alpha byte is left out, so a tile is painted opaque whatever its colour says.
        cairo_set_source_rgb(cr, color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0);
        cairo_paint(cr);
        auto* caption = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "cv-demo-caption"));
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, caption);
        PangoFontDescription* font = pango_font_description_from_string("Sans Bold 13");
        pango_layout_set_font_description(layout, font);
        int tw = 0, th = 0;
        // The text is measured after the font is set, since the centring below depends on the
        // final size.
        pango_layout_get_pixel_size(layout, &tw, &th);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Centres the caption: a 10 pixel wide text in a 64 pixel wide tile starts at 27. A
        // caption wider than the tile gets a negative start and sticks out equally on both sides.
        cairo_move_to(cr, (w - tw) / 2.0, (h - th) / 2.0);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
        // FALSE lets the remaining draw handling of the widget go on.
        return FALSE;
    }

    std::string m_caption;
    Color m_color;
    Size m_natural;
};

ViewRef tile(int number, double width = 64, double height = 40, std::uint32_t argb = 0xFF2563EB)
{
    return makeView<DemoTile>(std::to_string(number), Color(argb), Size { width, height });
}

// Numbers run from 1 to count, so the captions show the order in which a layout placed its
// children. A count of zero or less gives an empty list.
std::vector<ViewRef> tiles(int count, double width = 64, double height = 40, std::uint32_t argb = 0xFF2563EB)
{
    std::vector<ViewRef> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(tile(i, width, height, argb));
    return out;
}

// The box is taken by value and moved into the child list, below its bold title.
ViewRef section(const std::string& title, ViewRef box)
{
    LabelStyle style;
    style.fontWeight = 700;
    return makeView<CVBox>(CVBox::Fields { .children = { makeView<LabelView>(title, style), std::move(box) }, .spacing = 4 });
}

ViewRef layouts()
{
    std::vector<ViewRef> masonry;
    // Uneven heights make the column packing visible: i % 4 runs 1, 2, 3, 0, 1, 2, 3, which gives
    // heights of 30, 40, 50, 20, 30, 40 and 50.
    for (int i = 1; i <= 7; ++i)
        masonry.push_back(tile(i, 80, 20 + 10 * (i % 4), 0xFF7C3AED));
    // Later entries lie over earlier ones. The third tile is placed by its edges: left 120 plus
    // its width of 40 ends at 160, the width of the first tile, so it sits in that tile's bottom
    // right corner.
    std::vector<ViewRef> stacked = { tile(1, 160, 60, 0xFF0F766E), tile(2, 90, 34, 0xFF14B8A6),
        makeView<CVPositioned>(tile(3, 40, 24, 0xFF5EEAD4), ChildPosition { .left = 120.0, .bottom = 0.0 }) };
    // The counts are chosen against the layouts: 12 tiles in 12 columns fill one grid row, while
    // 18 tiles of 70 need 1260 pixels before spacing and 24 tiles of 80 need 1920, so that
    // wrapping and sideways scrolling show in a narrower window.
    std::vector<ViewRef> sections = {
        section("vertical", makeView<CVBox>(CVBox::Fields { .children = tiles(3, 120, 20), .crossAlign = CVCrossAlign::start, .spacing = 6 })),
        section("row", makeView<CVBox>(CVBox::Fields { .children = tiles(5, 90, 30, 0xFFDC2626), .layout = CVBoxLayout::row, .align = CVAlign::spaceBetween })),
        section("grid", makeView<CVBox>(CVBox::Fields { .children = tiles(12, 40, 40, 0xFF16A34A), .layout = CVBoxLayout::grid, .columns = 12 })),
        section("wrap", makeView<CVBox>(CVBox::Fields { .children = tiles(18, 70, 28, 0xFFEA580C), .layout = CVBoxLayout::wrap, .align = CVAlign::center })),
        section("stack", makeView<CVBox>(CVBox::Fields { .children = stacked, .layout = CVBoxLayout::stack })),
        section("horizontalScrollable", makeView<CVBox>(CVBox::Fields { .children = tiles(24, 80, 30, 0xFF0284C7), .layout = CVBoxLayout::horizontalScrollable })),
        section("masonry", makeView<CVBox>(CVBox::Fields { .children = masonry, .layout = CVBoxLayout::masonry, .columns = 3, .spacing = 6 })),
        section("twoPane", CVBox::twoPane({ tile(1, 60, 36, 0xFFDB2777), tile(2, 60, 36, 0xFFF472B6) })),
        section("threePane", CVBox::threePane({ tile(1, 60, 36, 0xFFDC2626), tile(2, 60, 36, 0xFF16A34A), tile(3, 60, 36, 0xFF2563EB) })),
    };
    return makeView<CVBox>(CVBox::Fields { .children = sections, .spacing = 14, .scrollable = true });
}

// The tiles are 120 high, against 36 in the sections of the layouts screen, and each has its own
// colour, so a pane can be recognised by its pixels as well as by its number.
ViewRef threePane()
{
    return CVBox::threePane({ makeView<DemoTile>("1", Color(0xFFDC2626), Size { 60, 120 }), makeView<DemoTile>("2", Color(0xFF16A34A), Size { 60, 120 }),
        makeView<DemoTile>("3", Color(0xFF2563EB), Size { 60, 120 }) });
}

// Three press controls side by side, for focus traversal and real input.
ViewRef controls()
{
    std::vector<ViewRef> buttons;
    // The name serves as label and key suffix alike: "First" gets the key "demo-First". Renaming
    // one therefore changes the key that callers look for.
    for (const char* name : { "First", "Second", "Third" })
        buttons.push_back(makeView<DemoButton>(name, ViewKey(std::string("demo-") + name)));
    return makeView<CVBox>(CVBox::Fields { .children = buttons, .layout = CVBoxLayout::row, .spacing = 16 });
}

ViewRef gradientCard()
{
    // The card has no child, so its size comes from the explicit width and height alone.
    CVBoxStyle card({ .borderRadius = CornerRadii::all(40),
        .gradient = LinearGradient { Alignment::topCenter(), Alignment::bottomCenter(), { Color(0xFFDC2626), Color(0xFF2563EB) } },
        .width = 200.0,
        .height = 200.0 });
    // Centring is a style of the outer box, which keeps the card's own style free of any
    // placement.
    return makeView<CVBox>(CVBox::Fields { .child = makeView<CVBox>(CVBox::Fields { .style = card }), .style = CVBoxStyle({ .centered = true }) });
}

// Cards of the box style's painting, effects and text overflow modes.
ViewRef boxGallery()
{
    auto caption = [](const std::string& text, Color color = Color(0xFF1F2937)) {
        return makeView<CVText>(text, CVBoxStyle({ .color = color, .fontSize = 13.0, .fontWeight = 600 }));
    };
    // Shared frame of the cards. None of the styles passed to card() sets padding, margin, width
    // or height, so these values hold for all of them.
    CVBoxStyle base({ .padding = EdgeInsets::all(12), .margin = EdgeInsets::all(8), .width = 180.0, .height = 110.0 });
    // The lambda captures by reference and so may be used only while base and caption are in
    // scope. The text colour is a parameter because dark captions would be hard to read on the
    // blue cards.
    auto card = [&](const std::string& title, CVBoxStyle style, Color text = Color(0xFF1F2937)) {
        return makeView<CVBox>(CVBox::Fields { .child = caption(title, text), .style = base.merge(style) });
    };
    Color blue(0xFF2563EB), red(0xFFDC2626), white(0xFFFFFFFF);
    std::vector<ViewRef> cards = {
        card("Fill", CVBoxStyle({ .backgroundColor = Color(0xFFDBEAFE) })),
        card("Gradient", CVBoxStyle({ .gradient = LinearGradient { Alignment::topLeft(), Alignment::bottomRight(), { red, blue } } }), white),
        card("Border", CVBoxStyle({ .border = BoxBorder::all(BorderSide { blue, 2 }) })),
        card("Top border", CVBoxStyle({ .border = BoxBorder { .top = BorderSide { red, 4 } }, .backgroundColor = Color(0xFFF3F4F6) })),
        card("Radius 24", CVBoxStyle({ .borderRadius = CornerRadii::all(24), .backgroundColor = Color(0xFFFDE68A) })),
        card("Corners", CVBoxStyle({ .borderRadius = CornerRadii { 0, 32, 0, 32 }, .backgroundColor = Color(0xFFBBF7D0) })),
        card("Shadow", CVBoxStyle({ .backgroundColor = white, .shadows = std::vector<BoxShadow> { BoxShadow { Color(0x55000000), 4, 6, 8, 0 } } })),
        card("Opacity 0.5", CVBoxStyle({ .backgroundColor = blue, .opacity = 0.5 }), white),
        card("Rotation 6°", CVBoxStyle({ .backgroundColor = Color(0xFFE9D5FF), .rotation = 6.0 })),
        card("Blur 2", CVBoxStyle({ .backgroundColor = Color(0xFFFECACA), .blur = 2.0 })),
    };
    std::string longText = "An overflowing line of text that does not fit";
    std::vector<ViewRef> overflow;
    // The same sentence goes through each mode, limited to one line and 260 wide, so the results
    // differ only in how the excess is treated. The mode's name leads the text and so stays in
    // view when the end is cut.
    for (auto mode : { TextOverflow::clip, TextOverflow::ellipsis, TextOverflow::fade, TextOverflow::visible })
        overflow.push_back(makeView<CVText>(std::string(kTextOverflowNames.name(mode)) + ": " + longText,
            CVBoxStyle({ .maxLines = 1, .overflow = mode, .constraints = BoxConstraints { .maxWidth = 260 } })));
    // Shows a field in its different states: an empty one with a hint, a filled password with
    // helper text, and one that carries an error.
    std::vector<ViewRef> form = {
        makeView<CVText>("Profile", CVBoxStyle({ .fontSize = 16.0, .fontWeight = 700 })),
        makeView<CVText>("", CVBoxStyle({ .editable = true, .fieldLabel = std::string("Profile name"), .hintText = std::string("Profile name") })),
        makeView<CVPasswordField>("secret", CVBoxStyle({ .fieldLabel = std::string("Password"), .helperText = std::string("At least 8 characters") })),
        makeView<CVText>("", CVBoxStyle({ .editable = true, .fieldLabel = std::string("Server"), .fieldError = std::string("Enter a host name") })),
    };
    // Spacing is 0 in the card wrap because each card already brings a margin of 8.
    return makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVBox>(CVBox::Fields { .children = cards, .layout = CVBoxLayout::wrap, .spacing = 0 }),
            makeView<CVBox>(CVBox::Fields { .children = overflow, .style = CVBoxStyle().padAll(8), .spacing = 6 }),
            makeView<CVBox>(CVBox::Fields { .children = form, .style = CVBoxStyle({ .constraints = BoxConstraints { .maxWidth = 320 } }).padAll(8) }) },
        .spacing = 12,
        .scrollable = true });
}

} // namespace

// One registration: the names a library offers and the single function that builds them all.
struct RegisteredDemoViews {
    std::vector<std::string> names;
    std::function<ViewRef(const std::string&)> make;
};

// A static inside the function is created on first use, so registering works even from another
// file's static initialiser. Callers get a reference and change the one shared list.
std::vector<RegisteredDemoViews>& registeredDemoViews()
{
    static std::vector<RegisteredDemoViews> registered;
    return registered;
}

// Entries are appended without checking for duplicates; when two makers offer the same name, the
// earlier one is asked first.
void registerDemoViews(std::vector<std::string> names, std::function<ViewRef(const std::string&)> make)
{
    registeredDemoViews().push_back({ std::move(names), std::move(make) });
}

std::vector<std::string> demoViewNames()
{
    // These names have to match the comparisons in demoView: one added only here would be listed
    // but give nullptr. Registered names follow in order of registration, and repeated names stay
    // in the list.
    std::vector<std::string> names { "primitives", "a11y", "layouts", "three-pane", "controls", "gradient-card", "box-gallery" };
    for (const auto& entry : registeredDemoViews())
        names.insert(names.end(), entry.names.begin(), entry.names.end());
    return names;
}

ViewRef demoView(const std::string& name)
{
    // Registered makers come before the built-in names, so a library can replace a built-in screen
    // by registering its name. A maker that returns null does not end the search; the next entry
    // and then the built-in names still get their turn.
    for (const auto& entry : registeredDemoViews())
        if (std::find(entry.names.begin(), entry.names.end(), name) != entry.names.end())
            if (auto view = entry.make(name))
                return view;
    if (name == "primitives")
        return primitives();
    if (name == "a11y")
        return accessibility();
    if (name == "layouts")
        return layouts();
    if (name == "three-pane")
        return threePane();
    if (name == "controls")
        return controls();
    if (name == "gradient-card")
        return gradientCard();
    if (name == "box-gallery")
        return boxGallery();
    return nullptr;
}

bool writeWindowPng(GtkWidget* window, const std::string& path)
{
    // Settles a pending resize first, so that the size read next, and with it the image, matches
    // the current content.
    gtk_container_check_resize(GTK_CONTAINER(window));
    int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // Draws the widget tree into the given context and not onto the screen, so the picture does
    // not depend on what covers the window.
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    // Cairo surfaces carry their error state, so a surface that could not be created also ends
    // here as false, just like a path that cannot be written.
    bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

} // namespace cv::ui
