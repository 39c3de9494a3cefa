find_package(OpenSSL REQUIRED)
target_link_libraries(corvane_core PUBLIC OpenSSL::Crypto)
# libsecret's header only: the library itself is opened at run time.
pkg_check_modules(LIBSECRET_HEADERS REQUIRED libsecret-1)
target_include_directories(corvane_core PRIVATE ${LIBSECRET_HEADERS_INCLUDE_DIRS})
