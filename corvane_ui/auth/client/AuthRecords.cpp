/*
 * Converts account records from and to JSON, with small helpers that look up one key and check its
 * type. A session lacking a required field fails with a FormatError naming type and key, whereas a
 * profile without an id or a malformed factor status counts as a failed request with status 200.
 * Callers check that they hold an object before they use the helpers.
 */
#include "corvane_ui/auth/client/AuthRecords.h"

#include "corvane_ui/auth/client/AuthFailures.h"

namespace cv {

namespace {

// The pointer leads into json and is good only while that value lives unchanged. Null means the
// key is absent; a key holding JSON null still gives a pointer.
const Value* member(const Value& json, const char* key)
{
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

std::string requiredText(const Value& json, const char* type, const char* key)
{
    const Value* v = member(json, key);
    if (!v || !v->is_string())
        throw FormatError(std::string(type) + " needs a text \"" + key + "\".");
    return v->get<std::string>();
}

SystemTime requiredTime(const Value& json, const char* type, const char* key)
{
    const Value* v = member(json, key);
    // A missing key, a value that is not a text and a text that does not parse all end in the same
    // error.
    auto time = v ? readAuthTime(*v) : std::nullopt;
    if (!time)
        throw FormatError(std::string(type) + " needs a time \"" + key + "\".");
    return *time;
}

// Absent or null is none; a text is itself; anything else is a FormatError.
std::optional<std::string> optionalText(const Value& json, const char* type, const char* key)
{
    const Value* v = member(json, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        throw FormatError(std::string(type) + " needs \"" + key + "\" to be a text when present.");
    return v->get<std::string>();
}

Value timeJson(const std::optional<SystemTime>& time) { return time ? Value(formatUtcTime(*time)) : Value(nullptr); }

Value textJson(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

} // namespace

std::optional<SystemTime> readAuthTime(const Value& value)
{
    if (!value.is_string())
        return std::nullopt;
    return parseIsoTime(value.get_ref<const std::string&>());
}

CVSession CVSession::fromJson(const Value& json)
{
    if (!json.is_object())
        throw FormatError("A session must be a JSON object.");
    CVSession s;
    s.id = requiredText(json, "CVSession", "id");
    s.userId = requiredText(json, "CVSession", "userId");
    // An absent or null tenant becomes "default", an empty text stays empty, and a number is a
    // FormatError.
    s.tenant = optionalText(json, "CVSession", "tenant").value_or("default");
    s.createdAt = requiredTime(json, "CVSession", "createdAt");
    s.lastSeenAt = requiredTime(json, "CVSession", "lastSeenAt");
    s.device = optionalText(json, "CVSession", "device");
    s.location = optionalText(json, "CVSession", "location");
    // Claims of another type are skipped without an error. The object is copied, so the session
    // does not depend on json, and copies of the session can share it.
    if (const Value* claims = member(json, "claims"); claims && claims->is_object())
        s.claims = std::make_shared<const Value>(*claims);
    if (const Value* mfa = member(json, "mfaSatisfiedAt"))
        s.mfaSatisfiedAt = readAuthTime(*mfa);
    const Value* current = member(json, "isCurrent");
    // Only a JSON true counts; 1 or "true" gives false.
    s.isCurrent = current && current->is_boolean() && current->get<bool>();
    return s;
}

Value CVSession::toJson() const
{
    Value out = Value::object();
    out["id"] = id;
    out["userId"] = userId;
    out["tenant"] = tenant;
    out["createdAt"] = formatUtcTime(createdAt);
    out["lastSeenAt"] = formatUtcTime(lastSeenAt);
    // Device and location are left out when unset, while mfaSatisfiedAt is written as null;
    // fromJson reads both forms back as none.
    if (device)
        out["device"] = *device;
    if (location)
        out["location"] = *location;
    // claims is dereferenced unchecked, so it must point to a value.
    out["claims"] = *claims;
    out["mfaSatisfiedAt"] = timeJson(mfaSatisfiedAt);
    out["isCurrent"] = isCurrent;
    return out;
}

std::string CVSession::toString() const { return "CVSession(" + id + ", user: " + userId + ")"; }

Value CVAccount::toJson() const
{
    Value out = Value::object();
    out["id"] = id;
    out["email"] = textJson(email);
    out["provider"] = provider;
    out["metadata"] = metadata;
    out["createdAt"] = formatUtcTime(createdAt);
    return out;
}

// Prints the id alone, which keeps the e-mail address out of the text.
std::string CVAccount::toString() const { return "CVAccount(" + id + ")"; }

CVAccountProfile CVAccountProfile::fromJson(const Value& json, const std::string& path)
{
    // The path serves only to name the endpoint in the failure.
    if (!json.is_object())
        throw CVSessionRequestFailed(200, path);
    const Value* id = member(json, "id");
    if (!id || !id->is_string())
        throw CVSessionRequestFailed(200, path);
    CVAccountProfile p;
    p.id = id->get<std::string>();
    p.email = optionalText(json, "CVAccountProfile", "email");
    p.name = optionalText(json, "CVAccountProfile", "name");
    p.pendingEmail = optionalText(json, "CVAccountProfile", "pendingEmail");
    return p;
}

std::string CVAccountProfile::toString() const { return "CVAccountProfile(" + id + ")"; }

std::string CVSecondFactorStatus::toString() const
{
    return RecordPrinter("CVSecondFactorStatus").field("totp", totp).field("recoveryCodes", recoveryCodes).str();
}

CVSecondFactorStatus parseSecondFactorStatus(const Value& answer)
{
    const Value* totp = answer.is_object() ? member(answer, "totp") : nullptr;
    const Value* codes = answer.is_object() ? member(answer, "recoveryCodes") : nullptr;
    // Both fields are required with exact types: true and 8 are accepted, but a count sent as the
    // text "8" is refused.
    if (!totp || !totp->is_boolean() || !codes || !codes->is_number_integer())
        throw CVSessionRequestFailed(200, "/auth/factors");
    return CVSecondFactorStatus { totp->get<bool>(), codes->get<long long>() };
}

// Shows how many codes there are and never the codes themselves, so printing the record does not
// reveal them. The codes pointer must not be null.
std::string CVRecoveryCodes::toString() const { return "CVRecoveryCodes(" + std::to_string(codes->size()) + " codes)"; }

} // namespace cv
