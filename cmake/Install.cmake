# make install / cmake --install (with DESTDIR and CMAKE_INSTALL_PREFIX): the whole client in the
# layout of cmake/InstallPaths.cmake, its desktop entry, icons, AppStream metadata and MIME type;
# make deb packs the same with CPack. The helper and its polkit action are installed by
# standins/tunnel-helper (component "tunnel-helper"); the test build's helper never is.
include(GNUInstallDirs)

# The build puts the Remote PCs engine beside the client as the installed layout does (the engine
# library already lands at the client's ../lumetra/...), so a built client finds both without
# environment variables.
if(TARGET corvane_remote_pcs AND TARGET kestrine)
  set_target_properties(corvane_remote_pcs PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/app")
  if(TARGET remote-pcs-host)
    set_target_properties(remote-pcs-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/app")
  endif()
  add_dependencies(kestrine corvane_remote_pcs lumetra)
endif()

# What scripts/install-helper compares: the built helper and action, and where they are installed.
if(TARGET lumetra-tunnel)
  set(kst_actions "${KST_POLKIT_ACTIONS_DIR}")
  if(NOT IS_ABSOLUTE "${kst_actions}")
    set(kst_actions "${CMAKE_INSTALL_PREFIX}/${kst_actions}")
  endif()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/tunnel-helper-install.sh" CONTENT
"built_helper='$<TARGET_FILE:lumetra-tunnel>'
built_policy='${CMAKE_BINARY_DIR}/standins/tunnel-helper/com.corvane.kestrine.tunnel-helper.policy'
helper='${KST_HELPER_INSTALL_PATH}'
policy='${kst_actions}/com.corvane.kestrine.tunnel-helper.policy'
")
endif()

if(NOT TARGET kestrine)
  return()
endif()

# The project's shared libraries that the targets load (a CV_SHARED_LIBS build), found through their
# link libraries.
function(kst_shared_project_libraries out)
  set(seen)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${target} ${property})
      if(links)
        foreach(link ${links})
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
          if(TARGET ${link})
            list(APPEND pending ${link})
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(found)
  foreach(target ${seen})
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT imported AND NOT target STREQUAL "lumetra")
      list(APPEND found ${target})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(kst_programs kestrine)
foreach(tool kestrine-tunnel kestrine-model)
  if(TARGET ${tool})
    list(APPEND kst_programs ${tool})
  endif()
endforeach()
kst_shared_project_libraries(kst_libraries ${kst_programs})
# Everything in lib/kestrine/bin finds its neighbours there.
set_target_properties(${kst_programs} ${kst_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${kst_programs} RUNTIME DESTINATION "${KST_INSTALL_APP_DIR}" COMPONENT client)
if(kst_libraries)
  install(TARGETS ${kst_libraries} LIBRARY DESTINATION "${KST_INSTALL_APP_DIR}" COMPONENT client)
endif()
install(TARGETS corvane_remote_pcs LIBRARY DESTINATION "${KST_INSTALL_APP_DIR}" COMPONENT client)
install(TARGETS lumetra LIBRARY DESTINATION "${KST_INSTALL_ENGINE_DIR}" COMPONENT client)

# <prefix>/bin: relative links, so a DESTDIR or a relocated package keeps them right.
set(kst_links "${CMAKE_BINARY_DIR}/install-links")
file(MAKE_DIRECTORY "${kst_links}")
foreach(program ${kst_programs})
  file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${KST_INSTALL_APP_DIR}/${program}")
  file(CREATE_LINK "${target}" "${kst_links}/${program}" SYMBOLIC)
  install(FILES "${kst_links}/${program}" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT client)
endforeach()

# The assets the client reads (CV_INSTALLED_ASSET_DIR, corvane_ui/kit); relative to the prefix when
# inside it, so CPack can stage it.
set(kst_assets "${CV_INSTALLED_ASSET_DIR}")
string(FIND "${kst_assets}" "${CMAKE_INSTALL_PREFIX}/" at)
if(at EQUAL 0)
  file(RELATIVE_PATH kst_assets "${CMAKE_INSTALL_PREFIX}" "${CV_INSTALLED_ASSET_DIR}")
endif()
install(DIRECTORY "${CMAKE_SOURCE_DIR}/assets/" DESTINATION "${kst_assets}" COMPONENT client REGEX "/assets/hicolor$" EXCLUDE)

# Desktop integration: the entry with the types the client opens, the icons at the sizes panels and
# menus use, the AppStream metadata and the OpenVPN profile type.
set(KST_MIME_TYPES "application/x-openvpn-profile;application/zip;")
set(KST_DESKTOP_EXEC "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrine")
set(KST_RELEASE_DATE "2026-12-16" CACHE STRING "Date of this release, for the AppStream metadata")
set(KST_SCREENSHOT_URL "${KESTRINE_SITE_URL}/kestrine/screenshots/main-window.png" CACHE STRING
  "Address of the main window's picture in the AppStream metadata")
configure_file("${CMAKE_SOURCE_DIR}/packaging/kestrine.desktop.in" "${CMAKE_BINARY_DIR}/packaging/kestrine.desktop" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/com.corvane.kestrine.metainfo.xml.in"
  "${CMAKE_BINARY_DIR}/packaging/com.corvane.kestrine.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/kestrine.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT client)
install(FILES "${CMAKE_BINARY_DIR}/packaging/com.corvane.kestrine.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT client)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/kestrine-mime.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages"
  RENAME kestrine.xml COMPONENT client)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/assets/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons" COMPONENT client)
install(FILES "${CMAKE_SOURCE_DIR}/assets/app_icon.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps"
  RENAME kestrine.png COMPONENT client)
# A direct install refreshes the desktop's caches; a DESTDIR or a package leaves that to its target
# (Debian's triggers).
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    foreach(step \"update-desktop-database;${CMAKE_INSTALL_FULL_DATADIR}/applications\"
                 \"update-mime-database;${CMAKE_INSTALL_FULL_DATADIR}/mime\"
                 \"gtk-update-icon-cache;-q;-t;-f;${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor\")
      list(POP_FRONT step tool)
      find_program(kst_refresh_\${tool} \${tool})
      if(kst_refresh_\${tool})
        execute_process(COMMAND \${kst_refresh_\${tool}} \${step} OUTPUT_QUIET ERROR_QUIET)
      endif()
    endforeach()
  endif()" COMPONENT client)

# make deb: a Debian package of the same layout (configured with the prefix /usr and the polkit
# folder share/polkit-1/actions, see the Makefile).
set(CPACK_PACKAGE_NAME "kestrine")
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvane VPN, a desktop VPN client for WireGuard and OpenVPN profiles")
set(CPACK_PACKAGE_CONTACT "${KESTRINE_AUTHOR_CREDIT} <${KESTRINE_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "kestrine")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package carries no debug information (RelWithDebInfo keeps it for make run).
set(CPACK_STRIP_FILES ON)
# What the helper runs and how the client starts it; wireguard-go where the kernel has no WireGuard.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, polkitd, iproute2, wireguard-tools")
# The libraries opened on first use (cmake/RuntimeLibraries.cmake) are no link of any installed file,
# so dpkg-shlibdeps cannot see them: the packages that hold them are named here.
get_property(kst_runtime_files GLOBAL PROPERTY CV_RUNTIME_LIBRARY_FILES)
find_program(KST_DPKG_QUERY dpkg-query)
if(KST_DPKG_QUERY)
  foreach(file ${kst_runtime_files})
    execute_process(COMMAND "${KST_DPKG_QUERY}" -S "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
      string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireguard-go, openvpn")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KESTRINE_SITE_URL}")
set(CPACK_GENERATOR "DEB")
include(CPack)

# The layout test: installs this build into a DESTDIR and checks what a desktop and the client find.
if(CV_TESTS)
  add_test(NAME install.layout
    COMMAND bash "${CMAKE_SOURCE_DIR}/packaging/tests/install-layout.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_INSTALL_PREFIX}"
      "${KST_POLKIT_ACTIONS_DIR}")
  set_tests_properties(install.layout PROPERTIES LABELS "install" TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0;ASAN_OPTIONS=detect_leaks=0")
  # make run's helper install, against a recording cmake.
  add_test(NAME install.helper COMMAND bash "${CMAKE_SOURCE_DIR}/packaging/tests/install-helper.sh" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(install.helper PROPERTIES LABELS "install" TIMEOUT 60)
endif()
