#include "corvane_ui/kit/core/Icons.h"

namespace cv::ui {

std::string_view adwaitaIconName(CVIcon icon)
{
    switch (icon) {
    case CVIcon::reveal:
        return "view-reveal-symbolic";
    case CVIcon::conceal:
        return "view-conceal-symbolic";
    case CVIcon::error:
        return "dialog-error-symbolic";
    case CVIcon::lock:
        return "changes-prevent-symbolic";
    case CVIcon::lockOutline:
        return "system-lock-screen-symbolic";
    case CVIcon::add:
        return "list-add-symbolic";
    // A remove control deletes its entry: a bare minus would read as "minimise".
    case CVIcon::remove:
        return "user-trash-symbolic";
    case CVIcon::addCircle:
        return "list-add-symbolic";
    case CVIcon::removeCircle:
        return "user-trash-symbolic";
    case CVIcon::copy:
        return "edit-copy-symbolic";
    case CVIcon::chevronRight:
        return "go-next-symbolic";
    case CVIcon::back:
        return "go-previous-symbolic";
    case CVIcon::check:
        return "object-select-symbolic";
    case CVIcon::unfold:
        return "pan-down-symbolic";
    case CVIcon::close:
        return "window-close-symbolic";
    case CVIcon::search:
        return "system-search-symbolic";
    case CVIcon::menu:
        return "open-menu-symbolic";
    case CVIcon::warning:
        return "dialog-warning-symbolic";
    case CVIcon::info:
        return "help-about-symbolic";
    // The theme has no "opens elsewhere" picture; the kit's own (assets/icons/hicolor) is a box with an arrow out.
    case CVIcon::openInNew:
        return "kestrine-open-external-symbolic";
    }
    return "image-missing";
}

bool isKitIconName(std::string_view name)
{
    return name.starts_with("kestrine-");
}

} // namespace cv::ui
