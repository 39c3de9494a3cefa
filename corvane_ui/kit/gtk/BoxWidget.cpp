/*
 * Implements the GTK container that measures, allocates and paints box layouts. A box placed
 * straight inside another box usually becomes a LayoutGroupNode, which the outer widget, its host,
 * lays out and paints itself. BoxLayoutView pushes the layout, parent data and effects into either
 * kind of node, which queues a resize or a redraw when they changed. Measuring feeds the entries
 * to the core layout functions, size_allocate records child allocations and group rectangles in
 * the host's coordinates, and box_draw paints from those rectangles, so painting relies on an
 * earlier allocation. Entries, host and parentGroup refer to each other by plain pointers and must
 * change together.
 */
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace cv::ui {
class LayoutGroupNode;
}

namespace {

// One child slot of a box: a child widget, or a nested layout that has no widget of its own and
// lays out (and paints) its own children inside the box's widget.
struct BoxEntry {
    // Exactly one of the two pointers is set. The entry does not delete the group it points to.
    GtkWidget* widget = nullptr;
    cv::ui::LayoutGroupNode* group = nullptr;
};

} // namespace

// Kept behind a pointer because GObject hands out zeroed memory without running C++ constructors:
// cv_box_widget_init creates it and box_finalize deletes it.
struct CvBoxPrivate {
    std::vector<BoxEntry> entries;
    cv::ui::LayoutSpec spec;
    // Matched to the entries by position.
    std::vector<cv::ui::LayoutChildData> data;
    cv::ui::BoxEffects effects;
    // The layout is one child filling the box (a proxy's, a list item's): a single child widget is
    // measured and allocated straight through GTK, as a GtkBin does.
    bool filling = false;
};

G_DEFINE_TYPE(CvBoxWidget, cv_box_widget, GTK_TYPE_CONTAINER)

namespace cv::ui {

// A box laid out and painted by the box widget it sits in (its host): a layout node with effects
// but no widget, no CSS node, no window and no accessible of its own. Its children's widgets are
// children of the host. It is made for a box placed straight inside another box (see
// BoxLayoutView::createNestedRenderNode).
class LayoutGroupNode final : public RenderNode {
public:
    ~LayoutGroupNode() override;

    void insertChild(RenderNode& child, std::size_t index) override;
    void moveChild(RenderNode& child, std::size_t index) override;
    void removeChild(RenderNode& child) override;
    std::optional<Rect> bounds() const override;

    void setLayout(LayoutSpec spec, std::vector<LayoutChildData> data);
    void setEffects(BoxEffects effects);

    // Puts the group's widgets into `host` (the group is one of its entries, or of `parent`'s).
    void attach(GtkWidget* host, LayoutGroupNode* parent);
    // Takes them out again; the group keeps its entries.
    void detach();
    // The host went away without detaching the group first.
    void orphan();

    LayoutSpec spec;
    std::vector<LayoutChildData> data;
    BoxEffects effects;
    std::vector<BoxEntry> entries;
    // The box widget at the top of the nesting, the same for groups at every depth below it; null
    // while the group is in no widget.
    GtkWidget* host = nullptr;
    // The group whose entries hold this one, or null when the host's own entries do. The
    // destructor uses it to find the list it must leave.
    LayoutGroupNode* parentGroup = nullptr;
    // The group's rectangle at the last allocation, in the host's coordinates.
    GdkRectangle rect {};
};

} // namespace cv::ui

namespace {

using cv::ui::LayoutChild;
using cv::ui::LayoutChildData;
using cv::ui::LayoutGroupNode;
using cv::ui::SizeRequest;

// Casts without a type check, so the widget must be a box widget.
CvBoxPrivate* privOf(GtkWidget* widget)
{
    return reinterpret_cast<CvBoxWidget*>(widget)->priv;
}

// Extents as a widget reports them: whole pixels, the natural never below the minimum.
SizeRequest asWidgetRequest(SizeRequest r)
{
    // Rounding up keeps content from being cut by a fraction of a pixel: 10.2 and 10.8 give 11 and
    // 11, and a natural of 9 under a minimum of 10.2 is raised to 11.
    double minimum = std::ceil(r.minimum);
    return { minimum, std::max(minimum, std::ceil(r.natural)) };
}

// A child widget measured through GTK's size requests.
class WidgetChild final : public LayoutChild {
public:
    WidgetChild(GtkWidget* widget, LayoutChildData data) : m_widget(widget), m_data(std::move(data)) { }
    SizeRequest width() const override
    {
        // A hidden child gets an empty request instead of being left out, so the arranged
        // rectangles still match the entries by index.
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
        // GTK measures in whole pixels: 99.6 asks for the height at 100, and a negative width asks
        // for the height at 0.
        gtk_widget_get_preferred_height_for_width(m_widget, std::max(0, int(std::lround(width))), &minimum, &natural);
        return { double(minimum), double(natural) };
    }
    LayoutChildData data() const override { return m_data; }

private:
    GtkWidget* m_widget;
    LayoutChildData m_data;
};

// A nested group measured as a box widget of the same layout would measure itself.
class GroupChild final : public LayoutChild {
public:
    GroupChild(const LayoutGroupNode* group, LayoutChildData data) : m_group(group), m_data(std::move(data)) { }
    SizeRequest width() const override;
    SizeRequest heightForWidth(double width) const override;
    LayoutChildData data() const override { return m_data; }

private:
    const LayoutGroupNode* m_group;
    LayoutChildData m_data;
};

// The pointers refer to elements of the two vectors. Those must not grow once the pointers are
// taken, and the struct may be moved but not copied, since a copy's pointers would still refer to
// the original's elements.
struct Children {
    std::vector<WidgetChild> widgets;
    std::vector<GroupChild> groups;
    std::vector<const LayoutChild*> pointers;
};

// The children with the parent data of their position; a list of another length (a child without
// a node) gives every child the default data.
Children childrenOf(const std::vector<BoxEntry>& entries, const std::vector<LayoutChildData>& data)
{
    Children out;
    bool matched = data.size() == entries.size();
    // The groups are counted first so that both vectors are reserved at their exact size; a
    // reallocation in the loop would leave earlier pointers dangling. Three entries with one group
    // reserve two widgets and one group.
    std::size_t groups = 0;
    for (const auto& entry : entries)
        groups += entry.group ? 1 : 0;
    out.widgets.reserve(entries.size() - groups);
    out.groups.reserve(groups);
    out.pointers.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        LayoutChildData d = matched ? data[i] : LayoutChildData {};
        if (entries[i].group) {
            out.groups.emplace_back(entries[i].group, std::move(d));
            out.pointers.push_back(&out.groups.back());
        } else {
            out.widgets.emplace_back(entries[i].widget, std::move(d));
            out.pointers.push_back(&out.widgets.back());
        }
    }
    return out;
}

// Measuring recurses here: the group's own children may be groups again. Each level is rounded to
// whole pixels, as it would be if the group were a widget.
SizeRequest GroupChild::width() const
{
    auto children = childrenOf(m_group->entries, m_group->data);
    return asWidgetRequest(cv::ui::measureWidth(m_group->spec, children.pointers));
}

SizeRequest GroupChild::heightForWidth(double width) const
{
    auto children = childrenOf(m_group->entries, m_group->data);
    return asWidgetRequest(cv::ui::measureHeight(m_group->spec, children.pointers, std::max(0, int(std::lround(width)))));
}

// Every widget of the entries, groups' widgets in their place.
void collectWidgets(const std::vector<BoxEntry>& entries, std::vector<GtkWidget*>& out)
{
    for (const auto& entry : entries) {
        if (entry.group)
            collectWidgets(entry.group->entries, out);
        else
            out.push_back(entry.widget);
    }
}

// Takes a widget out of the entries or the groups below them; false when it is in none.
bool eraseWidget(std::vector<BoxEntry>& entries, GtkWidget* widget)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->widget == widget) {
            // Returning at once matters, because erasing invalidates the iterator. The parent data
            // is not shortened, so childrenOf falls back to default data until a layout of
            // matching length is set.
            entries.erase(it);
            return true;
        }
        if (it->group && eraseWidget(it->group->entries, widget))
            return true;
    }
    return false;
}

std::vector<BoxEntry>::iterator findEntry(std::vector<BoxEntry>& entries, const BoxEntry& entry)
{
    return std::find_if(entries.begin(), entries.end(), [&](const BoxEntry& e) { return e.widget == entry.widget && e.group == entry.group; });
}

// How far painting reaches beyond a box of that size: shadows and rotation.
double paintReach(const cv::ui::BoxEffects& effects, double w, double h)
{
    // The corners of a rotated box stay within half its diagonal from the centre, so that length
    // is a generous margin beyond the edges. A box of 60 by 80 gets 50, though its corners pass
    // its long sides by 20 at most.
    double reach = effects.decoration ? effects.decoration->shadowExtent() : 0;
    if (effects.rotation != 0)
        reach = std::max(reach, std::hypot(w, h) / 2);
    return reach;
}

void unionReach(GdkRectangle& clip, const GdkRectangle& box, double reach)
{
    if (reach <= 0)
        return;
    // The margin is rounded up and added on all four sides: a reach of 2.1 makes a box 100 wide
    // count as 106.
    int r = int(std::ceil(reach));
    GdkRectangle outer { box.x - r, box.y - r, box.width + 2 * r, box.height + 2 * r };
    gdk_rectangle_union(&clip, &outer, &clip);
}

// Lays the entries out inside `area` (in the coordinates the host's allocation uses), allocating
// widgets and recording each group's rectangle; widens `clip` by what they paint.
void allocateEntries(const cv::ui::LayoutSpec& spec, const std::vector<BoxEntry>& entries, const std::vector<LayoutChildData>& data,
    const GdkRectangle& area, cv::ui::TextDirection direction, GdkRectangle& clip)
{
    auto children = childrenOf(entries, data);
    // The rectangles come back relative to the area's corner and in the order of the entries,
    // hidden children included; the area's origin is added below.
    auto rects = cv::ui::arrange(spec, children.pointers, { double(area.width), double(area.height) }, direction);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& r = rects[i];
        GtkAllocation a;
        a.x = area.x + int(std::lround(r.left));
        a.y = area.y + int(std::lround(r.top));
        // The size is the difference of the rounded edges, not the rounded size, so neighbours
        // meet without a gap or an overlap. Edges at 0, 33.4 and 66.8 become 0, 33 and 67, giving
        // widths of 33 and 34.
        a.width = std::max(0, int(std::lround(r.right)) - int(std::lround(r.left)));
        a.height = std::max(0, int(std::lround(r.bottom)) - int(std::lround(r.top)));
        if (auto* group = entries[i].group) {
            // Painting and bounds() read this rectangle later, since a group has no GTK allocation
            // to ask for.
            group->rect = a;
            // Collects what the group's children paint. A clipping group cuts this back to its own
            // rectangle; the group's own reach is added after the cut, because rotation turns the
            // clipped box as a whole.
            GdkRectangle inner = a;
            allocateEntries(group->spec, group->entries, group->data, a, direction, inner);
            if (group->spec.clip)
                inner = a;
            gdk_rectangle_union(&clip, &inner, &clip);
            unionReach(clip, a, paintReach(group->effects, a.width, a.height));
            continue;
        }
        GtkWidget* child = entries[i].widget;
        if (!gtk_widget_get_visible(child))
            continue;
        cv::ui::allocateKitChild(child, &a);
        // Read after the allocation, which is what sets the child's clip.
        GdkRectangle childClip;
        gtk_widget_get_clip(child, &childClip);
        gdk_rectangle_union(&clip, &childClip, &clip);
    }
}

GtkSizeRequestMode get_request_mode(GtkWidget*)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// What a child filling its box has as its parent data.
LayoutChildData fillingData()
{
    LayoutChildData data;
    // cvBoxWidgetSetLayout recognises a filling box by comparing with exactly this data, so the
    // two must stay in step.
    data.flex = 1;
    return data;
}

// The one child widget a filling box passes its measures and allocation to; null otherwise.
GtkWidget* passedThrough(CvBoxPrivate* priv)
{
    // The flag comes from the layout data and the entries arrive separately, so the count is
    // checked too. A single nested group has no widget to pass to and takes the general path.
    if (!priv->filling || priv->entries.size() != 1 || !priv->entries[0].widget || priv->effects.scaledLayout)
        return nullptr;
    return priv->entries[0].widget;
}

void get_preferred_width(GtkWidget* widget, int* minimum, int* natural)
{
    auto* priv = privOf(widget);
    if (GtkWidget* child = passedThrough(priv)) {
        *minimum = *natural = 0;
        if (gtk_widget_get_visible(child))
            gtk_widget_get_preferred_width(child, minimum, natural);
        return;
    }
    // A scaled box asks for no room of its own: its content is laid out at a fixed size and scaled
    // to whatever the box is given.
    if (priv->effects.scaledLayout) {
        *minimum = *natural = 0;
        return;
    }
    auto children = childrenOf(priv->entries, priv->data);
    auto r = asWidgetRequest(cv::ui::measureWidth(priv->spec, children.pointers));
    *minimum = int(r.minimum);
    *natural = int(r.natural);
}

void get_preferred_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural)
{
    auto* priv = privOf(widget);
    if (GtkWidget* child = passedThrough(priv)) {
        *minimum = *natural = 0;
        if (gtk_widget_get_visible(child))
            gtk_widget_get_preferred_height_for_width(child, width, minimum, natural);
        return;
    }
    if (priv->effects.scaledLayout) {
        *minimum = *natural = 0;
        return;
    }
    auto children = childrenOf(priv->entries, priv->data);
    auto r = asWidgetRequest(cv::ui::measureHeight(priv->spec, children.pointers, width));
    *minimum = int(r.minimum);
    *natural = int(r.natural);
}

void get_preferred_height(GtkWidget* widget, int* minimum, int* natural)
{
    // The minimum is the height at the minimum width and the natural one the height at the natural
    // width. Wrapping text may need 80 when narrow and 20 when wide; the natural height is then
    // raised to 80, as GTK expects it not to be below the minimum.
    int minWidth = 0, natWidth = 0;
    get_preferred_width(widget, &minWidth, &natWidth);
    int unused = 0;
    get_preferred_height_for_width(widget, minWidth, minimum, &unused);
    get_preferred_height_for_width(widget, natWidth, &unused, natural);
    *natural = std::max(*natural, *minimum);
}

// The width does not depend on the height here, which agrees with the request mode above.
void get_preferred_width_for_height(GtkWidget* widget, int, int* minimum, int* natural)
{
    get_preferred_width(widget, minimum, natural);
}

void size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    auto* priv = privOf(widget);
    // Visible widgets, those of nested groups included, all get the scaled layout's size at the
    // box's corner, whatever the layout says. The scaling itself happens when painting.
    if (auto layout = priv->effects.scaledLayout) {
        std::vector<GtkWidget*> widgets;
        collectWidgets(priv->entries, widgets);
        for (GtkWidget* child : widgets) {
            if (!gtk_widget_get_visible(child))
                continue;
            int minimum = 0, natural = 0;
            // The results are not used: GTK 3 warns when a widget is allocated without having been
            // measured.
            gtk_widget_get_preferred_height_for_width(child, int(layout->width), &minimum, &natural);
            GtkAllocation a { allocation->x, allocation->y, int(std::lround(layout->width)), int(std::lround(layout->height)) };
            gtk_widget_size_allocate(child, &a);
        }
        gtk_widget_set_clip(widget, allocation);
        return;
    }
    // Starts as the allocation and grows by what is painted outside it. GTK limits drawing and
    // redraws by this clip, so a shadow left out of it would be cut off.
    GdkRectangle clip = *allocation;
    if (GtkWidget* child = passedThrough(priv)) {
        if (gtk_widget_get_visible(child)) {
            GtkAllocation a = *allocation;
            cv::ui::allocateKitChild(child, &a);
            GdkRectangle childClip;
            gtk_widget_get_clip(child, &childClip);
            gdk_rectangle_union(&clip, &childClip, &clip);
        }
        unionReach(clip, *allocation, paintReach(priv->effects, allocation->width, allocation->height));
        gtk_widget_set_clip(widget, &clip);
        return;
    }
    // Groups have no direction of their own, so the widget's direction applies at every depth.
    auto direction = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL ? cv::ui::TextDirection::rtl : cv::ui::TextDirection::ltr;
    allocateEntries(priv->spec, priv->entries, priv->data, *allocation, direction, clip);
    if (priv->spec.clip)
        clip = *allocation;
    unionReach(clip, *allocation, paintReach(priv->effects, allocation->width, allocation->height));
    gtk_widget_set_clip(widget, &clip);
}

void paintImage(cairo_t* cr, const cv::ui::DecorationImage& image, const cv::ui::Rect& box)
{
    if (image.image)
        cv::ui::paintPicture(cr, *image.image, image.fit, box);
}

using ContentPainter = std::function<void(cairo_t*)>;

// The decoration, then the children clipped to the decorated box.
void paintContent(cairo_t* cr, double w, double h, const cv::ui::LayoutSpec& spec, const cv::ui::BoxEffects& effects, const ContentPainter& children)
{
    cairo_save(cr);
    // Slides are fractions of the box's size: 0.5 moves a box 200 wide by 100 pixels. Allocations
    // stay as they are.
    if (effects.slideX != 0 || effects.slideY != 0)
        cairo_translate(cr, effects.slideX * w, effects.slideY * h);
    // In a decorated layout the decoration and the content clip follow the decorated rectangle and
    // not the whole box.
    cv::ui::Rect box = spec.kind == cv::ui::LayoutKind::decorated ? cv::ui::decoratedBoxRect(spec, { w, h }) : cv::ui::Rect::fromLTWH(0, 0, w, h);
    if (effects.decoration)
        cv::ui::paintDecoration(cr, box, *effects.decoration, paintImage);
    // Clipping comes after the decoration, or shadows outside the box would be cut away.
    cv::ui::clipContent(cr, box, effects.decoration ? effects.decoration->radii : std::nullopt, effects.clip);
    if (auto layout = effects.scaledLayout; layout && layout->width > 0 && layout->height > 0) {
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_clip(cr);
        // The larger ratio makes the content cover the box. A layout of 100 by 50 in a box of 300
        // by 100 has ratios 3 and 2, so it is painted at 300 by 150 and the clip cuts the rest.
        // That clip is set before scaling, as it is given in the box's units.
        double scale = std::max(w / layout->width, h / layout->height);
        cairo_scale(cr, scale, scale);
    }
    children(cr);
    cairo_restore(cr);
}

// What was painted behind the box, blurred and clipped to its radii.
void paintBackdropBlur(cairo_t* cr, double w, double h, const cv::ui::BoxEffects& effects)
{
    // Takes the pixels already on the current target, so it has to run before the box paints
    // anything itself.
    cairo_surface_t* target = cairo_get_group_target(cr);
    // Fractions are rounded up, and at least one pixel is kept so that a box without extent still
    // gets an image.
    int iw = std::max(1, int(std::ceil(w))), ih = std::max(1, int(std::ceil(h)));
    double x = 0, y = 0;
    cairo_user_to_device(cr, &x, &y);
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    cairo_t* c = cairo_create(copy);
    // Shifts the target so that the box's corner falls on the copy's origin: with a corner at
    // (120, 80) and no device offset, the target is drawn at (-120, -80).
    cairo_set_source_surface(c, target, -(x - ox), -(y - oy));
    cairo_paint(c);
    cairo_destroy(c);
    cv::ui::blurSurface(copy, effects.backdropBlur);
    cairo_save(cr);
    cv::ui::roundedRectPath(cr, cv::ui::Rect::fromLTWH(0, 0, w, h), effects.backdropRadii.value_or(cv::ui::CornerRadii {}));
    cairo_clip(cr);
    cairo_set_source_surface(cr, copy, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(copy);
}

// A box of w×h at the current origin with its effects, `children` painting its content.
void paintBox(cairo_t* cr, double w, double h, const cv::ui::LayoutSpec& spec, const cv::ui::BoxEffects& effects, const ContentPainter& children)
{
    // Nothing is painted at all, neither the children nor the blurred backdrop.
    if (effects.opacity <= 0)
        return;
    cairo_save(cr);
    if (effects.rotation != 0) {
        // Moving the origin to the centre and back makes the box turn about its middle instead of
        // its top left corner.
        cairo_translate(cr, w / 2, h / 2);
        cairo_rotate(cr, effects.rotation * M_PI / 180);
        cairo_translate(cr, -w / 2, -h / 2);
    }
    // Set after the rotation, so the clip turns with the box.
    if (spec.clip) {
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_clip(cr);
    }
    // Done outside paintWithOpacity, so the opacity does not fade it and it reads the surface the
    // box is painted onto.
    if (effects.backdropBlur > 0)
        paintBackdropBlur(cr, w, h, effects);
    cv::ui::paintWithOpacity(cr, effects.opacity, [&] {
        if (effects.blur <= 0) {
            paintContent(cr, w, h, spec, effects, children);
            return;
        }
        // The box's own painting into an image, blurred.
        int iw = std::max(1, int(std::ceil(w))), ih = std::max(1, int(std::ceil(h)));
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
        cairo_t* c = cairo_create(image);
        // The children are painted with the image's context here, which is why a ContentPainter
        // receives its context as an argument.
        paintContent(c, w, h, spec, effects, children);
        cairo_destroy(c);
        cv::ui::blurSurface(image, effects.blur);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(image);
    });
    cairo_restore(cr);
}

// Paints the entries in order; the cairo origin lies at (ox, oy) of the host's allocation.
void paintEntries(GtkWidget* host, cairo_t* cr, const std::vector<BoxEntry>& entries, int ox, int oy)
{
    GtkAllocation hostAllocation;
    gtk_widget_get_allocation(host, &hostAllocation);
    // Walks a copy, so that a change to the entries while a child draws cannot invalidate the
    // loop.
    for (const BoxEntry& entry : std::vector<BoxEntry>(entries)) {
        cairo_save(cr);
        if (const LayoutGroupNode* group = entry.group) {
            // The rectangle uses the coordinates of the host's allocation, so the host's position
            // is taken off first. With the host at (10, 10), a group at (30, 50) has its origin at
            // (20, 40); a group inside it at (35, 60) has (25, 50) and is moved by the remaining
            // (5, 10).
            int gx = group->rect.x - hostAllocation.x, gy = group->rect.y - hostAllocation.y;
            cairo_translate(cr, gx - ox, gy - oy);
            paintBox(cr, group->rect.width, group->rect.height, group->spec, group->effects,
                [&](cairo_t* c) { paintEntries(host, c, group->entries, gx, gy); });
        } else {
            // GTK places the child from the host's origin.
            cairo_translate(cr, -ox, -oy);
            gtk_container_propagate_draw(GTK_CONTAINER(host), entry.widget, cr);
        }
        cairo_restore(cr);
    }
}

gboolean box_draw(GtkWidget* widget, cairo_t* cr)
{
    auto* priv = privOf(widget);
    const auto effects = priv->effects;
    double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    paintBox(cr, w, h, priv->spec, effects, [&](cairo_t* c) { paintEntries(widget, c, priv->entries, 0, 0); });
    return FALSE;
}

void box_add(GtkContainer* container, GtkWidget* child)
{
    auto* widget = GTK_WIDGET(container);
    privOf(widget)->entries.push_back({ .widget = child });
    // GTK takes a reference on the child here, and gtk_widget_unparent gives it back.
    gtk_widget_set_parent(child, widget);
}

void box_remove(GtkContainer* container, GtkWidget* child)
{
    auto* widget = GTK_WIDGET(container);
    // GTK knows the host as the parent of widgets in nested groups too, so the search goes through
    // the groups as well.
    if (gtk_widget_get_parent(child) != widget || !eraseWidget(privOf(widget)->entries, child))
        return;
    // Read first, since unparenting may release the last reference to the child.
    bool visible = gtk_widget_get_visible(child);
    gtk_widget_unparent(child);
    if (visible)
        gtk_widget_queue_resize(widget);
}

void box_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data)
{
    auto* priv = privOf(GTK_WIDGET(container));
    // box_finalize clears this pointer, after which there are no children to visit.
    if (!priv)
        return;
    // The callback may remove the child it is given, which changes the entries, so the widgets are
    // gathered beforehand.
    std::vector<GtkWidget*> widgets;
    collectWidgets(priv->entries, widgets);
    for (GtkWidget* child : widgets)
        callback(child, data);
}

GType child_type(GtkContainer*)
{
    return GTK_TYPE_WIDGET;
}

void box_finalize(GObject* object)
{
    auto* self = reinterpret_cast<CvBoxWidget*>(object);
    // Group nodes can outlive the widget. Clearing their host keeps their destructors from
    // reaching into the private data deleted below.
    for (auto& entry : self->priv->entries)
        if (entry.group)
            entry.group->orphan();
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
    // GTK then takes the border width into account around the size requests and the allocation, so
    // the functions above do not deal with it.
    gtk_container_class_handle_border_width(containerClass);
    gtk_widget_class_set_css_name(widgetClass, "cvbox");
}

static void cv_box_widget_init(CvBoxWidget* self)
{
    self->priv = new CvBoxPrivate();
    // Without a window of its own, the box shares its parent's, so child allocations have to
    // include the box's own position.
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
    // Worked out before the moves below empty the arguments. A filling box is recognised by its
    // values, so any layout equal to that one gets the direct path.
    priv->filling = spec == LayoutSpec {} && data.size() == 1 && data[0] == fillingData();
    priv->spec = std::move(spec);
    priv->data = std::move(data);
    gtk_widget_queue_resize(box);
}

void cvBoxWidgetSetFilling(GtkWidget* box)
{
    cvBoxWidgetSetLayout(box, {}, { fillingData() });
}

void cvBoxWidgetSetEffects(GtkWidget* box, BoxEffects effects)
{
    auto* priv = privOf(box);
    if (priv->effects == effects)
        return;
    // Rotation and shadow extent decide how far the clip reaches, and size_allocate is where the
    // clip is set, so a change in either needs a new allocation. A change of opacity from 1 to 0.5
    // needs just the redraw.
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
    // Compares the exact type, so a widget of a derived type does not count.
    return widget && G_OBJECT_TYPE(widget) == cv_box_widget_get_type();
}

// LayoutGroupNode -------------------------------------------------------------------------------

namespace {

// The entry a child node takes among a box's or a group's entries.
BoxEntry entryOf(RenderNode& child)
{
    if (auto* group = dynamic_cast<LayoutGroupNode*>(&child))
        return { .group = group };
    // A node that is not a group has to be a widget node.
    return { .widget = WidgetNode::of(child).widget() };
}

// Puts the child at `index` of the entries of `owner` (a group; none for the host's own entries);
// with a host, its widgets join the host.
void insertEntry(std::vector<BoxEntry>& entries, RenderNode& child, std::size_t index, GtkWidget* host, LayoutGroupNode* owner)
{
    BoxEntry entry = entryOf(child);
    // An index past the end appends: 7 among three entries becomes 3.
    entries.insert(entries.begin() + std::ptrdiff_t(std::min(index, entries.size())), entry);
    if (entry.group) {
        entry.group->parentGroup = owner;
        // Without a host the entry is merely recorded; the widgets join one when a group above is
        // attached.
        if (host)
            entry.group->attach(host, owner);
    } else {
        if (host)
            gtk_widget_set_parent(entry.widget, host);
        // GTK 3 widgets start out hidden, and a hidden child would get neither room nor an
        // allocation.
        gtk_widget_show(entry.widget);
    }
    if (host)
        gtk_widget_queue_resize(host);
}

void moveEntry(std::vector<BoxEntry>& entries, RenderNode& child, std::size_t index, GtkWidget* host)
{
    BoxEntry entry = entryOf(child);
    if (auto found = findEntry(entries, entry); found != entries.end()) {
        // The index counts positions after the removal: moving a to 2 in a, b, c, d gives b, c, a,
        // d. The widget keeps its parent throughout.
        entries.erase(found);
        entries.insert(entries.begin() + std::ptrdiff_t(std::min(index, entries.size())), entry);
    }
    if (host)
        gtk_widget_queue_resize(host);
}

// Takes a nested group and its widgets out; false when it is not among the entries.
bool removeGroupEntry(std::vector<BoxEntry>& entries, LayoutGroupNode* group)
{
    auto found = findEntry(entries, { .group = group });
    if (found == entries.end())
        return false;
    entries.erase(found);
    // The widgets leave the host but stay in the group's entries, so the group can be inserted
    // again elsewhere.
    group->detach();
    group->parentGroup = nullptr;
    return true;
}

} // namespace

LayoutGroupNode::~LayoutGroupNode()
{
    // The list that still points to this node, if there is one; a pointer left there would dangle.
    // After orphan() the host is null, so a finalized host is not touched.
    std::vector<BoxEntry>* owner = parentGroup ? &parentGroup->entries : host ? &privOf(host)->entries : nullptr;
    if (owner)
        if (auto found = findEntry(*owner, { .group = this }); found != owner->end())
            owner->erase(found);
    // Remembered because detach() clears it.
    GtkWidget* was = host;
    detach();
    if (was)
        gtk_widget_queue_resize(was);
}

void LayoutGroupNode::attach(GtkWidget* to, LayoutGroupNode* parent)
{
    host = to;
    parentGroup = parent;
    // Groups below get the same host, with this group as their parent. A widget that already has a
    // parent is left alone, as GTK refuses a second one.
    for (auto& entry : entries) {
        if (entry.group)
            entry.group->attach(to, this);
        else if (!gtk_widget_get_parent(entry.widget))
            gtk_widget_set_parent(entry.widget, to);
    }
}

void LayoutGroupNode::detach()
{
    // Cleared first, with the old value kept to unparent only widgets that still sit in that host.
    // parentGroup is left for removeGroupEntry to clear.
    GtkWidget* was = std::exchange(host, nullptr);
    for (auto& entry : entries) {
        if (entry.group)
            entry.group->detach();
        else if (was && gtk_widget_get_parent(entry.widget) == was)
            gtk_widget_unparent(entry.widget);
    }
}

void LayoutGroupNode::orphan()
{
    // Unlike detach(), this leaves the widgets alone, because the host is already being finalized.
    host = nullptr;
    for (auto& entry : entries)
        if (entry.group)
            entry.group->orphan();
}

void LayoutGroupNode::insertChild(RenderNode& child, std::size_t index) { insertEntry(entries, child, index, host, this); }

void LayoutGroupNode::moveChild(RenderNode& child, std::size_t index) { moveEntry(entries, child, index, host); }

void LayoutGroupNode::removeChild(RenderNode& child)
{
    BoxEntry entry = entryOf(child);
    if (entry.group) {
        // A child that is not among the entries is ignored, without a resize.
        if (!removeGroupEntry(entries, entry.group))
            return;
    } else {
        auto found = findEntry(entries, entry);
        if (found == entries.end())
            return;
        entries.erase(found);
        if (host && gtk_widget_get_parent(entry.widget) == host)
            gtk_widget_unparent(entry.widget);
    }
    if (host)
        gtk_widget_queue_resize(host);
}

std::optional<Rect> LayoutGroupNode::bounds() const
{
    // An unmapped host is not on screen, so the group has no place to report.
    if (!host || !gtk_widget_get_mapped(host))
        return std::nullopt;
    GtkWidget* toplevel = gtk_widget_get_toplevel(host);
    GtkAllocation allocation;
    gtk_widget_get_allocation(host, &allocation);
    int x = 0, y = 0;
    // GTK wants a point relative to the host's corner, while the rectangle is in allocation
    // coordinates, hence the subtraction. The result is relative to the toplevel and as recent as
    // the last allocation.
    if (!gtk_widget_translate_coordinates(host, toplevel, rect.x - allocation.x, rect.y - allocation.y, &x, &y))
        return std::nullopt;
    return Rect::fromLTWH(x, y, rect.width, rect.height);
}

void LayoutGroupNode::setLayout(LayoutSpec next, std::vector<LayoutChildData> nextData)
{
    if (spec == next && data == nextData)
        return;
    spec = std::move(next);
    data = std::move(nextData);
    if (host)
        gtk_widget_queue_resize(host);
}

void LayoutGroupNode::setEffects(BoxEffects next)
{
    if (effects == next)
        return;
    // Compared before the effects are replaced, at the size last allocated. The angle is compared
    // separately because turning from 10 to 20 degrees gives the same reach.
    bool reach = paintReach(effects, rect.width, rect.height) != paintReach(next, rect.width, rect.height) || effects.rotation != next.rotation;
    effects = std::move(next);
    if (!host)
        return;
    if (reach)
        gtk_widget_queue_resize(host);
    gtk_widget_queue_draw(host);
}

namespace {

// A box can go without a widget of its own when its parent's node lays it out: a box widget or a
// group in one. A scaled layout keeps its widget (its children are measured at another size).
bool hostsGroups(RenderNode& node)
{
    if (dynamic_cast<LayoutGroupNode*>(&node))
        return true;
    return dynamic_cast<BoxWidgetNode*>(&node) != nullptr;
}

} // namespace

// Children in the order the element tree gives them.
BoxWidgetNode::BoxWidgetNode(GtkWidget* box) : WidgetNode(box) { }

// The null owner marks the entries as the host's own.
void BoxWidgetNode::insertChild(RenderNode& child, std::size_t index) { insertEntry(privOf(widget())->entries, child, index, widget(), nullptr); }

void BoxWidgetNode::moveChild(RenderNode& child, std::size_t index) { moveEntry(privOf(widget())->entries, child, index, widget()); }

void BoxWidgetNode::removeChild(RenderNode& child)
{
    // GTK does not know about groups, so they are taken out of the entries here; other children go
    // through the widget node's removal.
    auto* group = dynamic_cast<LayoutGroupNode*>(&child);
    if (!group)
        WidgetNode::removeChild(child);
    else if (removeGroupEntry(privOf(widget())->entries, group))
        gtk_widget_queue_resize(widget());
}

BoxLayoutView::BoxLayoutView(LayoutSpec spec, std::vector<Child> children, BoxEffects effects, std::optional<ViewKey> key)
    : RenderView(std::move(key))
    , m_spec(std::move(spec))
    , m_effects(effects)
{
    // A null view is dropped together with its data, which keeps both lists the same length and
    // matched by position.
    for (auto& child : children) {
        if (!child.view)
            continue;
        m_views.push_back(std::move(child.view));
        m_data.push_back(child.data);
    }
}

ViewRef BoxLayoutView::filling(ViewRef child, BoxEffects effects, std::optional<ViewKey> key)
{
    std::vector<Child> children;
    // Together with the default spec, this data makes a box widget pass measuring and allocation
    // straight to its child.
    if (child)
        children.push_back({ std::move(child), fillingData() });
    return makeView<BoxLayoutView>(LayoutSpec {}, std::move(children), effects, std::move(key));
}

std::unique_ptr<RenderNode> BoxLayoutView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<BoxWidgetNode>(cvBoxWidgetNew());
    cvBoxWidgetSetLayout(node->widget(), m_spec, m_data);
    cvBoxWidgetSetEffects(node->widget(), m_effects);
    return node;
}

std::unique_ptr<RenderNode> BoxLayoutView::createNestedRenderNode(RenderHost& host, RenderNode& parent) const
{
    // A box gets its own widget when its layout is scaled or when the parent node cannot lay out
    // groups. The choice is made here, when the node is created.
    if (m_effects.scaledLayout || !hostsGroups(parent))
        return createRenderNode(host);
    auto node = std::make_unique<LayoutGroupNode>();
    node->setLayout(m_spec, m_data);
    node->setEffects(m_effects);
    return node;
}

void BoxLayoutView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    // The node may be of either kind, depending on how it was created. The setters return early on
    // equal values, so a rebuild that changes nothing queues no work.
    if (auto* group = dynamic_cast<LayoutGroupNode*>(&node)) {
        group->setLayout(m_spec, m_data);
        group->setEffects(m_effects);
        return;
    }
    GtkWidget* widget = WidgetNode::of(node).widget();
    cvBoxWidgetSetLayout(widget, m_spec, m_data);
    cvBoxWidgetSetEffects(widget, m_effects);
}

} // namespace cv::ui
