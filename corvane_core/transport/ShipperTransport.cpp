/*
 * Posts a log batch and reduces the answer to its status, so an error status returns normally.
 */
#include "corvane_core/transport/ShipperTransport.h"

#include "corvane_core/transport/BackendApi.h"

namespace cv {

Task<int> postClientLogsToBackend(std::string jsonText)
{
    Task<CVHttpResponse> posting = postJsonText(apiUrl("/_corvane/client-logs"), std::move(jsonText));
    CVHttpResponse response = co_await posting;
    co_return response.status;
}

} // namespace cv
