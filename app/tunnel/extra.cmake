# Additions to the tunnel component's build. Other tunnel areas may add their own lines here.

# The engine binding opens the VPN engine library with the dynamic loader.
if(TARGET kestrine_tunnel)
  target_link_libraries(kestrine_tunnel PUBLIC ${CMAKE_DL_LIBS})
endif()

# kestrine-tunnel, the developer CLI.
add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/tools" "${CMAKE_CURRENT_BINARY_DIR}/tools")
include("${CMAKE_CURRENT_LIST_DIR}/import.cmake")  # import and export of configurations: libzip, gdk-pixbuf, ZBar
include("${CMAKE_CURRENT_LIST_DIR}/remotepcs.cmake")  # the Remote PCs client: libcurl for the engine's loopback API

# The client's default helper path is where this build installs the helper (cmake/Install.cmake).
if(TARGET kestrine_tunnel AND KST_HELPER_INSTALL_PATH)
  set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/TunnelHelperPath.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
    "KST_TUNNEL_HELPER_PATH=\"${KST_HELPER_INSTALL_PATH}\"")
  set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/TunnelHelperPath.cpp" PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
endif()
