# Import and export of configurations: zip archives (libzip), pictures (gdk-pixbuf) and QR codes
# (ZBar). The tests also draw QR codes with libqrencode.
pkg_check_modules(TUNNEL_IMPORT REQUIRED IMPORTED_TARGET libzip gdk-pixbuf-2.0 zbar)
if(TARGET kestrine_tunnel)
  target_link_libraries(kestrine_tunnel PUBLIC PkgConfig::TUNNEL_IMPORT)
endif()
if(CV_TESTS)
  pkg_check_modules(TUNNEL_IMPORT_FIXTURES REQUIRED IMPORTED_TARGET libqrencode)
endif()
