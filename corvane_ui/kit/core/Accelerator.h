#pragma once
// CVAccelerator: a key combination as the desktop's global shortcuts name it (ctrl+alt+k): a set of
// modifier keys and one key text, lower-cased as parsed. Display-free; the global shortcuts add
// their parser and the X11 masks on top of it.
//
//     CVAccelerator accelerator({ CVModifierKey::control, CVModifierKey::shift }, "k");
//     accelerator.label(); // "Ctrl+Shift+K"

#include "corvane_core/support/TextForms.h"

#include <set>
#include <string>

namespace cv::ui {

enum class CVModifierKey { control, shift, alt, meta };
inline constexpr EnumTable<CVModifierKey, 4> kModifierKeyNames { "CVModifierKey",
    { { { CVModifierKey::control, "control" }, { CVModifierKey::shift, "shift" }, { CVModifierKey::alt, "alt" },
        { CVModifierKey::meta, "meta" } } } };

class CVAccelerator {
public:
    CVAccelerator(std::set<CVModifierKey> modifiers, std::string key);

    const std::set<CVModifierKey>& modifiers() const { return m_modifiers; }
    const std::string& key() const { return m_key; }
    bool has(CVModifierKey modifier) const { return m_modifiers.count(modifier) != 0; }

    // "Ctrl", "Alt", "Shift", "Meta" for the modifiers it holds, in that order, then the key
    // (upper-cased when it is one character), joined by "+": "Ctrl+Shift+Meta+K".
    std::string label() const;
    // "CVAccelerator(" + label + ")".
    std::string text() const;

    bool operator==(const CVAccelerator&) const = default;

private:
    std::set<CVModifierKey> m_modifiers;
    std::string m_key;
};

} // namespace cv::ui
