#pragma once
// The framework's icons, drawn from the Adwaita symbolic set.

#include "corvane_core/support/TextForms.h"

#include <string_view>

namespace cv::ui {

enum class CVIcon {
    reveal,
    conceal,
    error,
    lock,
    add,
    remove,
    addCircle,
    removeCircle,
    copy,
    chevronRight,
    back,
    check,
    unfold,
    close,
    search,
    menu,
    warning,
    info,
    lockOutline,
    openInNew,
};

inline constexpr EnumTable<CVIcon, 20> kIconNames { "CVIcon",
    { { { CVIcon::reveal, "reveal" }, { CVIcon::conceal, "conceal" }, { CVIcon::error, "error" }, { CVIcon::lock, "lock" },
        { CVIcon::add, "add" }, { CVIcon::remove, "remove" }, { CVIcon::addCircle, "addCircle" },
        { CVIcon::removeCircle, "removeCircle" }, { CVIcon::copy, "copy" }, { CVIcon::chevronRight, "chevronRight" },
        { CVIcon::back, "back" }, { CVIcon::check, "check" }, { CVIcon::unfold, "unfold" }, { CVIcon::close, "close" },
        { CVIcon::search, "search" }, { CVIcon::menu, "menu" }, { CVIcon::warning, "warning" }, { CVIcon::info, "info" }, { CVIcon::lockOutline, "lockOutline" },
        { CVIcon::openInNew, "openInNew" } } } };

// The icon theme name, e.g. "view-reveal-symbolic".
std::string_view adwaitaIconName(CVIcon icon);
// Whether the name is one of the kit's own pictures (assets/icons), not the theme's.
bool isKitIconName(std::string_view name);

} // namespace cv::ui
