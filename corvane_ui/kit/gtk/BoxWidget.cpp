#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

#include <algorithm>
#include <cmath>

struct CvBoxPrivate {
    std::vector<GtkWidget*> children;
    cv::ui::LayoutSpec spec;
    std::vector<cv::ui::LayoutChildData> data;
    cv::ui::BoxEffects effects;
};

struct CvBoxWidget {
    GtkContainer parent;
    CvBoxPrivate* priv;
};
struct CvBoxWidgetClass {
    GtkContainerClass parentClass;
};

G_DEFINE_TYPE(CvBoxWidget, cv_box_widget, GTK_TYPE_CONTAINER)

namespace {

using cv::ui::LayoutChild;
using cv::ui::LayoutChildData;
using cv::ui::SizeRequest;

CvBoxPrivate* privOf(GtkWidget* widget)
{
    return reinterpret_cast<CvBoxWidget*>(widget)->priv;
}

// A child widget measured through GTK's size requests.
class WidgetChild final : public LayoutChild {
public:
    WidgetChild(GtkWidget* widget, LayoutChildData data) : m_widget(widget), m_data(std::move(data)) { }
    SizeRequest width() const override
    {
        if (!gtk_widget_get_visible(m_widget))
            return {};
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(m_widget, &minimum, &natural);
        return { double(minimum), double(natural) };
    }
    SizeRequest heightForWidth(double width) const override
    {
        if (!gtk_widget_get_visible(m_widget))
            return {};
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height_for_width(m_widget, std::max(0, int(std::lround(width))), &minimum, &natural);
        return { double(minimum), double(natural) };
    }
    LayoutChildData data() const override { return m_data; }

private:
    GtkWidget* m_widget;
    LayoutChildData m_data;
};

struct Children {
    std::vector<WidgetChild> owned;
    std::vector<const LayoutChild*> pointers;
};

// The children with the parent data of their position; a list of another length (a child without
// a widget) gives every child the default data.
Children childrenOf(GtkWidget* widget)
{
    auto* priv = privOf(widget);
    Children out;
    bool matched = priv->data.size() == priv->children.size();
    out.owned.reserve(priv->children.size());
    for (std::size_t i = 0; i < priv->children.size(); ++i)
        out.owned.emplace_back(priv->children[i], matched ? priv->data[i] : LayoutChildData {});
    for (auto& child : out.owned)
        out.pointers.push_back(&child);
    return out;
}

GtkSizeRequestMode get_request_mode(GtkWidget*)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void get_preferred_width(GtkWidget* widget, int* minimum, int* natural)
{
    if (privOf(widget)->effects.scaledLayout) {
        *minimum = *natural = 0;
        return;
    }
    auto children = childrenOf(widget);
    auto r = cv::ui::measureWidth(privOf(widget)->spec, children.pointers);
    *minimum = int(std::ceil(r.minimum));
    *natural = std::max(*minimum, int(std::ceil(r.natural)));
}

void get_preferred_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural)
{
    if (privOf(widget)->effects.scaledLayout) {
        *minimum = *natural = 0;
        return;
    }
    auto children = childrenOf(widget);
    auto r = cv::ui::measureHeight(privOf(widget)->spec, children.pointers, width);
    *minimum = int(std::ceil(r.minimum));
    *natural = std::max(*minimum, int(std::ceil(r.natural)));
}

void get_preferred_height(GtkWidget* widget, int* minimum, int* natural)
{
    int minWidth = 0, natWidth = 0;
    get_preferred_width(widget, &minWidth, &natWidth);
    int unused = 0;
    get_preferred_height_for_width(widget, minWidth, minimum, &unused);
    get_preferred_height_for_width(widget, natWidth, &unused, natural);
    *natural = std::max(*natural, *minimum);
}

void get_preferred_width_for_height(GtkWidget* widget, int, int* minimum, int* natural)
{
    get_preferred_width(widget, minimum, natural);
}

void size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    auto* priv = privOf(widget);
    if (auto layout = priv->effects.scaledLayout) {
        for (GtkWidget* child : priv->children) {
            if (!gtk_widget_get_visible(child))
                continue;
            int minimum = 0, natural = 0;
            gtk_widget_get_preferred_height_for_width(child, int(layout->width), &minimum, &natural);
            GtkAllocation a { allocation->x, allocation->y, int(std::lround(layout->width)), int(std::lround(layout->height)) };
            gtk_widget_size_allocate(child, &a);
        }
        gtk_widget_set_clip(widget, allocation);
        return;
    }
    auto children = childrenOf(widget);
    auto direction = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL ? cv::ui::TextDirection::rtl : cv::ui::TextDirection::ltr;
    auto rects = cv::ui::arrange(priv->spec, children.pointers, { double(allocation->width), double(allocation->height) }, direction);
    GdkRectangle clip = *allocation;
    for (std::size_t i = 0; i < priv->children.size(); ++i) {
        GtkWidget* child = priv->children[i];
        if (!gtk_widget_get_visible(child))
            continue;
        const auto& r = rects[i];
        GtkAllocation a;
        a.x = allocation->x + int(std::lround(r.left));
        a.y = allocation->y + int(std::lround(r.top));
        a.width = std::max(0, int(std::lround(r.right)) - int(std::lround(r.left)));
        a.height = std::max(0, int(std::lround(r.bottom)) - int(std::lround(r.top)));
        cv::ui::allocateKitChild(child, &a);
        GdkRectangle childClip;
        gtk_widget_get_clip(child, &childClip);
        gdk_rectangle_union(&clip, &childClip, &clip);
    }
    if (priv->spec.clip)
        clip = *allocation;
    // Shadows and rotation paint beyond the allocation.
    double reach = priv->effects.decoration ? priv->effects.decoration->shadowExtent() : 0;
    if (priv->effects.rotation != 0)
        reach = std::max(reach, std::hypot(allocation->width, allocation->height) / 2);
    if (reach > 0) {
        int r = int(std::ceil(reach));
        GdkRectangle outer { allocation->x - r, allocation->y - r, allocation->width + 2 * r, allocation->height + 2 * r };
        gdk_rectangle_union(&clip, &outer, &clip);
    }
    gtk_widget_set_clip(widget, &clip);
}

void paintImage(cairo_t* cr, const cv::ui::DecorationImage& image, const cv::ui::Rect& box)
{
    if (image.image)
        cv::ui::paintPicture(cr, *image.image, image.fit, box);
}

// The decoration, then the children clipped to the decorated box.
void paintContent(GtkWidget* widget, cairo_t* cr, double w, double h)
{
    auto* priv = privOf(widget);
    const auto& effects = priv->effects;
    cairo_save(cr);
    if (effects.slideX != 0 || effects.slideY != 0)
        cairo_translate(cr, effects.slideX * w, effects.slideY * h);
    cv::ui::Rect box = priv->spec.kind == cv::ui::LayoutKind::decorated ? cv::ui::decoratedBoxRect(priv->spec, { w, h }) : cv::ui::Rect::fromLTWH(0, 0, w, h);
    if (effects.decoration)
        cv::ui::paintDecoration(cr, box, *effects.decoration, paintImage);
    cv::ui::clipContent(cr, box, effects.decoration ? effects.decoration->radii : std::nullopt, effects.clip);
    if (auto layout = effects.scaledLayout; layout && layout->width > 0 && layout->height > 0) {
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_clip(cr);
        double scale = std::max(w / layout->width, h / layout->height);
        cairo_scale(cr, scale, scale);
    }
    for (GtkWidget* child : std::vector<GtkWidget*>(priv->children))
        gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
    cairo_restore(cr);
}

// What was painted behind the box, blurred and clipped to its radii.
void paintBackdropBlur(GtkWidget* widget, cairo_t* cr, double w, double h)
{
    auto* priv = privOf(widget);
    cairo_surface_t* target = cairo_get_group_target(cr);
    int iw = std::max(1, int(std::ceil(w))), ih = std::max(1, int(std::ceil(h)));
    double x = 0, y = 0;
    cairo_user_to_device(cr, &x, &y);
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    cairo_t* c = cairo_create(copy);
    cairo_set_source_surface(c, target, -(x - ox), -(y - oy));
    cairo_paint(c);
    cairo_destroy(c);
    cv::ui::blurSurface(copy, priv->effects.backdropBlur);
    cairo_save(cr);
    cv::ui::roundedRectPath(cr, cv::ui::Rect::fromLTWH(0, 0, w, h), priv->effects.backdropRadii.value_or(cv::ui::CornerRadii {}));
    cairo_clip(cr);
    cairo_set_source_surface(cr, copy, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(copy);
}

gboolean box_draw(GtkWidget* widget, cairo_t* cr)
{
    auto* priv = privOf(widget);
    const auto effects = priv->effects;
    double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    if (effects.opacity <= 0)
        return FALSE;
    cairo_save(cr);
    if (effects.rotation != 0) {
        cairo_translate(cr, w / 2, h / 2);
        cairo_rotate(cr, effects.rotation * M_PI / 180);
        cairo_translate(cr, -w / 2, -h / 2);
    }
    if (priv->spec.clip) {
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_clip(cr);
    }
    if (effects.backdropBlur > 0)
        paintBackdropBlur(widget, cr, w, h);
    cv::ui::paintWithOpacity(cr, effects.opacity, [&] {
        if (effects.blur <= 0) {
            paintContent(widget, cr, w, h);
            return;
        }
        // The box's own painting into an image, blurred.
        int iw = std::max(1, int(std::ceil(w))), ih = std::max(1, int(std::ceil(h)));
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
        cairo_t* c = cairo_create(image);
        paintContent(widget, c, w, h);
        cairo_destroy(c);
        cv::ui::blurSurface(image, effects.blur);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(image);
    });
    cairo_restore(cr);
    return FALSE;
}

void box_add(GtkContainer* container, GtkWidget* child)
{
    auto* widget = GTK_WIDGET(container);
    privOf(widget)->children.push_back(child);
    gtk_widget_set_parent(child, widget);
}

void box_remove(GtkContainer* container, GtkWidget* child)
{
    auto* widget = GTK_WIDGET(container);
    auto& children = privOf(widget)->children;
    auto found = std::find(children.begin(), children.end(), child);
    if (found == children.end())
        return;
    bool visible = gtk_widget_get_visible(child);
    children.erase(found);
    gtk_widget_unparent(child);
    if (visible)
        gtk_widget_queue_resize(widget);
}

void box_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data)
{
    auto* priv = privOf(GTK_WIDGET(container));
    if (!priv)
        return;
    for (GtkWidget* child : std::vector<GtkWidget*>(priv->children))
        callback(child, data);
}

GType child_type(GtkContainer*)
{
    return GTK_TYPE_WIDGET;
}

void box_finalize(GObject* object)
{
    auto* self = reinterpret_cast<CvBoxWidget*>(object);
    delete self->priv;
    self->priv = nullptr;
    G_OBJECT_CLASS(cv_box_widget_parent_class)->finalize(object);
}

} // namespace

static void cv_box_widget_class_init(CvBoxWidgetClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = box_finalize;
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->get_request_mode = get_request_mode;
    widgetClass->get_preferred_width = get_preferred_width;
    widgetClass->get_preferred_height = get_preferred_height;
    widgetClass->get_preferred_height_for_width = get_preferred_height_for_width;
    widgetClass->get_preferred_width_for_height = get_preferred_width_for_height;
    widgetClass->size_allocate = size_allocate;
    widgetClass->draw = box_draw;
    auto* containerClass = GTK_CONTAINER_CLASS(klass);
    containerClass->add = box_add;
    containerClass->remove = box_remove;
    containerClass->forall = box_forall;
    containerClass->child_type = child_type;
    gtk_container_class_handle_border_width(containerClass);
    gtk_widget_class_set_css_name(widgetClass, "cvbox");
}

static void cv_box_widget_init(CvBoxWidget* self)
{
    self->priv = new CvBoxPrivate();
    gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
}

namespace cv::ui {

GtkWidget* cvBoxWidgetNew()
{
    return GTK_WIDGET(g_object_new(cv_box_widget_get_type(), nullptr));
}

void cvBoxWidgetSetLayout(GtkWidget* box, LayoutSpec spec, std::vector<LayoutChildData> data)
{
    auto* priv = privOf(box);
    if (priv->spec == spec && priv->data == data)
        return;
    priv->spec = std::move(spec);
    priv->data = std::move(data);
    gtk_widget_queue_resize(box);
}

void cvBoxWidgetSetEffects(GtkWidget* box, BoxEffects effects)
{
    auto* priv = privOf(box);
    if (priv->effects == effects)
        return;
    bool reach = priv->effects.rotation != effects.rotation || (priv->effects.decoration ? priv->effects.decoration->shadowExtent() : 0) != (effects.decoration ? effects.decoration->shadowExtent() : 0);
    priv->effects = effects;
    if (reach)
        gtk_widget_queue_resize(box);
    gtk_widget_queue_draw(box);
}

const LayoutSpec& cvBoxWidgetLayout(GtkWidget* box)
{
    return privOf(box)->spec;
}

const BoxEffects& cvBoxWidgetEffects(GtkWidget* box)
{
    return privOf(box)->effects;
}

bool cvIsBoxWidget(GtkWidget* widget)
{
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, cv_box_widget_get_type());
}

namespace {

// Children in the order the element tree gives them.
class BoxNode final : public WidgetNode {
public:
    BoxNode() : WidgetNode(cvBoxWidgetNew()) { }

    void insertChild(RenderNode& child, std::size_t index) override
    {
        GtkWidget* widget = of(child).widget();
        auto& children = privOf(this->widget())->children;
        index = std::min(index, children.size());
        children.insert(children.begin() + std::ptrdiff_t(index), widget);
        gtk_widget_set_parent(widget, this->widget());
        gtk_widget_show(widget);
        gtk_widget_queue_resize(this->widget());
    }
    void moveChild(RenderNode& child, std::size_t index) override
    {
        GtkWidget* widget = of(child).widget();
        auto& children = privOf(this->widget())->children;
        auto found = std::find(children.begin(), children.end(), widget);
        if (found == children.end())
            return;
        children.erase(found);
        index = std::min(index, children.size());
        children.insert(children.begin() + std::ptrdiff_t(index), widget);
        gtk_widget_queue_resize(this->widget());
    }
};

} // namespace

BoxLayoutView::BoxLayoutView(LayoutSpec spec, std::vector<Child> children, BoxEffects effects, std::optional<ViewKey> key)
    : RenderView(std::move(key))
    , m_spec(std::move(spec))
    , m_effects(effects)
{
    for (auto& child : children) {
        if (!child.view)
            continue;
        m_views.push_back(std::move(child.view));
        m_data.push_back(child.data);
    }
}

ViewRef BoxLayoutView::filling(ViewRef child, BoxEffects effects, std::optional<ViewKey> key)
{
    LayoutSpec spec;
    LayoutChildData data;
    data.flex = 1;
    std::vector<Child> children;
    if (child)
        children.push_back({ std::move(child), data });
    return makeView<BoxLayoutView>(spec, std::move(children), effects, std::move(key));
}

std::unique_ptr<RenderNode> BoxLayoutView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<BoxNode>();
    cvBoxWidgetSetLayout(node->widget(), m_spec, m_data);
    cvBoxWidgetSetEffects(node->widget(), m_effects);
    return node;
}

void BoxLayoutView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    GtkWidget* widget = WidgetNode::of(node).widget();
    cvBoxWidgetSetLayout(widget, m_spec, m_data);
    cvBoxWidgetSetEffects(widget, m_effects);
}

} // namespace cv::ui
