/*
 * Fills the libcurl table on the first call and hands every later caller the same one.
 */
#include "corvane_core/transport/CurlLibrary.h"

namespace cv {

const CurlLibrary& curlLibrary()
{
    static const CurlLibrary table = loadRuntimeLibrary<CurlLibrary>(CV_CURL_SONAME,
        [](CurlLibrary& table, const RuntimeLibrary& library) { CV_CURL_FUNCTIONS(CV_RUNTIME_BIND) });
    return table;
}

} // namespace cv
