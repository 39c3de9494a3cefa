pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(corvane_core PUBLIC PkgConfig::CURL)
