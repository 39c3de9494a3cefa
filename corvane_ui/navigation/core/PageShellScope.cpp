/*
 * Supplies the marker scope that tells a link it stands inside a page shell, and the menu entries
 * that open or copy a link.
 */
#include "corvane_ui/navigation/core/PageShellScope.h"

#include "corvane_ui/kit/core/ViewContext.h"
#include "corvane_ui/kit/gtk/Clipboard.h"
#include "corvane_ui/navigation/core/Navigation.h"

namespace cv::ui {

CVPageShellScope::CVPageShellScope(ViewRef child, std::optional<ViewKey> key)
    : InheritedView(std::move(child), std::move(key))
{
}

bool CVPageShellScope::encloses(const ViewContext& context) { return context.lookup<CVPageShellScope>() != nullptr; }

std::vector<CVContextMenuItem> linkContextMenuItems(const std::string& link, std::function<void()> beforeAction)
{
    // Both entries share this step. The caller's action, which may be empty, runs while
    // lastLinkPress is still set; the entries hold their own copy of the link, so clearing the
    // press does not affect them.
    auto before = [beforeAction = std::move(beforeAction)] {
        if (beforeAction)
            beforeAction();
        lastLinkPress.reset();
    };
    return {
        { "Open in a new tab",
            [link, before] {
                before();
                openLinkOutside(link, true);
            } },
        { "Copy link address",
            [link, before] {
                before();
                setClipboardText(link);
            } },
    };
}

} // namespace cv::ui
