# URI checks of the module editors (UrlCheck.cpp) parse with liburiparser.
find_package(PkgConfig REQUIRED)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
target_link_libraries(kestrine_model PUBLIC PkgConfig::URIPARSER)
