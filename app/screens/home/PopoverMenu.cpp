/*
 * Shows a list of items in a GtkPopover and keeps one process-wide pointer to the popover opened
 * last, which the lookup functions at the end read. Opening builds the widgets anew and stores
 * each item's position on its button; a click reads it back, closes the menu and runs the action.
 * Closing only hides the popover, so its widgets and items stay until the next opening or the
 * destructor.
 */
#include "app/screens/home/PopoverMenu.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

namespace kestrine {

namespace {

// Returned by reference so that callers can both read and assign it. It owns no reference to the
// widget, so destroy has to clear it before the popover goes.
GtkWidget*& currentPopoverMenu()
{
    static GtkWidget* menu = nullptr;
    return menu;
}

GtkWidget* findMenuWidgetNamed(GtkWidget* widget, const std::string& name)
{
    return cv::ui::firstWidgetBelow(widget, [&](GtkWidget* w) { return name == gtk_widget_get_name(w); });
}

void tintMenuWidget(GtkWidget* widget, const char* css)
{
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // User priority outranks the theme's and the application's own rules. The style context takes
    // its own reference to the provider, so the one made here is released below.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(provider);
}

void forgetShown(GtkPopover* popover, gpointer)
{
    // GTK also closes a popover by itself, for instance on Escape. The comparison keeps the signal
    // of an older menu from clearing the pointer to a newer one.
    if (currentPopoverMenu() == GTK_WIDGET(popover))
        currentPopoverMenu() = nullptr;
}

} // namespace

PopoverMenu::PopoverMenu(std::string name) : m_name(std::move(name)) { }

PopoverMenu::~PopoverMenu() { destroy(); }

void PopoverMenu::open(GtkWidget* anchor, int x, int y, int width, int height, std::vector<PopoverMenuItem> items)
{
    destroy();
    if (!anchor)
        return;
    m_items = std::move(items);
    m_popover = gtk_popover_new(anchor);
    // Holds a reference of our own, so m_popover stays a valid object even if GTK destroys the
    // widget along with its anchor; destroy gives the reference back.
    g_object_ref_sink(m_popover);
    gtk_widget_set_name(m_popover, m_name.c_str());
    // An empty spot is widened to one pixel: a width of 0 becomes 1.
    GdkRectangle spot { x, y, std::max(width, 1), std::max(height, 1) };
    gtk_popover_set_pointing_to(GTK_POPOVER(m_popover), &spot);
    gtk_popover_set_position(GTK_POPOVER(m_popover), GTK_POS_BOTTOM);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(column), 6);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const auto& item = m_items[i];
        if (item.divider) {
            GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
            g_object_set(separator, "margin-top", 4, "margin-bottom", 4, nullptr);
            gtk_container_add(GTK_CONTAINER(column), separator);
            continue;
        }
        GtkWidget* button = gtk_button_new();
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_name(button, (m_name + "/" + item.key).c_str());
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
        GtkWidget* icon = gtk_image_new_from_icon_name(item.icon.c_str(), GTK_ICON_SIZE_MENU);
        GtkWidget* label = gtk_label_new(item.label.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        if (item.destructive) {
            tintMenuWidget(icon, "image { color: rgb(255, 59, 48); }");
            tintMenuWidget(label, "label { color: rgb(255, 59, 48); }");
        }
        gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(button), row);
        if (AtkObject* accessible = gtk_widget_get_accessible(button)) {
            atk_object_set_name(accessible, item.label.c_str());
            atk_object_set_role(accessible, ATK_ROLE_MENU_ITEM);
        }
        // The position is stored plus one, and it counts dividers because it runs over m_items. A
        // button without the data would read 0, wrap to the largest size_t after the subtraction,
        // and fail the range check in onItemClicked.
        g_object_set_data(G_OBJECT(button), "cv-menu-item", GSIZE_TO_POINTER(i + 1));
        g_signal_connect(button, "clicked", G_CALLBACK(&PopoverMenu::onItemClicked), this);
        gtk_container_add(GTK_CONTAINER(column), button);
    }
    gtk_container_add(GTK_CONTAINER(m_popover), column);
    // A screen reader meets a menu of items, not a panel of buttons.
    if (AtkObject* accessible = gtk_widget_get_accessible(m_popover))
        atk_object_set_role(accessible, ATK_ROLE_POPUP_MENU);
    gtk_widget_show_all(column);
    g_signal_connect(m_popover, "closed", G_CALLBACK(forgetShown), nullptr);
    currentPopoverMenu() = m_popover;
    gtk_popover_popup(GTK_POPOVER(m_popover));
}

void PopoverMenu::close()
{
    if (!m_popover)
        return;
    // Hiding takes effect at once, without the popdown transition, so isOpen answers false as soon
    // as this returns.
    gtk_widget_hide(m_popover);
    if (currentPopoverMenu() == m_popover)
        currentPopoverMenu() = nullptr;
}

bool PopoverMenu::isOpen() const { return m_popover && gtk_widget_get_visible(m_popover); }

void PopoverMenu::onItemClicked(GtkWidget* button, void* data)
{
    auto* self = static_cast<PopoverMenu*>(data);
    std::size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "cv-menu-item")) - 1;
    cv::ui::guardToolkitCallback("choosing a menu item", [&] {
        if (index >= self->m_items.size())
            return;
        // The action may close or replace this menu: it runs from a copy.
        std::function<void()> action = self->m_items[index].action;
        self->close();
        if (action)
            action();
    });
}

void PopoverMenu::destroy()
{
    if (!m_popover)
        return;
    if (currentPopoverMenu() == m_popover)
        currentPopoverMenu() = nullptr;
    g_signal_handlers_disconnect_by_data(m_popover, this);
    // The member is emptied first, so code run by signals during the destruction finds no popover
    // here.
    GtkWidget* popover = std::exchange(m_popover, nullptr);
    gtk_widget_destroy(popover);
    g_object_unref(popover);
}

GtkWidget* shownPopoverMenu()
{
    GtkWidget* menu = currentPopoverMenu();
    return menu && gtk_widget_get_visible(menu) ? menu : nullptr;
}

GtkWidget* shownPopoverMenuItem(const std::string& key)
{
    // The full widget name is rebuilt from the menu's own name: in a menu named "profile-menu",
    // the key "edit" is searched as "profile-menu/edit".
    GtkWidget* menu = shownPopoverMenu();
    return menu ? findMenuWidgetNamed(menu, std::string(gtk_widget_get_name(menu)) + "/" + key) : nullptr;
}

} // namespace kestrine
