/*
 * Declares views that carry nothing beyond an optional key; typed text, loaded data and busy flags
 * belong to the state object that createState hands over together with its ownership. The devices,
 * profile and delete states send their first request as soon as they start and rebuild when the
 * answer arrives.
 */
#pragma once
// The signed-in account's pages: security (authenticator app, recovery codes, password), devices,
// profile and deleting the account.

#include "corvane_ui/kit/core/View.h"

namespace cv::ui {

// "/account/security".
class CVSecurityScreen final : public StatefulView {
public:
    explicit CVSecurityScreen(std::optional<ViewKey> key = std::nullopt) : StatefulView(std::move(key)) { }
    std::unique_ptr<ViewStateBase> createState() const override;
};

// "/account/sessions".
class CVDevicesScreen final : public StatefulView {
public:
    explicit CVDevicesScreen(std::optional<ViewKey> key = std::nullopt) : StatefulView(std::move(key)) { }
    std::unique_ptr<ViewStateBase> createState() const override;
};

// "/account/profile".
class CVProfileScreen final : public StatefulView {
public:
    explicit CVProfileScreen(std::optional<ViewKey> key = std::nullopt) : StatefulView(std::move(key)) { }
    std::unique_ptr<ViewStateBase> createState() const override;
};

// "/account/delete".
class CVDeleteAccountScreen final : public StatefulView {
public:
    explicit CVDeleteAccountScreen(std::optional<ViewKey> key = std::nullopt) : StatefulView(std::move(key)) { }
    std::unique_ptr<ViewStateBase> createState() const override;
};

} // namespace cv::ui
