#pragma once
// Small text rules of the account pages: times as "YYYY-MM-DD HH:MM UTC", and a typed code told apart
// as an authenticator code or a recovery code.

#include "corvane_core/support/TextForms.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The time in UTC: "2026-03-05 07:04 UTC" (seconds and below are dropped).
std::string formatUtcTimestamp(SystemTime time);

// 6 to 8 ASCII digits and nothing else (^\d{6,8}$).
bool isAuthenticatorCode(std::string_view text);

// A typed code, trimmed: an authenticator code, else (when not empty) a recovery code.
struct CVTypedCode {
    std::optional<std::string> code;
    std::optional<std::string> recoveryCode;
    bool empty() const { return !code && !recoveryCode; }
    bool operator==(const CVTypedCode&) const = default;
};
CVTypedCode classifyTypedCode(std::string_view entry);

} // namespace cv
