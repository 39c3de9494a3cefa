# Where make install / cmake --install puts the client, set before the folders that use it. The client
# resolves its own executable's path, so everything it loads lives beside it under lib/kestrine:
#   <prefix>/lib/kestrine/bin/         kestrine, kestrine-tunnel, kestrine-model, libcorvane_remote_pcs.so
#   <prefix>/lib/kestrine/lumetra/...  liblumetra.so, at the client's ../lumetra/bin/linux-x86_64/lumetra/lib
#   <prefix>/bin/kestrine              a symbolic link to ../lib/kestrine/bin/kestrine (and the two tools)
#   <prefix>/libexec/kestrine/lumetra-tunnel and its polkit action in KST_POLKIT_ACTIONS_DIR
# The client's default helper path is the installed helper's (app/tunnel/extra.cmake).
set(KST_INSTALL_APP_DIR "lib/kestrine/bin")
set(KST_INSTALL_ENGINE_DIR "lib/kestrine/lumetra/bin/linux-x86_64/lumetra/lib")
set(KST_HELPER_INSTALL_DIR "libexec/kestrine")
set(KST_HELPER_INSTALL_PATH "${CMAKE_INSTALL_PREFIX}/${KST_HELPER_INSTALL_DIR}/lumetra-tunnel")
# polkit reads its actions from /usr/share only, whatever the prefix; a relative folder is taken from
# the prefix (the Debian package's share/polkit-1/actions).
set(KST_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions" CACHE STRING "Folder that polkit reads its actions from")
# The helper's polkit action, in <actions folder>/<id>.policy. make install and the Debian package
# (make deb) each have their own, so that both can be installed side by side: pkexec picks the one
# whose exec.path is the helper it runs.
set(KST_POLKIT_ACTION "com.corvane.kestrine.tunnel-helper-local" CACHE STRING
  "Id of the tunnel helper's polkit action (the package's: com.corvane.kestrine.tunnel-helper)")
if(NOT KST_POLKIT_ACTION MATCHES "^[a-z][a-z0-9-]*(\\.[a-z0-9-]+)+$")
  message(FATAL_ERROR "KST_POLKIT_ACTION '${KST_POLKIT_ACTION}' is no polkit action id")
endif()
set(KST_POLKIT_POLICY_FILE "${KST_POLKIT_ACTION}.policy")

# Modes do not follow the installer's umask: every folder an install or the package makes is 0755
# (files: 0644, programs: 0755, CMake's defaults).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The folders under the prefix that an install may have to make. The first install rule (this one,
# before any subfolder's) notes which of them are missing; the last (cmake/Install.cmake) records them
# in <prefix>/lib/kestrine/install-folders.txt, so make uninstall removes the ones it made and left
# empty, and no other.
set(KST_INSTALL_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KST_INSTALL_FOLDERS bin lib libexec share share/applications share/metainfo share/mime
  share/mime/packages share/icons share/icons/hicolor share/man share/man/man1 share/doc)
foreach(size ${KST_INSTALL_ICON_SIZES})
  list(APPEND KST_INSTALL_FOLDERS share/icons/hicolor/${size}x${size} share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "
  set(kst_made_folders)
  foreach(folder ${KST_INSTALL_FOLDERS})
    if(NOT IS_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${folder}\")
      list(APPEND kst_made_folders \"\${folder}\")
    endif()
  endforeach()")
