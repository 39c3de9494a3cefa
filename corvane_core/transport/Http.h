#pragma once
// Requests, answers and the protocol negotiation of the framework's HTTP transport.
//
// A request carries a preference chain of protocols; the transport tries, in chain order, those it
// can speak and records one failure per attempt that produced no answer. An answer with any status
// (4xx and 5xx included) is a response, never a failure.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cv {

enum class CVHttpProtocol { http3, http2, http11 };

inline constexpr EnumTable<CVHttpProtocol, 3> kHttpProtocolNames { "CVHttpProtocol",
    { { { CVHttpProtocol::http3, "http3" }, { CVHttpProtocol::http2, "http2" }, { CVHttpProtocol::http11, "http11" } } } };

// "h3", "h2", "http/1.1".
std::string_view httpProtocolLabel(CVHttpProtocol protocol);
// "CVHttpProtocol.<name>".
std::string httpProtocolText(CVHttpProtocol protocol);

// An ordered, immutable list of protocols, the first most preferred.
class CVHttpProtocolChain {
public:
    CVHttpProtocolChain() = default;
    explicit CVHttpProtocolChain(std::vector<CVHttpProtocol> protocols) : m_protocols(std::move(protocols)) { }
    // h3, h2, http/1.1: the chain of every backend request.
    static CVHttpProtocolChain standard();

    const std::vector<CVHttpProtocol>& protocols() const { return m_protocols; }
    bool isEmpty() const { return m_protocols.empty(); }
    // The protocols of this chain that are in the set, in chain order.
    CVHttpProtocolChain supportedOnly(const std::vector<CVHttpProtocol>& supported) const;
    // "CVHttpProtocolChain(h3 > h2 > http/1.1)".
    std::string text() const;
    bool operator==(const CVHttpProtocolChain&) const = default;

private:
    std::vector<CVHttpProtocol> m_protocols;
};

// Header names and values in the order they are sent.
using CVHttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Replaces the first header of that exact name, or appends it.
void setHttpHeader(CVHttpHeaders& headers, const std::string& name, std::string value);

// The overall limit of a request when the caller gives none.
inline constexpr Duration kDefaultHttpTimeout = std::chrono::seconds(30);

// The largest response body a request accepts when the caller gives no limit of its own.
inline constexpr std::size_t kDefaultHttpBodyLimit = 16 * 1024 * 1024;

struct CVHttpRequest {
    std::string url;
    // Sent unchanged ("post" stays "post").
    std::string method = "GET";
    CVHttpHeaders headers;
    Bytes body;
    CVHttpProtocolChain chain = CVHttpProtocolChain::standard();
    // The whole exchange must finish within this; past it the attempt fails with a TimeoutError.
    Duration timeout = kDefaultHttpTimeout;
    // A longer response body ends the attempt with a CVHttpClientError instead of filling memory.
    std::size_t maxBodyBytes = kDefaultHttpBodyLimit;
};

struct CVHttpResponse {
    int status = 0;
    // The whole body as UTF-8, malformed sequences replaced by U+FFFD.
    std::string body;
    // The answer's headers in the order received (names as sent by the server).
    CVHttpHeaders headers;
};

// One attempt that produced no answer. The cause is a text, or the error that ended the attempt.
class CVHttpNegotiationFailure : public Error {
public:
    CVHttpNegotiationFailure(CVHttpProtocol protocol, std::string cause, bool retryable);
    CVHttpNegotiationFailure(CVHttpProtocol protocol, std::exception_ptr cause, bool retryable);

    CVHttpProtocol protocol() const { return m_protocol; }
    bool retryable() const { return m_retryable; }
    // The cause's error, none when the cause is a text.
    std::exception_ptr causeError() const { return m_causeError; }
    // The cause's text form.
    std::string causeText() const;
    // "CVHttpNegotiationFailure(<label>, retryable: <true|false>, cause: <cause>)".
    std::string text() const override;

private:
    CVHttpProtocol m_protocol;
    std::string m_causeText;
    std::exception_ptr m_causeError;
    bool m_retryable;
};

// No protocol of the chain produced an answer.
class CVHttpProtocolExhausted : public Error {
public:
    CVHttpProtocolExhausted(std::string url, std::vector<CVHttpNegotiationFailure> failures);

    const std::string& url() const { return m_url; }
    const std::vector<CVHttpNegotiationFailure>& failures() const { return m_failures; }
    // "CVHttpProtocolExhausted: no protocol succeeded for <url>" and one line "  <label>: <cause>" per
    // failure.
    std::string text() const override;

private:
    std::string m_url;
    std::vector<CVHttpNegotiationFailure> m_failures;
};

// Sends one request over one protocol (the request's chain holds just that one).
using CVHttpSender = std::function<Task<CVHttpResponse>(CVHttpRequest)>;

// The transport over the HTTP client: it speaks HTTP/1.1 only and keeps no connection between requests.
struct CVHttpTransport {
    static const std::vector<CVHttpProtocol>& supportedProtocols();
    // The name of the HTTP client library, used in "cannot speak" causes.
    static constexpr std::string_view clientName = "libcurl";
};

// Tries the request's chain, narrowed to the supported protocols, in order; the first answer wins.
// A non-retryable CVHttpNegotiationFailure stops the attempts; any other error is recorded as a
// retryable failure. Throws CVHttpProtocolExhausted when no attempt answered.
Task<CVHttpResponse> negotiateHttpProtocol(CVHttpRequest request, CVHttpSender send,
    std::vector<CVHttpProtocol> supported = CVHttpTransport::supportedProtocols());

// Negotiates over the HTTP client.
Task<CVHttpResponse> sendHttpRequest(CVHttpRequest request);

// The thrown failure of the HTTP client: "libcurl: <what went wrong>".
class CVHttpClientError : public Error {
public:
    CVHttpClientError(int code, std::string message);
    int code() const { return m_code; }
    std::string text() const override;

private:
    int m_code;
};

// One exchange over a new libcurl handle (HTTP/1.1, no redirects, no proxy for loopback hosts), run on
// a worker thread. The handle is closed on every path. The chain is not consulted.
Task<CVHttpResponse> sendOverHttpClient(CVHttpRequest request);

} // namespace cv
