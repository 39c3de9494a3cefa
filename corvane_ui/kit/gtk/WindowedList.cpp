#include "corvane_ui/kit/gtk/WindowedList.h"

#include "corvane_ui/kit/core/Element.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/core/WindowedRange.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <cmath>

using cv::ui::IndexRange;
using cv::ui::WindowedListGeometry;

// The item slot ------------------------------------------------------------------------------------

struct CvWindowedItemPrivate {
    std::size_t index = 0;
    std::size_t count = 0;
    // What assistive technology is told: the position of the item's first entry, and the entries.
    std::size_t firstEntry = 0;
    std::size_t entryCount = 0;
};

// A box widget filled by its one child: a box built as the item's content is a group of the item,
// not a widget of its own.
struct CvWindowedItem {
    CvBoxWidget parent;
    CvWindowedItemPrivate* priv;
};
struct CvWindowedItemClass {
    CvBoxWidgetClass parentClass;
};

G_DEFINE_TYPE(CvWindowedItem, cv_windowed_item, cv_box_widget_get_type())

// The list ------------------------------------------------------------------------------------------

// What the list's widget tells the view state that owns it.
struct CvWindowedListHooks {
    // The allocation or the item height changed.
    std::function<void()> layoutChanged;
    // The item holding the focus inside the list, or none.
    std::function<void(std::optional<std::size_t>)> focusedItem;
    // Builds the item now (keyboard traversal reached it); its slot widget, or null.
    std::function<GtkWidget*(std::size_t)> buildItem;
    // Until the first frame is drawn: builds now the items the view shows, once the list knows
    // where it lies in its scroll view; true when it changed the items.
    std::function<bool()> fillView;
};

struct CvWindowedListPrivate {
    // The item slots, in index order.
    std::vector<GtkWidget*> children;
    std::size_t count = 0;
    std::optional<double> fixedExtent;
    double spacing = 0;
    // The height planned with for the items not measured before any was.
    double estimate = 48;
    // The items' heights as measured at `measuredWidth`, recorded as they are laid out.
    cv::ui::ItemExtents extents;
    int measuredWidth = -1;
    std::string label;
    std::size_t entryCount = 0;
    CvWindowedListHooks hooks;
    GtkAllocation last { INT_MIN, INT_MIN, -1, -1 };
    double lastHeight = -1;
    // Allocated before it was realized, so the view's items were not built then: laid out again
    // once mapped.
    bool fillPending = false;
};

struct CvWindowedList {
    GtkContainer parent;
    CvWindowedListPrivate* priv;
};
struct CvWindowedListClass {
    GtkContainerClass parentClass;
};

G_DEFINE_TYPE(CvWindowedList, cv_windowed_list, GTK_TYPE_CONTAINER)

namespace {

CvWindowedItemPrivate* itemPrivOf(GtkWidget* widget)
{
    return reinterpret_cast<CvWindowedItem*>(widget)->priv;
}

CvWindowedListPrivate* listPrivOf(GtkWidget* widget)
{
    return reinterpret_cast<CvWindowedList*>(widget)->priv;
}

bool isItem(GtkWidget* widget)
{
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, cv_windowed_item_get_type());
}

bool isList(GtkWidget* widget)
{
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, cv_windowed_list_get_type());
}

GtkSizeRequestMode height_for_width_mode(GtkWidget*)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

GType windowed_child_type(GtkContainer*)
{
    return GTK_TYPE_WIDGET;
}

void item_finalize(GObject* object)
{
    auto* self = reinterpret_cast<CvWindowedItem*>(object);
    delete self->priv;
    self->priv = nullptr;
    G_OBJECT_CLASS(cv_windowed_item_parent_class)->finalize(object);
}

// List: the items at their index's place.

// The height an item not measured yet is laid out with: the mean of those measured.
double estimateOf(CvWindowedListPrivate* priv)
{
    return priv->extents.meanMeasured().value_or(priv->estimate);
}

// The layout at the measured width: the items measured keep their heights, the others the estimate.
WindowedListGeometry recordedGeometry(GtkWidget* widget)
{
    auto* priv = listPrivOf(widget);
    if (priv->fixedExtent)
        return WindowedListGeometry { priv->count, std::max(0.0, *priv->fixedExtent), priv->spacing };
    if (priv->extents.count() != priv->count)
        priv->extents.reset(priv->count);
    return priv->extents.geometry(estimateOf(priv), priv->spacing);
}

// The layout at a width: the recorded one at the measured width; at another, every item as high as
// the first built one is there (nothing is recorded for a width the list is not laid out at).
WindowedListGeometry geometryAt(GtkWidget* widget, int width)
{
    auto* priv = listPrivOf(widget);
    if (priv->fixedExtent || width == priv->measuredWidth)
        return recordedGeometry(widget);
    double extent = estimateOf(priv);
    for (GtkWidget* child : priv->children) {
        if (!gtk_widget_get_visible(child))
            continue;
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height_for_width(child, std::max(0, width), &minimum, &natural);
        extent = std::max(minimum, natural);
        break;
    }
    return WindowedListGeometry { priv->count, extent, priv->spacing };
}

// Measures the built items at the width and records their heights (a new width forgets every
// height measured at the old one); true when a height changed.
bool measureBuilt(GtkWidget* widget, int width)
{
    auto* priv = listPrivOf(widget);
    if (priv->fixedExtent)
        return false;
    bool changed = false;
    if (priv->extents.count() != priv->count || width != priv->measuredWidth) {
        changed = priv->extents.meanMeasured().has_value();
        priv->extents.reset(priv->count);
        priv->measuredWidth = width;
    }
    for (GtkWidget* child : priv->children) {
        if (!gtk_widget_get_visible(child))
            continue;
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height_for_width(child, std::max(0, width), &minimum, &natural);
        changed |= priv->extents.record(itemPrivOf(child)->index, std::max(minimum, natural));
    }
    return changed;
}

void list_get_preferred_width(GtkWidget* widget, int* minimum, int* natural)
{
    *minimum = *natural = 0;
    for (GtkWidget* child : listPrivOf(widget)->children) {
        if (!gtk_widget_get_visible(child))
            continue;
        int childMinimum = 0, childNatural = 0;
        gtk_widget_get_preferred_width(child, &childMinimum, &childNatural);
        *minimum = std::max(*minimum, childMinimum);
        *natural = std::max(*natural, childNatural);
    }
}

void list_get_preferred_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural)
{
    double height = geometryAt(widget, width).height();
    *minimum = *natural = int(std::ceil(height));
}

void list_get_preferred_height(GtkWidget* widget, int* minimum, int* natural)
{
    int minWidth = 0, natWidth = 0;
    list_get_preferred_width(widget, &minWidth, &natWidth);
    list_get_preferred_height_for_width(widget, natWidth, minimum, natural);
}

void list_get_preferred_width_for_height(GtkWidget* widget, int, int* minimum, int* natural)
{
    list_get_preferred_width(widget, minimum, natural);
}

// Where the list lies in the content of the nearest enclosing scrolled window, and its vertical
// adjustment.
struct ScrollPlace {
    GtkAdjustment* adjustment = nullptr;
    double listTop = 0;
};

std::optional<ScrollPlace> scrollPlaceOf(GtkWidget* list)
{
    GtkWidget* scrolled = gtk_widget_get_ancestor(list, GTK_TYPE_SCROLLED_WINDOW);
    if (!scrolled || !gtk_widget_get_realized(list))
        return std::nullopt;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(scrolled));
    if (content && GTK_IS_VIEWPORT(content))
        content = gtk_bin_get_child(GTK_BIN(content));
    int x = 0, y = 0;
    if (!content || !gtk_widget_translate_coordinates(list, content, 0, 0, &x, &y))
        return std::nullopt;
    return ScrollPlace { gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)), double(y) };
}

void list_size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    auto* priv = listPrivOf(widget);
    // What the top of the view shows before the items are measured again: the item there and how
    // far into it. When items above it change height, the view moves with it, so that what lies
    // under the pointer stays put.
    WindowedListGeometry before = recordedGeometry(widget);
    gtk_widget_set_allocation(widget, allocation);
    std::optional<std::size_t> anchor;
    GtkAdjustment* adjustment = nullptr;
    double listTop = 0, intoAnchor = 0, viewTop = 0;
    if (auto place = priv->fixedExtent ? std::nullopt : scrollPlaceOf(widget); place && priv->measuredWidth >= 0) {
        adjustment = place->adjustment;
        listTop = place->listTop;
        viewTop = gtk_adjustment_get_value(adjustment) - listTop;
        IndexRange shown = cv::ui::itemsMeeting(before, viewTop, viewTop + 1);
        if (viewTop > 0 && !shown.empty()) {
            anchor = shown.first;
            intoAnchor = viewTop - before.itemTop(shown.first);
        }
    }
    bool newWidth = priv->measuredWidth != allocation->width;
    measureBuilt(widget, allocation->width);
    if (priv->hooks.fillView) {
        // Where the list lies is known once it is realized, which the first allocation of a window
        // being shown precedes.
        priv->fillPending = !gtk_widget_get_realized(widget);
        auto fillView = priv->hooks.fillView;
        bool filled = false;
        if (!priv->fillPending)
            cv::ui::guardToolkitCallback("building the items in view", [&] { filled = fillView(); });
        if (filled)
            measureBuilt(widget, allocation->width);
    }
    WindowedListGeometry geometry = recordedGeometry(widget);
    GdkRectangle clip = *allocation;
    for (GtkWidget* child : priv->children) {
        if (!gtk_widget_get_visible(child))
            continue;
        std::size_t index = itemPrivOf(child)->index;
        double top = geometry.itemTop(index);
        double bottom = top + geometry.itemExtent(index);
        GtkAllocation a { allocation->x, allocation->y + int(std::lround(top)), allocation->width,
            std::max(0, int(std::lround(bottom)) - int(std::lround(top))) };
        gtk_widget_size_allocate(child, &a);
        GdkRectangle childClip;
        gtk_widget_get_clip(child, &childClip);
        gdk_rectangle_union(&clip, &childClip, &clip);
    }
    gtk_widget_set_clip(widget, &clip);
    double height = geometry.height();
    bool moved = allocation->x != priv->last.x || allocation->y != priv->last.y || allocation->width != priv->last.width
        || allocation->height != priv->last.height || height != priv->lastHeight;
    priv->last = *allocation;
    priv->lastHeight = height;
    // The list's height follows its items: what it asked for no longer holds, and the scroll range
    // is laid out again.
    if (!priv->fixedExtent && (newWidth || std::abs(height - before.height()) >= 0.5))
        gtk_widget_queue_resize(widget);
    if (anchor && adjustment) {
        double shift = geometry.itemTop(*anchor) + intoAnchor - viewTop;
        if (std::abs(shift) >= 0.5) {
            double upper = std::max(gtk_adjustment_get_upper(adjustment), listTop + height);
            double value = gtk_adjustment_get_value(adjustment) + shift;
            // The range may still be the old list's: widened first, so the new offset is not cut short.
            if (value > upper - gtk_adjustment_get_page_size(adjustment))
                gtk_adjustment_set_upper(adjustment, value + gtk_adjustment_get_page_size(adjustment));
            gtk_adjustment_set_value(adjustment, value);
        }
    }
    if (moved && priv->hooks.layoutChanged) {
        auto layoutChanged = priv->hooks.layoutChanged;
        cv::ui::guardToolkitCallback("following a list's layout", [&] { layoutChanged(); });
    }
}

void list_map(GtkWidget* widget)
{
    GTK_WIDGET_CLASS(cv_windowed_list_parent_class)->map(widget);
    if (std::exchange(listPrivOf(widget)->fillPending, false))
        gtk_widget_queue_resize(widget);
}

void list_add(GtkContainer* container, GtkWidget* child)
{
    listPrivOf(GTK_WIDGET(container))->children.push_back(child);
    gtk_widget_set_parent(child, GTK_WIDGET(container));
}

void list_remove(GtkContainer* container, GtkWidget* child)
{
    auto& children = listPrivOf(GTK_WIDGET(container))->children;
    auto found = std::find(children.begin(), children.end(), child);
    if (found == children.end())
        return;
    children.erase(found);
    gtk_widget_unparent(child);
    gtk_widget_queue_resize(GTK_WIDGET(container));
}

void list_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data)
{
    auto* priv = listPrivOf(GTK_WIDGET(container));
    if (!priv)
        return;
    for (GtkWidget* child : std::vector<GtkWidget*>(priv->children))
        callback(child, data);
}

GtkWidget* childAt(GtkWidget* widget, std::size_t index)
{
    for (GtkWidget* child : listPrivOf(widget)->children)
        if (itemPrivOf(child)->index == index)
            return child;
    return nullptr;
}

enum class ScrollEdge { nearest, top, bottom };

bool scrollItemIntoView(GtkWidget* list, std::size_t index, ScrollEdge edge)
{
    auto* priv = listPrivOf(list);
    auto place = scrollPlaceOf(list);
    if (!place || index >= priv->count)
        return false;
    WindowedListGeometry geometry = recordedGeometry(list);
    double top = place->listTop + geometry.itemTop(index);
    double bottom = top + geometry.itemExtent(index);
    double value = gtk_adjustment_get_value(place->adjustment);
    double page = gtk_adjustment_get_page_size(place->adjustment);
    double target = value;
    if (edge == ScrollEdge::top || (edge == ScrollEdge::nearest && top < value))
        target = top;
    else if (edge == ScrollEdge::bottom || (edge == ScrollEdge::nearest && bottom > value + page))
        target = bottom - page;
    if (target != value)
        gtk_adjustment_set_value(place->adjustment, target);
    return true;
}

// The items the viewport shows now; none before the list is laid out in a scroll view.
std::optional<IndexRange> visibleItems(GtkWidget* list)
{
    auto place = scrollPlaceOf(list);
    if (!place)
        return std::nullopt;
    double top = gtk_adjustment_get_value(place->adjustment) - place->listTop;
    return cv::ui::itemsMeeting(recordedGeometry(list), top, top + gtk_adjustment_get_page_size(place->adjustment));
}

// Traversal walks the items by index: into the focused item first, then on to its neighbours,
// building an item that is not built yet. Entering the list starts at the first (or, backwards,
// the last) item in view.
gboolean list_focus(GtkWidget* widget, GtkDirectionType direction)
{
    auto* priv = listPrivOf(widget);
    GtkWidget* focused = gtk_container_get_focus_child(GTK_CONTAINER(widget));
    bool forward = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_DOWN;
    bool backward = direction == GTK_DIR_TAB_BACKWARD || direction == GTK_DIR_UP;
    if (focused && gtk_widget_child_focus(focused, direction))
        return TRUE;
    if (priv->count == 0 || (!forward && !backward && focused))
        return FALSE;
    std::size_t next = 0;
    if (focused) {
        std::size_t index = itemPrivOf(focused)->index;
        if (forward ? index + 1 >= priv->count : index == 0)
            return FALSE;
        next = forward ? index + 1 : index - 1;
    } else {
        auto shown = visibleItems(widget);
        if (shown && !shown->empty())
            next = backward ? shown->last - 1 : shown->first;
        else if (!priv->children.empty())
            next = itemPrivOf(backward ? priv->children.back() : priv->children.front())->index;
    }
    // An item with nothing focusable is passed over; a bounded number are built on the way.
    constexpr int kBuildLimit = 64;
    int built = 0;
    while (next < priv->count) {
        GtkWidget* item = childAt(widget, next);
        if (!item && priv->hooks.buildItem && built < kBuildLimit) {
            ++built;
            auto buildItem = priv->hooks.buildItem;
            cv::ui::guardToolkitCallback("building a list item", [&] { item = buildItem(next); });
        }
        if (!item)
            return FALSE;
        if (gtk_widget_child_focus(item, direction))
            return TRUE;
        if (backward ? next == 0 : false)
            return FALSE;
        next = backward ? next - 1 : next + 1;
    }
    return FALSE;
}

void list_set_focus_child(GtkContainer* container, GtkWidget* child)
{
    GTK_CONTAINER_CLASS(cv_windowed_list_parent_class)->set_focus_child(container, child);
    GtkWidget* widget = GTK_WIDGET(container);
    auto* priv = listPrivOf(widget);
    std::optional<std::size_t> index;
    if (child && isItem(child))
        index = itemPrivOf(child)->index;
    if (index)
        scrollItemIntoView(widget, *index, ScrollEdge::nearest);
    if (priv->hooks.focusedItem) {
        auto focusedItem = priv->hooks.focusedItem;
        cv::ui::guardToolkitCallback("following a list's focus", [&] { focusedItem(index); });
    }
}

void list_finalize(GObject* object)
{
    auto* self = reinterpret_cast<CvWindowedList*>(object);
    delete self->priv;
    self->priv = nullptr;
    G_OBJECT_CLASS(cv_windowed_list_parent_class)->finalize(object);
}

} // namespace

// The accessibles --------------------------------------------------------------------------------

struct CvWindowedListAccessible {
    GtkContainerAccessible parent;
};
struct CvWindowedListAccessibleClass {
    GtkContainerAccessibleClass parentClass;
};
G_DEFINE_TYPE(CvWindowedListAccessible, cv_windowed_list_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)

struct CvWindowedItemAccessible {
    GtkContainerAccessible parent;
};
struct CvWindowedItemAccessibleClass {
    GtkContainerAccessibleClass parentClass;
};
static void cv_windowed_item_accessible_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(CvWindowedItemAccessible, cv_windowed_item_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
    G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, cv_windowed_item_accessible_component_init))

namespace {

GtkWidget* accessibleWidget(AtkObject* accessible)
{
    return gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
}

AtkAttributeSet* withAttribute(AtkAttributeSet* set, const char* name, std::size_t value)
{
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(std::to_string(value).c_str());
    return g_slist_append(set, attribute);
}

AtkRole list_accessible_get_role(AtkObject*)
{
    return ATK_ROLE_LIST;
}

const gchar* list_accessible_get_name(AtkObject* accessible)
{
    GtkWidget* widget = accessibleWidget(accessible);
    if (isList(widget) && listPrivOf(widget) && !listPrivOf(widget)->label.empty())
        return g_intern_string(listPrivOf(widget)->label.c_str());
    return ATK_OBJECT_CLASS(cv_windowed_list_accessible_parent_class)->get_name(accessible);
}

AtkAttributeSet* list_accessible_get_attributes(AtkObject* accessible)
{
    AtkAttributeSet* set = ATK_OBJECT_CLASS(cv_windowed_list_accessible_parent_class)->get_attributes(accessible);
    GtkWidget* widget = accessibleWidget(accessible);
    if (isList(widget) && listPrivOf(widget))
        set = withAttribute(set, "setsize", listPrivOf(widget)->entryCount);
    return set;
}

AtkRole item_accessible_get_role(AtkObject*)
{
    return ATK_ROLE_LIST_ITEM;
}

AtkAttributeSet* item_accessible_get_attributes(AtkObject* accessible)
{
    AtkAttributeSet* set = ATK_OBJECT_CLASS(cv_windowed_item_accessible_parent_class)->get_attributes(accessible);
    GtkWidget* widget = accessibleWidget(accessible);
    if (isItem(widget) && itemPrivOf(widget)) {
        set = withAttribute(set, "posinset", itemPrivOf(widget)->firstEntry + 1);
        set = withAttribute(set, "setsize", itemPrivOf(widget)->entryCount);
    }
    return set;
}

gboolean item_accessible_scroll_to(AtkComponent* component, AtkScrollType type)
{
    GtkWidget* widget = accessibleWidget(ATK_OBJECT(component));
    GtkWidget* list = widget ? gtk_widget_get_parent(widget) : nullptr;
    if (!isItem(widget) || !isList(list))
        return FALSE;
    ScrollEdge edge = ScrollEdge::nearest;
    if (type == ATK_SCROLL_TOP_LEFT || type == ATK_SCROLL_TOP_EDGE)
        edge = ScrollEdge::top;
    else if (type == ATK_SCROLL_BOTTOM_RIGHT || type == ATK_SCROLL_BOTTOM_EDGE)
        edge = ScrollEdge::bottom;
    bool scrolled = false;
    cv::ui::guardToolkitCallback("scrolling to a list item", [&] { scrolled = scrollItemIntoView(list, itemPrivOf(widget)->index, edge); });
    return scrolled ? TRUE : FALSE;
}

} // namespace

static void cv_windowed_list_accessible_class_init(CvWindowedListAccessibleClass* klass)
{
    auto* atkClass = ATK_OBJECT_CLASS(klass);
    atkClass->get_role = list_accessible_get_role;
    atkClass->get_name = list_accessible_get_name;
    atkClass->get_attributes = list_accessible_get_attributes;
}

static void cv_windowed_list_accessible_init(CvWindowedListAccessible*) { }

static void cv_windowed_item_accessible_class_init(CvWindowedItemAccessibleClass* klass)
{
    auto* atkClass = ATK_OBJECT_CLASS(klass);
    atkClass->get_role = item_accessible_get_role;
    atkClass->get_attributes = item_accessible_get_attributes;
}

static void cv_windowed_item_accessible_init(CvWindowedItemAccessible*) { }

static void cv_windowed_item_accessible_component_init(AtkComponentIface* iface)
{
    iface->scroll_to = item_accessible_scroll_to;
}

static void cv_windowed_item_class_init(CvWindowedItemClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = item_finalize;
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    gtk_widget_class_set_css_name(widgetClass, "cvlistitem");
    gtk_widget_class_set_accessible_type(widgetClass, cv_windowed_item_accessible_get_type());
}

static void cv_windowed_item_init(CvWindowedItem* self)
{
    self->priv = new CvWindowedItemPrivate();
    cv::ui::cvBoxWidgetSetFilling(GTK_WIDGET(self));
}

static void cv_windowed_list_class_init(CvWindowedListClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = list_finalize;
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->get_request_mode = height_for_width_mode;
    widgetClass->get_preferred_width = list_get_preferred_width;
    widgetClass->get_preferred_height = list_get_preferred_height;
    widgetClass->get_preferred_height_for_width = list_get_preferred_height_for_width;
    widgetClass->get_preferred_width_for_height = list_get_preferred_width_for_height;
    widgetClass->size_allocate = list_size_allocate;
    widgetClass->map = list_map;
    widgetClass->focus = list_focus;
    auto* containerClass = GTK_CONTAINER_CLASS(klass);
    containerClass->add = list_add;
    containerClass->remove = list_remove;
    containerClass->forall = list_forall;
    containerClass->child_type = windowed_child_type;
    containerClass->set_focus_child = list_set_focus_child;
    gtk_widget_class_set_css_name(widgetClass, "cvlist");
    gtk_widget_class_set_accessible_type(widgetClass, cv_windowed_list_accessible_get_type());
}

static void cv_windowed_list_init(CvWindowedList* self)
{
    self->priv = new CvWindowedListPrivate();
    gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
}

namespace cv::ui {

namespace {

// The item slot as a render view: its index and the list's count, one child.
class WindowedItemView final : public RenderView {
public:
    WindowedItemView(ViewRef child, std::size_t index, std::size_t count, std::size_t firstEntry, std::size_t entryCount, std::optional<ViewKey> key)
        : RenderView(std::move(key))
        , m_index(index)
        , m_count(count)
        , m_firstEntry(firstEntry)
        , m_entryCount(entryCount)
    {
        if (child)
            m_children.push_back(std::move(child));
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override;
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { apply(WidgetNode::of(node).widget()); }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

    void apply(GtkWidget* widget) const
    {
        auto* priv = itemPrivOf(widget);
        priv->firstEntry = m_firstEntry;
        priv->entryCount = m_entryCount;
        if (priv->index == m_index && priv->count == m_count)
            return;
        priv->index = m_index;
        priv->count = m_count;
        if (GtkWidget* list = gtk_widget_get_parent(widget))
            gtk_widget_queue_resize(list);
    }

private:
    std::vector<ViewRef> m_children;
    std::size_t m_index;
    std::size_t m_count;
    std::size_t m_firstEntry;
    std::size_t m_entryCount;
};

class ItemNode final : public BoxWidgetNode {
public:
    ItemNode() : BoxWidgetNode(GTK_WIDGET(g_object_new(cv_windowed_item_get_type(), nullptr))) { }
};

std::unique_ptr<RenderNode> WindowedItemView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<ItemNode>();
    apply(node->widget());
    return node;
}

struct WindowedListProps {
    std::size_t count = 0;
    std::optional<double> fixedExtent;
    double estimate = 48;
    double spacing = 0;
    std::string label;
    std::size_t entryCount = 0;
    CvWindowedListHooks hooks;
};

class WindowedListView final : public RenderView {
public:
    WindowedListView(WindowedListProps props, std::vector<ViewRef> children, std::optional<ViewKey> key)
        : RenderView(std::move(key))
        , m_props(std::move(props))
        , m_children(std::move(children))
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override;
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { apply(WidgetNode::of(node).widget()); }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

    void apply(GtkWidget* widget) const
    {
        auto* priv = listPrivOf(widget);
        bool resize = priv->count != m_props.count || priv->fixedExtent != m_props.fixedExtent || priv->spacing != m_props.spacing;
        bool renamed = priv->label != m_props.label;
        // Other items now: what was measured stood for the old ones.
        if (priv->count != m_props.count)
            priv->extents.reset(m_props.count);
        priv->count = m_props.count;
        priv->fixedExtent = m_props.fixedExtent;
        priv->estimate = m_props.estimate;
        priv->spacing = m_props.spacing;
        priv->label = m_props.label;
        priv->entryCount = m_props.entryCount;
        priv->hooks = m_props.hooks;
        if (resize)
            gtk_widget_queue_resize(widget);
        if (renamed)
            if (AtkObject* accessible = gtk_widget_get_accessible(widget))
                g_object_notify(G_OBJECT(accessible), "accessible-name");
    }

private:
    WindowedListProps m_props;
    std::vector<ViewRef> m_children;
};

// Item slots in the order the element tree gives them (index order).
class ListNode final : public WidgetNode {
public:
    ListNode() : WidgetNode(GTK_WIDGET(g_object_new(cv_windowed_list_get_type(), nullptr))) { }
    // Added through the container, so its accessible tells assistive technology of the new child.
    void insertChild(RenderNode& child, std::size_t index) override
    {
        GtkWidget* widget = of(child).widget();
        gtk_container_add(GTK_CONTAINER(this->widget()), widget);
        moveChild(child, index);
        gtk_widget_show(widget);
    }
    void moveChild(RenderNode& child, std::size_t index) override
    {
        GtkWidget* widget = of(child).widget();
        auto& children = listPrivOf(this->widget())->children;
        auto found = std::find(children.begin(), children.end(), widget);
        if (found == children.end())
            return;
        children.erase(found);
        index = std::min(index, children.size());
        children.insert(children.begin() + std::ptrdiff_t(index), widget);
        gtk_widget_queue_resize(this->widget());
    }
};

std::unique_ptr<RenderNode> WindowedListView::createRenderNode(RenderHost&) const
{
    auto node = std::make_unique<ListNode>();
    apply(node->widget());
    return node;
}

// An item height not measured yet counts as the list's estimate, else as this; a list not laid out
// after the first frame plans with a band of the window's height from the top (else this one).
constexpr double kEstimatedExtent = 48;
constexpr double kFallbackBand = 800;

class WindowedListState final : public ViewState<CVWindowedList> {
public:
    void dispose() override
    {
        m_scroll.cancel();
        m_alive.reset();
    }

    void didUpdate(const View&) override
    {
        if (!m_focused)
            return;
        const auto& f = view().fields();
        if (*m_focused < f.count && keyOf(*m_focused) == m_focusedKey)
            return;
        m_focused.reset();
        for (std::size_t i = 0; i < f.count; ++i)
            if (keyOf(i) == m_focusedKey) {
                m_focused = i;
                break;
            }
    }

    ViewRef build(ViewContext& context) override
    {
        const auto& f = view().fields();
        follow(context);
        // A build for the keyboard keeps the items it asked for; the view follows the focus after it.
        if (!std::exchange(m_keepBuilt, false)) {
            m_built = plan(context);
            m_builtMeasured = measured();
            m_builtWithMargin = m_painted;
        }
        std::vector<std::size_t> indexes;
        bool focusedOutside = m_focused && *m_focused < f.count && !m_built.contains(*m_focused);
        if (focusedOutside && *m_focused < m_built.first)
            indexes.push_back(*m_focused);
        for (std::size_t i = m_built.first; i < m_built.last; ++i)
            indexes.push_back(i);
        if (focusedOutside && *m_focused >= m_built.last)
            indexes.push_back(*m_focused);
        std::size_t perItem = std::max<std::size_t>(1, f.entriesPerItem);
        std::size_t entries = f.entryCount.value_or(f.count);
        std::vector<ViewRef> children;
        children.reserve(indexes.size());
        for (std::size_t i : indexes) {
            ViewKey key = f.itemKey ? ViewKey(f.itemKey(i)) : ViewKey(std::int64_t(i));
            children.push_back(makeView<WindowedItemView>(f.item ? f.item(i) : nullptr, i, f.count, i * perItem, entries, std::move(key)));
        }
        std::weak_ptr<int> alive = m_alive;
        context.afterFrame([this, alive] {
            if (alive.expired() || !mounted())
                return;
            // The first frame shows the items in view alone; the margin follows in the next.
            if (!std::exchange(m_painted, true)) {
                this->context().owner().scheduleIdleTask([this, alive] {
                    if (!alive.expired() && mounted())
                        recheck();
                });
                return;
            }
            recheck();
        });
        WindowedListProps props { .count = f.count, .fixedExtent = f.itemExtent, .estimate = givenEstimate(), .spacing = f.spacing, .label = f.label, .entryCount = f.entryCount.value_or(f.count) };
        props.hooks.layoutChanged = [this, alive] {
            if (alive.expired() || !mounted() || m_recheckPending)
                return;
            m_recheckPending = true;
            this->context().owner().scheduleIdleTask([this, alive] {
                if (alive.expired())
                    return;
                m_recheckPending = false;
                if (mounted())
                    recheck();
            });
        };
        props.hooks.focusedItem = [this, alive](std::optional<std::size_t> index) {
            if (alive.expired())
                return;
            m_focused = index;
            m_focusedKey = index ? keyOf(*index) : std::string();
        };
        props.hooks.buildItem = [this, alive](std::size_t index) -> GtkWidget* {
            return alive.expired() || !mounted() ? nullptr : buildNow(index);
        };
        if (!m_painted)
            props.hooks.fillView = [this, alive] { return !alive.expired() && mounted() && fillView(); };
        return makeView<WindowedListView>(std::move(props), std::move(children), f.key);
    }

private:
    std::string keyOf(std::size_t index) const
    {
        const auto& f = view().fields();
        return f.itemKey ? f.itemKey(index) : std::to_string(index);
    }

    GtkWidget* listWidget() const
    {
        auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
        return node && isList(node->widget()) ? node->widget() : nullptr;
    }

    double givenEstimate() const
    {
        const auto& f = view().fields();
        return f.estimatedExtent && *f.estimatedExtent > 0 ? *f.estimatedExtent : kEstimatedExtent;
    }

    // Whether the plan stands on measured heights (or on the estimate alone).
    bool measured() const
    {
        const auto& f = view().fields();
        GtkWidget* list = listWidget();
        return (f.itemExtent && *f.itemExtent > 0) || (list && geometry().tops);
    }

    WindowedListGeometry geometry() const
    {
        const auto& f = view().fields();
        if (f.itemExtent && *f.itemExtent > 0)
            return { f.count, *f.itemExtent, f.spacing };
        GtkWidget* list = listWidget();
        if (list && listPrivOf(list)->count == f.count && listPrivOf(list)->measuredWidth >= 0)
            return recordedGeometry(list);
        return { f.count, givenEstimate(), f.spacing };
    }

    void follow(ViewContext& context)
    {
        auto info = scrollViewOf(context);
        std::shared_ptr<ScrollController> controller = info && info->axis == ScrollAxis::vertical ? info->controller : nullptr;
        if (controller == m_controller)
            return;
        m_controller = controller;
        m_scroll.cancel();
        if (!m_controller)
            return;
        std::weak_ptr<int> alive = m_alive;
        m_scroll = m_controller->changes().listen([this, alive](const double&) {
            if (!alive.expired() && mounted())
                recheck();
        });
    }

    // The items to build for the view band now.
    IndexRange plan(ViewContext& context) const
    {
        const auto& f = view().fields();
        if (!m_controller)
            return { 0, f.count };
        double margin = m_painted ? std::max(0.0, f.margin) : 0.0;
        // Built before the first frame without a margin: widened now.
        IndexRange built = m_painted && !m_builtWithMargin ? IndexRange {} : m_built;
        GtkWidget* list = listWidget();
        auto place = list ? scrollPlaceOf(list) : std::nullopt;
        if (!place || !m_controller->attached() || m_controller->viewportExtent() <= 0) {
            // Where the list lies is not known before it is laid out: the first item alone, measured
            // as the list is laid out, when the list builds the others its view shows (fillView).
            if (!m_painted)
                return { 0, std::min<std::size_t>(1, f.count) };
            double band = viewportInfoOf(context).size.height;
            if (!(band > 0))
                band = kFallbackBand;
            return nextBuiltRange(built, geometry(), 0, band, band * margin);
        }
        double top = m_controller->offset() - place->listTop;
        double page = m_controller->viewportExtent();
        // Planned on the estimate alone before any item was measured, the items stood elsewhere:
        // planned afresh.
        if (measured() != m_builtMeasured)
            built = {};
        return nextBuiltRange(built, geometry(), top, top + page, page * margin);
    }

    void recheck()
    {
        if (plan(context()) != m_built)
            change([] { });
    }

    // Builds the element again now rather than in the next frame.
    void rebuildNow()
    {
        change([] { });
        if (auto* element = dynamic_cast<Element*>(&context()))
            element->rebuildIfDirty();
    }

    // The list is being laid out before the first frame: the items its view shows are built now,
    // so that the frame shows them and no others.
    bool fillView()
    {
        if (m_painted || context().owner().building())
            return false;
        IndexRange wanted = plan(context());
        if (wanted == m_built)
            return false;
        m_built = wanted;
        m_builtMeasured = measured();
        m_keepBuilt = true;
        rebuildNow();
        return true;
    }

    // Keyboard traversal reached an item that is not built: build the band around it at once and
    // lay the list out again, so the traversal goes on into it.
    GtkWidget* buildNow(std::size_t index)
    {
        const auto& f = view().fields();
        if (index >= f.count)
            return nullptr;
        double page = m_controller && m_controller->viewportExtent() > 0 ? m_controller->viewportExtent() : kFallbackBand;
        WindowedListGeometry g = geometry();
        double top = g.itemTop(index);
        IndexRange around = itemsMeeting(g, top - page, top + g.itemExtent(index) + page);
        around.first = std::min(around.first, index);
        around.last = std::max(around.last, index + 1);
        m_built = around;
        m_builtMeasured = measured();
        m_keepBuilt = true;
        rebuildNow();
        GtkWidget* list = listWidget();
        if (!list)
            return nullptr;
        if (gtk_widget_get_realized(list)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(list, &allocation);
            int minimum = 0, natural = 0;
            gtk_widget_get_preferred_height_for_width(list, allocation.width, &minimum, &natural);
            gtk_widget_size_allocate(list, &allocation);
        }
        return childAt(list, index);
    }

    IndexRange m_built;
    bool m_builtMeasured = false;
    bool m_keepBuilt = false;
    // Whether a frame was painted since the list was mounted, and whether the built items were
    // planned with the margin.
    bool m_painted = false;
    bool m_builtWithMargin = false;
    std::optional<std::size_t> m_focused;
    std::string m_focusedKey;
    std::shared_ptr<ScrollController> m_controller;
    Subscription m_scroll;
    bool m_recheckPending = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace

CVWindowedList::CVWindowedList(Fields fields) : StatefulView(fields.key), m_fields(std::move(fields)) { }

std::unique_ptr<ViewStateBase> CVWindowedList::createState() const
{
    return std::make_unique<WindowedListState>();
}

bool cvIsWindowedList(GtkWidget* widget)
{
    return isList(widget);
}

std::vector<std::size_t> windowedListBuiltIndexes(GtkWidget* list)
{
    std::vector<std::size_t> indexes;
    if (!isList(list))
        return indexes;
    for (GtkWidget* child : listPrivOf(list)->children)
        indexes.push_back(itemPrivOf(child)->index);
    return indexes;
}

double windowedListItemExtent(GtkWidget* list)
{
    if (!isList(list))
        return 0;
    auto* priv = listPrivOf(list);
    return priv->fixedExtent ? *priv->fixedExtent : priv->extents.meanMeasured().value_or(0);
}

bool scrollWindowedListTo(GtkWidget* list, std::size_t index, bool toTop)
{
    return isList(list) && scrollItemIntoView(list, index, toTop ? ScrollEdge::top : ScrollEdge::nearest);
}

} // namespace cv::ui
