# libcrypto's headers; the library is opened the first time a value is sealed or opened.
find_package(OpenSSL REQUIRED)
target_include_directories(corvane_core PRIVATE ${OPENSSL_INCLUDE_DIR})
cv_runtime_library(corvane_core CV_CRYPTO "${OPENSSL_CRYPTO_LIBRARY}")
# libsecret's header only: the library itself is opened at run time.
pkg_check_modules(LIBSECRET_HEADERS REQUIRED libsecret-1)
target_include_directories(corvane_core PRIVATE ${LIBSECRET_HEADERS_INCLUDE_DIRS})
