# URI checks of the module editors (UrlCheck.cpp) parse with liburiparser, opened on first use: the
# target gets its headers only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
target_include_directories(kestrine_model PRIVATE ${URIPARSER_INCLUDE_DIRS})
cv_pkg_library_file(uriparser_file URIPARSER uriparser)
cv_runtime_library(kestrine_model CV_URIPARSER "${uriparser_file}")
