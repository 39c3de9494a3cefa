// The choice row: the selected option's text with an unfold icon, and a GtkPopover anchored to the
// row listing every option, the selected one with a check icon.

#include "app/screens/controls/FormControls-private.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gtk/gtk.h>

namespace kestrine::forms {

using namespace cv::ui;

namespace {

// What the row's build asks of the menu. The node keeps the last one it was given and compares the
// next against it to decide what to do with the popover.
struct ChoiceMenuProps {
    std::vector<std::string> options;
    // Matches no option index when -1, so no item shows its check icon.
    int selected = -1;
    bool open = false;
    // Names the menu's items: prefix + "/option/" + index.
    std::string namePrefix;
    std::function<void(int)> onChosen;
    std::function<void()> onDismissed;
};

class ChoiceMenuNode final : public WidgetNode {
public:
    ChoiceMenuNode() : WidgetNode(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) { }
    // Closing here disconnects the signal handler, which holds a bare pointer to this node, while
    // the base's widget is still there.
    ~ChoiceMenuNode() override { closeMenu(); }

    // Brings the popover in line with the new props. Closed props destroy it; open props create it
    // if missing, and leave it alone if the options and selection are unchanged, so an unrelated
    // rebuild of the row does not disturb an open menu.
    void apply(ChoiceMenuProps props)
    {
        // The old values have to be read before the move below overwrites them.
        bool wasOpen = m_props.open;
        bool changed = props.options != m_props.options || props.selected != m_props.selected;
        m_props = std::move(props);
        if (!m_props.open) {
            closeMenu();
            return;
        }
        // Items get their text, check, role and index when built, so a change replaces the whole
        // popover: selection 0 becoming 2 while open closes it and opens a new one with the check
        // on item 2.
        if (m_popover && changed)
            closeMenu();
        if (!m_popover)
            openMenu();
        else if (!wasOpen)
            gtk_popover_popup(GTK_POPOVER(m_popover));
    }

private:
    void openMenu()
    {
        m_popover = gtk_popover_new(widget());
        // Takes a reference of our own, which keeps the pointer valid until closeMenu gives it
        // back.
        g_object_ref_sink(m_popover);
        gtk_popover_set_position(GTK_POPOVER(m_popover), GTK_POS_BOTTOM);
        gtk_widget_set_name(m_popover, (m_props.namePrefix + "/menu").c_str());
        GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_set(list, "margin", 6, nullptr);
        for (std::size_t i = 0; i < m_props.options.size(); ++i) {
            GtkWidget* button = gtk_button_new();
            gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
            gtk_widget_set_name(button, (m_props.namePrefix + "/option/" + std::to_string(i)).c_str());
            GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            bool selected = int(i) == m_props.selected;
            GtkWidget* check = gtk_image_new_from_icon_name("object-select-symbolic", GTK_ICON_SIZE_MENU);
            gtk_image_set_pixel_size(GTK_IMAGE(check), 18);
            gtk_widget_set_name(check, "choice-check");
            // Made transparent rather than hidden, so the icon still takes its room and the labels
            // of all options line up.
            gtk_widget_set_opacity(check, selected ? 1 : 0);
            gtk_widget_set_no_show_all(check, FALSE);
            gtk_box_pack_start(GTK_BOX(line), check, FALSE, FALSE, 0);
            GtkWidget* label = gtk_label_new(nullptr);
            gtk_label_set_text(GTK_LABEL(label), m_props.options[i].c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_box_pack_start(GTK_BOX(line), label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(button), line);
            if (AtkObject* accessible = gtk_widget_get_accessible(button)) {
                atk_object_set_name(accessible, m_props.options[i].c_str());
                atk_object_set_role(accessible, selected ? ATK_ROLE_CHECK_MENU_ITEM : ATK_ROLE_MENU_ITEM);
            }
            // The signal's one data pointer carries the node, so the item's index travels on the
            // button itself.
            g_object_set_data(G_OBJECT(button), "choice-index", GINT_TO_POINTER(int(i)));
            g_object_set_data(G_OBJECT(button), "choice-selected", GINT_TO_POINTER(selected ? 1 : 0));
            g_signal_connect(button, "clicked", G_CALLBACK(&ChoiceMenuNode::onClicked), this);
            gtk_box_pack_start(GTK_BOX(list), button, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(m_popover), list);
        if (AtkObject* accessible = gtk_widget_get_accessible(m_popover))
            atk_object_set_role(accessible, ATK_ROLE_POPUP_MENU);
        gtk_widget_show_all(list);
        // The handler id is kept so that closeMenu can disconnect it before destroying the
        // popover.
        m_closedHandler = g_signal_connect(m_popover, "closed", G_CALLBACK(&ChoiceMenuNode::onClosed), this);
        // Makes the popover reachable from the anchor widget without holding a reference, so
        // closeMenu has to clear it.
        g_object_set_data(G_OBJECT(widget()), "cv-choice-menu", m_popover);
        gtk_popover_popup(GTK_POPOVER(m_popover));
    }

    void closeMenu()
    {
        if (!m_popover)
            return;
        // The member is cleared first, so a nested call during the teardown finds no menu and
        // returns.
        GtkWidget* popover = std::exchange(m_popover, nullptr);
        // Disconnected before the destroy, so a close ordered by the props is not reported as a
        // dismissal by the user.
        g_signal_handler_disconnect(popover, m_closedHandler);
        g_object_set_data(G_OBJECT(widget()), "cv-choice-menu", nullptr);
        // Destroying makes GTK let go of the popover; the unref then returns the reference taken
        // in openMenu.
        gtk_widget_destroy(popover);
        g_object_unref(popover);
    }

    static void onClicked(GtkButton* button, gpointer data)
    {
        auto* self = static_cast<ChoiceMenuNode*>(data);
        int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "choice-index"));
        // Copied out because the callback can lead to apply, which replaces m_props while the
        // function is still running. The node is not touched after the call.
        auto chosen = self->m_props.onChosen;
        guardToolkitCallback("choosing an option", [&] {
            if (chosen)
                chosen(index);
        });
    }

    static void onClosed(GtkPopover*, gpointer data)
    {
        auto* self = static_cast<ChoiceMenuNode*>(data);
        // Copied for the same reason as in onClicked.
        auto dismissed = self->m_props.onDismissed;
        guardToolkitCallback("closing a menu", [&] {
            if (dismissed)
                dismissed();
        });
    }

    ChoiceMenuProps m_props;
    GtkWidget* m_popover = nullptr;
    gulong m_closedHandler = 0;
};

class ChoiceMenuAnchor final : public RenderView {
public:
    ChoiceMenuAnchor(ViewRef child, ChoiceMenuProps props) : m_children { std::move(child) }, m_props(std::move(props)) { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<ChoiceMenuNode>();
        node->apply(m_props);
        return node;
    }
    // The cast relies on createRenderNode having made a ChoiceMenuNode. The node itself works out
    // what changed, so the previous view is not consulted.
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { static_cast<ChoiceMenuNode&>(node).apply(m_props); }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    ChoiceMenuProps m_props;
};

// What a choice row tells assistive technology after its label: the option shown beside it, then
// what tells the row apart from others of the same label.
std::optional<std::string> choiceDescription(const std::string& selected, const std::optional<std::string>& description)
{
    // "Daily" with "Backups" gives "Daily, Backups"; an empty selection gives "Backups" without
    // the comma, and two empty texts give no description.
    std::string text = selected;
    if (description && !description->empty())
        text += (text.empty() ? "" : ", ") + *description;
    if (text.empty())
        return std::nullopt;
    return text;
}

class ChoiceRowState final : public ViewState<ChoiceRowView> {
public:
    // The tap and menu callbacks may outlive this state. They share ownership of the flag, so they
    // can read it safely before they use this.
    void dispose() override { *m_alive = false; }

    ViewRef build(ViewContext& context) override
    {
        const ChoiceRow& row = view().row();
        Color secondary = secondaryTextColor(context);
        std::string selected = row.selectedText();
        LabelStyle labelStyle;
        labelStyle.color = themeOf(context).colorScheme.onSurface;
        labelStyle.fontSize = 15;
        LabelStyle valueStyle;
        valueStyle.color = secondary;
        valueStyle.fontSize = 15;
        valueStyle.maxLines = 1;
        valueStyle.wrap = false;
        // Names the region, the selected text and the menu's items. A row labelled "Size" without
        // a key gives "choice/Size" and "choice/Size/option/0", so rows with equal labels need
        // keys of their own to stay apart.
        std::string key = row.key.value_or("choice/" + row.label);
        auto trailing = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<LabelView>(selected, valueStyle, ViewKey(key + "/selected")),
                makeView<IconView>(CVIcon::unfold, 18, std::nullopt, std::nullopt, secondary) },
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 4,
        });
        ViewRef content;
        if (view().stacked()) {
            LabelStyle small;
            small.color = labelStyle.color;
            small.fontSize = 12;
            small.fontWeight = 600;
            // The selection as tall as the field's entry beside it, so that the two labels line up.
            auto selection = makeView<CVBox>(CVBox::Fields { .child = trailing, .style = CVBoxStyle({ .alignment = Alignment { -1, 0 }, .minSize = Size { 0, 34 } }) });
            // Only the stacked form sets a minimum width; the plain row below instead lets its
            // label take the spare width and push the selection to the end.
            content = makeView<CVBox>(CVBox::Fields {
                .children = { makeView<LabelView>(row.label, small), selection },
                .style = CVBoxStyle({ .padding = EdgeInsets { 8, 4, 16, 4 }, .minSize = Size { kStackedChoiceWidth, 44 } }),
                .crossAlign = CVCrossAlign::start,
                .spacing = 4,
            });
        } else {
            content = makeView<CVBox>(CVBox::Fields {
                .children = { makeView<CVFlexible>(makeView<LabelView>(row.label, labelStyle)), trailing },
                .style = CVBoxStyle({ .padding = EdgeInsets { 16, 10, 16, 10 }, .minSize = Size { 0, 44 } }),
                .layout = CVBoxLayout::row,
                .crossAlign = CVCrossAlign::center,
                .spacing = 8,
            });
        }
        std::shared_ptr<bool> alive = m_alive;
        auto region = makeView<TapRegion>(
            TapRegionFields { .action = [this, alive] {
                                 // Only flips the flag; the popover itself opens or closes when
                                 // the rebuilt anchor applies the new props.
                                 if (*alive)
                                     change([this] { m_open = !m_open; });
                             },
                .child = content,
                .label = row.label,
                .description = choiceDescription(selected, row.description) },
            ViewKey(key));
        ChoiceMenuProps menu;
        menu.options = row.options;
        menu.selected = row.selectedIndex;
        menu.open = m_open;
        menu.namePrefix = key;
        // Copied, so the callback does not depend on the row of a view that a rebuild may replace.
        auto onSelected = row.onSelected;
        menu.onChosen = [this, alive, onSelected](int index) {
            if (!*alive)
                return;
            // The menu is marked closed before the owner is told, because onSelected may rebuild
            // or remove this row; after it nothing here uses the state. Choosing the option
            // already selected is reported too.
            change([this] { m_open = false; });
            if (onSelected)
                onSelected(index);
        };
        menu.onDismissed = [this, alive] {
            // A dismissal that arrives after a choice finds m_open already false and causes no
            // second change.
            if (*alive && m_open)
                change([this] { m_open = false; });
        };
        // The tooltip text joins label and selection, as in "Size: Large".
        return cutOffTooltip(row.label + ": " + selected, makeView<ChoiceMenuAnchor>(region, std::move(menu)));
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_open = false;
};

} // namespace

ChoiceRowView::ChoiceRowView(ChoiceRow row, bool stacked) : m_row(std::move(row)), m_stacked(stacked) { }

std::unique_ptr<ViewStateBase> ChoiceRowView::createState() const { return std::make_unique<ChoiceRowState>(); }

} // namespace kestrine::forms
