/*
 * Builds the exceptions of the account layer. Each constructor hands its type name and a plain
 * sentence to Error and stores any detail callers can ask for. That sentence is what message()
 * gives, while text() puts the type name in front of the details, so session ids, sources and
 * codes appear there and not in the sentence.
 */
#include "corvane_ui/auth/client/AuthFailures.h"

namespace cv {

namespace {

constexpr const char* kSecondFactorRefusedMessage = "That code is not valid.";
constexpr const char* kAccountDeletedMessage = "This account has been deleted.";
constexpr const char* kBreachedPasswordMessage = "That password appears in a known data breach. Choose another.";
constexpr const char* kVelocityMessage = "Too many failed attempts. Try again later.";

} // namespace

std::string authFailureMessage(AuthFailure kind)
{
    // Without a default case, compilers can warn when a new kind has no message. Such a kind also
    // needs an entry in kAuthFailureTable, whose size is fixed at 4.
    switch (kind) {
    case AuthFailure::invalidCredentials:
        return "That e-mail address and password do not match an account.";
    case AuthFailure::accountExists:
        return "An account already exists for that e-mail address.";
    case AuthFailure::weakPassword:
        return "That password is too weak.";
    case AuthFailure::invalidEmail:
        return "That e-mail address is not valid.";
    }
    return "";
}

AuthException::AuthException(AuthFailure kind, std::string message)
    : Error("AuthException", std::move(message))
    , m_kind(kind)
{
}

AuthException::AuthException(AuthFailure kind) : AuthException(kind, authFailureMessage(kind)) { }

std::string AuthException::text() const
{
    // For weakPassword with its standard message this gives "AuthException(weakPassword): That
    // password is too weak."
    return "AuthException(" + std::string(kAuthFailureTable.name(m_kind)) + "): " + message();
}

// The base is initialised first, so path is still whole when the message is built and is moved
// into m_path afterwards. Status 200 at /auth/factors reads "The request to /auth/factors failed
// with status 200."
CVSessionRequestFailed::CVSessionRequestFailed(int status, std::string path)
    : Error("CVSessionRequestFailed", "The request to " + path + " failed with status " + std::to_string(status) + ".")
    , m_status(status)
    , m_path(std::move(path))
{
}

std::string CVSessionRequestFailed::text() const
{
    return "CVSessionRequestFailed(" + std::to_string(m_status) + " at " + m_path + ")";
}

CVSecondFactorRefused::CVSecondFactorRefused() : Error("CVSecondFactorRefused", kSecondFactorRefusedMessage) { }
std::string CVSecondFactorRefused::text() const { return "CVSecondFactorRefused: " + message(); }

CVAccountDeleted::CVAccountDeleted() : Error("CVAccountDeleted", kAccountDeletedMessage) { }
std::string CVAccountDeleted::text() const { return "CVAccountDeleted: " + message(); }

// The session id is kept for the caller and for text(); the message stays general.
CVMfaRequired::CVMfaRequired(CVMfa mfa, std::string sessionId)
    : Error("CVMfaRequired", "A second factor is required.")
    , m_mfa(mfa)
    , m_sessionId(std::move(sessionId))
{
}

std::string CVMfaRequired::text() const
{
    return "CVMfaRequired(CV-SESSION-001: " + m_mfa.toString() + " for session " + m_sessionId + ")";
}

CVBreachedPasswordRefusal::CVBreachedPasswordRefusal() : Error("CVBreachedPasswordRefusal", kBreachedPasswordMessage) { }
std::string CVBreachedPasswordRefusal::text() const { return "CVBreachedPasswordRefusal(CV-EDGE-004): " + message(); }

CVVelocityRefusal::CVVelocityRefusal(std::string source)
    : Error("CVVelocityRefusal", kVelocityMessage)
    , m_source(std::move(source))
{
}

// With the default source the prefix reads "CVVelocityRefusal(CV-EDGE-005, server)".
std::string CVVelocityRefusal::text() const { return "CVVelocityRefusal(CV-EDGE-005, " + m_source + "): " + message(); }

CVBotRefusal::CVBotRefusal(std::string reason)
    : Error("CVBotRefusal", reason)
    , m_reason(std::move(reason))
{
}

std::string CVBotRefusal::text() const { return "CVBotRefusal: " + m_reason; }

} // namespace cv
