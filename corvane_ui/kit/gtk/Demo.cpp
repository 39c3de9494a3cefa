#include "corvane_ui/kit/gtk/Demo.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_ui/kit/core/Theme.h"

#include <cmath>

namespace cv::ui {

namespace {

ViewRef heading(const std::string& text, int level, const std::string& key)
{
    ProxyBehaviour behaviour;
    behaviour.semantics.role = SemanticsRole::heading;
    behaviour.semantics.headingLevel = level;
    behaviour.semantics.label = text;
    behaviour.semantics.mergeChildren = true;
    LabelStyle style;
    style.fontSize = level <= 1 ? 28 : 22;
    style.fontWeight = 700;
    return makeView<ProxyView>(behaviour, makeView<LabelView>(text, style), ViewKey(key));
}

// A gradient from the framework's seed colour to white.
PictureImageRef gradientImage(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0x2F / 255.0, 0x6B / 255.0, 1.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 1, 1, 1);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
    auto image = std::make_shared<const CairoImage>(surface);
    cairo_surface_destroy(surface);
    return image;
}

// A stateful button: a focusable proxy around a label that counts its presses.
class DemoButton final : public StatefulView {
public:
    DemoButton(std::string label, std::optional<ViewKey> key) : StatefulView(std::move(key)), label(std::move(label)) { }
    std::string label;

    class State final : public ViewState<DemoButton> {
    public:
        void initState() override { m_focus = std::make_shared<FocusNode>("control:" + view().label); }
        void dispose() override { m_focus->dispose(); }
        ViewRef build(ViewContext&) override
        {
            ProxyBehaviour behaviour;
            behaviour.onTap = [this] { change([this] { ++m_presses; }); };
            behaviour.onKey = [this](const KeyEvent& key) {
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
            behaviour.semantics.label = view().label;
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

ViewRef primitives()
{
    std::vector<ViewRef> icons;
    for (auto icon : { CVIcon::reveal, CVIcon::conceal, CVIcon::lock, CVIcon::error, CVIcon::addCircle, CVIcon::copy, CVIcon::check })
        icons.push_back(makeView<IconView>(icon, 24, std::string(kIconNames.name(icon))));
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

ViewRef accessibility()
{
    return makeView<LinearView>(std::vector<ViewRef> { heading("Status", 2, "status-heading"), makeView<DemoButton>("Connect", ViewKey("connect")) },
        GTK_ORIENTATION_VERTICAL, 12);
}

// A solid tile with a centred caption and a natural size (demo only: styles paint real boxes).
class DemoTile final : public RenderView {
public:
    DemoTile(std::string caption, Color color, Size natural) : m_caption(std::move(caption)), m_color(color), m_natural(natural) { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<WidgetNode>(gtk_drawing_area_new());
        apply(node->widget());
        g_signal_connect(node->widget(), "draw", G_CALLBACK(&DemoTile::onDraw), nullptr);
        return node;
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { apply(WidgetNode::of(node).widget()); }

private:
    void apply(GtkWidget* area) const
    {
        gtk_widget_set_size_request(area, int(m_natural.width), int(m_natural.height));
        g_object_set_data_full(G_OBJECT(area), "cv-demo-caption", g_strdup(m_caption.c_str()), g_free);
        g_object_set_data(G_OBJECT(area), "cv-demo-color", GUINT_TO_POINTER(m_color.argb));
        gtk_widget_queue_draw(area);
    }
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer)
    {
        Color color(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "cv-demo-color")));
        int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
        cairo_set_source_rgb(cr, color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0);
        cairo_paint(cr);
        auto* caption = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "cv-demo-caption"));
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, caption);
        PangoFontDescription* font = pango_font_description_from_string("Sans Bold 13");
        pango_layout_set_font_description(layout, font);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(layout, &tw, &th);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, (w - tw) / 2.0, (h - th) / 2.0);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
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

std::vector<ViewRef> tiles(int count, double width = 64, double height = 40, std::uint32_t argb = 0xFF2563EB)
{
    std::vector<ViewRef> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(tile(i, width, height, argb));
    return out;
}

ViewRef section(const std::string& title, ViewRef box)
{
    LabelStyle style;
    style.fontWeight = 700;
    return makeView<CVBox>(CVBox::Fields { .children = { makeView<LabelView>(title, style), std::move(box) }, .spacing = 4 });
}

ViewRef layouts()
{
    std::vector<ViewRef> masonry;
    for (int i = 1; i <= 7; ++i)
        masonry.push_back(tile(i, 80, 30 + 17 * (i % 4), 0xFF7C3AED));
    std::vector<ViewRef> stacked = { tile(1, 160, 90, 0xFF0F766E), tile(2, 90, 50, 0xFF14B8A6),
        makeView<CVPositioned>(tile(3, 40, 30, 0xFF99F6E4), ChildPosition { .right = 0.0, .bottom = 0.0 }) };
    std::vector<ViewRef> sections = {
        section("vertical", makeView<CVBox>(CVBox::Fields { .children = tiles(3, 120, 24), .crossAlign = CVCrossAlign::start })),
        section("row", makeView<CVBox>(CVBox::Fields { .children = tiles(5, 90, 36, 0xFFDC2626), .layout = CVBoxLayout::row, .align = CVAlign::spaceBetween })),
        section("grid", makeView<CVBox>(CVBox::Fields { .children = tiles(8, 40, 40, 0xFF16A34A), .layout = CVBoxLayout::grid, .columns = 8 })),
        section("wrap", makeView<CVBox>(CVBox::Fields { .children = tiles(16, 70, 32, 0xFFEA580C), .layout = CVBoxLayout::wrap, .align = CVAlign::center })),
        section("stack", makeView<CVBox>(CVBox::Fields { .children = stacked, .layout = CVBoxLayout::stack })),
        section("horizontalScrollable", makeView<CVBox>(CVBox::Fields { .children = tiles(24, 80, 36, 0xFF0284C7), .layout = CVBoxLayout::horizontalScrollable })),
        section("masonry", makeView<CVBox>(CVBox::Fields { .children = masonry, .layout = CVBoxLayout::masonry, .columns = 3 })),
        section("twoPane", CVBox::twoPane({ tile(1, 60, 60, 0xFFDB2777), tile(2, 60, 60, 0xFFF472B6) })),
        section("threePane", CVBox::threePane({ tile(1, 60, 60, 0xFFDC2626), tile(2, 60, 60, 0xFF16A34A), tile(3, 60, 60, 0xFF2563EB) })),
    };
    return makeView<CVBox>(CVBox::Fields { .children = sections, .spacing = 16, .scrollable = true });
}

ViewRef threePane()
{
    return CVBox::threePane({ makeView<DemoTile>("1", Color(0xFFDC2626), Size { 60, 120 }), makeView<DemoTile>("2", Color(0xFF16A34A), Size { 60, 120 }),
        makeView<DemoTile>("3", Color(0xFF2563EB), Size { 60, 120 }) });
}

// Three press controls side by side, for focus traversal and real input.
ViewRef controls()
{
    std::vector<ViewRef> buttons;
    for (const char* name : { "First", "Second", "Third" })
        buttons.push_back(makeView<DemoButton>(name, ViewKey(std::string("demo-") + name)));
    return makeView<CVBox>(CVBox::Fields { .children = buttons, .layout = CVBoxLayout::row, .spacing = 16 });
}

} // namespace

std::vector<std::string> demoViewNames()
{
    return { "primitives", "a11y", "layouts", "three-pane", "controls" };
}

ViewRef demoView(const std::string& name)
{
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
    return nullptr;
}

} // namespace cv::ui
