# The layers the executable wires together at start. The GTK host (the root window, its frames, the
# lifecycle events and the fallback window) is the kit's.
target_link_libraries(kestrine PRIVATE corvane_ui_kit corvane_ui_desktop_setup)
target_link_libraries(kestrine PRIVATE kestrine_tunnel kestrine_model corvane_ui_navigation corvane_ui_auth)
# The screens: route table, root view and themes.
if(TARGET kestrine_screens)
  target_link_libraries(kestrine PRIVATE kestrine_screens)
endif()
