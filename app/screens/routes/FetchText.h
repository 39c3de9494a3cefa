#pragma once
// A plain-text download for the credits and version pages.

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/transport/Http.h"

#include <cstddef>
#include <functional>
#include <string>

namespace kestrine {

inline constexpr cv::Duration kFetchTextTimeout = std::chrono::seconds(15);
inline constexpr std::size_t kFetchTextLimit = 2 * 1024 * 1024;
inline constexpr const char* kFetchTextTooLarge = "The download is larger than 2 MiB.";

// An HTTP GET of an http or https address (anything else: cv::ArgumentError) answering the body as
// text, empty when there is none. A status other than 2xx fails with the format error
// "HTTP <status>"; a body over 2 MiB with kFetchTextTooLarge, the transfer ended at the limit;
// past the timeout (on the scheduler's clock) it fails with the time-out. Other failures of the
// transport reach the caller as the client reports them.
cv::Task<std::string> fetchText(std::string url, cv::Duration timeout = kFetchTextTimeout);

// The same over another sender of the request (tests put a transfer of their own under it).
cv::Task<std::string> fetchTextWith(std::string url, cv::Duration timeout, std::function<cv::Task<cv::CVHttpResponse>(cv::CVHttpRequest)> send);

// The download function handed to the pages that show downloaded texts.
using FetchTextFunction = std::function<cv::Task<std::string>(std::string url)>;

} // namespace kestrine
