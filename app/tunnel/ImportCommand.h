#pragma once
// "kestrine-tunnel import FILE…" and "kestrine-tunnel export-all OUT.zip": the import and export of
// configurations from the shell, on the profiles stored under $XDG_DATA_HOME/kestrine.
//
//   import FILE…        .conf and .ovpn files, zip archives and QR pictures (png, jpg, jpeg, gif,
//                       bmp, webp, tif, tiff) in order; prints the import summary, then each
//                       failure's reason on the error stream; 1 when anything failed
//   export-all OUT.zip  every stored profile's configuration in one archive (mode 0600, entries 0600)

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrine {

// args are the words after the command's name. Runs on the process's scheduler, pumping the default
// GLib main context until the command ends. Answers the exit status: 0 done, 1 failed, 2 usage.
int runImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runExportAllCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace kestrine
