/*
 * Decides whether a call's argument names one of a fixed list of permissions.
 */
#include "corvane_ui/desktop/Permissions.h"

#include "corvane_ui/desktop/Args.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace cv {

bool isKnownPermission(const Value& argument)
{
    static constexpr std::array<std::string_view, 10> known = { "notifications", "storage", "photos", "media", "allfiles",
        "files", "camera", "microphone", "screen", "clipboard" };
    std::string name = textOr(argMap(argument), "permission");
    // Folds just A to Z, independent of the locale: "Camera" becomes "camera" and is found in the
    // list.
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return std::find(known.begin(), known.end(), name) != known.end();
}

} // namespace cv
