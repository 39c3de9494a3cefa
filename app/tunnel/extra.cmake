# Additions to the tunnel component's build. Other tunnel areas may add their own lines here.

# The engine binding opens the VPN engine library with the dynamic loader.
if(TARGET kestrine_tunnel)
  target_link_libraries(kestrine_tunnel PUBLIC ${CMAKE_DL_LIBS})
endif()

# kestrine-tunnel, the developer CLI.
add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/tools" "${CMAKE_CURRENT_BINARY_DIR}/tools")
include("${CMAKE_CURRENT_LIST_DIR}/import.cmake")  # import and export of configurations: libzip, gdk-pixbuf, ZBar
include("${CMAKE_CURRENT_LIST_DIR}/remotepcs.cmake")  # the Remote PCs client: libcurl for the engine's loopback API
