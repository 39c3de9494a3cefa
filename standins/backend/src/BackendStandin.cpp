#include "BackendStandin.h"

#include "Crypto.h"
#include "HttpServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace backendstandin {

using loopback::HttpRequest;
using loopback::HttpResponse;

namespace {

// Times in this code are milliseconds since the Unix epoch, and spans are milliseconds too; a day
// is 86,400,000.
constexpr long long kMinute = 60'000;
constexpr long long kDay = 24 * 60 * kMinute;
// Applies to control requests as well as auth requests, since guard uses it for any path it does
// not list.
constexpr size_t kAuthBodyLimit = 64 * 1024;
constexpr size_t kLogBodyLimit = 1024 * 1024;
// The largest of the three body limits, and also the server's own maxBodyBytes.
constexpr size_t kCrashBodyLimit = 2 * 1024 * 1024;
// Counted in bytes, so a non-ASCII address reaches the limit with fewer characters.
constexpr size_t kMaxEmailBytes = 254;
constexpr size_t kMaxNameBytes = 256;
// Second-factor failures an account may have in a row; each one after waits, 30 s doubling up to an hour.
constexpr int kFreeFactorFailures = 10;
constexpr long long kFirstFactorDelay = 30'000;
constexpr long long kMaxFactorDelay = 60 * kMinute;
// Codes in the outbox and recorded requests kept at most (the failed sign-ins' bound is an option).
constexpr size_t kMaxOutbox = 1'000;
// Past this bound the oldest recorded request is dropped for the new one.
constexpr size_t kMaxRecorded = 10'000;
// A longer text in a recorded body is kept as its length.
constexpr size_t kMaxRecordedText = 1024;
// Request headers are compared with this whole text, so "application/json" without the charset is
// refused with 415.
const char* const kJsonType = "application/json; charset=utf-8";
// 32 characters, without l, o, 0 and 1, which are easily misread. The eight drawn for a recovery
// code give 40 bits.
const char* const kRecoveryAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

// Well-known breached passwords of at least ten characters.
const std::set<std::string> kBreachedPasswords = { "1234567890", "12345678910", "0987654321", "qwertyuiop", "1q2w3e4r5t",
    "1qaz2wsx3edc", "password12", "password123", "password1234", "qwerty1234", "qwerty12345", "iloveyou12", "abcdefghij",
    "abc1234567", "1111111111", "0000000000", "football123", "sunshine123", "princess123", "welcome123", "letmein123" };

// Keyed by id in State::accounts, so the address can change without moving the entry. Sessions
// refer to an account by that id.
struct Account {
    std::string id;
    std::string email;
    std::string passwordHash;
    std::optional<std::string> name;
    // An address asked for but not yet proven; the account keeps its old address until the code
    // sent to the new one comes back.
    std::optional<std::string> pendingEmail;
    std::string pendingCode;
    long long pendingCodeExpires = 0;
    std::string totpSecret;
    bool totpOn = false;
    // A secret handed out but not yet confirmed. It is kept apart from totpSecret so the current
    // authenticator goes on working until confirmTotp moves this one over.
    std::string enrolmentSecret;
    // The newest 30-second step whose code was accepted. Codes of this step or an earlier one are
    // refused, so a code works once; -1 lets the first one through.
    long long lastTotpStep = -1;
    // Wrong codes and recovery codes in a row, across sign-ins, and the time before which none is tried.
    int factorFailures = 0;
    long long factorBlockedUntil = 0;
    // Set at sign-up and kept for the account's life. A new salt would make the stored recovery
    // hashes unmatchable.
    std::string recoverySalt;
    // One hash for each unused recovery code; using a code removes its hash.
    std::vector<std::string> recoveryHashes;
    // Set while a deletion is scheduled. Until then the account still exists and signing in can
    // cancel the deletion.
    std::optional<long long> erasesAt;
};

// Stands for a signed-in session or for a sign-in awaiting its second factor; passing that factor
// turns the one into the other in place, under the same id.
struct Session {
    std::string id;
    std::string userId;
    long long createdAt = 0;
    long long lastSeenAt = 0;
    std::optional<std::string> device;
    // When this session last passed a second factor; empty if it has not. Some factor changes need
    // it to be at most ten minutes old.
    std::optional<long long> mfaSatisfiedAt;
    // The token itself is not kept, so it can be given to the client only in the answer that
    // creates it.
    std::string tokenHash;
    // A sign-in that waits for its second factor: good only at "/auth/second-factor".
    bool pending = false;
    // Filled in for each session, but looked at only while pending is true.
    long long pendingExpires = 0;
    // Counts for this session alone, beside the account-wide factorFailures. The fifth wrong code
    // ends a pending sign-in.
    int wrongCodes = 0;
};

// A canned answer for one path. It is used up by the first request that gets it, whatever that
// request's method.
struct Script {
    int status;
    std::string body;
};

struct Mail {
    std::string code;
    // Decides which address gives way when the outbox is full.
    long long sentAt = 0;
};

// The scrypt work of one request, done before it is answered and outside the lock.
struct PasswordWork {
    // A password to check against a stored hash: the account's, or the stand-in's own for an unknown
    // address, so a known and an unknown address cost the same.
    std::optional<std::string> candidate;
    // Empty when no account was found. Otherwise it is the hash as it stood at planning time, so
    // passwordMatches can tell if the account's hash changed meanwhile.
    std::string against;
    bool matches = false;
    // A new password to hash, when the check above passes (or there is none).
    std::optional<std::string> newPassword;
    // Stays empty when nothing was hashed, which newPasswordHash takes as a reason to refuse.
    std::string newHash;
    // The lower-cased address whose sign-in attempt was counted as a failure before the check.
    std::optional<std::string> countedAddress;
};

// The hash an unknown address is checked against (made once, on first use, outside the lock).
const std::string& unknownAccountHash()
{
    // C++ runs this initialiser once even if two requests get here together; the later one waits
    // for it.
    static const std::string hash = hashPassword(randomAlphanumeric(24));
    return hash;
}

// The words of the client logger's sensitive keys, and "code" for one-time and recovery codes.
bool isSecretKey(const std::string& key)
{
    static const char* const kWords[] = { "password", "passwd", "secret", "token", "authorization", "apikey", "api_key", "cookie",
        "session", "creditcard", "credit_card", "cvv", "ssn", "code" };
    // Lower-cased, then searched for each word as a part, so "recoveryCode" is caught by "code"
    // and "currentPassword" by "password".
    std::string lowered;
    for (char c : key)
        lowered += char(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* word) { return lowered.find(word) != std::string::npos; });
}

// A recorded body: every value under a secret key becomes "[redacted]" (at any depth), and a long
// text its length.
Json redactedBody(const Json& value, int depth = 0)
{
    // Tested before the depth, so a long text is shortened at any level. A text of exactly 1024
    // bytes is still kept whole.
    if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxRecordedText)
        return "<" + std::to_string(value.get_ref<const std::string&>().size()) + " bytes>";
    // The body itself is depth 0, so a container nested nine levels down is cut off here. This
    // bounds the recursion; plain values at that depth are kept.
    if (depth > 8 && (value.is_object() || value.is_array()))
        return "<nested>";
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(redactedBody(item, depth + 1));
        return out;
    }
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::string key = it.key().size() > kMaxRecordedText ? "<" + std::to_string(it.key().size()) + " bytes>" : it.key();
        // The full key is tested, not its shortened form. A secret key hides its value whatever
        // the type, so an object under it is not descended into.
        out[key] = isSecretKey(it.key()) ? Json("[redacted]") : redactedBody(it.value(), depth + 1);
    }
    return out;
}

struct Route {
    const char* method;
    const char* path;
    bool authenticated;
    bool rotating;
};

// Paths stand without "/api", which dispatch puts in front. A route listed here also needs its own
// branch in auth(): what no branch there matches ends in deleteAccount.
const Route kAuthRoutes[] = {
    { "POST", "/auth/sign-in", false, false },
    { "POST", "/auth/sign-up", false, false },
    { "POST", "/auth/second-factor", true, false },
    { "GET", "/auth/session", true, false },
    { "GET", "/auth/factors", true, false },
    { "GET", "/auth/sessions", true, false },
    { "GET", "/auth/account", true, false },
    { "POST", "/auth/account/password", true, true },
    { "POST", "/auth/factors/remove", true, true },
    { "POST", "/auth/factors/recovery-codes", true, true },
    { "POST", "/auth/factors/totp", true, false },
    { "POST", "/auth/factors/totp/confirm", true, true },
    { "POST", "/auth/sessions/revoke-others", true, false },
    { "POST", "/auth/sessions/revoke", true, false },
    { "POST", "/auth/account/email", true, false },
    { "POST", "/auth/account/email/verify", true, true },
    { "POST", "/auth/account/delete", true, false },
};

HttpResponse json(int status, const Json& body)
{
    HttpResponse response;
    response.status = status;
    response.contentType = kJsonType;
    // The replace handler writes U+FFFD for bytes that are not UTF-8. With the default handler,
    // such a byte in a stored name or device header would make dump throw.
    response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

HttpResponse error(int status, const std::string& code) { return json(status, Json { { "error", code } }); }

HttpResponse empty(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

// A refusal inside a handler.
struct Refusal {
    // The finished answer. Throwing it undoes nothing, so failure counts raised before a refusal
    // stay raised.
    HttpResponse response;
};

// To be called only below auth(), where dispatch catches the Refusal; thrown from elsewhere it
// would leave dispatch as an exception.
[[noreturn]] void refuse(int status, const std::string& code) { throw Refusal { error(status, code) }; }

// Takes the first value of a repeated header. An absent header gives nothing, which differs from
// an empty value.
std::optional<std::string> header(const HttpRequest& request, std::string_view name)
{
    auto values = request.headerValues(name);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

// Tests the form alone, 32 letters or digits; the value is not compared with anything stored.
bool isCsrfToken(const std::string& value)
{
    return value.size() == 32 && std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool isEmailShape(const std::string& email)
{
    if (email.empty() || email.size() > kMaxEmailBytes)
        return false;
    if (std::any_of(email.begin(), email.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; }))
        return false;
    size_t at = email.find('@');
    // Exactly one "@" is allowed, and not in first place.
    if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos)
        return false;
    std::string domain = email.substr(at + 1);
    size_t dot = domain.find('.');
    // The order matters: an empty domain has no dot and fails first, so back() is not called on an
    // empty string.
    return dot != std::string::npos && dot != 0 && domain.back() != '.';
}

// A field that is missing and one that is not a string both give nothing; callers mostly turn that
// into an empty text, which then fails their checks.
std::optional<std::string> textField(const Json& body, const char* key)
{
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string lower(std::string text)
{
    for (auto& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string percentEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) && std::isxdigit((unsigned char)text[i + 2])) {
            out += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Together with the loop's own step this passes the whole "%41", so its digits are not
            // read again as text.
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Gives the first pair whose decoded name is the key. In "a=1&b" the key "b" gives an empty text,
// while a key that does not occur gives nothing.
std::optional<std::string> queryValue(const std::string& query, const std::string& key)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        std::string_view pair = std::string_view(query).substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = pair.find('=');
        // Without "=" the position is npos, and substr then takes the whole pair as the name.
        if (percentDecode(pair.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

// Keeps the path as "/api/…": a control script may name "/auth/x" or "/api/auth/x".
std::string apiPath(const std::string& path) { return path.rfind("/api/", 0) == 0 ? path : "/api" + (path.rfind('/', 0) == 0 ? path : "/" + path); }

// Writes to a temporary file and renames it, so a reader sees the complete file under its final
// name or none. The directory is made if needed, but its parent must exist.
bool writeRecordFile(const std::string& dir, const std::string& name, const std::string& text)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    std::string target = dir + "/" + name;
    std::string temporary = target + ".tmp-" + randomAlphanumeric(8);
    // O_EXCL makes the open fail if the temporary name is taken, so nothing existing is written
    // over; mode 0600 limits the file to its owner.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    // write may take only part of the text, so the loop goes on from what was taken. An
    // interrupted call is repeated and any other failure ends it.
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            ok = false;
            break;
        }
        done += size_t(wrote);
    }
    // Flushed before the rename, so the final name does not come to stand for contents that have
    // not reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when ok is
    // already false.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

std::string formatTimeText(long long unixMillis)
{
    long long seconds = unixMillis / 1000;
    int millis = int(unixMillis % 1000);
    // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives second 0 and -1
    // ms, which becomes second -1 and 999 ms, or 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::time_t t = std::time_t(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buffer;
}

// Apart from handle, which takes the lock itself, the methods that touch the shared data expect
// the caller to hold the mutex. It is not recursive, so locking again inside one would deadlock.
struct BackendStandin::State {
    mutable std::mutex mutex;
    BackendOptions options;
    std::unique_ptr<loopback::HttpServer> server;
    uint16_t port = 0;

    // Handlers hold pointers and references to entries while others are added or erased. std::map
    // keeps those valid until the entry itself is erased; a container that moves its elements
    // would not.
    std::map<std::string, Account> accounts;  // by id
    std::map<std::string, Session> sessions;  // by id
    // Times are appended, so back() is the latest failure. Lists that run empty are removed, which
    // the eviction in countFailedSignIn relies on.
    std::map<std::string, std::vector<long long>> failedSignIns;  // by lower-cased address
    // While the erase time is less than 30 days old, signing in with the address answers 410,
    // unless a new account has taken it.
    std::map<std::string, long long> tombstones;  // lower-cased address → erase time
    std::map<std::string, Mail> outbox;  // lower-cased address → last code
    std::map<std::string, Script> scripts;  // "/api/…" → the next answer
    // Milliseconds to hold back the next answer for a path, used once.
    std::map<std::string, long long> delays;
    // "next" demands a second factor of one request and falls back to "off"; "always" stays until
    // changed.
    std::string mfaDemand = "off";
    std::string deletionMode = "scheduled";
    long long clockOffsetMillis = 0;
    std::deque<Json> recorded;
    // The password work of the request being dispatched, if any.
    const PasswordWork* work = nullptr;
    Json clientLogs = Json::array();
    Json crashes = Json::array();
    Json replays = Json::array();
    // Shared by the three kinds of items and not reset with the rest, so file names do not repeat
    // during this object's life.
    long long recordCounter = 0;

    // The one clock for deadlines and timestamps. A larger offset makes codes, locks and scheduled
    // deletions come due without waiting.
    long long now() const
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + clockOffsetMillis;
    }

    // --- lookups ---------------------------------------------------------------------------------

    Account* accountByEmail(const std::string& email)
    {
        for (auto& [id, account] : accounts)
            if (lower(account.email) == lower(email))
                return &account;
        return nullptr;
    }

    // Hashes the given token and looks for that hash, as the tokens themselves are not stored.
    Session* sessionByToken(const std::string& token)
    {
        std::string hash = sha256Hex(token);
        for (auto& [id, session] : sessions)
            if (session.tokenHash == hash)
                return &session;
        return nullptr;
    }

    std::optional<std::string> bearer(const HttpRequest& request)
    {
        auto value = header(request, "authorization");
        if (!value || value->rfind("Bearer ", 0) != 0)
            return std::nullopt;
        // Skips the seven characters of "Bearer ", which has to be spelled with exactly this case
        // and one space.
        return value->substr(7);
    }

    // The live session (or pending sign-in) a bearer names, after expiring what is over.
    Session* sessionOf(const HttpRequest& request)
    {
        auto token = bearer(request);
        if (!token)
            return nullptr;
        Session* session = sessionByToken(*token);
        // A pending sign-in is over at its deadline, not after it, and is erased on the first
        // lookup from then on. Ordinary sessions have no expiry here.
        if (session && session->pending && session->pendingExpires <= now()) {
            sessions.erase(session->id);
            return nullptr;
        }
        return session;
    }

    // Gives an empty text without the header, "unknown" for a bearer that names no live session,
    // and otherwise the kind and session id, so the token does not get into the records.
    std::string bearerLabel(const HttpRequest& request)
    {
        if (!header(request, "authorization"))
            return "";
        Session* session = sessionOf(request);
        if (!session)
            return "unknown";
        return (session->pending ? "pending:" : "session:") + session->id;
    }

    // Erases accounts whose scheduled deletion came due.
    void eraseDueAccounts()
    {
        // Runs when a password request is planned and before an auth request is handled, so an
        // account that came due is gone before it is looked up.
        for (auto it = accounts.begin(); it != accounts.end();) {
            if (it->second.erasesAt && *it->second.erasesAt <= now()) {
                // The tombstone carries the due time, not the time of this sweep: an account due
                // on day 30 and swept on day 40 blocks its address until day 60.
                tombstones[lower(it->second.email)] = *it->second.erasesAt;
                // Has to come before the erase below, which destroys the id this call reads.
                endSessionsOf(it->first, "");
                it = accounts.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Ends the user's sessions except the one named by keep; an empty keep spares none, as ids
    // start with "ses_". Pending sign-ins end too but are left out of the count, which clients see
    // as "revoked".
    int endSessionsOf(const std::string& userId, const std::string& keep)
    {
        int ended = 0;
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (it->second.userId == userId && it->first != keep) {
                ended += it->second.pending ? 0 : 1;
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }

    // --- records ---------------------------------------------------------------------------------

    Json sessionJson(const Session& session, const Session* current) const
    {
        Json out = Json::object();
        out["id"] = session.id;
        out["userId"] = session.userId;
        out["tenant"] = "default";
        out["createdAt"] = formatTimeText(session.createdAt);
        out["lastSeenAt"] = formatTimeText(session.lastSeenAt);
        if (session.device)
            out["device"] = *session.device;
        out["claims"] = Json::object();
        // An unknown device is left out of the object, but a missing second factor is written as
        // null, so the key is present either way.
        out["mfaSatisfiedAt"] = session.mfaSatisfiedAt ? Json(formatTimeText(*session.mfaSatisfiedAt)) : Json(nullptr);
        // current may be null, and the session is then not marked as current.
        out["isCurrent"] = current && current->id == session.id;
        return out;
    }

    static Json userJson(const Account& account) { return Json { { "id", account.id }, { "email", account.email } }; }

    // Optional fields are left out when unset. The pending address is shown, but not the code that
    // proves it.
    static Json profileJson(const Account& account)
    {
        Json out = { { "id", account.id }, { "email", account.email } };
        if (account.name)
            out["name"] = *account.name;
        if (account.pendingEmail)
            out["pendingEmail"] = *account.pendingEmail;
        return out;
    }

    // A new session (or pending sign-in) and its token.
    std::pair<Session*, std::string> openSession(const Account& account, const HttpRequest& request, bool pending)
    {
        Session session;
        session.id = "ses_" + randomAlphanumeric(16);
        session.userId = account.id;
        session.createdAt = session.lastSeenAt = now();
        session.device = header(request, "x-corvane-device");
        session.pending = pending;
        // Ten minutes for the second factor; sessionOf enforces it only for pending sign-ins.
        session.pendingExpires = now() + 10 * kMinute;
        std::string token = "cvs_" + randomAlphanumeric(32);
        session.tokenHash = sha256Hex(token);
        // Returns a pointer to the stored copy, not to the local one, so the caller's later
        // changes reach the map.
        auto& stored = sessions[session.id] = session;
        return { &stored, token };
    }

    // Gives the session a new token, ending the old one.
    std::string rotate(Session& session)
    {
        // The session keeps its id and data, and just the token hash is replaced. The old token
        // then matches nothing, so the client must take the new one from this answer.
        std::string token = "cvs_" + randomAlphanumeric(32);
        session.tokenHash = sha256Hex(token);
        return token;
    }

    // The common start of answers that change credentials. Handlers add their own keys, and call
    // it after updating the session so that the JSON shows the new state.
    Json rotated(Session& session)
    {
        std::string token = rotate(session);
        return Json { { "session", sessionJson(session, &session) }, { "token", token } };
    }

    // --- factors ---------------------------------------------------------------------------------

    bool acceptTotp(Account& account, const std::string& secret, const std::string& code)
    {
        // Accepts a six-digit code of the current 30-second step or of the step on either side,
        // which allows for clocks that differ a little.
        auto key = base32Decode(secret);
        if (!key || code.size() != 6)
            return false;
        // For now() = 1,000,000,000 this is 1,000,000 seconds and step 33,333, so steps 33,332 to
        // 33,334 are tried.
        long long step = now() / 1000 / 30;
        for (long long s = step - 1; s <= step + 1; ++s) {
            if (totpCodeAtStep(*key, s, 6) == code) {
                // The code is right but its step is used up. After a code of step 33,334 was
                // accepted, that of step 33,333 is refused as well, though its time has not
                // passed.
                if (s <= account.lastTotpStep)
                    return false;
                account.lastTotpStep = s;
                return true;
            }
        }
        return false;
    }

    bool acceptRecoveryCode(Account& account, const std::string& code)
    {
        // The code is hashed as given, with its hyphen and in lower case as it was issued; any
        // other spelling does not match.
        std::string hash = sha256Hex(account.recoverySalt + code);
        auto it = std::find(account.recoveryHashes.begin(), account.recoveryHashes.end(), hash);
        if (it == account.recoveryHashes.end())
            return false;
        // Removing the hash is what makes a recovery code good for one use.
        account.recoveryHashes.erase(it);
        return true;
    }

    // True when a given code or recovery code is good for the account's authenticator. Failures count
    // per account, whatever the session or endpoint: after ten in a row each further try waits longer,
    // and a try while it waits is refused unread.
    bool acceptSecondFactor(Account& account, const Json& body)
    {
        if (!account.totpOn)
            return false;
        // Throws instead of returning false, so a try during the wait raises neither this count
        // nor the session's wrongCodes, and the caller's "invalid_code" is not reached.
        if (account.factorBlockedUntil > now())
            refuse(429, "too_many_attempts");
        auto code = textField(body, "code");
        auto recovery = textField(body, "recoveryCode");
        // The one-time code is tried first; if it is good, a recovery code sent along is not used
        // up.
        if ((code && acceptTotp(account, account.totpSecret, *code)) || (recovery && acceptRecoveryCode(account, *recovery))) {
            account.factorFailures = 0;
            account.factorBlockedUntil = 0;
            return true;
        }
        // Waiting does not lower the count; only a success clears it, so the first wrong code
        // after a wait starts a longer one.
        if (++account.factorFailures >= kFreeFactorFailures) {
            int doublings = std::min(account.factorFailures - kFreeFactorFailures, 20);
            // The 10th failure waits 30 s and the 11th 60 s. The 17th would wait 30 s << 7 = 3,840
            // s and is held to 3,600 s. Limiting the doublings to 20 keeps the shift within a long
            // long.
            account.factorBlockedUntil = now() + std::min(kFirstFactorDelay << doublings, kMaxFactorDelay);
        }
        return false;
    }

    // A session that passed a second factor within the last ten minutes.
    bool freshSecondFactor(const Session& session) const
    {
        // Exactly ten minutes still counts as fresh.
        return session.mfaSatisfiedAt && now() - *session.mfaSatisfiedAt <= 10 * kMinute;
    }

    // --- passwords, checked and hashed outside the lock --------------------------------------------

    // Whether the password matches the stored hash, as found by this request's password work.
    bool passwordMatches(const std::string& password, const std::string& stored) const
    {
        // The lock was open during the check, so the stored hash is compared again: if another
        // request changed the password meanwhile, the result no longer applies and counts as no
        // match.
        return work && work->candidate && *work->candidate == password && work->against == stored && work->matches;
    }

    // The hash the password work made of a new password.
    std::string newPasswordHash(const std::string& password) const
    {
        // Refuses with 503 when the plan made no hash for this very password, rather than running
        // scrypt here under the lock.
        if (!work || !work->newPassword || *work->newPassword != password || work->newHash.empty())
            refuse(503, "try_again");
        return work->newHash;
    }

    // Asks only whether a factor was sent, not whether it is right. Handlers use it to answer
    // "mfa_required" before a missing factor could count as a failed try.
    static bool hasSecondFactor(const Json& body) { return textField(body, "code") || textField(body, "recoveryCode"); }

    // --- password rules --------------------------------------------------------------------------

    static bool acceptableNewPassword(const std::string& password) { return password.size() >= 10 && !kBreachedPasswords.count(password); }

    // Must accept exactly what acceptableNewPassword accepts: a password that passes here but was
    // not planned for has no hash and ends in a 503. The length is in bytes, and the breached list
    // is matched case-sensitively.
    static void checkNewPassword(const std::string& password)
    {
        if (password.size() < 10)
            refuse(400, "weak_password");
        if (kBreachedPasswords.count(password))
            refuse(400, "breached_password");
    }

    // Five failed sign-ins in 15 minutes lock the address (lower-cased) until the oldest is older.
    bool signInLocked(const std::string& address)
    {
        auto it = failedSignIns.find(address);
        if (it == failedSignIns.end())
            return false;
        auto& failures = it->second;
        long long since = now() - 15 * kMinute;
        // Drops failures that are 15 minutes old or more. With failures at minutes 0, 1, 2, 3 and
        // 4 the address is locked until minute 15, when the first one goes and four remain.
        failures.erase(std::remove_if(failures.begin(), failures.end(), [&](long long t) { return t <= since; }), failures.end());
        if (failures.empty()) {
            failedSignIns.erase(it);
            return false;
        }
        return failures.size() >= 5;
    }

    // Counts a failed sign-in. The addresses kept are bounded: past the limit, those whose failures
    // are over go first, then those whose last failure is oldest.
    void countFailedSignIn(const std::string& address)
    {
        auto it = failedSignIns.find(address);
        if (it == failedSignIns.end()) {
            // The limit is at least 1; with 0 the loop below would go on to search for the oldest
            // entry of an empty map.
            const size_t limit = std::max<size_t>(options.maxFailedSignInAddresses, 1);
            if (failedSignIns.size() >= limit) {
                long long since = now() - 15 * kMinute;
                // Addresses whose latest failure is over go first, as removing them unlocks
                // nobody. It also clears empty lists, on which back() below would be undefined.
                std::erase_if(failedSignIns, [&](const auto& entry) { return entry.second.empty() || entry.second.back() <= since; });
                while (failedSignIns.size() >= limit) {
                    // Compares the latest failure of each address, so one still being tried
                    // outlasts one that has been quiet for longer.
                    auto oldest = std::min_element(failedSignIns.begin(), failedSignIns.end(),
                        [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
                    failedSignIns.erase(oldest);
                }
            }
            it = failedSignIns.emplace(address, std::vector<long long> {}).first;
        }
        it->second.push_back(now());
    }

    // Keeps the last code sent to an address; the outbox holds the latest kMaxOutbox addresses.
    void sendCode(const std::string& email, const std::string& code)
    {
        std::string address = lower(email);
        // An address already in the outbox just gets its entry replaced, so it pushes no other
        // out.
        if (!outbox.count(address) && outbox.size() >= kMaxOutbox)
            outbox.erase(std::min_element(outbox.begin(), outbox.end(), [](const auto& a, const auto& b) { return a.second.sentAt < b.second.sentAt; }));
        outbox[address] = { code, now() };
    }

    // Under the lock, before the request is dispatched: what scrypt work it needs. Requests that the
    // dispatch refuses before any password is looked at need none.
    PasswordWork planPasswordWork(const HttpRequest& request)
    {
        // An empty plan means no hashing. The early returns follow the refusals of dispatch and
        // auth, and the two have to stay in step: a password request left unplanned here is
        // answered as a wrong password or with 503.
        PasswordWork plan;
        const std::string& path = request.path;
        bool signUpPath = path == "/api/auth/sign-up", signInPath = path == "/api/auth/sign-in";
        bool changePath = path == "/api/auth/account/password", deletePath = path == "/api/auth/account/delete";
        // A scripted path is answered before any password is looked at.
        if (request.method != "POST" || !(signUpPath || signInPath || changePath || deletePath) || scripts.count(path))
            return plan;
        if (header(request, "x-corvane-session-delivery") != std::optional<std::string>("token"))
            return plan;
        auto csrf = header(request, "x-corvane-csrf-token");
        if (!csrf || !isCsrfToken(*csrf) || header(request, "content-type") != std::optional<std::string>(kJsonType))
            return plan;
        // Parsing without exceptions gives a discarded value for bad JSON. That is not an object,
        // so the next test catches it too.
        Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object())
            return plan;
        // Due accounts go first, so the account looked up below is one that dispatch would also
        // find.
        eraseDueAccounts();
        if (signUpPath) {
            std::string email = textField(body, "email").value_or("");
            std::string password = textField(body, "password").value_or("");
            // Whether the address is already taken is not asked here; signUp answers that later,
            // with the hash already made.
            if (isEmailShape(email) && acceptableNewPassword(password))
                plan.newPassword = password;
            return plan;
        }
        if (signInPath) {
            std::string email = textField(body, "email").value_or("");
            if (email.size() > kMaxEmailBytes)
                return plan;
            // The failure map is keyed by this lower-cased form, and signIn compares its own
            // address with it to find its attempt counted.
            std::string address = lower(email);
            Account* account = accountByEmail(email);
            auto tomb = tombstones.find(address);
            if ((tomb != tombstones.end() && now() - tomb->second < 30 * kDay && !account) || signInLocked(address))
                return plan;
            // Counted before the check, so sign-ins sent side by side cannot pass the lock.
            countFailedSignIn(address);
            plan.countedAddress = address;
            plan.candidate = textField(body, "password").value_or("");
            if (account)
                plan.against = account->passwordHash;
            return plan;
        }
        Session* session = sessionOf(request);
        // auth() refuses these requests, or answers them with the second-factor demand, before it
        // reaches a password.
        if (!session || session->pending || !accounts.count(session->userId) || mfaDemand != "off")
            return plan;
        const Account& account = accounts.at(session->userId);
        if (changePath) {
            plan.candidate = textField(body, "currentPassword").value_or("");
            std::string next = textField(body, "newPassword").value_or("");
            // An unacceptable new password is left out of the plan, but the current one is still
            // checked, as changePassword reports a wrong current password first.
            if (acceptableNewPassword(next))
                plan.newPassword = next;
        } else {
            auto confirm = body.find("confirm");
            // deleteAccount tests the confirmation before the password, so without it nothing
            // needs checking.
            if (confirm == body.end() || *confirm != true)
                return plan;
            plan.candidate = textField(body, "password").value_or("");
        }
        plan.against = account.passwordHash;
        return plan;
    }

    // Outside the lock: the checks and hashes the plan asks for.
    void doPasswordWork(PasswordWork& plan) const
    {
        // Works on the plan's copies of password and hash, since the accounts may change while the
        // lock is open.
        if (plan.candidate) {
            if (options.onPasswordWork)
                options.onPasswordWork();
            // An unknown address is checked as well, against a hash no password matches by chance.
            bool matched = verifyPassword(*plan.candidate, plan.against.empty() ? unknownAccountHash() : plan.against);
            plan.matches = matched && !plan.against.empty();
        }
        // A password change is hashed only if the current password was right. Sign-up has nothing
        // to check and goes straight to hashing.
        if (plan.newPassword && (!plan.candidate || plan.matches)) {
            if (options.onPasswordWork)
                options.onPasswordWork();
            plan.newHash = hashPassword(*plan.newPassword);
        }
    }

    // --- the auth endpoints ----------------------------------------------------------------------

    HttpResponse credentialsAnswer(Account& account, const HttpRequest& request, bool deletionCancelled)
    {
        // With an authenticator the password opens just a pending sign-in, whose token is good for
        // the second factor alone.
        bool mfa = account.totpOn;
        // Signing in again over a session ends the session the bearer names.
        if (Session* previous = sessionOf(request))
            sessions.erase(previous->id);
        auto [session, token] = openSession(account, request, mfa);
        Json out = { { "session", sessionJson(*session, session) }, { "user", userJson(account) }, { "token", token },
            { "mfaRequired", mfa } };
        if (deletionCancelled)
            out["deletionCancelled"] = true;
        return json(200, out);
    }

    // Checks shape, password, name and duplicates in this order, so the first problem found names
    // the answer. The account is stored after the last possible refusal, so a refused sign-up
    // leaves nothing behind.
    HttpResponse signUp(const HttpRequest& request, const Json& body)
    {
        std::string email = textField(body, "email").value_or("");
        std::string password = textField(body, "password").value_or("");
        if (!isEmailShape(email))
            refuse(400, "invalid_email");
        checkNewPassword(password);
        auto name = textField(body, "name");
        if (name && name->size() > kMaxNameBytes)
            refuse(400, "invalid_body");
        if (accountByEmail(email))
            refuse(409, "account_exists");
        Account account;
        account.id = "usr_" + randomAlphanumeric(16);
        account.email = email;
        account.passwordHash = newPasswordHash(password);
        account.name = name;
        account.recoverySalt = randomAlphanumeric(16);
        // The answer is built from the stored account rather than from the local copy made above.
        auto& stored = accounts[account.id] = account;
        return credentialsAnswer(stored, request, false);
    }

    HttpResponse signIn(const HttpRequest& request, const Json& body)
    {
        std::string email = textField(body, "email").value_or("");
        std::string password = textField(body, "password").value_or("");
        // No account has a longer address, and nothing is kept for one.
        if (email.size() > kMaxEmailBytes)
            refuse(401, "invalid_credentials");
        std::string address = lower(email);
        Account* account = accountByEmail(email);
        auto tomb = tombstones.find(address);
        // The tombstone speaks only while no account holds the address; after a new sign-up the
        // password decides again.
        if (tomb != tombstones.end() && now() - tomb->second < 30 * kDay && !account)
            refuse(410, "account_deleted");
        // The password work counted this attempt (and checked the lock) already.
        bool counted = work && work->countedAddress == address;
        // The lock must not be asked again for a counted attempt. After four failures the plan's
        // own entry is the fifth, so a correct password would be refused as locked.
        if (!counted && signInLocked(address))
            refuse(429, "too_many_attempts");
        // An unknown address and a wrong password get the same answer.
        if (!account || !passwordMatches(password, account->passwordHash)) {
            if (!counted)
                countFailedSignIn(address);
            refuse(401, "invalid_credentials");
        }
        // Clears the whole list, including the entry the plan added for this attempt in advance.
        failedSignIns.erase(address);
        // With an authenticator, only the second factor cancels a scheduled deletion.
        bool cancelled = !account->totpOn && account->erasesAt.has_value();
        if (cancelled)
            account->erasesAt.reset();
        return credentialsAnswer(*account, request, cancelled);
    }

    // Serves both a pending sign-in and an ordinary session that renews its second factor.
    HttpResponse secondFactor(Session& session, const Json& body)
    {
        Account& account = accounts.at(session.userId);
        if (session.wrongCodes >= 5)
            refuse(429, "too_many_attempts");
        if (!acceptSecondFactor(account, body)) {
            bool exhausted = ++session.wrongCodes >= 5;
            // Ends the pending sign-in, after which session refers to nothing. The refusal below
            // therefore uses only the saved flag.
            if (exhausted && session.pending)
                sessions.erase(session.id);
            refuse(exhausted ? 429 : 400, exhausted ? "too_many_attempts" : "invalid_code");
        }
        // A sign-in that passes its second factor cancels a scheduled deletion.
        bool cancelled = session.pending && account.erasesAt.has_value();
        if (cancelled)
            account.erasesAt.reset();
        // Comes after cancelled was worked out, which needs to know whether this was still a
        // pending sign-in.
        session.pending = false;
        session.wrongCodes = 0;
        // Opens the ten minutes in which freshSecondFactor lets this session make or replace
        // factors.
        session.mfaSatisfiedAt = now();
        Json out = rotated(session);
        out["user"] = userJson(account);
        if (cancelled)
            out["deletionCancelled"] = true;
        return json(200, out);
    }

    HttpResponse changePassword(Session& session, const Json& body)
    {
        Account& account = accounts.at(session.userId);
        // The password and the new one first: a refused change uses up no code or recovery code.
        if (!passwordMatches(textField(body, "currentPassword").value_or(""), account.passwordHash))
            refuse(401, "invalid_credentials");
        std::string next = textField(body, "newPassword").value_or("");
        checkNewPassword(next);
        // Fetched before the second factor is tried, as it may refuse with 503 and would otherwise
        // waste a code.
        std::string nextHash = newPasswordHash(next);
        if (account.totpOn) {
            if (!hasSecondFactor(body))
                refuse(403, "mfa_required");
            if (!acceptSecondFactor(account, body))
                refuse(400, "invalid_code");
        }
        account.passwordHash = nextHash;
        // Other sessions end with the old password; this one stays and gets a new token below.
        int revoked = endSessionsOf(account.id, session.id);
        Json out = rotated(session);
        out["revoked"] = revoked;
        return json(200, out);
    }

    HttpResponse removeFactor(Session& session, const Json& body)
    {
        Account& account = accounts.at(session.userId);
        // Without an authenticator acceptSecondFactor returns false, so there is nothing to remove
        // and the answer is "invalid_code".
        if (!acceptSecondFactor(account, body))
            refuse(400, "invalid_code");
        account.totpOn = false;
        account.totpSecret.clear();
        // Recovery codes stand in for the authenticator and go with it.
        account.recoveryHashes.clear();
        return json(200, rotated(session));
    }

    HttpResponse recoveryCodes(Session& session)
    {
        Account& account = accounts.at(session.userId);
        // Takes no code in the body; the session must have passed its second factor within the
        // last ten minutes.
        if (!freshSecondFactor(session))
            refuse(403, "mfa_required");
        Json codes = Json::array();
        // The old set ends here, so no code of an earlier set works beside the new ones.
        account.recoveryHashes.clear();
        for (int i = 0; i < 10; ++i) {
            // Two groups of four, such as "abcd-efgh". The hyphen is part of what is hashed, and
            // the plain codes appear only in this answer.
            std::string code = randomText(4, kRecoveryAlphabet) + "-" + randomText(4, kRecoveryAlphabet);
            account.recoveryHashes.push_back(sha256Hex(account.recoverySalt + code));
            codes.push_back(code);
        }
        Json out = rotated(session);
        out["recoveryCodes"] = codes;
        out["generatedAt"] = formatTimeText(now());
        return json(200, out);
    }

    HttpResponse startTotp(Session& session)
    {
        Account& account = accounts.at(session.userId);
        // Replacing an authenticator takes a fresh code of the current one.
        if (account.totpOn && !freshSecondFactor(session))
            refuse(403, "mfa_required");
        // 20 bytes are 160 bits, or 32 base32 characters. Asking again replaces a secret that was
        // not confirmed, so a code of the earlier one no longer confirms.
        account.enrolmentSecret = base32Encode(randomBytes(20));
        // The digits and period given here have to agree with acceptTotp, which takes six digits
        // and 30-second steps.
        std::string uri = "otpauth://totp/Corvane%20VPN:" + percentEncode(account.email) + "?secret=" + account.enrolmentSecret +
                          "&issuer=Corvane%20VPN&algorithm=SHA1&digits=6&period=30";
        return json(200, Json { { "secret", account.enrolmentSecret }, { "uri", uri } });
    }

    HttpResponse confirmTotp(Session& session, const Json& body)
    {
        Account& account = accounts.at(session.userId);
        if (account.totpOn && !freshSecondFactor(session))
            refuse(403, "mfa_required");
        auto code = textField(body, "code");
        // The code is checked against the new secret, which shows that the client has stored it.
        // Acceptance also uses up the code's step, so the same code cannot serve as a second
        // factor afterwards.
        if (account.enrolmentSecret.empty() || !code || !acceptTotp(account, account.enrolmentSecret, *code))
            refuse(400, "invalid_code");
        account.totpSecret = account.enrolmentSecret;
        account.enrolmentSecret.clear();
        account.totpOn = true;
        // Codes made for an earlier authenticator end. The fresh mark set below lets the client
        // ask for new ones straight away.
        account.recoveryHashes.clear();
        session.mfaSatisfiedAt = now();
        return json(200, rotated(session));
    }

    HttpResponse revokeSession(Session& session, const Json& body)
    {
        auto id = textField(body, "id");
        auto it = id ? sessions.find(*id) : sessions.end();
        // An unknown id, another user's session and a pending sign-in get the same 404, so the
        // answer does not tell whether the id exists.
        if (it == sessions.end() || it->second.userId != session.userId || it->second.pending)
            return error(404, "not_found");
        // The id may be the caller's own session, so session must not be used after this line.
        sessions.erase(it);
        return empty(204);
    }

    HttpResponse requestEmailChange(Session& session, const Json& body)
    {
        Account& account = accounts.at(session.userId);
        std::string email = textField(body, "email").value_or("");
        if (!isEmailShape(email))
            refuse(400, "invalid_email");
        Account* other = accountByEmail(email);
        // The account's own address is allowed, for instance to change its upper and lower case.
        if (other && other->id != account.id)
            refuse(409, "account_exists");
        account.pendingEmail = email;
        // Kept as text, so leading zeros count: "004217" is not the same as "4217". A new request
        // replaces the code and its deadline.
        account.pendingCode = randomText(6, "0123456789");
        account.pendingCodeExpires = now() + 15 * kMinute;
        sendCode(email, account.pendingCode);
        return json(200, Json { { "account", profileJson(account) } });
    }

    HttpResponse verifyEmailChange(Session& session, const Json& body)
    {
        Account& account = accounts.at(session.userId);
        auto code = textField(body, "code");
        if (!account.pendingEmail || !code || account.pendingCode.empty() || *code != account.pendingCode ||
            account.pendingCodeExpires <= now())
            refuse(400, "invalid_code");
        // Sessions refer to the account by id, so they carry on under the new address.
        account.email = *account.pendingEmail;
        account.pendingEmail.reset();
        // An empty code is refused above, so this one cannot be used twice.
        account.pendingCode.clear();
        Json out = rotated(session);
        out["account"] = profileJson(account);
        return json(200, out);
    }

    HttpResponse deleteAccount(Session& session, const Json& body)
    {
        Account& account = accounts.at(session.userId);
        auto confirm = body.find("confirm");
        // Only the JSON value true passes; the text "true" and the number 1 are refused.
        if (confirm == body.end() || *confirm != true)
            refuse(400, "invalid_body");
        if (!passwordMatches(textField(body, "password").value_or(""), account.passwordHash))
            refuse(401, "invalid_credentials");
        if (account.totpOn) {
            if (!hasSecondFactor(body))
                refuse(403, "mfa_required");
            if (!acceptSecondFactor(account, body))
                refuse(400, "invalid_code");
        }
        // A copy, because erasing the account below destroys the string that account.id refers to.
        std::string userId = account.id;
        if (deletionMode == "immediate") {
            // Read from the account before it is erased; the 30 days of the 410 answer start now.
            tombstones[lower(account.email)] = now();
            accounts.erase(userId);
            endSessionsOf(userId, "");
            return json(200, Json { { "scheduled", false } });
        }
        // The account stays and can still be signed in to, which may cancel the deletion.
        // eraseDueAccounts removes it once this time has come.
        account.erasesAt = now() + 30 * kDay;
        long long erasesAt = *account.erasesAt;
        // The caller's own session ends too, so from here on session refers to nothing.
        endSessionsOf(userId, "");
        return json(200, Json { { "scheduled", true }, { "erasesAt", formatTimeText(erasesAt) } });
    }

    // Sign-up and sign-in run without a session. The routes after them need one, and a pending
    // sign-in gets no further than the second factor.
    HttpResponse auth(const Route& route, const HttpRequest& request, const Json& body)
    {
        std::string path = route.path;
        if (path == "/auth/sign-up")
            return signUp(request, body);
        if (path == "/auth/sign-in")
            return signIn(request, body);

        Session* session = sessionOf(request);
        if (!session || (session->pending && path != "/auth/second-factor"))
            return error(401, "unauthorized");
        if (!accounts.count(session->userId))
            return error(401, "unauthorized");
        if (!session->pending)
            session->lastSeenAt = now();
        if (path == "/auth/second-factor")
            return secondFactor(*session, body);

        // Sign-up, sign-in and the second factor have returned by now, so the demand meets just
        // the POST routes of a signed-in session.
        if (route.method == std::string("POST") && mfaDemand != "off") {
            // Used up by the request that is refused, so the client's repeat of it goes through.
            if (mfaDemand == "next")
                mfaDemand = "off";
            return json(403, Json { { "error", "mfa_required" }, { "sessionId", session->id } });
        }

        Account& account = accounts.at(session->userId);
        if (path == "/auth/session")
            return json(200, Json { { "session", sessionJson(*session, session) } });
        if (path == "/auth/factors")
            return json(200, Json { { "totp", account.totpOn }, { "recoveryCodes", account.recoveryHashes.size() } });
        if (path == "/auth/sessions") {
            Json list = Json::array();
            for (auto& [id, s] : sessions)
                if (s.userId == account.id && !s.pending)
                    list.push_back(sessionJson(s, session));
            return json(200, Json { { "sessions", list } });
        }
        if (path == "/auth/account")
            return json(200, Json { { "account", profileJson(account) } });
        if (path == "/auth/account/password")
            return changePassword(*session, body);
        if (path == "/auth/factors/remove")
            return removeFactor(*session, body);
        if (path == "/auth/factors/recovery-codes")
            return recoveryCodes(*session);
        if (path == "/auth/factors/totp")
            return startTotp(*session);
        if (path == "/auth/factors/totp/confirm")
            return confirmTotp(*session, body);
        // Names the caller's own session as the one to keep.
        if (path == "/auth/sessions/revoke-others")
            return json(200, Json { { "revoked", endSessionsOf(account.id, session->id) } });
        if (path == "/auth/sessions/revoke")
            return revokeSession(*session, body);
        if (path == "/auth/account/email")
            return requestEmailChange(*session, body);
        if (path == "/auth/account/email/verify")
            return verifyEmailChange(*session, body);
        // Reached for the one listed route without a test above, "/auth/account/delete".
        return deleteAccount(*session, body);
    }

    // --- received items --------------------------------------------------------------------------

    void keep(Json& list, const char* kind, const Json& item)
    {
        list.push_back(item);
        // One counter serves all kinds, so the files may run client-logs-1, crash-2, replay-3 and
        // show the order of arrival. The result is not looked at: a failed write leaves the item
        // in memory and the answer unchanged.
        if (!options.recordDir.empty())
            writeRecordFile(options.recordDir, std::string(kind) + "-" + std::to_string(++recordCounter) + ".json", item.dump());
    }

    // --- recording -------------------------------------------------------------------------------

    void record(const HttpRequest& request, int status)
    {
        Json entry = Json::object();
        entry["method"] = request.method;
        entry["path"] = request.path;
        if (!request.query.empty())
            entry["query"] = request.query;
        Json names = Json::array();
        // Names without values, so a bearer token does not get into the records.
        for (auto& [name, value] : request.headers)
            names.push_back(lower(name));
        entry["headers"] = names;
        auto csrf = header(request, "x-corvane-csrf-token");
        // null stands for a missing header and false for a malformed one.
        entry["csrfWellFormed"] = csrf ? Json(isCsrfToken(*csrf)) : Json(nullptr);
        auto delivery = header(request, "x-corvane-session-delivery");
        entry["delivery"] = delivery ? Json(*delivery) : Json(nullptr);
        auto device = header(request, "x-corvane-device");
        entry["device"] = device ? Json(*device) : Json(nullptr);
        Json body = nullptr;
        if (!request.body.empty()) {
            body = Json::parse(request.body, nullptr, false);
            if (request.path.rfind("/api/auth/", 0) != 0 || !body.is_object()) {
                // Only auth bodies are kept, and only as objects: anything else could hold a secret.
                body = "<" + std::to_string(request.body.size()) + " bytes>";
            } else {
                // Passwords, codes and recovery codes as the client's logger keeps them: not at all.
                body = redactedBody(body);
            }
        }
        entry["body"] = body;
        entry["status"] = status;
        // Makes room before adding, so the list does not grow past its bound.
        if (recorded.size() >= kMaxRecorded)
            recorded.pop_front();
        recorded.push_back(std::move(entry));
    }

    void recordWithBearer(const HttpRequest& request, int status, const std::string& label)
    {
        record(request, status);
        // Relies on record having just added its entry at the back, with the lock still held.
        recorded.back()["bearer"] = label.empty() ? Json(nullptr) : Json(label);
    }

    Json recordedJson() const
    {
        Json out = Json::array();
        for (const auto& entry : recorded)
            out.push_back(entry);
        return out;
    }

    // --- dispatch --------------------------------------------------------------------------------

    std::optional<HttpResponse> guard(const HttpRequest& request, size_t& limit)
    {
        // Chooses the body limit from the path and gives back no answer of its own. It reads no
        // shared data, so it needs no lock.
        if (request.path == "/api/_corvane/crashes")
            limit = kCrashBodyLimit;
        else if (request.path == "/api/_corvane/client-logs" || request.path == "/api/offline/replay")
            limit = kLogBodyLimit;
        else
            limit = kAuthBodyLimit;
        return std::nullopt;
    }

    HttpResponse controlEndpoint(const HttpRequest& request, const Json& body)
    {
        // "/_standin/clock" gives "clock".
        std::string name = request.path.substr(std::string("/_standin/").size());
        bool post = request.method == "POST";
        // Reading a code does not use it up, and any method other than POST counts as a read.
        if (name == "outbox" && !post) {
            auto email = queryValue(request.query, "email").value_or("");
            auto it = outbox.find(lower(email));
            if (it == outbox.end())
                return error(404, "not_found");
            return json(200, Json { { "email", email }, { "code", it->second.code } });
        }
        if (name == "requests" && !post)
            return json(200, Json { { "requests", recordedJson() } });
        if (name == "received" && !post)
            return json(200, receivedJson());
        if (!post)
            return error(404, "not_found");
        if (name == "script") {
            auto path = textField(body, "path");
            if (!path || !body.contains("status") || !body["status"].is_number_integer())
                return error(400, "invalid_body");
            // A second script for the same path replaces the first; they do not queue.
            scripts[apiPath(*path)] = { body["status"].get<int>(), textField(body, "body").value_or("") };
        } else if (name == "mfa") {
            auto demand = textField(body, "demand").value_or("");
            if (demand != "next" && demand != "always" && demand != "off")
                return error(400, "invalid_body");
            mfaDemand = demand;
        } else if (name == "clock") {
            if (!body.contains("offsetSeconds") || !body["offsetSeconds"].is_number_integer())
                return error(400, "invalid_body");
            // Sets the offset and does not add to it: 600 and then 60 leaves the clock one minute
            // ahead. A negative offset sets it back.
            clockOffsetMillis = body["offsetSeconds"].get<long long>() * 1000;
        } else if (name == "deletion") {
            auto mode = textField(body, "mode").value_or("");
            if (mode != "scheduled" && mode != "immediate")
                return error(400, "invalid_body");
            deletionMode = mode;
        } else if (name == "delay") {
            auto path = textField(body, "path");
            if (!path || !body.contains("milliseconds") || !body["milliseconds"].is_number_integer())
                return error(400, "invalid_body");
            delays[apiPath(*path)] = body["milliseconds"].get<long long>();
        } else if (name == "reset") {
            resetState();
        } else {
            return error(404, "not_found");
        }
        return json(200, Json::object());
    }

    Json receivedJson() const { return Json { { "clientLogs", clientLogs }, { "crashes", crashes }, { "replays", replays } }; }

    // Returns the data and the switches to their starting values. The options, the running server
    // and the record counter stay as they are.
    void resetState()
    {
        accounts.clear();
        sessions.clear();
        failedSignIns.clear();
        tombstones.clear();
        outbox.clear();
        scripts.clear();
        delays.clear();
        mfaDemand = "off";
        deletionMode = "scheduled";
        clockOffsetMillis = 0;
        recorded.clear();
        clientLogs = Json::array();
        crashes = Json::array();
        replays = Json::array();
    }

    HttpResponse dispatch(const HttpRequest& request)
    {
        const std::string& path = request.path;
        // Comes before the scripts, so a scripted answer cannot take over a control endpoint.
        if (path.rfind("/_standin/", 0) == 0) {
            if (!options.control)
                return error(404, "not_found");
            Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
            if (!body.is_object())
                return error(400, "invalid_body");
            return controlEndpoint(request, body);
        }
        if (path.rfind("/api/", 0) != 0)
            return error(404, "not_found");

        // Answers ahead of the method, header, session and body checks below, so a scripted status
        // comes back even for a request they would refuse.
        if (auto script = scripts.find(path); script != scripts.end()) {
            HttpResponse response;
            response.status = script->second.status;
            response.body = script->second.body;
            response.contentType = kJsonType;
            // Erased once its contents are copied, so the next request to the path gets the normal
            // answer.
            scripts.erase(script);
            return response;
        }

        // These two need neither a CSRF token nor a session, so a client that is signed out can
        // still deliver them.
        if (path == "/api/_corvane/client-logs" || path == "/api/_corvane/crashes") {
            if (request.method != "POST")
                return error(405, "method_not_allowed");
            Json body = Json::parse(request.body, nullptr, false);
            if (body.is_discarded() || !body.is_object())
                return error(400, "invalid_body");
            if (path == "/api/_corvane/client-logs") {
                keep(clientLogs, "client-logs", body);
                return json(201, Json::object());
            }
            std::string id = randomAlphanumeric(24);
            keep(crashes, "crash", Json { { "id", id }, { "report", body } });
            return json(201, Json { { "id", id } });
        }
        if (path == "/api/offline/replay") {
            if (request.method != "POST")
                return error(405, "method_not_allowed");
            auto csrf = header(request, "x-corvane-csrf-token");
            if (!csrf || !isCsrfToken(*csrf))
                return error(403, "csrf_failed");
            if (header(request, "content-type") != std::optional<std::string>(kJsonType))
                return error(415, "content_type");
            // A bearer is optional here, but one that is sent must name a live session that is not
            // pending.
            if (header(request, "authorization")) {
                Session* session = sessionOf(request);
                if (!session || session->pending)
                    return error(401, "unauthorized");
            }
            Json body = Json::parse(request.body, nullptr, false);
            // Any JSON value is taken, not just an object as in the other endpoints.
            if (body.is_discarded())
                return error(400, "invalid_body");
            keep(replays, "replay", body);
            return json(200, Json { { "accepted", true } });
        }

        const Route* route = nullptr;
        bool pathKnown = false;
        for (const auto& r : kAuthRoutes) {
            if (path == std::string("/api") + r.path) {
                // Remembering the path apart from the method tells 405, a known path with the
                // wrong method, from 404.
                pathKnown = true;
                if (request.method == r.method)
                    route = &r;
            }
        }
        if (!pathKnown)
            return error(404, "not_found");
        if (!route)
            return error(405, "method_not_allowed");

        if (header(request, "x-corvane-session-delivery") != std::optional<std::string>("token"))
            return error(400, "session_delivery");
        if (request.method == "POST") {
            // Only POST needs the token; the GET routes just read.
            auto csrf = header(request, "x-corvane-csrf-token");
            if (!csrf || !isCsrfToken(*csrf))
                return error(403, "csrf_failed");
        }
        // An empty body counts as an empty object, so handlers see missing fields rather than a
        // parse error.
        Json body = Json::object();
        if (!request.body.empty()) {
            if (header(request, "content-type") != std::optional<std::string>(kJsonType))
                return error(415, "content_type");
            body = Json::parse(request.body, nullptr, false);
            if (body.is_discarded() || !body.is_object())
                return error(400, "invalid_body");
        }
        eraseDueAccounts();
        try {
            // Refusals are caught here and their prepared answers sent. Other exceptions pass on
            // to handle, which clears the work pointer and rethrows.
            return auth(*route, request, body);
        } catch (const Refusal& refusal) {
            return refusal.response;
        }
    }

    HttpResponse handle(const HttpRequest& request)
    {
        // Taken from the map under the lock but waited out after it, so a held answer does not
        // stall other requests.
        long long hold = 0;
        HttpResponse response;
        {
            std::unique_lock lock(mutex);
            // scrypt runs with the lock released, so one request's hashing holds up no other.
            PasswordWork passwords = planPasswordWork(request);
            // The lock is released only if there is something to hash; other requests stay under
            // one lock from plan to record.
            if (passwords.candidate || passwords.newPassword) {
                lock.unlock();
                doPasswordWork(passwords);
                // Other requests may have changed the data meanwhile, so dispatch looks up
                // accounts and sessions afresh and passwordMatches compares the hash again.
                lock.lock();
            }
            // The bearer is labelled before the request can end or rotate its session.
            std::string label = bearerLabel(request);
            // Points at a local, so it is cleared on both ways out of dispatch; left set, it would
            // dangle into the next request.
            work = &passwords;
            try {
                response = dispatch(request);
            } catch (...) {
                work = nullptr;
                throw;
            }
            work = nullptr;
            // Control requests are not recorded, so reading the list does not add to it.
            if (request.path.rfind("/_standin/", 0) != 0) {
                recordWithBearer(request, response.status, label);
            }
            // Looked up after dispatch, so the request has already taken effect while its answer
            // is held back.
            if (auto it = delays.find(request.path); it != delays.end()) {
                hold = it->second;
                delays.erase(it);
            }
            if (options.log)
                options.log(request.method + " " + request.path + " " + std::to_string(response.status));
        }
        if (hold > 0 && server) {
            // Waiting on the server's stop descriptor lets a shutdown cut the delay short. The
            // wait is at most 600,000 ms, or ten minutes.
            pollfd fd = { server->stopFd(), POLLIN, 0 };
            ::poll(&fd, 1, int(std::min<long long>(hold, 600'000)));
        }
        return response;
    }
};

BackendStandin::BackendStandin() : state_(std::make_unique<State>()) { }

// The server's handlers hold a bare pointer to the State, so the server is stopped before the
// State is destroyed.
BackendStandin::~BackendStandin() { stop(); }

// Ends a server that is still running and starts a new one. Accounts, sessions and scripts outlive
// the restart; reset is what clears them.
void BackendStandin::start(uint16_t port, BackendOptions options)
{
    stop();
    {
        std::lock_guard lock(state_->mutex);
        state_->options = std::move(options);
    }
    loopback::HttpServerOptions http;
    http.serviceName = "The backend stand-in";
    http.maxBodyBytes = kCrashBodyLimit;
    http.bodyTimeout = state_->options.bodyTimeout;
    State* state = state_.get();
    auto server = std::make_unique<loopback::HttpServer>(
        http, [state](const HttpRequest& request, size_t& limit) { return state->guard(request, limit); },
        [state](const HttpRequest& request) { return state->handle(request); });
    // On failure this throws and the new server is dropped. The earlier one is already stopped by
    // then, so none is left running.
    if (!server->bind(port))
        throw std::system_error(errno, std::generic_category(), "cannot listen on 127.0.0.1:" + std::to_string(port));
    // Taken from the server rather than from the argument, so port and baseUrl report what it is
    // bound to.
    state_->port = server->port();
    // Stored before it is started, because handle reads this pointer when it holds an answer back.
    state_->server = std::move(server);
    state_->server->start();
}

// Does nothing without a server, so start and the destructor can call it in any case.
void BackendStandin::stop()
{
    if (state_->server) {
        state_->server->stop();
        state_->server.reset();
    }
}

// Keeps the last port after stop.
uint16_t BackendStandin::port() const { return state_->port; }

std::string BackendStandin::baseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::optional<std::string> BackendStandin::outboxCode(const std::string& email) const
{
    std::lock_guard lock(state_->mutex);
    // Looked up in lower case, as sendCode stores it. The code stays in the outbox after it was
    // verified or has expired.
    auto it = state_->outbox.find(lower(email));
    if (it == state_->outbox.end())
        return std::nullopt;
    return it->second.code;
}

void BackendStandin::script(const std::string& path, int status, std::string body)
{
    std::lock_guard lock(state_->mutex);
    // Goes through apiPath as the control endpoint does, so "/auth/x" and "/api/auth/x" set the
    // same entry.
    state_->scripts[apiPath(path)] = { status, std::move(body) };
}

void BackendStandin::setMfaDemand(const std::string& demand)
{
    std::lock_guard lock(state_->mutex);
    // Taken unchecked, unlike at the control endpoint: a value other than "off" and "next" acts
    // like "always".
    state_->mfaDemand = demand;
}

void BackendStandin::setClockOffset(long long seconds)
{
    std::lock_guard lock(state_->mutex);
    // Seconds in, milliseconds stored; replaces the earlier offset.
    state_->clockOffsetMillis = seconds * 1000;
}

void BackendStandin::setDeletionMode(const std::string& mode)
{
    std::lock_guard lock(state_->mutex);
    // deleteAccount tests only for "immediate", so any other text schedules the deletion.
    state_->deletionMode = mode;
}

void BackendStandin::delay(const std::string& path, long long milliseconds)
{
    std::lock_guard lock(state_->mutex);
    state_->delays[apiPath(path)] = milliseconds;
}

Json BackendStandin::requests() const
{
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, so the caller can read it while requests go on arriving.
    return state_->recordedJson();
}

Json BackendStandin::received() const
{
    std::lock_guard lock(state_->mutex);
    return state_->receivedJson();
}

void BackendStandin::reset()
{
    std::lock_guard lock(state_->mutex);
    state_->resetState();
}

long long BackendStandin::nowMillis() const
{
    std::lock_guard lock(state_->mutex);
    // Includes the clock offset, so it agrees with the deadlines and timestamps in the answers.
    return state_->now();
}

}  // namespace backendstandin
