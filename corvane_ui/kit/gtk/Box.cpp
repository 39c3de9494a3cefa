#include "corvane_ui/kit/gtk/Box.h"

#include "corvane_ui/kit/gtk/BoxWidget.h"

#include "corvane_ui/kit/core/ViewportInfo.h"

namespace cv::ui {

// CVBox ----------------------------------------------------------------------------------------

CVBox::CVBox(Fields fields) : StatelessView(fields.key), m_fields(std::move(fields))
{
    std::erase(m_fields.children, nullptr);
}

CVBox::CVBox(ViewRef child) : CVBox(Fields { .child = std::move(child) }) { }

std::shared_ptr<const CVBox> CVBox::twoPane(std::vector<ViewRef> panes, Fields fields)
{
    fields.child = nullptr;
    fields.children = std::move(panes);
    fields.layout = CVBoxLayout::twoPane;
    return std::make_shared<const CVBox>(std::move(fields));
}

std::shared_ptr<const CVBox> CVBox::threePane(std::vector<ViewRef> panes, Fields fields)
{
    fields.child = nullptr;
    fields.children = std::move(panes);
    fields.layout = CVBoxLayout::threePane;
    return std::make_shared<const CVBox>(std::move(fields));
}

std::shared_ptr<const CVBox> CVBox::copyWith(std::optional<CVBoxStyle> style, std::optional<bool> scrollable) const
{
    Fields fields = m_fields;
    if (style)
        fields.style = std::move(style);
    if (scrollable)
        fields.scrollable = *scrollable;
    return std::make_shared<const CVBox>(std::move(fields));
}

void CVBox::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_fields.child)
        visit(*m_fields.child);
    for (const auto& child : m_fields.children)
        visit(*child);
}

namespace {

bool readsViewport(CVBoxLayout layout)
{
    return layout == CVBoxLayout::grid || layout == CVBoxLayout::masonry || layout == CVBoxLayout::twoPane || layout == CVBoxLayout::threePane;
}

ViewRef planView(const LayoutPlan& plan, const std::vector<ViewRef>& children, const DisplaySettings* paneSettings)
{
    std::vector<BoxLayoutView::Child> slots;
    slots.reserve(plan.slots.size());
    for (const auto& slot : plan.slots) {
        ViewRef view = slot.nested ? planView(*slot.nested, children, paneSettings) : children[std::size_t(slot.child)];
        if (slot.pane && paneSettings) {
            DisplaySettings withoutFolds = *paneSettings;
            withoutFolds.displayFeatures.clear();
            view = makeView<DisplaySettingsScope>(std::move(withoutFolds), std::move(view));
        }
        slots.push_back({ std::move(view), slot.data });
    }
    ViewRef node = makeView<BoxLayoutView>(plan.spec, std::move(slots));
    if (plan.horizontalScroll)
        node = makeView<CVScrollArea>(std::move(node), ScrollAxis::horizontal);
    return node;
}

} // namespace

ViewRef CVBox::build(ViewContext& context) const
{
    const Fields& f = m_fields;
    ViewRef content;
    if (f.child) {
        content = f.child;
    } else if (!f.children.empty() || f.layout == CVBoxLayout::twoPane || f.layout == CVBoxLayout::threePane) {
        BoxLayoutInput input;
        input.layout = f.layout;
        input.align = f.align;
        input.crossAlign = f.crossAlign;
        input.columns = f.columns;
        input.fold = f.fold;
        input.spacing = f.spacing;
        for (const auto& child : f.children) {
            LayoutChildData data;
            if (auto* flexible = dynamic_cast<const CVFlexible*>(child.get()))
                data.flex = flexible->flex() > 0 ? flexible->flex() : 0;
            if (auto* positioned = dynamic_cast<const CVPositioned*>(child.get()))
                data.position = positioned->position();
            input.children.push_back(data);
        }
        const DisplaySettings* settings = nullptr;
        if (readsViewport(f.layout))
            if (auto* scope = context.dependOn<DisplaySettingsScope>())
                settings = &scope->value();
        if (settings)
            input.viewport = viewportInfoFrom(*settings);
        content = planView(planBoxLayout(input), f.children, settings);
    }
    if (f.scrollable && f.layout != CVBoxLayout::horizontalScrollable && content)
        content = makeView<CVScrollArea>(std::move(content), ScrollAxis::vertical);
    if (f.style)
        content = buildStyledBox(context, *f.style, std::move(content));
    if (!content)
        content = makeView<BoxLayoutView>(LayoutSpec {}, std::vector<BoxLayoutView::Child> {});
    return content;
}

// Parent-data views -----------------------------------------------------------------------------

CVFlexible::CVFlexible(ViewRef child, double flex, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_child(std::move(child))
    , m_flex(flex)
{
}

void CVFlexible::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

CVPositioned::CVPositioned(ViewRef child, ChildPosition position, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_child(std::move(child))
    , m_position(position)
{
}

void CVPositioned::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

// Scroll areas ----------------------------------------------------------------------------------

std::optional<ScrollViewInfo> scrollViewOf(const ViewContext& context)
{
    if (auto* scope = context.lookup<ScrollViewScope>())
        return scope->value();
    return std::nullopt;
}

CVScrollArea::CVScrollArea(ViewRef child, ScrollAxis axis, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_child(std::move(child))
    , m_axis(axis)
{
}

void CVScrollArea::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

namespace {

class ScrollAreaState final : public ViewState<CVScrollArea> {
public:
    ViewRef build(ViewContext&) override
    {
        ScrollViewInfo info { m_controller, view().axis() };
        return makeView<ScrollView>(makeView<ScrollViewScope>(info, view().child()), view().axis(), m_controller);
    }

private:
    std::shared_ptr<ScrollController> m_controller = std::make_shared<ScrollController>();
};

} // namespace

std::unique_ptr<ViewStateBase> CVScrollArea::createState() const
{
    return std::make_unique<ScrollAreaState>();
}

// The style seam --------------------------------------------------------------------------------

ViewRef buildStyledBox(ViewContext&, const CVBoxStyle&, ViewRef content)
{
    return content;
}

} // namespace cv::ui
