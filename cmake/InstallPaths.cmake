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
