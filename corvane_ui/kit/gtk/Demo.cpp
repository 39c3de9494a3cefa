#include "corvane_ui/kit/gtk/Demo.h"

#include "corvane_ui/kit/gtk/CairoImages.h"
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

} // namespace

std::vector<std::string> demoViewNames()
{
    return { "primitives", "a11y" };
}

ViewRef demoView(const std::string& name)
{
    if (name == "primitives")
        return primitives();
    if (name == "a11y")
        return accessibility();
    return nullptr;
}

} // namespace cv::ui
