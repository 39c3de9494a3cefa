// The libcurl sender: one easy handle per exchange, performed on a worker thread.

#include "corvane_core/transport/CurlLibrary.h"
#include "corvane_core/transport/Http.h"
#include "corvane_core/transport/HttpClient-private.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cctype>
#include <memory>
#include <mutex>

namespace cv {

namespace {

// If the initialisation throws, call_once leaves the flag unset, so the next request tries again
// instead of going on with an uninitialised library.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curlLibrary().curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw CVHttpClientError(CURLE_FAILED_INIT, "the library could not be initialised");
    });
}

// Used for comparing methods only; the request line keeps the caller's spelling. The unsigned char
// parameter matters because toupper is undefined for negative char values.
std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Everything the worker needs, owned by its job. The shared flag stays alive even when the caller
// has already given up on the exchange.
struct Exchange {
    CVHttpRequest request;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// Filled by onBody and onHeader through libcurl's user pointer while perform waits, so it must
// outlive the transfer.
struct Received {
    std::string body;
    CVHttpHeaders headers;
    std::size_t maxBodyBytes = kDefaultHttpBodyLimit;
    bool tooLarge = false;
};

// The stored body never exceeds the limit, so the subtraction cannot wrap, whereas adding the
// sizes could. With a limit of 10 and 8 bytes stored, a chunk of 2 still fits and one of 3 ends
// the transfer. The tooLarge flag lets perform tell this from other write errors.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* received = static_cast<Received*>(user);
    std::size_t n = size * count;
    if (n > received->maxBodyBytes - received->body.size()) {
        // Returning less than was given makes libcurl end the transfer.
        received->tooLarge = true;
        return 0;
    }
    received->body.append(data, n);
    return n;
}

// Gets one header line per call. It splits at the first colon, so "X-A: b:c" gives "X-A" and
// "b:c", and "X-A:" gives an empty value. Lines without a colon, such as the blank one closing the
// headers, are skipped but still counted as consumed, because a smaller result would abort the
// transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* received = static_cast<Received*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a 1xx answer): only the final answer's headers count.
        received->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        auto start = value.find_first_not_of(" \t");
        received->headers.emplace_back(line.substr(0, colon), start == std::string::npos ? "" : value.substr(start));
    }
    return size * count;
}

// A non-zero result makes libcurl abort the transfer; this is how a set flag reaches a running
// exchange.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A URL that cannot be parsed counts as not loopback, so the usual proxy settings stay in force
// for it.
bool isLoopbackHost(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curlLibrary().curl_url(), curlLibrary().curl_url_cleanup);
    if (!parsed || curlLibrary().curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curlLibrary().curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return false;
    // The host string belongs to libcurl, so it is copied before curl_free releases it.
    std::string name = host;
    curlLibrary().curl_free(host);
    return name == "localhost" || name == "[::1]" || name.rfind("127.", 0) == 0;
}

// Runs on the worker: uses only the exchange it was given.
CVHttpResponse perform(const Exchange& exchange)
{
    const auto& api = curlLibrary();
    const CVHttpRequest& request = exchange.request;
    EasyHandle easy(api.curl_easy_init(), api.curl_easy_cleanup);
    if (!easy)
        throw CVHttpClientError(CURLE_FAILED_INIT, "could not open a client");
    CURL* handle = easy.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Received received;
    received.maxBodyBytes = request.maxBodyBytes;

    api.curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    api.curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    api.curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A followed redirect would carry the bearer token and the CSRF header to another origin.
    api.curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this libcurl may use signals for time-outs, which does not work with transfers on
    // several threads.
    api.curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // One exchange per handle: nothing is kept for a later request.
    api.curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    if (isLoopbackHost(request.url))
        api.curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // Zero would mean no limit to libcurl, so a time-out below one millisecond, which the cast
    // cuts to 0, is raised to 1.
    auto limitMs = static_cast<long>(std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));
    api.curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limitMs);
    api.curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    // Progress calls are off by default; without this line onProgress would never run and the
    // cancel flag would go unread.
    api.curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    api.curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    api.curl_easy_setopt(handle, CURLOPT_XFERINFODATA, exchange.cancelled.get());
    api.curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    api.curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    // A declared length above the limit is refused before any of the body is read.
    api.curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::size_t>(request.maxBodyBytes, INT64_MAX)));
    api.curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    api.curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);

    std::string method = upperCase(request.method);
    // A POST or PUT with nothing to send still goes the body route, so that it declares a length
    // of 0. A GET or DELETE takes it only when it has bytes.
    bool hasBody = !request.body.empty() || (method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "DELETE");
    if (method == "HEAD")
        api.curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    if (hasBody) {
        api.curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // With the size given, a body may contain zero bytes; otherwise libcurl would measure it
        // as a C string. The bytes are not copied, so the request must stay alive until the
        // transfer ends.
        api.curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Never a null pointer: libcurl would read the body from its read callback (standard input).
        static const char empty[] = "";
        api.curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
            request.body.empty() ? empty : reinterpret_cast<const char*>(request.body.data()));
    }
    // Changes only the method's name, not how libcurl handles the body, so a PUT still sends its
    // bytes through the POST options set above.
    api.curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    curl_slist* list = nullptr;
    bool hasContentType = false;
    bool hasAccept = false;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        hasContentType = hasContentType || lower == "content-type";
        hasAccept = hasAccept || lower == "accept";
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = api.curl_slist_append(list, line.c_str());
    }
    // Only the caller's headers besides those HTTP itself needs (host, length).
    if (hasBody && !hasContentType)
        list = api.curl_slist_append(list, "Content-Type:");
    if (!hasAccept)
        list = api.curl_slist_append(list, "Accept:");
    // Stops libcurl from announcing a larger body with "Expect: 100-continue" and waiting for the
    // server's go-ahead.
    list = api.curl_slist_append(list, "Expect:");
    // libcurl keeps the pointer without copying the list, so the owner must live past
    // curl_easy_perform.
    HeaderList headers(list, api.curl_slist_free_all);
    api.curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = api.curl_easy_perform(handle);
    // Checked before the general error: a stop by onBody arrives as a write error, and both ways
    // of exceeding the limit should report the same code and text.
    if (received.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        throw CVHttpClientError(static_cast<int>(CURLE_FILESIZE_EXCEEDED),
            "the response body is larger than the limit of " + std::to_string(request.maxBodyBytes) + " bytes");
    if (code != CURLE_OK) {
        // The buffer holds the more specific message but can stay empty, in which case the code's
        // generic text is used.
        std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(api.curl_easy_strerror(code));
        throw CVHttpClientError(static_cast<int>(code), detail);
    }
    // libcurl writes a long through this pointer, so the response's int cannot be passed directly.
    long status = 0;
    api.curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    CVHttpResponse response;
    response.status = static_cast<int>(status);
    response.body = sanitizeUtf8(received.body);
    response.headers = std::move(received.headers);
    return response;
}

} // namespace

namespace detail {

// Initialisation happens on the calling thread before the job is queued. This is no coroutine, so
// its error is thrown by the call itself and not by the returned task.
Task<CVHttpResponse> exchangeOnWorker(CVHttpRequest request, std::shared_ptr<std::atomic<bool>> cancelled)
{
    initCurlOnce();
    Exchange exchange { std::move(request), std::move(cancelled) };
    return runOnWorker([exchange = std::move(exchange)] { return perform(exchange); }, WorkerLane::blocking);
}

// The limit applies twice: libcurl gets it in perform, and withTimeout also bounds the wait for
// the worker, including time spent before the transfer starts.
Task<CVHttpResponse> exchangeWithin(CVHttpRequest request, HttpExchange exchange)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    Duration limit = request.timeout;
    // Built before the request is moved into the exchange, which leaves its fields unusable.
    std::string message = request.method + " " + request.url + " did not finish within "
        + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) + " ms";
    Task<CVHttpResponse> transfer = exchange(std::move(request), cancelled);
    Task<CVHttpResponse> bounded = withTimeout(std::move(transfer), limit, message);
    std::optional<CVHttpResponse> response;
    std::exception_ptr failure;
    try {
        response.emplace(co_await bounded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A transfer still running after its time-out stops at its next progress check.
        cancelled->store(true);
        std::rethrow_exception(failure);
    }
    co_return std::move(*response);
}

} // namespace detail

Task<CVHttpResponse> sendOverHttpClient(CVHttpRequest request)
{
    return detail::exchangeWithin(std::move(request), detail::exchangeOnWorker);
}

} // namespace cv
