#pragma once
// A snapshot of what assistive technology is told about a mounted tree, built from the element
// tree (no AT-SPI needed): the proxies' semantics, text views, icons and entries, with merged and
// excluded subtrees applied as the proxy's accessible applies them. Containers without semantics
// are transparent: their children join the enclosing node.
//
//     button "Connect" #cv-control:Connect focusable (label "Connect")

#include "corvane_ui/kit/core/ViewContext.h"

#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

struct SemanticsNode {
    // root, button, heading, group, image, link, text, panel, label, icon, entry, password, textArea.
    std::string role;
    std::optional<std::string> name;
    std::optional<std::string> description;
    bool focusable = false;
    bool focused = false;
    bool enabled = true;
    // An on/off control: whether it is on.
    std::optional<bool> checked;
    int headingLevel = 0;
    // "polite" or "assertive" when live.
    std::string live;
    std::optional<std::string> identifier;
    std::vector<SemanticsNode> children;

    // One line: role "name" desc="…" #identifier flags (checked or unchecked among them) level=N
    // live=… (children, …)
    std::string text() const;
    // The first node (pre-order) with that identifier.
    const SemanticsNode* find(const std::string& identifier) const;
};

SemanticsNode semanticsSnapshot(ViewContext& root);

} // namespace cv::ui
