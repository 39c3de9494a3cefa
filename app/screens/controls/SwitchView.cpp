#include "app/screens/controls/SwitchView.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

class SwitchNode final : public cv::ui::WidgetNode {
public:
    SwitchNode() : WidgetNode(gtk_switch_new())
    {
        gtk_widget_set_halign(widget(), GTK_ALIGN_START);
        gtk_widget_set_valign(widget(), GTK_ALIGN_CENTER);
        g_signal_connect(widget(), "state-set", G_CALLBACK(&SwitchNode::onStateSet), this);
        g_signal_connect_after(widget(), "draw", G_CALLBACK(&SwitchNode::drawFocusRing), nullptr);
        g_signal_connect(widget(), "key-press-event", G_CALLBACK(&SwitchNode::onKeyPress), nullptr);
    }

    void apply(const SwitchProps& props)
    {
        m_props = props;
        GtkSwitch* toggle = GTK_SWITCH(widget());
        m_applying = true;
        if (bool(gtk_switch_get_active(toggle)) != props.on)
            gtk_switch_set_active(toggle, props.on);
        m_applying = false;
        gtk_widget_set_sensitive(widget(), bool(props.onChanged));
        if (AtkObject* accessible = gtk_widget_get_accessible(widget())) {
            if (!props.label.empty())
                atk_object_set_name(accessible, props.label.c_str());
            if (!props.description.empty())
                atk_object_set_description(accessible, props.description.c_str());
        }
    }

private:
    // GTK's switch draws no focus of its own: while the keyboard moves the focus, the ring of the
    // kit's controls (2 pixels of #1D4ED8) goes around the track.
    static gboolean drawFocusRing(GtkWidget* widget, cairo_t* cr, gpointer)
    {
        if (!gtk_widget_has_visible_focus(widget))
            return FALSE;
        double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
        double inset = 1, radius = std::max(0.0, h / 2 - inset);
        cairo_save(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, w - inset - radius, h / 2, radius, -M_PI / 2, M_PI / 2);
        cairo_arc(cr, inset + radius, h / 2, radius, M_PI / 2, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0x1D / 255.0, 0x4E / 255.0, 0xD8 / 255.0);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        cairo_restore(cr);
        return FALSE;
    }

    // Space flips the focused switch. GTK leaves that key to the window, after the switch's
    // ancestors, and a page's keyboard scroll among them would take it for a page down.
    static gboolean onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer)
    {
        if (event->keyval != GDK_KEY_space && event->keyval != GDK_KEY_KP_Space)
            return FALSE;
        if ((event->state & gtk_accelerator_get_default_mod_mask()) != 0)
            return FALSE;
        gtk_widget_activate(widget);
        return TRUE;
    }

    static gboolean onStateSet(GtkSwitch*, gboolean state, gpointer data)
    {
        auto* self = static_cast<SwitchNode*>(data);
        if (self->m_applying || !self->m_props.onChanged)
            return FALSE;
        auto onChanged = self->m_props.onChanged;
        bool on = state;
        cv::ui::guardToolkitCallback("handling a switch", [&] { onChanged(on); });
        // The owner shows the value it keeps: a change it did not take (a refused action) moves the
        // switch back once the frame after the change has had its chance to rebuild.
        if (!self->m_settle)
            self->m_settle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &SwitchNode::settle, self, nullptr);
        return FALSE;
    }

    static gboolean settle(gpointer data)
    {
        auto* self = static_cast<SwitchNode*>(data);
        self->m_settle = 0;
        GtkSwitch* toggle = GTK_SWITCH(self->widget());
        if (bool(gtk_switch_get_active(toggle)) != self->m_props.on) {
            self->m_applying = true;
            gtk_switch_set_active(toggle, self->m_props.on);
            self->m_applying = false;
        }
        return G_SOURCE_REMOVE;
    }

public:
    ~SwitchNode() override
    {
        if (m_settle)
            g_source_remove(m_settle);
    }

private:

    SwitchProps m_props;
    bool m_applying = false;
    guint m_settle = 0;
};

} // namespace

SwitchView::SwitchView(SwitchProps props, std::optional<cv::ui::ViewKey> key)
    : RenderView(std::move(key))
    , m_props(std::move(props))
{
}

std::unique_ptr<cv::ui::RenderNode> SwitchView::createRenderNode(cv::ui::RenderHost&) const
{
    auto node = std::make_unique<SwitchNode>();
    node->apply(m_props);
    return node;
}

void SwitchView::updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView&, cv::ui::RenderHost&) const
{
    static_cast<SwitchNode&>(node).apply(m_props);
}

} // namespace kestrine
