/*
 * Binds libzip's functions into one static table; a load that throws is tried again at the next
 * call.
 */
#include "app/tunnel/ZipLibrary.h"

namespace kestrine {

const ZipLibrary& zipLibrary()
{
    static const ZipLibrary table = cv::loadRuntimeLibrary<ZipLibrary>(CV_ZIP_SONAME,
        [](ZipLibrary& table, const cv::RuntimeLibrary& library) { CV_ZIP_FUNCTIONS(CV_RUNTIME_BIND) });
    return table;
}

} // namespace kestrine
