/*
 * Turns operations on remote connections into HTTP requests to the engine's loopback service and
 * decodes the replies. Each operation calls remotePcsRequest, which awaits the engine's status
 * map, takes the port and token from it and hands a request to the shared client. The client moves
 * that request to a worker, where exchange blocks in libcurl. Failed exchanges come back as
 * RemotePcsHttpFailure and are translated in one place, remotePcsRequest, so callers of the
 * operations see a StateError instead.
 */
#include "app/tunnel/RemotePcsClient.h"

#include "app/tunnel/RemotePcsEngine.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/TextTrim.h"
#include "corvane_core/transport/CurlLibrary.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace kestrine {

namespace {

// A reply larger than this is unreadable; the engine's answers are a few kilobytes.
constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// Letter case and parameters after the first semicolon do not count: "Application/JSON;
// charset=utf-8" matches, as does "application/problem+json". A bare "+json" fails the size test.
bool isJsonContentType(std::string_view contentType)
{
    std::string type(cv::trimAsciiSpace(contentType.substr(0, contentType.find(';'))));
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == "application/json" || (type.size() > 5 && type.ends_with("+json"));
}

// Owns the easy handle and the header list, so both are released on each exit from exchange,
// thrown failures included. libcurl keeps only a pointer to the list, which must therefore outlive
// the transfer.
struct CurlHandle {
    CURL* handle = cv::curlLibrary().curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle()
    {
        cv::curlLibrary().curl_slist_free_all(headers);
        cv::curlLibrary().curl_easy_cleanup(handle);
    }
    void addHeader(const std::string& line)
    {
        // A failed append returns null and leaves the old list as it was; assigning that null to
        // headers would lose the entries the destructor has to free.
        curl_slist* grown = cv::curlLibrary().curl_slist_append(headers, line.c_str());
        if (!grown)
            throw std::bad_alloc();
        headers = grown;
    }
};

struct Received {
    std::string body;
    bool tooLarge = false;
};

// libcurl calls this for each piece of the body and aborts the transfer when the answer differs
// from the bytes offered, so 0 stops it. The tooLarge flag tells exchange why. Exceptions are
// caught because they must not unwind through libcurl's C frames.
size_t collectBody(char* data, size_t size, size_t count, void* user)
{
    auto* received = static_cast<Received*>(user);
    size_t bytes = size * count;
    // Tested before appending, so the body stays within 16777216 bytes: with 16777210 held, a
    // piece of 6 is taken and a piece of 7 ends the transfer.
    if (received->body.size() + bytes > kMaxReplyBytes) {
        received->tooLarge = true;
        return 0;
    }
    try {
        received->body.append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

// The blocking exchange; runs on a worker.
RemotePcsHttpReply exchange(const RemotePcsHttpRequest& request, const RemotePcsHttpClient::Options& options)
{
    const auto& api = cv::curlLibrary();
    CurlHandle curl;
    if (!curl.handle)
        throw RemotePcsHttpFailure("libcurl: cannot make a handle");
    char problem[CURL_ERROR_SIZE] = {};
    Received received;
    CURL* h = curl.handle;
    api.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, problem);
    api.curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    api.curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    api.curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // The bearer token and the connection bodies must never reach a proxy named by the environment.
    api.curl_easy_setopt(h, CURLOPT_PROXY, "");
    api.curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    api.curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api.curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    api.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    // Less than 1 byte a second over the receive time-out ends the transfer. This time is in
    // seconds, the connect time-out in milliseconds. The total duration has no limit, so a slow
    // but steady reply may run past 25 seconds.
    api.curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.receiveTimeout.count()));
    api.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
    api.curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);

    curl.addHeader("Authorization: " + request.authorization);
    // A name with nothing after the colon removes the header, so libcurl does not announce a
    // larger body and wait for a 100 reply.
    curl.addHeader("Expect:");
    if (request.jsonBody) {
        curl.addHeader("Content-Type: application/json");
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.jsonBody->size()));
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.jsonBody->c_str());
    } else if (request.method == "POST") {
        // The empty body is also what makes this a POST, since the method selection below sets
        // nothing for that word. Toggling a connection comes this way.
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    // Posted fields make libcurl use POST, so any other method that carries a body, GET included,
    // needs its word set explicitly. DELETE takes that branch too.
    if (request.method == "GET" && !request.jsonBody)
        api.curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    else if (request.method != "POST")
        api.curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    api.curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);

    CURLcode code = api.curl_easy_perform(h);
    if (code != CURLE_OK) {
        // The flag comes first because libcurl itself would report only a failed write. The error
        // buffer can be empty, and then the general text for the code serves.
        std::string message = received.tooLarge ? "reply is too large" : problem[0] ? problem : api.curl_easy_strerror(code);
        throw RemotePcsHttpFailure("libcurl: " + message);
    }
    RemotePcsHttpReply reply;
    api.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    const char* contentType = nullptr;
    api.curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    reply.bodyIsJson = contentType && isJsonContentType(contentType);
    if (reply.bodyIsJson) {
        try {
            reply.body = cv::parseValue(received.body);
        } catch (const cv::FormatError& error) {
            throw RemotePcsHttpFailure("unreadable JSON reply: " + error.message());
        }
    } else {
        reply.body = cv::sanitizeUtf8(received.body);
    }
    // Checked after decoding, so that the failure can carry the service's own text. Redirects are
    // not followed, so a 302 fails here too.
    if (reply.status < 200 || reply.status > 299)
        throw RemotePcsHttpFailure("HTTP status " + std::to_string(reply.status), std::move(reply));
    return reply;
}

RemotePcsHttpClient& clientInstance()
{
    static RemotePcsHttpClient client;
    return client;
}

// A text reply is taken as the service's explanation: " no such id\n" becomes "no such id".
// Failures without a reply, such as a refused connection or unreadable JSON, get the general
// message.
cv::StateError requestFailure(const RemotePcsHttpFailure& failure)
{
    const auto& reply = failure.reply();
    if (reply && !reply->bodyIsJson && reply->body.is_string())
        return cv::StateError(std::string(cv::trimAsciiSpace(reply->body.get<std::string>())));
    return cv::StateError(std::string(kRemotePcsUnreachable));
}

std::string checkedId(const cv::Value& id)
{
    if (!id.is_string() || !isValidRemotePcId(id.get<std::string>()))
        throw cv::ArgumentError(std::string(kInvalidRemotePcConnection));
    return id.get<std::string>();
}

} // namespace

RemotePcsHttpFailure::RemotePcsHttpFailure(std::string message, std::optional<RemotePcsHttpReply> reply)
    : cv::Error("RemotePcsHttpFailure", std::move(message))
    , m_reply(std::move(reply))
{
}

bool isValidRemotePcId(std::string_view id)
{
    auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (id.empty() || id.size() > 48 || !lowerOrDigit(id.front()))
        return false;
    return std::all_of(id.begin() + 1, id.end(), [&](char c) { return lowerOrDigit(c) || c == '-'; });
}

std::string encodeRemotePcsPathSegment(std::string_view segment)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    bool dotsOnly = segment == "." || segment == "..";
    std::string out;
    for (unsigned char c : segment) {
        bool unreserved = std::isalnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !dotsOnly);
        // isalnum depends on the C locale and may accept high bytes, so those are excluded: é in
        // UTF-8 becomes %C3%A9. A space gives %20, and ".." gives %2E%2E.
        if (unreserved && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string remotePcsPath(std::initializer_list<std::string_view> segments)
{
    std::string out;
    for (auto segment : segments) {
        if (!out.empty())
            out += '/';
        out += encodeRemotePcsPathSegment(segment);
    }
    return out;
}

cv::Task<RemotePcsHttpReply> RemotePcsHttpClient::send(RemotePcsHttpRequest request) const
{
    // libcurl's global set-up has to finish before the first easy handle is made; call_once also
    // holds back concurrent callers until it has.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { cv::curlLibrary().curl_global_init(CURL_GLOBAL_DEFAULT); });
    return cv::runOnWorker([request = std::move(request), options = m_options] { return exchange(request, options); }, cv::WorkerLane::blocking);
}

RemotePcsHttpClient& remotePcsHttpClient() { return clientInstance(); }

void setRemotePcsHttpClientOptionsForTesting(RemotePcsHttpClient::Options options)
{
    clientInstance() = RemotePcsHttpClient(options);
}

cv::Task<cv::Value> remotePcsRequest(std::string path, std::string method, std::optional<cv::Value> body)
{
    auto engine = remotePcsEngine();
    cv::Value status = co_await engine;

    RemotePcsHttpRequest request;
    request.url = "http://127.0.0.1:" + cv::valueText(status.value("port", cv::Value())) + "/v1/" + path;
    request.method = std::move(method);
    request.authorization = "Bearer " + cv::valueText(status.value("controlToken", cv::Value()));
    if (body)
        request.jsonBody = cv::dumpValue(*body);

    std::optional<RemotePcsHttpReply> reply;
    // The await of the engine stays outside this block, so that a failed start is not mistaken for
    // a failed exchange.
    try {
        auto sending = remotePcsHttpClient().send(std::move(request));
        reply.emplace(co_await sending);
    } catch (const RemotePcsHttpFailure& failure) {
        throw requestFailure(failure);
    }
    co_return std::move(reply->body);
}

cv::Task<std::vector<cv::Value>> listRemotePcs()
{
    auto request = remotePcsRequest("connections");
    cv::Value answer = co_await request;
    // An empty list passes; a single item that is not an object fails the whole answer.
    bool objects = answer.is_array()
        && std::all_of(answer.begin(), answer.end(), [](const cv::Value& item) { return item.is_object(); });
    if (!objects)
        throw cv::TypeError("The Remote PCs service answered " + cv::valueTypeName(answer)
            + " where a list of connection objects was expected.");
    std::vector<cv::Value> connections;
    for (auto& item : answer)
        connections.push_back(std::move(item));
    co_return connections;
}

std::vector<std::string> splitRemotePcDestinations(std::string_view text)
{
    std::vector<std::string> routes;
    std::size_t start = 0;
    // "a, ,b," gives a and b. After a trailing comma start equals the text's size, where substr
    // still answers an empty piece, and the loop then ends.
    for (;;) {
        auto comma = text.find(',', start);
        auto piece = cv::trimAsciiSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece.empty())
            routes.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return routes;
}

cv::Value remotePcCreationBody(const RemotePcDraft& draft)
{
    cv::Value body = cv::Value::object();
    body["id"] = std::string(cv::trimAsciiSpace(draft.id));
    body["name"] = std::string(cv::trimAsciiSpace(draft.name));
    body["kind"] = draft.kind;
    // Set before the loop, so that a draft without destinations still sends an empty list.
    body["routes"] = cv::Value::array();
    for (auto& route : splitRemotePcDestinations(draft.destinations))
        body["routes"].push_back(route);
    body["config"] = draft.config;
    body["authKey"] = draft.authKey;
    body["autoConnect"] = draft.autoConnect;
    return body;
}

cv::Task<void> createRemotePc(RemotePcDraft draft)
{
    auto request = remotePcsRequest("connections", "POST", remotePcCreationBody(draft));
    co_await request;
}

cv::Task<void> toggleRemotePc(cv::Value connection)
{
    if (!connection.is_object())
        throw cv::ArgumentError(std::string(kInvalidRemotePcConnection));
    std::string id = checkedId(connection.value("id", cv::Value()));
    auto state = connection.find("state");
    // A missing or non-string state counts as not disconnected. For the id pc-1, "disconnected"
    // posts to connections/pc-1/connect and "connecting" to connections/pc-1/disconnect.
    bool disconnected = state != connection.end() && state->is_string() && state->get<std::string>() == "disconnected";
    auto request = remotePcsRequest(remotePcsPath({ "connections", id, disconnected ? "connect" : "disconnect" }), "POST");
    co_await request;
}

cv::Task<void> deleteRemotePc(std::string id)
{
    // Called for its exception alone: a malformed id ends here, before any request is made.
    checkedId(cv::Value(id));
    auto request = remotePcsRequest(remotePcsPath({ "connections", id }), "DELETE");
    co_await request;
}

cv::Task<std::string> fetchPairingToken()
{
    auto request = remotePcsRequest("pairing");
    cv::Value answer = co_await request;
    if (!answer.is_object() || !answer.contains("token"))
        throw cv::TypeError("The Remote PCs service answered no pairing token.");
    co_return cv::valueText(answer["token"]);
}

} // namespace kestrine
