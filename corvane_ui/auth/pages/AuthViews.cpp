/*
 * Builds the shared look of the account pages: a responsive frame with branding beside or above a
 * form, plus the headings, notes, buttons and text fields that go into it. The free functions
 * return views that read the theme only when they are built, so a page can create them without a
 * context and pass them to the frame as items. On build, the frame picks its layout from the
 * viewport width, spaces the items and wraps the result in a scrolling page. Buttons keep a focus
 * node in their state, and taps and keys pass through one gate that blocks disabled and busy
 * buttons.
 */
#include "corvane_ui/auth/pages/AuthViews.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/ImageView.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/Links.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {

// Turns a theme text style into a box style. Without a color the style's own is used, and a height
// of 0 or less leaves the line height unset instead of passing on a zero. A heading level is set
// only for text that is to count as a heading.
CVBoxStyle authTextStyle(const TextStyle& style, std::optional<Color> color = std::nullopt, std::optional<int> headingLevel = std::nullopt)
{
    return CVBoxStyle(CVBoxStyle::Fields {
        .color = color.value_or(style.color),
        .fontSize = style.fontSize,
        .fontWeight = style.fontWeight,
        .letterSpacing = style.letterSpacing,
        .fontFamily = style.fontFamily,
        .lineHeight = style.height > 0 ? std::optional<double>(style.height) : std::nullopt,
        .headingLevel = headingLevel,
    });
}

ViewRef gapBox(double height) { return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle(CVBoxStyle::Fields { .height = height }) }); }

// The brand icon at a square size; asset names may carry the "assets/" folder.
ViewRef brandIcon(const std::string& icon, double size)
{
    // rfind with position 0 tests the prefix alone, and 7 is the length of "assets/". So
    // "assets/logo.png" becomes "logo.png", while "logo.png" and "img/assets/logo.png" stay as
    // they are.
    std::string reference = icon.rfind("assets/", 0) == 0 ? icon.substr(7) : icon;
    ViewRef image = makeView<CVImageView>(CVImage { .source = CVImageSource::asset, .reference = reference }, BoxFit::contain);
    return makeView<CVBox>(CVBox::Fields { .child = image, .style = CVBoxStyle(CVBoxStyle::Fields { .width = size, .height = size }) });
}

// The branding of the narrow layout. Both boxes set their spacing to 0 because the gaps are
// explicit boxes; without an icon, its 12 wide gap goes too, so the title starts at the edge.
ViewRef compactHeader(const CVAuthBranding& branding, const ThemeData& theme)
{
    std::vector<ViewRef> row;
    if (branding.icon) {
        row.push_back(brandIcon(*branding.icon, 40));
        row.push_back(makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle(CVBoxStyle::Fields { .width = 12.0 }) }));
    }
    // The flexible wrapper gives the title the width left beside the icon.
    row.push_back(makeView<CVFlexible>(makeView<CVText>(branding.title, authTextStyle(theme.textTheme.titleLarge))));
    ViewRef top = makeView<CVBox>(CVBox::Fields { .children = std::move(row), .layout = CVBoxLayout::row, .crossAlign = CVCrossAlign::center, .spacing = 0 });
    ViewRef subtitle = makeView<CVText>(branding.subtitle, authTextStyle(theme.textTheme.bodyMedium, theme.colorScheme.onSurfaceVariant));
    return makeView<CVBox>(CVBox::Fields { .children = { top, gapBox(6), subtitle }, .spacing = 0 });
}

// The branding half of the wide layout. Its texts use the color that the scheme pairs with the
// container fill, so fill and text color must change together.
ViewRef brandPanel(const CVAuthBranding& branding, const ThemeData& theme)
{
    const auto& scheme = theme.colorScheme;
    Color fill = scheme.primaryContainer;
    Color on = scheme.onPrimaryContainer;
    std::vector<ViewRef> column;
    if (branding.icon) {
        column.push_back(makeView<CVBox>(CVBox::Fields { .children = { brandIcon(*branding.icon, 64) }, .crossAlign = CVCrossAlign::start }));
        column.push_back(gapBox(32));
    }
    column.push_back(makeView<CVText>(branding.title, authTextStyle(theme.textTheme.displaySmall, on)));
    column.push_back(gapBox(24));
    column.push_back(makeView<CVText>(branding.subtitle, authTextStyle(theme.textTheme.headlineSmall, on)));
    return makeView<CVBox>(CVBox::Fields { .children = std::move(column),
        .style = CVBoxStyle(CVBoxStyle::Fields { .padding = EdgeInsets::all(48), .borderRadius = CornerRadii::all(24), .backgroundColor = fill }),
        .align = CVAlign::center,
        .spacing = 0,
        .key = ViewKey(kAuthBrandPanelKey) });
}

// The items from top to bottom with a gap of 20 between two.
std::vector<ViewRef> spacedItems(const std::vector<ViewRef>& items)
{
    // Three items give five entries: item, gap, item, gap, item. A single item gets no gap and an
    // empty list stays empty, so callers add their own space before the first item.
    std::vector<ViewRef> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back(gapBox(20));
        out.push_back(items[i]);
    }
    return out;
}

// A 20 × 20 ring with a stroke of 2: three quarters of a circle.
class ProgressRingPaint final : public RenderView {
public:
    explicit ProgressRingPaint(Color color) : m_color(color) { }

    struct Node final : public WidgetNode {
        Node() : WidgetNode(gtk_drawing_area_new())
        {
            gtk_widget_set_size_request(widget(), 20, 20);
            // The handler receives this node's address as its data, so the node must stay at that
            // address for as long as the widget can draw.
            g_signal_connect(widget(), "draw", G_CALLBACK(&Node::onDraw), this);
        }
        static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
        {
            auto* self = static_cast<Node*>(data);
            // Drawing runs inside the guard because GTK calls this from C code, which a C++
            // exception must not unwind through.
            guardToolkitCallback("painting a progress ring", [&] {
                double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
                Color c = self->color;
                cairo_set_source_rgba(cr, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
                cairo_set_line_width(cr, 2);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                // The stroke is centred on the arc, so half its width of 2 is taken off. A 20 × 20
                // area gives a radius of 9, and the outer edge of the line lands at 10, just
                // inside the widget.
                double radius = std::min(w, h) / 2 - 1;
                // Angles grow clockwise here, as y points down: the arc starts at the top, passes
                // right and bottom, and ends at the left, a sweep of 3π/2.
                cairo_arc(cr, w / 2, h / 2, radius, -M_PI / 2, M_PI);
                cairo_stroke(cr);
            });
            // TRUE ends the handling of the draw signal here.
            return TRUE;
        }
        Color color;
    };

    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<Node>();
        node->color = m_color;
        return node;
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        static_cast<Node&>(node).color = m_color;
        // GTK can't see that a plain field changed, so the redraw has to be asked for.
        gtk_widget_queue_draw(static_cast<Node&>(node).widget());
    }

private:
    Color m_color;
};

// A button of the account pages: filled or plain text, its action on a tap, Enter or Space, and
// disabled (no action, announced so) while not enabled.
struct AuthButtonSpec {
    // Identifies the button; with "-progress" added it also identifies the ring shown while busy.
    std::string key;
    std::string label;
    std::function<void()> action;
    bool enabled = true;
    bool filled = true;
    // Replaces the label with the ring and blocks the action, but leaves the colors of an enabled
    // button.
    bool busy = false;
};

class AuthButton final : public StatefulView {
public:
    explicit AuthButton(AuthButtonSpec spec) : m_spec(std::move(spec)) { }
    const AuthButtonSpec& spec() const { return m_spec; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    AuthButtonSpec m_spec;
};

class AuthButtonState final : public ViewState<AuthButton> {
public:
    // The node is made once per state and not in build, so rebuilding the button with a new spec
    // keeps its focus. Its name uses the label of the first spec.
    void initState() override { m_focus = std::make_shared<FocusNode>("control:" + view().spec().label); }
    void dispose() override { m_focus->dispose(); }

    ViewRef build(ViewContext& context) override
    {
        const AuthButtonSpec& spec = view().spec();
        const auto& theme = themeOf(context);
        const auto& scheme = theme.colorScheme;
        // Used for the cursor and the announced state. The colors look at spec.enabled alone, so a
        // busy button is announced as disabled without being dimmed.
        bool enabled = spec.enabled && !spec.busy;
        Color foreground = spec.filled ? scheme.onPrimary : scheme.primary;
        if (!spec.enabled)
            foreground = scheme.onSurface.withOpacity(0.38);
        ViewRef content;
        if (spec.busy) {
            ProxyBehaviour ring;
            // The ring has no text, so it carries a role and a label of its own for assistive
            // technology.
            ring.semantics.role = SemanticsRole::progressBar;
            ring.semantics.label = "Please wait";
            content = makeView<ProxyView>(ring, makeView<ProgressRingPaint>(foreground), ViewKey(view().spec().key + "-progress"));
        } else {
            content = makeView<CVText>(spec.label, authTextStyle(theme.textTheme.labelLarge, foreground));
        }
        std::optional<Color> background;
        if (spec.filled)
            background = spec.enabled ? scheme.primary : scheme.onSurface.withOpacity(0.12);
        // The minimum size below can exceed the content, as with a short label or the 20 wide
        // ring; centring keeps it in the middle.
        ViewRef centred = makeView<CVBox>(CVBox::Fields { .child = content, .style = CVBoxStyle(CVBoxStyle::Fields { .centered = true }) });
        ViewRef box = makeView<CVBox>(CVBox::Fields { .child = centred,
            .style = CVBoxStyle(CVBoxStyle::Fields {
                .padding = EdgeInsets { 24, 10, 24, 10 },
                .borderRadius = CornerRadii::all(20),
                .backgroundColor = background,
                .minSize = Size { 64, spec.filled ? 44.0 : 40.0 },
            }) });
        ProxyBehaviour behaviour;
        // The callback captures the state, not the spec, so a tap runs the action of the current
        // spec even after a rebuild.
        behaviour.onTap = [this] { run(); };
        behaviour.onKey = [this](const KeyEvent& key) {
            if (key.logicalKey != Keys::enter && key.logicalKey != Keys::numpadEnter && key.logicalKey != Keys::space)
                return false;
            if (key.kind == KeyEventKind::down)
                run();
            // Down events, and kinds that are neither down nor up, return true, but only down runs
            // the action, so one press fires it once. This holds for a disabled button too, where
            // run() does nothing.
            return key.kind != KeyEventKind::up;
        };
        behaviour.cursor = enabled ? "pointer" : "";
        behaviour.focusNode = m_focus;
        behaviour.focusRing = true;
        // Matches the corner radius of the box, so the ring follows its outline.
        behaviour.focusRingRadius = 20;
        behaviour.semantics.role = SemanticsRole::button;
        behaviour.semantics.label = spec.label;
        behaviour.semantics.enabled = enabled;
        return makeView<ProxyView>(std::move(behaviour), box, ViewKey(spec.key));
    }

private:
    // The one gate for taps and keys. The last check matters because calling an empty
    // std::function throws.
    void run()
    {
        const AuthButtonSpec& spec = view().spec();
        if (spec.enabled && !spec.busy && spec.action)
            spec.action();
    }
    std::shared_ptr<FocusNode> m_focus;
};

std::unique_ptr<ViewStateBase> AuthButton::createState() const { return std::make_unique<AuthButtonState>(); }

} // namespace

CVAuthFrame::CVAuthFrame(CVAuthBranding branding, std::vector<ViewRef> items, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_branding(std::move(branding))
    , m_items(std::move(items))
{
}

// Reports only the items handed in, skipping null ones; the header, brand panel and gaps are
// created in build and aren't visited.
void CVAuthFrame::visitChildViews(const std::function<void(const View&)>& visit) const
{
    for (const auto& item : m_items)
        if (item)
            visit(*item);
}

ViewRef CVAuthFrame::build(ViewContext& context) const
{
    const auto& theme = themeOf(context);
    Size viewport = viewportInfoOf(context).size;
    CVAuthFrameLayout layout = authFrameLayout(viewport.width);
    // Widths become paddings around stretched content, so the content never asks the window for
    // more room than the width it was laid out for (a scroll bar may take some of it).
    double width = std::max(0.0, viewport.width);
    // The width the layout may use, outer padding included; what the window has beyond it is split
    // between both sides.
    double whole = std::min(width, layout.maxWidth);
    double pad = layout.outerPadding;
    ViewRef body;
    if (layout.wide) {
        // The halves keep the outer padding between them too.
        double side = (width - whole) / 2 + pad;
        // Three paddings are taken off: left, middle and right. Say width 1400, maxWidth 1200 and
        // padding 24: side is 100 + 24 = 124 and half is (1200 - 72) / 2 = 564. Twice 124, twice
        // 564 and the middle 24 add up to 1400 again.
        double half = std::max(0.0, (whole - 3 * pad) / 2);
        // Narrows the form to the column width inside its half: a half of 564 and a column of 420
        // give 72 on each side. When the half is the smaller one, the inset is 0 and the form
        // fills it.
        double inset = std::max(0.0, (half - layout.columnMaxWidth) / 2);
        ViewRef form = makeView<CVBox>(CVBox::Fields { .children = spacedItems(m_items), .spacing = 0 });
        ViewRef formHalf = makeView<CVBox>(CVBox::Fields { .children = { form },
            .style = CVBoxStyle(CVBoxStyle::Fields { .padding = EdgeInsets { inset, 0, inset, 0 } }),
            .align = CVAlign::center });
        body = makeView<CVBox>(CVBox::Fields { .children = { makeView<CVFlexible>(brandPanel(m_branding, theme)), makeView<CVFlexible>(formHalf) },
            .style = CVBoxStyle(CVBoxStyle::Fields { .padding = EdgeInsets { side, pad, side, pad } }),
            .layout = CVBoxLayout::row,
            .spacing = pad });
    } else {
        double column = std::max(0.0, std::min(layout.columnMaxWidth, whole - 2 * pad));
        // With padding 16 and a column limit of 420, a width of 700 gives a column of 420 and
        // sides of 140; a width of 360 gives 328 and 16. The lower bound keeps the padding when
        // the window is too narrow for any column.
        double side = std::max(pad, (width - column) / 2);
        std::vector<ViewRef> children { compactHeader(m_branding, theme), gapBox(28) };
        for (auto& item : spacedItems(m_items))
            children.push_back(item);
        body = makeView<CVBox>(CVBox::Fields { .children = std::move(children),
            .style = CVBoxStyle(CVBoxStyle::Fields { .padding = EdgeInsets { side, pad, side, pad } }),
            .spacing = 0 });
    }
    // The minimum height lets short content be centred in the viewport, while longer content makes
    // the box grow and the outer box scroll.
    ViewRef tall = makeView<CVBox>(CVBox::Fields { .children = { body },
        .style = CVBoxStyle(CVBoxStyle::Fields { .constraints = BoxConstraints { .minHeight = viewport.height } }),
        .align = CVAlign::center });
    return makeView<CVBox>(CVBox::Fields { .child = tall, .style = CVBoxStyle(CVBoxStyle::Fields { .backgroundColor = theme.pageBackground }), .scrollable = true });
}

// The local view class delays the theme lookup until build, when a context exists. The text is a
// level 1 heading, above the level 2 of authSectionTitle.
ViewRef authHeading(const std::string& title)
{
    class Heading final : public StatelessView {
    public:
        explicit Heading(std::string title) : m_title(std::move(title)) { }
        ViewRef build(ViewContext& context) const override
        {
            return makeView<CVText>(m_title, authTextStyle(themeOf(context).textTheme.headlineMedium, std::nullopt, 1));
        }

    private:
        std::string m_title;
    };
    return makeView<Heading>(title);
}

// The key also selects behaviour: "error" anywhere in it, as in "login-error", makes the note a
// polite live region, so changes are announced without interrupting. Renaming a key can therefore
// switch this on or off.
ViewRef authNote(const std::string& key, ViewRef view)
{
    ProxyBehaviour behaviour;
    if (key.find("error") != std::string::npos)
        behaviour.semantics.live = LiveRegion::polite;
    return makeView<ProxyView>(std::move(behaviour), std::move(view), ViewKey(key));
}

// Applies the same key test as authNote to choose the error color, so the two tests must stay
// alike for a note to be both colored and announced as an error.
ViewRef authNoteText(const std::string& key, const std::string& text)
{
    class NoteText final : public StatelessView {
    public:
        NoteText(std::string text, bool error) : m_text(std::move(text)), m_error(error) { }
        ViewRef build(ViewContext& context) const override
        {
            const auto& theme = themeOf(context);
            return makeView<CVText>(m_text, authTextStyle(theme.textTheme.bodyMedium, m_error ? theme.colorScheme.error : theme.colorScheme.onSurface));
        }

    private:
        std::string m_text;
        bool m_error;
    };
    return authNote(key, makeView<NoteText>(text, key.find("error") != std::string::npos));
}

ViewRef authText(const std::string& text)
{
    class PlainText final : public StatelessView {
    public:
        explicit PlainText(std::string text) : m_text(std::move(text)) { }
        ViewRef build(ViewContext& context) const override
        {
            const auto& theme = themeOf(context);
            return makeView<CVText>(m_text, authTextStyle(theme.textTheme.bodyMedium, theme.colorScheme.onSurface));
        }

    private:
        std::string m_text;
    };
    return makeView<PlainText>(text);
}

// Level 2 places these titles below the page heading in the outline that assistive technology
// reads.
ViewRef authSectionTitle(const std::string& text)
{
    class SectionTitle final : public StatelessView {
    public:
        explicit SectionTitle(std::string text) : m_text(std::move(text)) { }
        ViewRef build(ViewContext& context) const override
        {
            return makeView<CVText>(m_text, authTextStyle(themeOf(context).textTheme.titleMedium, std::nullopt, 2));
        }

    private:
        std::string m_text;
    };
    return makeView<SectionTitle>(text);
}

// Leaves enabled at its default of true, so busy alone decides whether the action can run.
ViewRef authActionButton(const std::string& key, const std::string& label, std::function<void()> action, bool busy)
{
    return makeView<AuthButton>(AuthButtonSpec { .key = key, .label = label, .action = std::move(action), .busy = busy });
}

// The unfilled variant; it has no busy state, so a caller blocks it through enabled.
ViewRef authTextButton(const std::string& key, const std::string& label, std::function<void()> action, bool enabled)
{
    return makeView<AuthButton>(AuthButtonSpec { .key = key, .label = label, .action = std::move(action), .enabled = enabled, .filled = false });
}

// Takes the field by value so that its text and callbacks can be moved on. An empty label becomes
// no label at all rather than an empty one.
ViewRef authTextField(CVAuthField field)
{
    CVBoxStyle style(CVBoxStyle::Fields {
        .editable = true,
        .fieldLabel = field.label.empty() ? std::nullopt : std::optional<std::string>(field.label),
        .onSubmitted = std::move(field.onSubmitted),
        .fieldError = std::move(field.errorText),
        .onChanged = std::move(field.onChanged),
    });
    return makeView<CVTextField>(std::move(field.text), std::move(style), ViewKey(field.key), std::move(field.input));
}

void wipeText(std::string& text)
{
    // The overwrite must come before clear(), which sets the length to 0 and would leave this
    // range empty. It covers the current characters only, and an empty string passes through
    // without effect.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
    // A request to give up spare capacity, which the standard library is free to ignore.
    text.shrink_to_fit();
}

} // namespace cv::ui
