// Which directories may be a user's export directory. Network databases live in the program
// directory and private ones in the export directory, and a database's kind decides who may
// change and delete it: an export directory that is the program directory (in any spelling,
// or through a link) would make every network database a private one of that user's. Nor is
// a directory that holds the security database anyone's export directory. Where an export
// directory is set (tomonet's user defaults, tomoadm, tomotool adduser) such a directory is
// refused with its reason; at log-in it is treated as missing.
#pragma once

#include <string>
#include <string_view>

namespace tomo::admin {

// The reason dir cannot be an export directory beside program_dir (the directory of the
// network databases; empty when unknown), or empty when it can.
std::string_view ExportDirRefusal(const std::string& dir, const std::string& program_dir);

}  // namespace tomo::admin
