/*
 * Turns the node maps of a menu into numbered entries and builds the D-Bus menu answers from them.
 * readMenu replaces the tree, then the id index that points into it, then raises the revision; the
 * answer functions read the finished state, look ids up through that index and wrap a GVariant
 * tuple or an error text in a CVTrayReply. Property values start floating and are taken over by
 * the container they go into, until the reply sinks the outermost tuple and owns it. The root, id
 * 0, has no entry, so it is either handled apart or treated as unknown.
 */
#include "corvane_ui/desktop/TrayMenu.h"

#include "corvane_ui/desktop/Args.h"

#include <glib.h>

namespace cv {

namespace {

// The counter is shared by the whole recursion and rises before the children are read. For A, then
// B with children C and D, then E, the ids are 1, 2, 3, 4 and 5.
std::vector<CVTrayEntry> readTrayEntries(const Value& list, std::int32_t& counter)
{
    std::vector<CVTrayEntry> entries;
    if (!list.is_array())
        return entries;
    for (auto& map : list) {
        if (!map.is_object())
            continue;
        CVTrayEntry entry;
        entry.menuId = ++counter;
        std::string type = textOr(map, "type");
        const Value* children = findMember(map, "children");
        // An empty or non-list "children" counts as none, so such a node becomes a plain item, and
        // the recursion below can dereference the pointer without another test.
        bool hasChildren = children && children->is_array() && !children->empty();
        if (type == "separator")
            entry.type = CVTrayEntryType::separator;
        else if (type == "header")
            entry.type = CVTrayEntryType::header;
        else
            entry.type = hasChildren ? CVTrayEntryType::submenu : CVTrayEntryType::item;
        entry.nodeId = textOr(map, "id");
        entry.label = textOr(map, "label");
        bool alwaysDisabled = entry.type == CVTrayEntryType::header || entry.type == CVTrayEntryType::separator;
        entry.enabled = !alwaysDisabled && notExactlyFalse(map, "enabled");
        if (const Value* checked = findMember(map, "checked"); checked && checked->is_boolean())
            entry.checked = checked->get<bool>();
        entry.radio = exactlyTrue(map, "radio");
        if (entry.type == CVTrayEntryType::submenu)
            entry.children = readTrayEntries(*children, counter);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Stores the addresses of elements, so it may run only once the whole tree has stopped growing; a
// later push_back could move the entries.
void indexTrayEntries(const std::vector<CVTrayEntry>& entries, std::map<std::int32_t, const CVTrayEntry*>& index)
{
    for (auto& entry : entries) {
        index[entry.menuId] = &entry;
        indexTrayEntries(entry.children, index);
    }
}

// The entry's properties in table order; each value floating.
std::vector<std::pair<const char*, GVariant*>> trayPropertyList(const CVTrayEntry& entry)
{
    std::vector<std::pair<const char*, GVariant*>> properties;
    bool separator = entry.type == CVTrayEntryType::separator;
    if (separator)
        properties.emplace_back("type", g_variant_new_string("separator"));
    else
        properties.emplace_back("label", g_variant_new_string(sanitizeUtf8(entry.label).c_str()));
    properties.emplace_back("enabled", g_variant_new_boolean(entry.enabled));
    properties.emplace_back("visible", g_variant_new_boolean(TRUE));
    if (entry.checked) {
        properties.emplace_back("toggle-type", g_variant_new_string(entry.radio ? "radio" : "checkmark"));
        properties.emplace_back("toggle-state", g_variant_new_int32(*entry.checked ? 1 : 0));
    }
    if (entry.type == CVTrayEntryType::submenu)
        properties.emplace_back("children-display", g_variant_new_string("submenu"));
    return properties;
}

// Takes over the floating properties. Depth 1 on the root lists its children, each built with 0
// and therefore with an empty list; depth 2 goes one level further.
GVariant* trayLayoutNode(std::int32_t id, GVariant* properties, const std::vector<CVTrayEntry>& children, std::int32_t depth)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
    if (depth != 0) {
        // Negative depths settle at -1 instead of counting down, which from the lowest int32 would
        // overflow.
        std::int32_t below = depth < 0 ? -1 : depth - 1;
        for (auto& child : children)
            g_variant_builder_add(&list, "v", trayLayoutNode(child.menuId, trayEntryProperties(child), child.children, below));
    }
    // g_variant_new ends the builder it is given for "av", so the list needs no clearing, even
    // when nothing was added.
    return g_variant_new("(i@a{sv}av)", id, properties, &list);
}

} // namespace

void CVTrayItemState::readMenu(const Value& menu)
{
    std::int32_t counter = 0;
    entries = readTrayEntries(menu, counter);
    // The assignment above has destroyed the old entries, so the old index holds dead pointers
    // until it is cleared and rebuilt.
    entriesById.clear();
    indexTrayEntries(entries, entriesById);
    ++revision;
}

const CVTrayEntry* CVTrayItemState::entry(std::int32_t menuId) const
{
    auto found = entriesById.find(menuId);
    return found == entriesById.end() ? nullptr : found->second;
}

CVTrayReply CVTrayReply::of(GVariant* body)
{
    CVTrayReply reply;
    reply.m_body = g_variant_ref_sink(body);
    return reply;
}

CVTrayReply CVTrayReply::invalidArgs(std::string text)
{
    CVTrayReply reply;
    reply.m_error = std::move(text);
    return reply;
}

// The source is left without a body, so the reference is released once, by its new owner.
CVTrayReply::CVTrayReply(CVTrayReply&& other) noexcept
    : m_body(std::exchange(other.m_body, nullptr))
    , m_error(std::move(other.m_error))
{
}

CVTrayReply& CVTrayReply::operator=(CVTrayReply&& other) noexcept
{
    // Without this test a self-move would release the body and then keep the dangling pointer.
    if (this != &other) {
        if (m_body)
            g_variant_unref(m_body);
        m_body = std::exchange(other.m_body, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

CVTrayReply::~CVTrayReply()
{
    if (m_body)
        g_variant_unref(m_body);
}

std::string CVTrayReply::printed() const
{
    if (!m_body)
        return "InvalidArgs: " + m_error;
    gchar* text = g_variant_print(m_body, TRUE);
    std::string out = text;
    g_free(text);
    return out;
}

GVariant* trayEntryProperties(const CVTrayEntry& entry)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (auto& [name, value] : trayPropertyList(entry))
        g_variant_builder_add(&builder, "{sv}", name, value);
    return g_variant_builder_end(&builder);
}

GVariant* trayRootProperties()
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&builder);
}

std::string noMenuItemText(std::int32_t id) { return "no menu item " + std::to_string(id); }

std::string noPropertyText(std::string_view name, std::int32_t id)
{
    return "no property " + std::string(name) + " on item " + std::to_string(id);
}

CVTrayReply trayGetLayout(const CVTrayItemState& state, std::int32_t parent, std::int32_t depth)
{
    GVariant* node = nullptr;
    if (parent == 0) {
        node = trayLayoutNode(0, trayRootProperties(), state.entries, depth);
    } else if (const CVTrayEntry* entry = state.entry(parent)) {
        node = trayLayoutNode(entry->menuId, trayEntryProperties(*entry), entry->children, depth);
    } else {
        return CVTrayReply::invalidArgs(noMenuItemText(parent));
    }
    return CVTrayReply::of(g_variant_new("(u@(ia{sv}av))", state.revision, node));
}

CVTrayReply trayGetGroupProperties(const CVTrayItemState& state, const std::vector<std::int32_t>& ids)
{
    std::vector<std::int32_t> wanted = ids;
    // The index is ordered by id and has no 0, so an empty request lists the entries in reading
    // order, without the root.
    if (wanted.empty())
        for (auto& [id, _] : state.entriesById)
            wanted.push_back(id);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (auto id : wanted) {
        if (id == 0) {
            g_variant_builder_add(&builder, "(i@a{sv})", id, trayRootProperties());
        } else if (const CVTrayEntry* entry = state.entry(id)) {
            g_variant_builder_add(&builder, "(i@a{sv})", id, trayEntryProperties(*entry));
        }
    }
    return CVTrayReply::of(g_variant_new("(a(ia{sv}))", &builder));
}

CVTrayReply trayGetProperty(const CVTrayItemState& state, std::int32_t id, std::string_view name)
{
    const CVTrayEntry* entry = state.entry(id);
    if (!entry)
        return CVTrayReply::invalidArgs(noPropertyText(name, id));
    GVariant* found = nullptr;
    for (auto& [key, value] : trayPropertyList(*entry)) {
        // The values are floating and belong to nobody yet: the match is kept for the reply, and
        // the others are sunk and released, or they would leak.
        if (!found && name == key)
            found = value;
        else
            g_variant_unref(g_variant_ref_sink(value));
    }
    if (!found)
        return CVTrayReply::invalidArgs(noPropertyText(name, id));
    return CVTrayReply::of(g_variant_new("(v)", found));
}

std::optional<std::string> trayEventSelection(const CVTrayItemState& state, std::int32_t id, std::string_view eventId)
{
    if (eventId != "clicked")
        return std::nullopt;
    const CVTrayEntry* entry = state.entry(id);
    if (!entry || !entry->choosable())
        return std::nullopt;
    return entry->nodeId;
}

CVTrayEventGroupOutcome trayEventGroup(const CVTrayItemState& state, const std::vector<std::pair<std::int32_t, std::string>>& events)
{
    CVTrayEventGroupOutcome outcome;
    for (auto& [id, eventId] : events) {
        // An unknown id is reported as an error, while a known entry that cannot be chosen yields
        // neither result. With an enabled item 1 that has a node id and no entry 9, "clicked" on
        // both gives one selection and the error id 9.
        if (!state.entry(id)) {
            outcome.idErrors.push_back(id);
            continue;
        }
        if (auto selection = trayEventSelection(state, id, eventId))
            outcome.selections.push_back(*selection);
    }
    return outcome;
}

} // namespace cv
