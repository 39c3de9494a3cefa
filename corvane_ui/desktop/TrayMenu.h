#pragma once
// The tray menu as the desktop reads it: the node maps of "tray.show" read into numbered entries, and
// the answers of the menu's D-Bus methods built from them. Plain code over values and GVariants; the
// service on the bus sends what this builds.

#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GVariant GVariant;

namespace cv {

enum class CVTrayEntryType { item, separator, header, submenu };

inline constexpr EnumTable<CVTrayEntryType, 4> kTrayEntryTypeNames { "CVTrayEntryType",
    { { { CVTrayEntryType::item, "item" }, { CVTrayEntryType::separator, "separator" }, { CVTrayEntryType::header, "header" },
        { CVTrayEntryType::submenu, "submenu" } } } };

// One entry of the exported menu. Menu ids count 1, 2, … depth first over the whole menu (a parent
// before its children); 0 is the root.
struct CVTrayEntry {
    std::int32_t menuId = 0;
    CVTrayEntryType type = CVTrayEntryType::item;
    std::string nodeId;
    std::string label;
    // Always false for headers and separators.
    bool enabled = false;
    // Present only when the map's "checked" was a bool.
    std::optional<bool> checked;
    // True only when the map's "radio" was exactly true.
    bool radio = false;
    // Non-empty only for submenus.
    std::vector<CVTrayEntry> children;

    // An enabled item with a node id.
    bool choosable() const { return type == CVTrayEntryType::item && enabled && !nodeId.empty(); }
};

// The one exported item of the process. The revision starts at 1, and every menu read adds 1, so the
// first menu has revision 2.
struct CVTrayItemState {
    CVTrayItemState() = default;
    explicit CVTrayItemState(std::string itemId) : itemId(std::move(itemId)) { }
    // Entries by id point into entries: moving keeps them, copying would not.
    CVTrayItemState(const CVTrayItemState&) = delete;
    CVTrayItemState& operator=(const CVTrayItemState&) = delete;
    CVTrayItemState(CVTrayItemState&&) = default;
    CVTrayItemState& operator=(CVTrayItemState&&) = default;

    std::string itemId;
    std::string iconName;
    std::string iconThemePath;
    std::string title;
    bool activate = false;
    std::vector<CVTrayEntry> entries;
    // Every entry of every depth; in id order, which is the reading order.
    std::map<std::int32_t, const CVTrayEntry*> entriesById;
    std::uint32_t revision = 1;

    // Reads a "menu" list (elements that are not maps are skipped and take no number), renumbers the
    // entries from 1 and adds 1 to the revision.
    void readMenu(const Value& menu);
    const CVTrayEntry* entry(std::int32_t menuId) const;
};

// The body of one method reply (a tuple), or the text of its InvalidArgs error.
class CVTrayReply {
public:
    // Takes the variant, sinking a floating one.
    static CVTrayReply of(GVariant* body);
    static CVTrayReply invalidArgs(std::string text);

    CVTrayReply(CVTrayReply&& other) noexcept;
    CVTrayReply& operator=(CVTrayReply&& other) noexcept;
    CVTrayReply(const CVTrayReply&) = delete;
    CVTrayReply& operator=(const CVTrayReply&) = delete;
    ~CVTrayReply();

    bool ok() const { return m_body != nullptr; }
    GVariant* body() const { return m_body; }
    const std::string& error() const { return m_error; }
    // The body in GVariant text form with type annotations, or "InvalidArgs: " and the text.
    std::string printed() const;

private:
    CVTrayReply() = default;
    GVariant* m_body = nullptr;
    std::string m_error;
};

// The entry's properties (a{sv}) in the table's order: type, label, enabled, visible, toggle-type,
// toggle-state, children-display, each where it applies. Floating.
GVariant* trayEntryProperties(const CVTrayEntry& entry);
// The root's one property, children-display "submenu". Floating.
GVariant* trayRootProperties();

// GetLayout(parent, depth, names) → (u revision, (ia{sv}av) node). A depth of 0 lists no children, a
// negative depth every level; each level down passes depth − 1. The names are not applied.
CVTrayReply trayGetLayout(const CVTrayItemState& state, std::int32_t parent, std::int32_t depth);
// GetGroupProperties(ids, names) → (a(ia{sv})): the ids in their order, or every entry when empty; 0 is
// the root; unknown ids are left out.
CVTrayReply trayGetGroupProperties(const CVTrayItemState& state, const std::vector<std::int32_t>& ids);
// GetProperty(id, name) → (v), or "no property <name> on item <id>".
CVTrayReply trayGetProperty(const CVTrayItemState& state, std::int32_t id, std::string_view name);

// Event: the node id to report as chosen, for a "clicked" on a choosable entry.
std::optional<std::string> trayEventSelection(const CVTrayItemState& state, std::int32_t id, std::string_view eventId);

// EventGroup: the node ids to report, in order, and the ids that no entry has (0 included).
struct CVTrayEventGroupOutcome {
    std::vector<std::string> selections;
    std::vector<std::int32_t> idErrors;
};
CVTrayEventGroupOutcome trayEventGroup(const CVTrayItemState& state, const std::vector<std::pair<std::int32_t, std::string>>& events);

// "no menu item <id>" and "no property <name> on item <id>".
std::string noMenuItemText(std::int32_t id);
std::string noPropertyText(std::string_view name, std::int32_t id);

} // namespace cv
