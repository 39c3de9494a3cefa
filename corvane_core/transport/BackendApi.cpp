/*
 * Builds the backend's HTTP requests and hands them to the transport. API calls and offline
 * replays get their address from apiUrl() and go through sendHttpRequest with the standard
 * protocol chain, while plain JSON posts take a complete URL and go straight to the HTTP client
 * over HTTP/1.1. The replay headers are state for the whole process: onAuthTokenChanged()
 * maintains them and postOfflineReplay() copies them. API calls do not use that state; their token
 * comes in as an argument.
 */
#include "corvane_core/transport/BackendApi.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/transport/CurlLibrary.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace cv {

namespace {

constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
// The 62 characters here have to match the constants 62 and 248 in newCsrfToken().
constexpr std::string_view kCsrfAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

Bytes utf8Bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The list is created on first use and returned by reference, so changes made through it stay for
// later replays.
CVHttpHeaders& replayHeaderMap()
{
    static CVHttpHeaders headers;
    return headers;
}

} // namespace

std::string apiUrlFor(std::string_view base, std::string_view path)
{
    std::string url(base);
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    url += "/api";
    if (path.empty() || path.front() != '/')
        url += '/';
    url += path;

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(cv::curlLibrary().curl_url(), cv::curlLibrary().curl_url_cleanup);
    if (!parsed)
        throw StateError("Cannot parse URLs: out of memory");
    // The parser is used only as a check, and the caller gets the joined text, not a normalised
    // form. With flags 0 an address without a scheme is refused with a FormatError.
    CURLUcode code = cv::curlLibrary().curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK)
        throw FormatError("Not a URI: " + url + " (" + cv::curlLibrary().curl_url_strerror(code) + ")");
    return url;
}

std::string apiUrl(std::string_view path) { return apiUrlFor(apiBaseUrl(), path); }

// Everything but the three named methods counts as unsafe, including unknown or empty ones, so
// those get a CSRF token too.
bool isUnsafeMethod(std::string_view method)
{
    std::string upper(method);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper != "GET" && upper != "HEAD" && upper != "OPTIONS";
}

std::string newCsrfToken()
{
    // Rejection sampling: bytes of 248 and above (248 = 4 × 62) would favour the first characters.
    std::string token;
    // One round of 48 bytes usually yields the 32 characters, but rejected bytes can leave it
    // short, hence the loop. Byte 247 gives index 61, the character '9'; byte 62 wraps to index 0,
    // 'a'.
    while (token.size() < 32) {
        for (std::uint8_t byte : secureRandomBytes(48)) {
            if (byte >= 248)
                continue;
            token += kCsrfAlphabet[byte % 62];
            if (token.size() == 32)
                break;
        }
    }
    return token;
}

// The headers are sent in the order they are added here, and the transport tests check that order.
// A missing body leaves out the content type as well, and an empty token still gives an
// authorization header.
CVHttpRequest makeApiRequest(std::string method, std::string path, std::optional<std::string> bearerToken,
    std::optional<Value> body, Duration timeout)
{
    CVHttpRequest request;
    request.headers.emplace_back("accept", "application/json");
    if (isUnsafeMethod(method))
        request.headers.emplace_back("x-corvane-csrf-token", newCsrfToken());
    if (body)
        request.headers.emplace_back("content-type", std::string(kJsonContentType));
    request.headers.emplace_back("x-corvane-session-delivery", "token");
    request.headers.emplace_back("x-corvane-device", "Linux app");
    if (bearerToken)
        request.headers.emplace_back("authorization", "Bearer " + *bearerToken);
    // A bad address throws here, before anything is sent.
    request.url = apiUrl(path);
    request.method = std::move(method);
    if (body)
        request.body = utf8Bytes(dumpValue(*body));
    request.chain = CVHttpProtocolChain::standard();
    request.timeout = timeout;
    return request;
}

// The parameters are taken by value because a coroutine may run after the caller's own variables
// are gone.
Task<CVHttpResponse> buildApiRequest(std::string method, std::string path, std::optional<std::string> bearerToken,
    std::optional<Value> body, Duration timeout)
{
    CVHttpRequest request = makeApiRequest(std::move(method), std::move(path), std::move(bearerToken), std::move(body), timeout);
    Task<CVHttpResponse> sending = sendHttpRequest(std::move(request));
    co_return co_await sending;
}

Value decodeJsonBody(std::string_view text) { return parseValue(text); }

CVHttpRequest makeJsonPost(std::string url, std::string jsonText, Duration timeout)
{
    CVHttpRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.headers.emplace_back("content-type", std::string(kJsonContentType));
    request.body = utf8Bytes(jsonText);
    request.chain = CVHttpProtocolChain({ CVHttpProtocol::http11 });
    request.timeout = timeout;
    return request;
}

// This is no coroutine: the request is built during the call, and the client's task is returned
// directly.
Task<CVHttpResponse> postJsonText(std::string url, std::string jsonText, Duration timeout)
{
    return sendOverHttpClient(makeJsonPost(std::move(url), std::move(jsonText), timeout));
}

const CVHttpHeaders& replayHeaders() { return replayHeaderMap(); }

void onAuthTokenChanged(std::optional<std::string> token)
{
    auto& headers = replayHeaderMap();
    if (!token || token->empty()) {
        // An empty token is treated like none, so replays never carry a bare "Bearer ". The
        // comparison is case-sensitive and relies on the spelling used when the header is set
        // below.
        std::erase_if(headers, [](const auto& header) { return header.first == "Authorization"; });
        return;
    }
    setHttpHeader(headers, "Authorization", "Bearer " + *token);
}

Task<Value> postOfflineReplay(Value change)
{
    CVHttpRequest request;
    request.url = apiUrl("/offline/replay");
    request.method = "POST";
    // Working on a copy keeps the content type and the one-time CSRF token out of the shared
    // headers.
    request.headers = replayHeaders();
    setHttpHeader(request.headers, "content-type", std::string(kJsonContentType));
    setHttpHeader(request.headers, "x-corvane-csrf-token", newCsrfToken());
    request.body = utf8Bytes(dumpValue(change));
    request.chain = CVHttpProtocolChain::standard();
    Task<CVHttpResponse> sending = sendHttpRequest(std::move(request));
    CVHttpResponse response = co_await sending;
    // Any answer acknowledges the change: neither its status nor its body is examined (a body that
    // is no JSON is fine too). Only a transport failure fails the post.
    try {
        // The parsed value is dropped and a FormatError is swallowed; an exception of an unrelated
        // type would still fail the task.
        decodeJsonBody(response.body);
    } catch (const FormatError&) {
    }
    co_return Value::object();
}

} // namespace cv
