#pragma once
// The settings hub ("/settings") and the preferences page ("/settings/preferences").

#include "corvane_ui/kit/core/View.h"

namespace kestrine {

// Preferences, rule groups; About: version, links, credits; Troubleshooting: the FAQ on the product
// site, diagnostics; the app version centred below.
class SettingsPage final : public cv::ui::StatelessView {
public:
    SettingsPage() = default;
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// The appearance and four switches, each in its own section; every change writes one field of
// AppPreferences through updatePreferences (a failure in an alert). Watches AppPreferences.
class PreferencesPage final : public cv::ui::StatelessView {
public:
    PreferencesPage() = default;
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

cv::ui::ViewRef settingsScreen();
cv::ui::ViewRef preferencesScreen();

// The locale key of the second line of the DNS fallback footer: nothing reads the setting yet.
inline constexpr const char* kDnsFallbackNotInEffect = "global.notes.not_in_effect";

} // namespace kestrine
