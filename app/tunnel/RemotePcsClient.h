#pragma once
// The client of the Remote PCs engine's HTTP API: "http://127.0.0.1:<port>/v1/<path>" behind the
// engine's bearer control token. Every request first awaits the engine's start.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

inline constexpr std::string_view kRemotePcsUnreachable = "Cannot reach the Remote PCs service.";
inline constexpr std::string_view kInvalidRemotePcConnection = "Invalid connection";

// The connection id rule: ^[a-z0-9][a-z0-9-]{0,47}$, case-sensitive.
bool isValidRemotePcId(std::string_view id);

// Percent-encodes one path segment: the unreserved characters of RFC 3986 (letters, digits, "-",
// ".", "_", "~") pass, every other byte becomes %XX. "." and ".." are encoded whole, so no segment
// can step out of its place.
std::string encodeRemotePcsPathSegment(std::string_view segment);
// The segments encoded and joined with "/".
std::string remotePcsPath(std::initializer_list<std::string_view> segments);

// One exchange with the engine's service.
struct RemotePcsHttpRequest {
    std::string url;
    std::string method = "GET";
    std::string authorization;
    // Sent as "application/json" when present.
    std::optional<std::string> jsonBody;
};

struct RemotePcsHttpReply {
    long status = 0;
    // A JSON content type was decoded into a value; any other body is kept as text (a string value).
    cv::Value body;
    bool bodyIsJson = false;
};

// The HTTP client's failure: refused, timed out, unreadable, or a reply outside 200 to 299 (which
// it then carries).
class RemotePcsHttpFailure : public cv::Error {
public:
    explicit RemotePcsHttpFailure(std::string message, std::optional<RemotePcsHttpReply> reply = std::nullopt);
    const std::optional<RemotePcsHttpReply>& reply() const { return m_reply; }

private:
    std::optional<RemotePcsHttpReply> m_reply;
};

// The process's one HTTP client for the engine's service, over libcurl on a worker thread per
// request: never a proxy (whatever the environment says), never a redirect, HTTP/1.1.
class RemotePcsHttpClient {
public:
    struct Options {
        std::chrono::milliseconds connectTimeout { 5000 };
        // The longest wait for the reply's data: the exchange fails when no byte arrives for this long.
        std::chrono::seconds receiveTimeout { 25 };
    };

    RemotePcsHttpClient() = default;
    explicit RemotePcsHttpClient(Options options) : m_options(options) { }
    const Options& options() const { return m_options; }

    // Answers a reply with a status from 200 to 299; fails with RemotePcsHttpFailure otherwise.
    cv::Task<RemotePcsHttpReply> send(RemotePcsHttpRequest request) const;

private:
    Options m_options;
};

// Made on first use with the default options.
RemotePcsHttpClient& remotePcsHttpClient();
// Tests: replaces the process's client options (shorter time-outs).
void setRemotePcsHttpClientOptionsForTesting(RemotePcsHttpClient::Options options);

// Awaits the engine (its failure reaches the caller unchanged), then sends the request to
// "/v1/" + path with the bearer control token and answers the decoded body: a JSON value, or the
// text as a string value. path must already be encoded (remotePcsPath). A failure of the HTTP client
// becomes a StateError: the trimmed body of a text reply, else kRemotePcsUnreachable (a JSON error
// body included).
cv::Task<cv::Value> remotePcsRequest(std::string path, std::string method = "GET",
    std::optional<cv::Value> body = std::nullopt);

// The connections, as maps in the order received; anything but a JSON list of objects is a TypeError.
cv::Task<std::vector<cv::Value>> listRemotePcs();

// A new connection as typed on the add page.
struct RemotePcDraft {
    std::string id;
    std::string name;
    std::string kind = "wireguard";
    // The destinations text, comma-separated.
    std::string destinations;
    std::string config;
    std::string authKey;
    bool autoConnect = false;
};

// The destinations split at every comma, each piece trimmed, empty pieces dropped.
std::vector<std::string> splitRemotePcDestinations(std::string_view text);
// The body of POST connections, keys in the order id, name, kind, routes, config, authKey,
// autoConnect; id and name trimmed, the auth key unchanged. The engine checks the values.
cv::Value remotePcCreationBody(const RemotePcDraft& draft);

cv::Task<void> createRemotePc(RemotePcDraft draft);
// Connects a connection whose "state" is exactly "disconnected", disconnects any other. An id that
// breaks the id rule is an ArgumentError "Invalid connection" and nothing is sent.
cv::Task<void> toggleRemotePc(cv::Value connection);
cv::Task<void> deleteRemotePc(std::string id);
// The text form of the pairing answer's "token".
cv::Task<std::string> fetchPairingToken();

} // namespace kestrine
