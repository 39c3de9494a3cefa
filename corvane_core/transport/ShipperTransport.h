#pragma once
// The log shipper's post over the backend transport.

#include "corvane_core/support/Task.h"

#include <string>

namespace cv {

// postJsonText(apiUrl("/_corvane/client-logs"), text) under the uploaders' 15 s limit; answers the
// HTTP status. A transport failure or time-out throws, so the shipper keeps the batch.
Task<int> postClientLogsToBackend(std::string jsonText);

} // namespace cv
