/*
 * Keeps one list of libcurl functions and expands it twice: into the fields of a table here, and
 * into the code that fills those fields when the table is first asked for. The curl header
 * supplies types and constants, while the functions themselves are reached through the table's
 * fields.
 */
#pragma once
// libcurl's functions, opened on first use (see RuntimeLibrary.h): the transport, the kit's network
// pictures and the Remote PCs client call libcurl only through this table.

#include "corvane_core/support/RuntimeLibrary.h"

#include <curl/curl.h>

// X is applied to each name in turn, so a function added here gains its field and its binding
// together. Code that needs another libcurl function must list it here first, or the table has no
// field for it.
#define CV_CURL_FUNCTIONS(X)                                                                                           \
    X(curl_global_init)                                                                                                \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_perform)                                                                                               \
    X(curl_easy_getinfo)                                                                                               \
    X(curl_easy_strerror)                                                                                              \
    X(curl_free)                                                                                                       \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)                                                                                             \
    X(curl_url)                                                                                                        \
    X(curl_url_cleanup)                                                                                                \
    X(curl_url_get)                                                                                                    \
    X(curl_url_set)                                                                                                    \
    X(curl_url_strerror)

namespace cv {

// Has one field per name in CV_CURL_FUNCTIONS, so a call reads like the libcurl function itself,
// as in curlLibrary().curl_easy_init().
struct CurlLibrary {
    CV_CURL_FUNCTIONS(CV_RUNTIME_FIELD)
};

// The table; a StateError when libcurl cannot be loaded. Callers still call curl_global_init once.
const CurlLibrary& curlLibrary();

} // namespace cv
