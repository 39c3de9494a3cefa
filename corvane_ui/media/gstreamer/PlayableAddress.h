#pragma once
// Which address of a target GStreamer may open: a network target's absolute http or https URI, or the
// file:// URI of an asset's regular file under the asset root. Everything else is refused before any
// element is made.

#include "corvane_ui/media/control/MediaTypes.h"

#include <string>
#include <variant>

namespace cv {

struct CVMediaRefusal {
    std::string reason;
};

// The URI to give playbin, or why the target is refused.
std::variant<std::string, CVMediaRefusal> playableMediaUri(const CVMediaTarget& target, const std::string& assetRoot);

} // namespace cv
