/*
 * Downloads a text with a GET: the address is checked first, the request goes through the protocol
 * negotiation with the given sender, and the answer's status decides between the body and an
 * error. When the negotiation gives up, rethrowCause replaces its summary with an underlying
 * failure, so callers can tell an oversized body from other causes.
 */
#include "app/screens/routes/FetchText.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/transport/Http.h"

#include <glib.h>

#include <optional>

namespace kestrine {

namespace {

// libcurl's code for a body past the limit (CURLE_FILESIZE_EXCEEDED).
constexpr int kBodyTooLargeCode = 63;

bool isWebAddress(const std::string& url)
{
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    // Both strings belong to uri, so the decision is made before the unref. The scheme is compared
    // without case: HTTPS passes, ftp does not.
    bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host && *host;
    g_uri_unref(uri);
    return web;
}

// The one attempt's own failure instead of the negotiation's summary.
[[noreturn]] void rethrowCause(const cv::CVHttpProtocolExhausted& exhausted)
{
    // The first failure that carries a cause decides: its exception leaves as it is, or as the
    // size error for code 63. With no cause at all the summary itself is thrown.
    for (const auto& failure : exhausted.failures()) {
        std::exception_ptr cause = failure.causeError();
        if (!cause)
            continue;
        try {
            std::rethrow_exception(cause);
        } catch (const cv::CVHttpClientError& error) {
            if (error.code() == kBodyTooLargeCode)
                throw cv::FormatError(kFetchTextTooLarge);
            throw;
        }
    }
    throw exhausted;
}

} // namespace

cv::Task<std::string> fetchText(std::string url, cv::Duration timeout)
{
    return fetchTextWith(std::move(url), timeout, cv::sendOverHttpClient);
}

cv::Task<std::string> fetchTextWith(std::string url, cv::Duration timeout, std::function<cv::Task<cv::CVHttpResponse>(cv::CVHttpRequest)> send)
{
    if (!isWebAddress(url))
        throw cv::ArgumentError("Only http and https addresses can be downloaded", "url", url);
    cv::CVHttpRequest request;
    request.url = url;
    request.method = "GET";
    request.timeout = timeout;
    request.maxBodyBytes = kFetchTextLimit;
    std::optional<cv::CVHttpResponse> response;
    std::optional<cv::CVHttpProtocolExhausted> exhausted;
    try {
        cv::Task<cv::CVHttpResponse> sending = cv::negotiateHttpProtocol(std::move(request), send);
        response.emplace(co_await sending);
    } catch (const cv::CVHttpProtocolExhausted& error) {
        exhausted.emplace(error);
    }
    if (exhausted)
        rethrowCause(*exhausted);
    // The response is set here, since rethrowCause never returns. Status 204 passes, 304 fails as
    // "HTTP 304".
    if (response->status < 200 || response->status > 299)
        throw cv::FormatError("HTTP " + std::to_string(response->status));
    co_return std::move(response->body);
}

} // namespace kestrine
