#pragma once
// The records the account layer exchanges with the backend: immutable values with their JSON
// reading, writing and text forms.

#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {

// One signed-in session of the account (this device's or another).
struct CVSession {
    std::string id;
    std::string userId;
    std::string tenant = "default";
    SystemTime createdAt;
    SystemTime lastSeenAt;
    std::optional<std::string> device;
    std::optional<std::string> location;
    // Read-only: shared and never changed after reading.
    std::shared_ptr<const Value> claims = std::make_shared<const Value>(Value::object());
    std::optional<SystemTime> mfaSatisfiedAt;
    bool isCurrent = false;

    bool operator==(const CVSession&) const = default;
    // Required texts and times that are missing, mistyped or unreadable, and optional texts of
    // another type, are a FormatError.
    static CVSession fromJson(const Value& json);
    Value toJson() const;
    std::string toString() const;
};

// The signed-in account.
struct CVAccount {
    std::string id;
    std::optional<std::string> email;
    std::string provider = "email";
    Value metadata = Value::object();
    SystemTime createdAt;

    bool operator==(const CVAccount&) const = default;
    Value toJson() const;
    std::string toString() const;
};

// The account as the profile page shows it.
struct CVAccountProfile {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> pendingEmail;

    // A value that is no object, or whose "id" is no text, is CVSessionRequestFailed(200, path);
    // other optional fields of another type are a FormatError.
    static CVAccountProfile fromJson(const Value& json, const std::string& path);
    std::string toString() const;
};

struct CVSecondFactorStatus {
    bool totp = false;
    long long recoveryCodes = 0;

    std::string toString() const;
};

// "totp" true or false and "recoveryCodes" a whole number, else CVSessionRequestFailed(200, "/auth/factors").
CVSecondFactorStatus parseSecondFactorStatus(const Value& answer);

struct CVRecoveryCodes {
    std::shared_ptr<const std::vector<std::string>> codes = std::make_shared<const std::vector<std::string>>();

    // Never shows a code.
    std::string toString() const;
};

struct CVTotpEnrollment {
    std::string secret;
    std::string uri;

    // Never shows the secret.
    std::string toString() const { return "CVTotpEnrollment(pending)"; }
};

// The demand for a second factor.
struct CVMfa {
    bool required = true;

    std::string toString() const { return "CVMfa.required"; }
};

// Reads a time text for the account records (parseIsoTime); none when it is no time.
std::optional<SystemTime> readAuthTime(const Value& value);

} // namespace cv
