#pragma once
// The desktop's light or dark preference, read from the settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme", 1 meaning dark)
// over GDBus without blocking, and followed through its SettingChanged signal. A portal that has
// not answered within the time-out counts as absent; the theme then follows the toolkit's setting.

#include "app/model/AppEnums.h"

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_ui/kit/core/Color.h"

#include <memory>
#include <optional>

namespace kestrine {

inline constexpr cv::Duration kPortalAnswerTimeout = std::chrono::seconds(1);

// The brightness of the app's theme: the fixed one of light and dark mode; in system mode the
// portal's when it answered, else the toolkit's platform brightness.
cv::ui::Brightness themeBrightness(SystemAppearance mode, std::optional<cv::ui::Brightness> portal, cv::ui::Brightness platform);

// The portal's colour-scheme value as a brightness: 1 is dark, any other value light.
cv::ui::Brightness brightnessOfColorScheme(unsigned value);

class DesktopAppearance {
public:
    // The process's reader.
    static DesktopAppearance& instance();

    // Starts the read and the signal subscription on the session bus, once; later calls do nothing.
    void start(cv::Duration timeout = kPortalAnswerTimeout);
    // The portal's answer (or latest change); none while it has not answered or counts as absent.
    std::optional<cv::ui::Brightness> brightness() const { return m_brightness; }
    // Emits after every change of brightness().
    cv::Broadcast<int>& changes() { return m_changes; }

    // Tests: forget everything (the subscription ends).
    void resetForTesting();

    void receive(unsigned colorScheme);
    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
    std::optional<cv::ui::Brightness> m_brightness;
    cv::Broadcast<int> m_changes;
};

} // namespace kestrine
