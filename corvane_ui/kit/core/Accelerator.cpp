/*
 * Builds the display text of a key combination from its modifier set and key.
 */
#include "corvane_ui/kit/core/Accelerator.h"

#include <cctype>
#include <utility>

namespace cv::ui {

CVAccelerator::CVAccelerator(std::set<CVModifierKey> modifiers, std::string key)
    : m_modifiers(std::move(modifiers))
    , m_key(std::move(key))
{
}

std::string CVAccelerator::label() const
{
    // The table fixes the printed order. Walking the set would follow the enum, which has shift
    // before alt.
    static constexpr std::pair<CVModifierKey, const char*> kLabelOrder[] = { { CVModifierKey::control, "Ctrl" },
        { CVModifierKey::alt, "Alt" }, { CVModifierKey::shift, "Shift" }, { CVModifierKey::meta, "Meta" } };
    std::string label;
    for (auto [modifier, name] : kLabelOrder)
        if (has(modifier))
            label += std::string(name) + "+";
    // Only a single character is upper-cased: "k" gives "K", while "space" stays as it is.
    if (m_key.size() == 1)
        label += char(std::toupper(static_cast<unsigned char>(m_key[0])));
    else
        label += m_key;
    return label;
}

std::string CVAccelerator::text() const { return "CVAccelerator(" + label() + ")"; }

} // namespace cv::ui
