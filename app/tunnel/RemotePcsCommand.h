#pragma once
// "kestrine-tunnel remote-pcs …": the Remote PCs client from the shell.
//
//   list                                   one JSON object a line per connection
//   add --id ID --name NAME [--kind wireguard|tailscale] [--routes TEXT]
//       [--config-file FILE] [--auth-key KEY] [--auto-connect]
//   toggle ID                              connects a disconnected connection, else disconnects it
//   remove ID
//   pairing                                prints the pairing token
//   autostart on|off                       writes or removes the autostart entry and prints its path

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrine {

// args are the words after "remote-pcs". Runs on the process's scheduler, pumping the default GLib
// main context until the command ends. Answers the exit status: 0 done, 1 failed, 2 usage.
int runRemotePcsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace kestrine
