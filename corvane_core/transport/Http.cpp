/*
 * Decides which protocols a request is tried over and turns the outcome into one response or one
 * error. The request's chain is narrowed to what the client can speak, then a sender is run once
 * per remaining protocol until one answers. Failed attempts are caught as data and gathered in
 * order, so the final error can list them all. The sender is passed in, which keeps the
 * negotiation independent of libcurl.
 */
#include "corvane_core/transport/Http.h"

#include <algorithm>
#include <optional>

namespace cv {

std::string_view httpProtocolLabel(CVHttpProtocol protocol)
{
    switch (protocol) {
    case CVHttpProtocol::http3:
        return "h3";
    case CVHttpProtocol::http2:
        return "h2";
    case CVHttpProtocol::http11:
        return "http/1.1";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

std::string httpProtocolText(CVHttpProtocol protocol) { return kHttpProtocolNames.print(protocol); }

CVHttpProtocolChain CVHttpProtocolChain::standard()
{
    return CVHttpProtocolChain({ CVHttpProtocol::http3, CVHttpProtocol::http2, CVHttpProtocol::http11 });
}

// The outer loop runs over this chain, so its order of preference survives whatever order the
// supported list has. With nothing in common the result is an empty chain, which
// negotiateHttpProtocol treats as a case of its own.
CVHttpProtocolChain CVHttpProtocolChain::supportedOnly(const std::vector<CVHttpProtocol>& supported) const
{
    std::vector<CVHttpProtocol> kept;
    for (auto protocol : m_protocols)
        if (std::find(supported.begin(), supported.end(), protocol) != supported.end())
            kept.push_back(protocol);
    return CVHttpProtocolChain(std::move(kept));
}

std::string CVHttpProtocolChain::text() const
{
    std::string out = "CVHttpProtocolChain(";
    for (std::size_t i = 0; i < m_protocols.size(); ++i) {
        if (i > 0)
            out += " > ";
        out += httpProtocolLabel(m_protocols[i]);
    }
    return out + ")";
}

// A replaced header keeps its place in the sending order. The comparison is case-sensitive, so
// setting "Accept" beside an existing "accept" appends a second entry.
void setHttpHeader(CVHttpHeaders& headers, const std::string& name, std::string value)
{
    for (auto& [key, existing] : headers) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(name, std::move(value));
}

// The base is initialised before the members, so it gets its copy of the cause before m_causeText
// takes the string over.
CVHttpNegotiationFailure::CVHttpNegotiationFailure(CVHttpProtocol protocol, std::string cause, bool retryable)
    : Error("CVHttpNegotiationFailure", cause)
    , m_protocol(protocol)
    , m_causeText(std::move(cause))
    , m_retryable(retryable)
{
}

// Members are initialised in declaration order, so m_causeText must stay declared before
// m_causeError: it reads the cause that m_causeError then moves away.
CVHttpNegotiationFailure::CVHttpNegotiationFailure(CVHttpProtocol protocol, std::exception_ptr cause, bool retryable)
    : Error("CVHttpNegotiationFailure", errorText(cause))
    , m_protocol(protocol)
    , m_causeText(errorText(cause))
    , m_causeError(std::move(cause))
    , m_retryable(retryable)
{
}

std::string CVHttpNegotiationFailure::causeText() const { return m_causeText; }

std::string CVHttpNegotiationFailure::text() const
{
    return "CVHttpNegotiationFailure(" + std::string(httpProtocolLabel(m_protocol))
        + ", retryable: " + (m_retryable ? "true" : "false") + ", cause: " + m_causeText + ")";
}

CVHttpProtocolExhausted::CVHttpProtocolExhausted(std::string url, std::vector<CVHttpNegotiationFailure> failures)
    : Error("CVHttpProtocolExhausted", "no protocol succeeded for " + url)
    , m_url(std::move(url))
    , m_failures(std::move(failures))
{
}

std::string CVHttpProtocolExhausted::text() const
{
    std::string out = "CVHttpProtocolExhausted: no protocol succeeded for " + m_url;
    for (const auto& failure : m_failures)
        out += "\n  " + std::string(httpProtocolLabel(failure.protocol())) + ": " + failure.causeText();
    return out;
}

const std::vector<CVHttpProtocol>& CVHttpTransport::supportedProtocols()
{
    static const std::vector<CVHttpProtocol> supported { CVHttpProtocol::http11 };
    return supported;
}

namespace {

// One attempt: the sender's answer, or the failure to record. A sender that throws before handing
// back its task counts like one whose task fails.
struct Attempt {
    // Exactly one of the two fields is set when attemptOnce returns.
    std::optional<CVHttpResponse> response;
    std::exception_ptr failure;
};

// Turns a thrown error into a value, so the caller's loop can go on to the next protocol.
Task<Attempt> attemptOnce(CVHttpSender send, CVHttpRequest request)
{
    Attempt attempt;
    Task<CVHttpResponse> sending;
    try {
        sending = send(std::move(request));
    } catch (...) {
        attempt.failure = std::current_exception();
        co_return attempt;
    }
    try {
        attempt.response.emplace(co_await sending);
    } catch (...) {
        attempt.failure = std::current_exception();
    }
    co_return attempt;
}

} // namespace

// With the standard chain and only HTTP/1.1 supported, one attempt is made, and h3 and h2 leave no
// failure record because they were filtered out beforehand.
Task<CVHttpResponse> negotiateHttpProtocol(CVHttpRequest request, CVHttpSender send, std::vector<CVHttpProtocol> supported)
{
    CVHttpProtocolChain usable = request.chain.supportedOnly(supported);
    std::vector<CVHttpNegotiationFailure> failures;
    if (usable.isEmpty()) {
        // Walks the original chain, since the narrowed one is empty: a chain of h3 alone yields
        // one failure, "libcurl cannot speak h3". An empty chain yields an error without failures.
        for (auto protocol : request.chain.protocols())
            failures.emplace_back(protocol,
                std::string(CVHttpTransport::clientName) + " cannot speak " + std::string(httpProtocolLabel(protocol)), false);
        throw CVHttpProtocolExhausted(request.url, std::move(failures));
    }
    for (auto protocol : usable.protocols()) {
        // Each attempt gets its own copy, because the sender consumes it while later attempts and
        // the final error still need the request.
        CVHttpRequest single = request;
        single.chain = CVHttpProtocolChain({ protocol });
        Task<Attempt> running = attemptOnce(send, std::move(single));
        Attempt attempt = co_await running;
        if (attempt.response)
            co_return std::move(*attempt.response);
        bool stop = false;
        // Rethrowing is how the stored error's type is found out.
        try {
            std::rethrow_exception(attempt.failure);
        } catch (const CVHttpNegotiationFailure& failure) {
            // Recorded as the sender built it, so the protocol it names is kept rather than the
            // loop's.
            failures.push_back(failure);
            stop = !failure.retryable();
        } catch (...) {
            failures.emplace_back(protocol, std::current_exception(), true);
        }
        if (stop)
            break;
    }
    throw CVHttpProtocolExhausted(request.url, std::move(failures));
}

// A time-out or client error from the sender is recorded as a failure, so callers see it inside
// CVHttpProtocolExhausted and not as its own type.
Task<CVHttpResponse> sendHttpRequest(CVHttpRequest request)
{
    return negotiateHttpProtocol(std::move(request), sendOverHttpClient);
}

CVHttpClientError::CVHttpClientError(int code, std::string message)
    : Error("CVHttpClientError", std::move(message))
    , m_code(code)
{
}

std::string CVHttpClientError::text() const { return std::string(CVHttpTransport::clientName) + ": " + message(); }

} // namespace cv
