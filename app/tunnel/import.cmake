# Import and export of configurations: zip archives (libzip), pictures (gdk-pixbuf) and QR codes
# (ZBar). libzip and ZBar are opened on first use (ZipLibrary.h, QrImport.cpp): the target gets their
# headers only. The tests also draw QR codes with libqrencode and build archives with libzip.
pkg_check_modules(TUNNEL_IMPORT REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(TUNNEL_ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(TUNNEL_ZBAR REQUIRED IMPORTED_TARGET zbar)
if(TARGET kestrine_tunnel)
  target_link_libraries(kestrine_tunnel PUBLIC PkgConfig::TUNNEL_IMPORT)
  target_include_directories(kestrine_tunnel PRIVATE ${TUNNEL_ZIP_INCLUDE_DIRS} ${TUNNEL_ZBAR_INCLUDE_DIRS})
  cv_pkg_library_file(zip_file TUNNEL_ZIP zip)
  cv_runtime_library(kestrine_tunnel CV_ZIP "${zip_file}")
  cv_pkg_library_file(zbar_file TUNNEL_ZBAR zbar)
  cv_runtime_library(kestrine_tunnel CV_ZBAR "${zbar_file}")
endif()
if(CV_TESTS)
  pkg_check_modules(TUNNEL_IMPORT_FIXTURES REQUIRED IMPORTED_TARGET libqrencode libzip)
endif()
