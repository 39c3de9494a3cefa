# The executable's GTK side: the root window, after-frame callbacks, lifecycle events and the
# fallback window. A library of its own so the boot's GUI tests run the same code. Shared like the
# others with CV_SHARED_LIBS: the screens library links it too, and a static copy in both would give
# the executable two of each of its globals.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
if(CV_SHARED_LIBS)
  set(cv_shell_kind SHARED)
else()
  set(cv_shell_kind STATIC)
endif()
add_library(kestrine_shell ${cv_shell_kind}
  "${CMAKE_CURRENT_SOURCE_DIR}/GtkShell.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/FallbackWindow.cpp")
target_include_directories(kestrine_shell PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(kestrine_shell PUBLIC corvane_core corvane_ui_kit PkgConfig::GTK3)
target_link_libraries(kestrine PRIVATE kestrine_shell corvane_ui_desktop_setup)
# The app layers the executable wires together at start.
target_link_libraries(kestrine PRIVATE kestrine_tunnel kestrine_model corvane_ui_navigation corvane_ui_auth)
# The screens: route table, root view and themes.
if(TARGET kestrine_screens)
  target_link_libraries(kestrine PRIVATE kestrine_screens)
endif()
