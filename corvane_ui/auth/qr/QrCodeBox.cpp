/*
 * Wraps a paint-only view in a proxy that carries the image role and the spoken label. The paint
 * view creates one GTK drawing area per node. A later update swaps the painter held by that node,
 * so the draw handler paints whichever symbol was set last.
 */
#include "corvane_ui/auth/qr/QrCodeBox.h"

#include "corvane_ui/auth/qr/QrCodePainter.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"

namespace cv::ui {

namespace {

class QrPaintView final : public RenderView {
public:
    explicit QrPaintView(std::shared_ptr<const CVQrCode> code) : m_painter(std::move(code)) { }

    struct Node final : public WidgetNode {
        explicit Node(QrCodePainter first) : WidgetNode(gtk_drawing_area_new()), painter(std::move(first))
        {
            gtk_widget_set_size_request(widget(), int(kQrCodeBoxSide), int(kQrCodeBoxSide));
            gtk_widget_set_halign(widget(), GTK_ALIGN_START);
            gtk_widget_set_valign(widget(), GTK_ALIGN_START);
            // The handler gets the node as its data, so the node must stay at this address for as
            // long as the widget can emit draw.
            g_signal_connect(widget(), "draw", G_CALLBACK(&Node::onDraw), this);
        }
        static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
        {
            auto* self = static_cast<Node*>(data);
            guardToolkitCallback("painting a QR code", [&] { self->painter.paint(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)); });
            // TRUE ends the draw emission, so the widget's default handler does not run
            // afterwards.
            return TRUE;
        }
        QrCodePainter painter;
    };

    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override { return std::make_unique<Node>(m_painter); }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        auto& n = static_cast<Node&>(node);
        // Compare before the assignment below: afterwards both painters hold the same symbol and
        // no redraw would be queued.
        bool repaint = m_painter.shouldRepaint(n.painter);
        n.painter = m_painter;
        if (repaint)
            gtk_widget_queue_draw(n.widget());
    }

private:
    QrCodePainter m_painter;
};

} // namespace

CVQrCodeBox::CVQrCodeBox(std::shared_ptr<const CVQrCode> code, std::optional<ViewKey> key) : StatelessView(std::move(key)), m_code(std::move(code)) { }

ViewRef CVQrCodeBox::build(ViewContext&) const
{
    ProxyBehaviour behaviour;
    behaviour.semantics.role = SemanticsRole::image;
    behaviour.semantics.label = "QR code";
    behaviour.semantics.excludeChildren = false;
    return makeView<ProxyView>(std::move(behaviour), makeView<QrPaintView>(m_code));
}

} // namespace cv::ui
