#pragma once
// The conventions of the application backend: its base address, "/api" URLs, the standard headers
// with a fresh CSRF token, JSON bodies, the plain JSON POST of the uploaders and the offline-replay
// sender.

#include "corvane_core/transport/Http.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The backend's base address: a build-time constant, never a run-time setting.
inline constexpr std::string_view kApiBaseUrl = "http://localhost:3187";
// kApiBaseUrl. Defined alone in ApiBaseUrl.cpp, so a test executable can link its own definition.
std::string apiBaseUrl();

// base without one trailing "/", then "/api", then the path with a leading "/" added when missing.
// A result that does not parse as a URI is a FormatError.
std::string apiUrlFor(std::string_view base, std::string_view path);
// apiUrlFor(apiBaseUrl(), path).
std::string apiUrl(std::string_view path);

// False for GET, HEAD and OPTIONS (compared upper-cased), true for every other method.
bool isUnsafeMethod(std::string_view method);

// 32 characters drawn uniformly from a-z, A-Z, 0-9 with the secure random source.
std::string newCsrfToken();

// The request buildApiRequest sends. Headers in this order: accept, x-corvane-csrf-token (unsafe
// methods), content-type (with a body), x-corvane-session-delivery, x-corvane-device, authorization
// (with a token, "Bearer " + token even when the token is empty).
CVHttpRequest makeApiRequest(std::string method, std::string path, std::optional<std::string> bearerToken = std::nullopt,
    std::optional<Value> body = std::nullopt, Duration timeout = kDefaultHttpTimeout);

// Sends one JSON request to the backend and answers whatever status comes back. Transport failures
// (the time-out included) are CVHttpProtocolExhausted.
Task<CVHttpResponse> buildApiRequest(std::string method, std::string path, std::optional<std::string> bearerToken = std::nullopt,
    std::optional<Value> body = std::nullopt, Duration timeout = kDefaultHttpTimeout);

// Parses a JSON text (any kind of value). Malformed text and nesting deeper than the parser's limit
// are a FormatError.
Value decodeJsonBody(std::string_view text);

// The uploaders' limit for postJsonText.
inline constexpr Duration kUploadTimeout = std::chrono::seconds(15);

// The request postJsonText sends.
CVHttpRequest makeJsonPost(std::string url, std::string jsonText, Duration timeout = kUploadTimeout);
// A POST of the text as UTF-8 with only "content-type": "application/json; charset=utf-8", outside the
// protocol chain. Answers status, headers and body; fails with the client's error or a TimeoutError.
Task<CVHttpResponse> postJsonText(std::string url, std::string jsonText, Duration timeout = kUploadTimeout);

// The shared replay header map: "Authorization" while a non-empty session token is known.
const CVHttpHeaders& replayHeaders();
// The session client's token-change callback: none or "" removes "Authorization", any other token
// sets it to "Bearer " + token.
void onAuthTokenChanged(std::optional<std::string> token);

// Posts one queued offline change to apiUrl("/offline/replay") with the replay headers, the content
// type and a CSRF token. Any answer, whatever its status, completes with an empty acknowledgement
// ({}); transport failures fail with CVHttpProtocolExhausted.
Task<Value> postOfflineReplay(Value change);

} // namespace cv
