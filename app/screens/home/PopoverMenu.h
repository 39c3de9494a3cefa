#pragma once
// A pop-up menu of the window: a GtkPopover pointed at a spot of its anchor widget, one flat button
// per item (an icon and a label; the label is the item's accessible name), dividers between groups.
// Assistive technology reads it as a pop-up menu of menu items.
// Choosing an item closes the menu, then runs the item's action.

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kestrine {

struct PopoverMenuItem {
    // The button's widget name is the menu's name, "/" and this key.
    std::string key {};
    std::string label {};
    // An icon theme name.
    std::string icon {};
    bool destructive = false;
    // A divider of height 1 in place of an item.
    bool divider = false;
    std::function<void()> action {};
};

class PopoverMenu {
public:
    explicit PopoverMenu(std::string name);
    ~PopoverMenu();
    PopoverMenu(const PopoverMenu&) = delete;
    PopoverMenu& operator=(const PopoverMenu&) = delete;

    // Replaces any menu this one shows. The spot is in the anchor's coordinates.
    void open(GtkWidget* anchor, int x, int y, int width, int height, std::vector<PopoverMenuItem> items);
    void close();
    bool isOpen() const;

private:
    static void onItemClicked(GtkWidget* button, void* data);
    void destroy();

    std::string m_name;
    GtkWidget* m_popover = nullptr;
    std::vector<PopoverMenuItem> m_items;
};

// The pop-up menu shown now (the last one opened), or nullptr.
GtkWidget* shownPopoverMenu();
// Its item with the key, or nullptr.
GtkWidget* shownPopoverMenuItem(const std::string& key);

} // namespace kestrine
