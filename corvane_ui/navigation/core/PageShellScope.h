#pragma once
// What links and the page shell share: the marker a link looks for to learn that it stands inside a
// page shell, the last secondary press on a link, and the link entries of a context menu.

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

class ViewContext;

// Put around a page shell's content. It carries nothing and never makes dependants rebuild.
class CVPageShellScope final : public InheritedView {
public:
    explicit CVPageShellScope(ViewRef child, std::optional<ViewKey> key = std::nullopt);
    bool updateShouldNotify(const InheritedView&) const override { return false; }

    // Whether a page shell scope encloses the context (no dependency).
    static bool encloses(const ViewContext& context);
};

// The last press of the secondary pointer button on a link: its target and the global pointer position.
struct CVLinkPress {
    std::string link;
    Offset position;
    bool operator==(const CVLinkPress&) const = default;
};

// Process-wide, main thread only. Links set it; the page shell's context menu reads it, and the link
// items clear it when chosen.
inline std::optional<CVLinkPress> lastLinkPress;

// One custom entry of a context menu.
struct CVContextMenuItem {
    std::string label;
    std::function<void()> onPressed;
};

// "Open in a new tab" (the before-action, lastLinkPress cleared, then openLinkOutside(link, new tab))
// and "Copy link address" (the before-action, lastLinkPress cleared, then the link on the clipboard).
std::vector<CVContextMenuItem> linkContextMenuItems(const std::string& link, std::function<void()> beforeAction);

} // namespace cv::ui
