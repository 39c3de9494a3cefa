#include "corvane_ui/navigation/gtk/PageStates.h"

#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/CVLocation.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Links.h"

#include <cmath>

namespace cv::ui {

namespace {

// The bar itself: a drawing area painting the track and, when indeterminate, the indicator at a
// phase in [0, 1).
class LoadingBarPaint final : public RenderView {
public:
    LoadingBarPaint(Color track, std::optional<Color> indicator, double phase) : m_track(track), m_indicator(indicator), m_phase(phase) { }

    // Holds its own copy of the colours and phase, because GTK asks for a draw at times of its
    // own, not only when the view is updated.
    struct Node final : public WidgetNode {
        Node() : WidgetNode(gtk_drawing_area_new())
        {
            // A width of -1 sets no minimum, so the bar takes its width from the layout; only the
            // height of 3 is requested.
            gtk_widget_set_size_request(widget(), -1, 3);
            gtk_widget_set_hexpand(widget(), TRUE);
            // The node itself travels as the signal data, which is how the static handler gets
            // back to its fields.
            g_signal_connect(widget(), "draw", G_CALLBACK(&Node::onDraw), this);
        }
        static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
        {
            auto* self = static_cast<Node*>(data);
            guardToolkitCallback("painting a loading bar", [&] { self->paint(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)); });
            // TRUE tells GTK the draw is handled, so no further handler paints over the bar.
            return TRUE;
        }
        void paint(cairo_t* cr, double width, double height)
        {
            auto fill = [&](Color c, double x, double w) {
                // Cairo takes channels from 0 to 1, while the division treats these as 0 to 255.
                cairo_set_source_rgba(cr, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
                cairo_rectangle(cr, x, 0, w, height);
                cairo_fill(cr);
            };
            fill(track, 0, width);
            if (indicator) {
                // One segment of 0.4 of the width sweeping from beyond the start to beyond the end.
                double x = (phase * 1.4 - 0.4) * width;
                // Clips the segment to the bar. With width 200, phase 0.25 gives x = -10 and
                // paints 0 to 70; phase 0.5 gives x = 60 and paints 60 to 140. At phase 0 the
                // segment ends exactly at 0, so nothing is painted and the sweep restarts unseen.
                double left = std::max(0.0, x), right = std::min(width, x + 0.4 * width);
                if (right > left)
                    fill(*indicator, left, right - left);
            }
        }
        Color track;
        std::optional<Color> indicator;
        double phase = 0;
    };

    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<Node>();
        apply(*node);
        return node;
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { apply(static_cast<Node&>(node)); }

private:
    // Shared by creation and update, so a new node and a reused one end up with the same fields.
    void apply(Node& node) const
    {
        node.track = m_track;
        node.indicator = m_indicator;
        node.phase = m_phase;
        // Assigning the fields changes nothing on screen; the queued draw makes GTK call onDraw
        // with them.
        gtk_widget_queue_draw(node.widget());
    }
    Color m_track;
    std::optional<Color> m_indicator;
    double m_phase;
};

constexpr auto kLoadingBarCycle = std::chrono::milliseconds(1800);

// Owns the ticker and the phase. The ticker is created in initState, but build decides on each
// pass whether it runs.
class LoadingBarState final : public ViewState<CVLoadingBar> {
public:
    void initState() override
    {
        m_ticker = std::make_unique<Ticker>(context().owner(), [this](Duration elapsed) {
            // Keeps the fraction of the current cycle: 2700 ms elapsed is 1.5 cycles, so the phase
            // becomes 0.5. Both counts are in Duration units, so the ratio does not depend on the
            // unit.
            m_phase = std::fmod(double(elapsed.count()) / double(std::chrono::duration_cast<Duration>(kLoadingBarCycle).count()), 1.0);
            context().markNeedsBuild();
        });
    }
    void dispose() override { m_ticker.reset(); }
    ViewRef build(ViewContext& context) override
    {
        Color primary = themeOf(context).colorScheme.primary;
        ProxyBehaviour behaviour;
        behaviour.semantics.label = "Loading";
        // Checked on every build, so a bar already moving stops once reduced motion is on. It then
        // shows a stronger plain track without an indicator, and its role is group instead of
        // progressBar.
        if (viewportInfoOf(context).reduceMotion) {
            m_ticker->stop();
            behaviour.semantics.role = SemanticsRole::group;
            return makeView<ProxyView>(behaviour, makeView<LoadingBarPaint>(primary.withOpacity(0.6), std::nullopt, 0));
        }
        // Also reached by the rebuilds that the ticks request, so start is called repeatedly while
        // the ticker is running.
        m_ticker->start();
        behaviour.semantics.role = SemanticsRole::progressBar;
        return makeView<ProxyView>(behaviour, makeView<LoadingBarPaint>(primary.withOpacity(0.15), primary, m_phase));
    }

private:
    std::unique_ptr<Ticker> m_ticker;
    double m_phase = 0;
};

// Turns a theme text style into a box style. A height of zero or less leaves the line height
// unset, and a heading level is set only when the caller passes one.
CVBoxStyle textStyleBox(const TextStyle& style, std::optional<int> headingLevel = std::nullopt)
{
    return CVBoxStyle(CVBoxStyle::Fields {
        .color = style.color,
        .fontSize = style.fontSize,
        .fontWeight = style.fontWeight,
        .letterSpacing = style.letterSpacing,
        .fontFamily = style.fontFamily,
        .lineHeight = style.height > 0 ? std::optional<double>(style.height) : std::nullopt,
        .headingLevel = headingLevel,
    });
}

ViewRef gap(double height)
{
    return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle(CVBoxStyle::Fields { .height = height }) });
}

// A link button of the message page: its label, going to its location.
ViewRef messageAction(const CVPageMessageAction& action)
{
    return makeView<CVLinkButton>(CVLocation(action.location), action.label);
}

// Occupies no space: it rebuilds when the overlay insets change, but the box is 0 by 0 whatever
// their values.
class TopOverlayPlaceholder final : public StatefulView {
public:
    class State final : public ViewState<TopOverlayPlaceholder> {
    public:
        void initState() override
        {
            m_subscription = topOverlayNotifier().changes().listen([this](const TopOverlayInsets&) {
                if (mounted())
                    context().markNeedsBuild();
            });
        }
        void dispose() override { m_subscription.cancel(); }
        ViewRef build(ViewContext&) override
        {
            return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle(CVBoxStyle::Fields { .width = 0.0, .height = 0.0 }) });
        }

    private:
        Subscription m_subscription;
    };
    std::unique_ptr<ViewStateBase> createState() const override { return std::make_unique<State>(); }
};

// Returns its child unchanged and adds no visibility scope; used for a page that has not yet been
// current.
class PlainWrapper final : public StatelessView {
public:
    explicit PlainWrapper(ViewRef child) : m_child(std::move(child)) { }
    ViewRef build(ViewContext&) const override { return m_child; }

private:
    ViewRef m_child;
};

// A page visibility scope is made only here, and only below an enclosing one.
class PageVisibilityWrapper final : public StatelessView {
public:
    PageVisibilityWrapper(bool current, bool everCurrent, ViewRef content) : m_current(current), m_everCurrent(everCurrent), m_content(std::move(content)) { }
    ViewRef build(ViewContext& context) const override
    {
        const auto* enclosing = context.dependOn<PageVisibilityScope>();
        if (!enclosing)
            return m_content;
        // Being current does not make a page visible by itself: the enclosing value is repeated,
        // so a current page inside a scope of false also gets false.
        if (m_current)
            return makeView<PageVisibilityScope>(enclosing->value(), m_content);
        // A page that was current before and no longer is gets false, whatever the enclosing
        // value.
        if (m_everCurrent)
            return makeView<PageVisibilityScope>(false, m_content);
        return makeView<PlainWrapper>(m_content);
    }

private:
    bool m_current;
    bool m_everCurrent;
    ViewRef m_content;
};

class LoadingPage final : public StatelessView {
public:
    ViewRef build(ViewContext& context) const override
    {
        ProxyBehaviour behaviour;
        // Polite announcements wait until a screen reader has finished what it is saying.
        behaviour.semantics.live = LiveRegion::polite;
        return makeView<ProxyView>(behaviour,
            makeView<CVBox>(CVBox::Fields { .child = pageLoadingView(), .style = CVBoxStyle(CVBoxStyle::Fields { .backgroundColor = themeOf(context).pageBackground }) }));
    }
};

} // namespace

std::unique_ptr<ViewStateBase> CVLoadingBar::createState() const
{
    return std::make_unique<LoadingBarState>();
}

ViewRef pageLoadingView()
{
    return makeView<CVBox>(CVBox::Fields { .children = { makeView<CVLoadingBar>() }, .align = CVAlign::start, .crossAlign = CVCrossAlign::stretch });
}

ViewRef pageErrorView()
{
    return makeView<CVBox>(CVBox::Fields {
        .children = { makeView<IconView>(CVIcon::error, 24, std::nullopt, std::nullopt, Color(0xFFFF5252)), gap(8), makeView<CVText>("Something went wrong") },
        .crossAlign = CVCrossAlign::stretch,
        .spacing = 8,
    });
}

PagePlaceholders defaultPagePlaceholders()
{
    return { pageLoadingView(), pageErrorView() };
}

ViewRef loadingPage()
{
    return makeView<LoadingPage>();
}

CVPageMessage::CVPageMessage(CVPageMessageContent content, std::optional<ViewKey> key) : StatelessView(std::move(key)), m_content(std::move(content)) { }

ViewRef CVPageMessage::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    std::vector<ViewRef> column;
    column.push_back(makeView<CVText>(m_content.title, textStyleBox(theme.textTheme.headlineMedium, 2)));
    column.push_back(gap(12));
    // Each line brings its own gap of 8, so the last one adds to the 12 below: 20 before the
    // actions, or 24 after the title when there are no lines.
    for (const auto& line : m_content.lines) {
        column.push_back(makeView<CVText>(line, textStyleBox(theme.textTheme.bodyLarge)));
        column.push_back(gap(8));
    }
    column.push_back(gap(12));
    for (const auto& action : m_content.actions)
        column.push_back(messageAction(action));
    // Spacing 0 leaves the distances in the column to the gap boxes alone.
    ViewRef content = makeView<CVBox>(CVBox::Fields { .children = std::move(column), .crossAlign = CVCrossAlign::start, .spacing = 0 });
    // A flat surface filling the page; the column centred in it, scrolling inside padding 24.
    ViewRef surface = makeView<CVBox>(CVBox::Fields {
        .child = std::move(content),
        .style = CVBoxStyle(CVBoxStyle::Fields { .padding = EdgeInsets::all(24), .backgroundColor = theme.pageBackground, .centered = true }),
    });
    return makeView<ScrollView>(std::move(surface), ScrollAxis::vertical);
}

std::shared_ptr<const CVPageMessage> notFoundPage(const std::string& location)
{
    return std::make_shared<const CVPageMessage>(notFoundMessage(location));
}

std::shared_ptr<const CVPageMessage> offlinePage(const std::string& from)
{
    return std::make_shared<const CVPageMessage>(offlineMessage(from));
}

// Wraps once per active integration, so the last in the list ends up outermost: A then B gives B
// around A around the view. With none active the view comes back unchanged.
ViewRef hostIntegrationWrapper(ViewRef view)
{
    for (const auto& integration : activeHostIntegrations())
        view = makeView<HostIntegrationScope>(integration.kind, std::move(view));
    return view;
}

// Only stores the flags and content; the scope is chosen when the wrapper is built, since that
// needs the context.
ViewRef pageVisibilityWrapper(bool current, bool everCurrent, ViewRef content)
{
    return makeView<PageVisibilityWrapper>(current, everCurrent, std::move(content));
}

ViewRef topOverlayPlaceholder()
{
    return makeView<TopOverlayPlaceholder>();
}

} // namespace cv::ui
