#pragma once
// The failures of the account layer, each its own type; callers tell them apart by type.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_ui/auth/client/AuthRecords.h"

#include <string>

namespace cv {

enum class AuthFailure { invalidCredentials, accountExists, weakPassword, invalidEmail };

inline constexpr EnumTable<AuthFailure, 4> kAuthFailureTable { "AuthFailure",
    { { { AuthFailure::invalidCredentials, "invalidCredentials" }, { AuthFailure::accountExists, "accountExists" },
        { AuthFailure::weakPassword, "weakPassword" }, { AuthFailure::invalidEmail, "invalidEmail" } } } };

// The message the backend's error mapping gives each kind.
std::string authFailureMessage(AuthFailure kind);

// A credential error of the backend.
class AuthException : public Error {
public:
    AuthException(AuthFailure kind, std::string message);
    explicit AuthException(AuthFailure kind);
    AuthFailure kind() const { return m_kind; }
    std::string text() const override;

private:
    AuthFailure m_kind;
};

// Any other failed request or unreadable answer: the HTTP status (200 for a malformed answer) and the
// endpoint path.
class CVSessionRequestFailed : public Error {
public:
    CVSessionRequestFailed(int status, std::string path);
    int status() const { return m_status; }
    const std::string& path() const { return m_path; }
    std::string text() const override;

private:
    int m_status;
    std::string m_path;
};

class CVSecondFactorRefused : public Error {
public:
    CVSecondFactorRefused();
    std::string text() const override;
};

class CVAccountDeleted : public Error {
public:
    CVAccountDeleted();
    std::string text() const override;
};

class CVMfaRequired : public Error {
public:
    CVMfaRequired(CVMfa mfa, std::string sessionId);
    const CVMfa& mfa() const { return m_mfa; }
    const std::string& sessionId() const { return m_sessionId; }
    std::string text() const override;

private:
    CVMfa m_mfa;
    std::string m_sessionId;
};

class CVBreachedPasswordRefusal : public Error {
public:
    CVBreachedPasswordRefusal();
    std::string text() const override;
};

class CVVelocityRefusal : public Error {
public:
    explicit CVVelocityRefusal(std::string source = "server");
    const std::string& source() const { return m_source; }
    std::string text() const override;

private:
    std::string m_source;
};

class CVBotRefusal : public Error {
public:
    explicit CVBotRefusal(std::string reason = "the server refused the challenge");
    const std::string& reason() const { return m_reason; }
    std::string text() const override;

private:
    std::string m_reason;
};

} // namespace cv
