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
built_policy='${CMAKE_BINARY_DIR}/standins/tunnel-helper/${KST_POLKIT_POLICY_FILE}'
helper='${KST_HELPER_INSTALL_PATH}'
policy='${kst_actions}/${KST_POLKIT_POLICY_FILE}'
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
# A build with shared project libraries (the test build) installs them beside the programs, found
# there through $ORIGIN. CMake's own rewrite of a build RPATH at install leaves the build tree's files
# with an empty entry (it pads the build RPATH with ":" for the install RPATH), which the loader reads
# as the working folder. So these files are linked once with their final form's space: $ORIGIN and
# the build folders of the libraries; the installed copies keep $ORIGIN alone. A build without them
# (make run, make install, make deb) sets no RPATH at all.
if(kst_libraries)
  set(kst_rpath "$ORIGIN")
  foreach(library ${kst_libraries})
    list(APPEND kst_rpath "$<TARGET_FILE_DIR:${library}>")
  endforeach()
  set_target_properties(${kst_programs} ${kst_libraries} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${kst_rpath}")
endif()
# Programs 0755, shared libraries 0644 (they are loaded, never run), whatever the umask.
set(kst_program_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(kst_library_modes OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS ${kst_programs} RUNTIME DESTINATION "${KST_INSTALL_APP_DIR}" COMPONENT client PERMISSIONS ${kst_program_modes})
if(kst_libraries)
  install(TARGETS ${kst_libraries} LIBRARY DESTINATION "${KST_INSTALL_APP_DIR}" COMPONENT client PERMISSIONS ${kst_library_modes})
endif()
install(TARGETS corvane_remote_pcs LIBRARY DESTINATION "${KST_INSTALL_APP_DIR}" COMPONENT client PERMISSIONS ${kst_library_modes})
install(TARGETS lumetra LIBRARY DESTINATION "${KST_INSTALL_ENGINE_DIR}" COMPONENT client PERMISSIONS ${kst_library_modes})
foreach(target IN LISTS kst_libraries kst_programs)
  if(kst_libraries)
    install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KST_INSTALL_APP_DIR}/$<TARGET_FILE_NAME:${target}>\" NEW_RPATH \"\$ORIGIN\")"
      COMPONENT client)
  endif()
endforeach()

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
# Only the OpenVPN profile type: shared-mime-info has no type for WireGuard's .conf files (they are
# text/plain), and claiming application/zip would offer the client for every archive.
set(KST_MIME_TYPES "application/x-openvpn-profile;")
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

# The manual pages of the three programs and the package's documents (copyright, changelog),
# compressed as Debian keeps them (gzip -9n: no name, no time, the same bytes each build).
file(STRINGS "${CMAKE_SOURCE_DIR}/packaging/changelog" kst_changelog_head LIMIT_COUNT 1)
if(NOT kst_changelog_head MATCHES "^kestrine \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION}: ${kst_changelog_head}")
endif()
include(cmake/Copyright.cmake)
kst_write_copyright("${CMAKE_SOURCE_DIR}/assets/credits/credits.json" "${CMAKE_BINARY_DIR}/packaging/copyright")
set(kst_compressed)
foreach(page ${kst_programs})
  list(APPEND kst_compressed "packaging/man/${page}.1")
endforeach()
list(APPEND kst_compressed packaging/changelog)
set(kst_compressed_files)
foreach(source ${kst_compressed})
  set(output "${CMAKE_BINARY_DIR}/${source}.gz")
  add_custom_command(OUTPUT "${output}" COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/${source}" > "${output}"
    DEPENDS "${CMAKE_SOURCE_DIR}/${source}" VERBATIM)
  list(APPEND kst_compressed_files "${output}")
endforeach()
add_custom_target(kestrine_documents ALL DEPENDS ${kst_compressed_files})
list(FILTER kst_compressed_files INCLUDE REGEX "\\.1\\.gz$")
install(FILES ${kst_compressed_files} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT client)
install(FILES "${CMAKE_BINARY_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/kestrine" COMPONENT client)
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

# The last rule: the folders the first one found missing (cmake/InstallPaths.cmake) join those an
# earlier install made, in the record make uninstall reads. The package leaves it out (dpkg knows its
# folders).
install(CODE "
  set(kst_record \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/kestrine/install-folders.txt\")
  if(EXISTS \"\${kst_record}\")
    file(STRINGS \"\${kst_record}\" kst_recorded)
    list(APPEND kst_made_folders \${kst_recorded})
  endif()
  list(REMOVE_DUPLICATES kst_made_folders)
  list(JOIN kst_made_folders \"\\n\" kst_lines)
  file(WRITE \"\${kst_record}\" \"\${kst_lines}\\n\")
  file(CHMOD \"\${kst_record}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)" COMPONENT client)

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
# The extended description, after the summary's line (CPack puts each of its lines after a space).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvane VPN keeps VPN profiles, WireGuard or OpenVPN, with DNS, HTTP proxy,
IP routing and on-demand rules, imports them from .conf and .ovpn files,
zip archives, QR pictures or pasted text, and turns one on at a time from
its window or its tray icon.
.
A small tunnel helper runs each tunnel as root, started through pkexec with
polkit asking first, and puts the network back when the tunnel ends. The
command-line tools kestrine-tunnel and kestrine-model import, export and
check profiles without the window.")
# Modes do not follow the builder's umask (cmake/InstallPaths.cmake sets those of make install).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# The package carries no debug information (RelWithDebInfo keeps it for make run).
set(CPACK_STRIP_FILES ON)
# What the helper runs and how the client starts it; wireguard-go where the kernel has no WireGuard.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, polkitd, iproute2, wireguard-tools")
# The libraries opened on first use (cmake/RuntimeLibraries.cmake) are no link of any installed file,
# so dpkg-shlibdeps cannot see them: the packages that hold them are added to what it finds for the
# installed programs and libraries, each package once (cmake/CPackProject.cmake, at cpack time).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(kst_runtime_packages)
get_property(kst_runtime_files GLOBAL PROPERTY CV_RUNTIME_LIBRARY_FILES)
find_program(KST_DPKG_QUERY dpkg-query)
if(KST_DPKG_QUERY)
  foreach(file ${kst_runtime_files})
    execute_process(COMMAND "${KST_DPKG_QUERY}" -S "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
      list(APPEND kst_runtime_packages "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES kst_runtime_packages)
set(CPACK_KST_RUNTIME_PACKAGES "${kst_runtime_packages}")
set(kst_elf_targets ${kst_programs} ${kst_libraries} corvane_remote_pcs lumetra)
if(TARGET lumetra-tunnel)
  list(APPEND kst_elf_targets lumetra-tunnel)
endif()
set(kst_elf_files)
foreach(target ${kst_elf_targets})
  string(APPEND kst_elf_files "$<TARGET_FILE:${target}>\n")
endforeach()
set(CPACK_KST_ELF_LIST "${CMAKE_BINARY_DIR}/packaging/package-elf-files.txt")
file(GENERATE OUTPUT "${CPACK_KST_ELF_LIST}" CONTENT "${kst_elf_files}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/cmake/CPackProject.cmake")
# make install's record of the folders it made is no part of the package.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/CPackStaging.cmake")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireguard-go, openvpn")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KESTRINE_SITE_URL}")
set(CPACK_GENERATOR "DEB")
include(CPack)

# The layout test: installs this build into a DESTDIR and checks what a desktop and the client find.
if(CV_TESTS)
  add_test(NAME install.layout
    COMMAND bash "${CMAKE_SOURCE_DIR}/packaging/tests/install-layout.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_INSTALL_PREFIX}"
      "${KST_POLKIT_ACTIONS_DIR}" "${KST_POLKIT_POLICY_FILE}")
  set_tests_properties(install.layout PROPERTIES LABELS "install" TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0;ASAN_OPTIONS=detect_leaks=0")
  # make run's helper install, against a recording cmake.
  add_test(NAME install.helper COMMAND bash "${CMAKE_SOURCE_DIR}/packaging/tests/install-helper.sh" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(install.helper PROPERTIES LABELS "install" TIMEOUT 60)
endif()
