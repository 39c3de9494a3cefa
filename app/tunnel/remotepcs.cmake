# The Remote PCs client talks to the engine's loopback HTTP API through libcurl.
if(TARGET kestrine_tunnel)
  pkg_check_modules(RPCS_CURL REQUIRED IMPORTED_TARGET libcurl)
  target_link_libraries(kestrine_tunnel PUBLIC PkgConfig::RPCS_CURL)
endif()
