# libcurl's header; the library is opened on first use (CurlLibrary.h).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_include_directories(corvane_core PUBLIC ${CURL_INCLUDE_DIRS})
cv_pkg_library_file(curl_file CURL curl)
cv_runtime_library(corvane_core CV_CURL "${curl_file}")
