/*
 * Turns a mounted view tree into nested SemanticsNode values, which can then be printed or
 * searched. semanticsSnapshot starts a recursive walk in collect, which appends to the list it is
 * handed: a view that counts adds one node and fills that node's own list, while any other passes
 * the same list down. The list is the only thing the walk writes to. Views are read as they stand
 * at the call, so a later rebuild does not show in a snapshot already taken.
 */
#include "corvane_ui/kit/gtk/Semantics.h"

#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_ui/kit/core/View.h"

namespace cv::ui {

namespace {

// Escapes quotes and backslashes so the closing quote stays unambiguous: a"b becomes "a\"b". Line
// breaks pass through as they are.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string roleName(SemanticsRole role)
{
    switch (role) {
    case SemanticsRole::button:
        return "button";
    case SemanticsRole::heading:
        return "heading";
    case SemanticsRole::group:
        return "group";
    case SemanticsRole::image:
        return "image";
    case SemanticsRole::link:
        return "link";
    case SemanticsRole::text:
        return "text";
    case SemanticsRole::progressBar:
        return "progress bar";
    case SemanticsRole::notification:
        return "notification";
    case SemanticsRole::none:
        break;
    }
    // Reached for role none, by a proxy that is shown only for its label, focus, identifier or the
    // like.
    return "panel";
}

std::optional<std::string> identifierOf(ViewContext& context)
{
    // The cast also gives null for a missing render node, so both cases answer no identifier.
    auto* node = dynamic_cast<WidgetNode*>(context.renderNode());
    return node ? node->identifier() : std::nullopt;
}

// The label texts below a context, as the proxy's accessible gathers them for a merged node.
void mergedTexts(ViewContext& context, std::string& out)
{
    if (auto* label = dynamic_cast<const LabelView*>(&context.view())) {
        // An empty label adds no separator: "Save", "" and "now" merge to "Save now".
        if (!label->text().empty())
            out += (out.empty() ? "" : " ") + label->text();
        return;
    }
    // Only label views give text; an icon's label or an entry's label below a merged node is not
    // gathered.
    context.visitChildren([&out](ViewContext& child) { mergedTexts(child, out); });
}

void collect(ViewContext& context, std::vector<SemanticsNode>& out)
{
    const View& view = context.view();
    if (auto* proxy = dynamic_cast<const ProxyView*>(&view)) {
        const auto& b = proxy->behaviour();
        const auto& s = b.semantics;
        bool focusable = b.focusNode && !b.focusNode->disposed() && b.focusNode->canRequestFocus() && !b.focusNode->skipTraversal();
        // One of these is enough for a node of its own, even a bare identifier or the disabled
        // state. The checked state and the merge and exclude flags do not count here.
        bool shown = s.role != SemanticsRole::none || s.label || s.description || focusable || s.live != LiveRegion::off || !s.enabled || s.identifier;
        if (!shown) {
            // Exclusion works without a node too: the whole subtree is then left out.
            if (!s.excludeChildren)
                context.visitChildren([&out](ViewContext& child) { collect(child, out); });
            return;
        }
        SemanticsNode node;
        node.role = roleName(s.role);
        node.name = s.label;
        // An explicit label wins over the gathered text. With nothing to gather the name is set
        // but empty, so text() prints "" rather than leaving it out.
        if (!node.name && s.mergeChildren) {
            std::string merged;
            mergedTexts(context, merged);
            node.name = merged;
        }
        node.description = s.description;
        node.focusable = focusable;
        node.focused = focusable && b.focusNode->hasFocus();
        node.enabled = s.enabled;
        node.checked = s.checked;
        node.headingLevel = s.role == SemanticsRole::heading ? s.headingLevel : 0;
        node.live = s.live == LiveRegion::polite ? "polite" : s.live == LiveRegion::assertive ? "assertive" : "";
        node.identifier = s.identifier ? s.identifier : identifierOf(context);
        // Children of a merged node are dropped even when an explicit label gave the name, so
        // nothing is told twice.
        if (!s.mergeChildren && !s.excludeChildren)
            context.visitChildren([&node](ViewContext& child) { collect(child, node.children); });
        out.push_back(std::move(node));
        return;
    }
    if (auto* label = dynamic_cast<const LabelView*>(&view)) {
        out.push_back({ .role = "label", .name = label->text(), .identifier = identifierOf(context) });
        return;
    }
    if (auto* icon = dynamic_cast<const IconView*>(&view)) {
        out.push_back({ .role = "icon", .name = icon->semanticLabel().value_or(""), .identifier = identifierOf(context) });
        return;
    }
    if (auto* entry = dynamic_cast<const EntryView*>(&view)) {
        // The name is the field's label, not what was typed. Focus is not read here, so focused
        // stays false for entries and text areas.
        const auto& p = entry->props();
        out.push_back({ .role = p.obscured ? "password" : "entry",
            .name = p.label.empty() ? std::nullopt : std::optional<std::string>(p.label),
            .focusable = true,
            .identifier = identifierOf(context) });
        return;
    }
    if (auto* area = dynamic_cast<const TextAreaView*>(&view)) {
        const auto& p = area->props();
        out.push_back({ .role = "textArea", .name = p.label.empty() ? std::nullopt : std::optional<std::string>(p.label), .focusable = true,
            .identifier = identifierOf(context) });
        return;
    }
    context.visitChildren([&out](ViewContext& child) { collect(child, out); });
}

} // namespace

// Identifier and live value are printed unquoted. A disabled, unchecked button named Mute gives:
// button "Mute" disabled unchecked.
std::string SemanticsNode::text() const
{
    std::string out = role;
    if (name)
        out += " " + quoted(*name);
    if (description)
        out += " desc=" + quoted(*description);
    if (identifier)
        out += " #" + *identifier;
    if (focusable)
        out += " focusable";
    if (focused)
        out += " focused";
    if (!enabled)
        out += " disabled";
    if (checked)
        out += *checked ? " checked" : " unchecked";
    if (headingLevel > 0)
        out += " level=" + std::to_string(headingLevel);
    if (!live.empty())
        out += " live=" + live;
    if (!children.empty()) {
        out += " (";
        for (std::size_t i = 0; i < children.size(); ++i)
            out += (i ? ", " : "") + children[i].text();
        out += ")";
    }
    return out;
}

const SemanticsNode* SemanticsNode::find(const std::string& id) const
{
    // A node without an identifier equals no string, not even an empty one. The pointer answered
    // leads into this tree and holds only while the tree lives unchanged.
    if (identifier == id)
        return this;
    for (const auto& child : children)
        if (auto* found = child.find(id))
            return found;
    return nullptr;
}

SemanticsNode semanticsSnapshot(ViewContext& root)
{
    SemanticsNode node { .role = "root" };
    // The given context is itself collected, so its own view may become the first child of "root".
    collect(root, node.children);
    return node;
}

} // namespace cv::ui
