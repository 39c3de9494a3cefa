// The helper's default path, set by the build from the install prefix (see cmake/Install.cmake).
#include "app/tunnel/LinuxTunnelController.h"

#ifndef KST_TUNNEL_HELPER_PATH
#define KST_TUNNEL_HELPER_PATH "/usr/local/libexec/kestrine/lumetra-tunnel"
#endif

namespace kestrine {

const std::string_view kDefaultTunnelHelperPath = KST_TUNNEL_HELPER_PATH;

} // namespace kestrine
