#pragma once
// The parts of sendOverHttpClient, apart so tests can run the time-out over an exchange of their own.

#include "corvane_core/transport/Http.h"

#include <atomic>
#include <memory>

namespace cv::detail {

// One exchange; it should stop soon once the flag turns true.
using HttpExchange = std::function<Task<CVHttpResponse>(CVHttpRequest, std::shared_ptr<std::atomic<bool>>)>;

// The libcurl exchange on a worker thread.
Task<CVHttpResponse> exchangeOnWorker(CVHttpRequest request, std::shared_ptr<std::atomic<bool>> cancelled);

// Runs the exchange under the request's time-out (on the scheduler's clock). Past it the call fails
// with a TimeoutError, the flag is set and the exchange's late outcome is dropped.
Task<CVHttpResponse> exchangeWithin(CVHttpRequest request, HttpExchange exchange);

} // namespace cv::detail
