#pragma once
// Desktop notifications through the session bus's org.freedesktop.Notifications.

#include "corvane_core/support/Task.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cv {

// Calls Notify with app name "Corvane", replaces_id 0, no icon, actions or hints, and a 5000 ms expiry;
// the texts are made valid UTF-8 first. Answers the notification id, or none on any failure (no bus, no
// service, no answer within the call time-out).
Task<std::optional<std::uint32_t>> sendDesktopNotification(std::string title, std::string body);

// The call time-out (5000 ms; tests shorten it).
void setNotificationCallTimeout(int milliseconds);
// While on, "notifications.sendLocal" answers none without any call (the kiosk lock sets it).
void setNotificationsSuppressed(bool suppressed);
bool notificationsSuppressed();

} // namespace cv
