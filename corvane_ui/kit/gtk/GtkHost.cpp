/*
 * Adapts GTK 3 widgets to the toolkit's tree of render nodes. The tree inserts, moves and removes
 * nodes, and each call becomes a container operation on the widgets below them. Nodes own their
 * widgets by reference, so taking a child out of a container does not end it; destroying its node
 * does. The owning element is kept on the widget under the key "cv-view-context", which lets code
 * that has only a widget walk up to its element. The host makes the placeholder and picture nodes,
 * and a separate signal handler positions overlay children.
 */
#include "corvane_ui/kit/gtk/GtkHost.h"

#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

WidgetNode::WidgetNode(GtkWidget* widget) : m_widget(GTK_WIDGET(g_object_ref_sink(widget))) { }

WidgetNode::~WidgetNode()
{
    // The node's own reference keeps the widget alive after the parent drops its one, so the
    // destroy call still has a valid object. The unref has to come last for the same reason.
    if (GtkWidget* parent = gtk_widget_get_parent(m_widget); parent && GTK_IS_CONTAINER(parent))
        gtk_container_remove(GTK_CONTAINER(parent), m_widget);
    gtk_widget_destroy(m_widget);
    g_object_unref(m_widget);
}

WidgetNode& WidgetNode::of(RenderNode& node)
{
    // Callers go on to use the result without a check, so a node of another kind ends in a
    // StateError here and not in a null pointer.
    auto* widgetNode = dynamic_cast<WidgetNode*>(&node);
    if (!widgetNode)
        throw StateError("A GTK container can only hold widget nodes");
    return *widgetNode;
}

void WidgetNode::insertChild(RenderNode& child, std::size_t index)
{
    GtkWidget* widget = of(child).widget();
    if (GTK_IS_BOX(m_widget)) {
        // Packing appends at the end, and the reorder then brings the widget to its index: C
        // inserted at 1 into A, B is first A, B, C and then A, C, B. The expand flag is read at
        // packing time, so setExpandChildren affects only children inserted after it.
        gtk_box_pack_start(GTK_BOX(m_widget), widget, m_expandChildren, TRUE, 0);
        gtk_box_reorder_child(GTK_BOX(m_widget), widget, int(index));
    } else if (GTK_IS_BIN(m_widget)) {
        // A bin has a single place, so the index is not used, and a second child is refused before
        // GTK is asked to add it.
        if (gtk_bin_get_child(GTK_BIN(m_widget)))
            throw StateError(std::string(G_OBJECT_TYPE_NAME(m_widget)) + " holds one child");
        gtk_container_add(GTK_CONTAINER(m_widget), widget);
    } else {
        throw UnsupportedError(std::string(G_OBJECT_TYPE_NAME(m_widget)) + " takes no children");
    }
    // GTK creates most widgets hidden, so a child would stay invisible without this.
    gtk_widget_show(widget);
}

void WidgetNode::moveChild(RenderNode& child, std::size_t index)
{
    // Only a box has an order to change; for other containers the call does nothing.
    if (GTK_IS_BOX(m_widget))
        gtk_box_reorder_child(GTK_BOX(m_widget), of(child).widget(), int(index));
}

void WidgetNode::removeChild(RenderNode& child)
{
    GtkWidget* widget = of(child).widget();
    // Removing a child that already left or moved to another parent does nothing, since GTK may
    // only remove a widget from its actual parent. The child's node still holds its reference, so
    // the widget can be inserted again.
    if (gtk_widget_get_parent(widget) == m_widget)
        gtk_container_remove(GTK_CONTAINER(m_widget), widget);
}

void WidgetNode::setIdentifier(const std::string& identifier)
{
    // The node remembers the identifier even when the early return below leaves the accessible id
    // to the proxy's semantics.
    m_identifier = identifier;
    gtk_widget_set_name(m_widget, identifier.c_str());
    // A semantics identifier of a proxy keeps the accessible id.
    if (CV_IS_PROXY_WIDGET(m_widget) && cvProxyWidgetBehaviour(m_widget).semantics.identifier)
        return;
    if (AtkObject* accessible = gtk_widget_get_accessible(m_widget))
        atk_object_set_accessible_id(accessible, identifier.c_str());
}

void WidgetNode::attachContext(ViewContext* context)
{
    // The widget stores the bare pointer without owning the element; a null context clears the
    // entry.
    g_object_set_data(G_OBJECT(m_widget), "cv-view-context", context);
}

GtkWidget* firstWidgetBelow(GtkWidget* widget, const std::function<bool(GtkWidget*)>& accept, const std::function<bool(GtkWidget*)>& descend)
{
    // The refusal is asked before the acceptance, so a refused widget is skipped together with
    // everything below it.
    if (!widget || (descend && !descend(widget)))
        return nullptr;
    if (accept(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next)
        found = firstWidgetBelow(GTK_WIDGET(l->data), accept, descend);
    // The list is a fresh copy but its widgets are borrowed, so only the list itself is freed.
    g_list_free(children);
    return found;
}

ViewContext* viewContextOfWidget(GtkWidget* widget)
{
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (auto* context = static_cast<ViewContext*>(g_object_get_data(G_OBJECT(w), "cv-view-context")))
            return context;
    return nullptr;
}

std::optional<Rect> WidgetNode::bounds() const
{
    if (!gtk_widget_get_mapped(m_widget))
        return std::nullopt;
    // An allocation's own x and y are relative to a GDK window that need not be the toplevel's.
    // The widget's origin is therefore translated, and only the size is taken from the allocation.
    // The result is in toplevel coordinates.
    GtkWidget* toplevel = gtk_widget_get_toplevel(m_widget);
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(m_widget, toplevel, 0, 0, &x, &y))
        return std::nullopt;
    GtkAllocation allocation;
    gtk_widget_get_allocation(m_widget, &allocation);
    return Rect::fromLTWH(x, y, allocation.width, allocation.height);
}

namespace {

gboolean placeOverlayChild(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* place, gpointer)
{
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
    GtkAlign halign = gtk_widget_get_halign(child), valign = gtk_widget_get_valign(child);
    int minWidth = 0, natWidth = 0;
    gtk_widget_get_preferred_width(child, &minWidth, &natWidth);
    // Width is settled first because the height depends on it. In a 400 × 300 overlay, a centred
    // text with minimum width 10 and natural width 600 gets 400; if it needs 40 in height at that
    // width, it is placed at x 0, y 130.
    int w = halign == GTK_ALIGN_FILL ? std::max(width, minWidth) : std::max(minWidth, std::min(width, natWidth));
    int minHeight = 0, natHeight = 0;
    gtk_widget_get_preferred_height_for_width(child, w, &minHeight, &natHeight);
    int h = valign == GTK_ALIGN_FILL ? std::max(height, minHeight) : std::max(minHeight, std::min(height, natHeight));
    bool rtl = gtk_widget_get_direction(child) == GTK_TEXT_DIR_RTL;
    // Right-to-left text swaps start and end horizontally: a child 100 wide in 400, aligned to the
    // end, sits at 300, or at 0 when mirrored. The vertical call passes false, as top and bottom
    // do not swap.
    auto offset = [](GtkAlign align, int room, int size, bool mirror) {
        if (align == GTK_ALIGN_CENTER)
            return (room - size) / 2;
        bool end = align == GTK_ALIGN_END;
        if (mirror && (align == GTK_ALIGN_START || align == GTK_ALIGN_END))
            end = !end;
        return end ? room - size : 0;
    };
    place->x = halign == GTK_ALIGN_FILL ? 0 : offset(halign, width, w, rtl);
    place->y = valign == GTK_ALIGN_FILL ? 0 : offset(valign, height, h, false);
    place->width = w;
    place->height = h;
    // TRUE tells GtkOverlay that the position is set, which keeps its default placement from
    // running.
    return TRUE;
}

} // namespace

void placeOverlayChildrenByWidth(GtkOverlay* overlay)
{
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(placeOverlayChild), nullptr);
}

namespace {

// A drawing area painting one picture with a fit.
class PictureNode final : public WidgetNode {
public:
    PictureNode() : WidgetNode(gtk_drawing_area_new())
    {
        // The handler gets the bare node. The base destructor destroys the widget, which
        // disconnects the handler, so the two end together.
        g_signal_connect(widget(), "draw", G_CALLBACK(&PictureNode::onDraw), this);
    }

    void show(const PictureView& view)
    {
        m_image = view.image();
        m_fit = view.fit();
        // The view's own size wins over the picture's; with neither, -1 asks GTK for no particular
        // size.
        int width = -1, height = -1;
        if (view.size()) {
            width = int(std::lround(view.size()->width));
            height = int(std::lround(view.size()->height));
        } else if (m_image) {
            width = int(std::lround(m_image->size().width));
            height = int(std::lround(m_image->size().height));
        }
        gtk_widget_set_size_request(widget(), width, height);
        // A new picture or fit of the same size changes no layout, so the repaint has to be asked
        // for.
        gtk_widget_queue_draw(widget());
    }

private:
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<PictureNode*>(data);
        if (self->m_image) {
            Rect box = Rect::fromLTWH(0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
            paintPicture(cr, *self->m_image, self->m_fit, box);
        }
        return FALSE;
    }

    PictureImageRef m_image;
    BoxFit m_fit = BoxFit::contain;
};

} // namespace

GtkRenderHost::GtkRenderHost(BuildOwner& owner) : m_owner(owner) { }

GtkRenderHost& GtkRenderHost::of(RenderHost& host)
{
    auto* gtkHost = dynamic_cast<GtkRenderHost*>(&host);
    if (!gtkHost)
        throw StateError("This view needs the GTK render host");
    return *gtkHost;
}

std::unique_ptr<RenderNode> GtkRenderHost::createPlaceholder(const std::string& message)
{
    GtkWidget* label = gtk_label_new(nullptr);
    // The message is shown literally, so characters such as < or & in an error text are not parsed
    // as markup.
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    gtk_label_set_text(GTK_LABEL(label), message.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_name(label, "cv-error-placeholder");
    gtk_style_context_add_class(gtk_widget_get_style_context(label), "cv-error-placeholder");
    return std::make_unique<WidgetNode>(label);
}

std::unique_ptr<RenderNode> GtkRenderHost::createPictureNode(const PictureView& view)
{
    auto node = std::make_unique<PictureNode>();
    node->show(view);
    return node;
}

void GtkRenderHost::updatePictureNode(RenderNode& node, const PictureView& view)
{
    // Takes only nodes made by createPictureNode, because the cast is not checked.
    static_cast<PictureNode&>(node).show(view);
}

} // namespace cv::ui
