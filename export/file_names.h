// File names typed for exports. Every export file lies in the user's export directory: a typed
// name is reduced to a bare name before it is joined to the directory, so no typed text can
// steer a file elsewhere.
//
//   * a drive ("C:") and every directory part (up to the last "\" or "/") are dropped;
//   * characters a DOS file name cannot hold, blanks, control characters and bytes of 128 and
//     above are dropped;
//   * BareName drops everything from the first "." on (the list exports write names without an
//     extension; the TIX export adds ".TIX"); NameWithExtension keeps one extension but no
//     name that is only dots.
#pragma once

#include <string>
#include <string_view>

namespace tomo::exports {

std::string BareName(std::string_view typed);
std::string NameWithExtension(std::string_view typed);

// The file of a list export: export_dir + the default name when the typed name reduces to
// nothing, otherwise export_dir + BareName (+ ".TIX" when add_tix). export_dir ends in "/".
std::string ListExportPath(std::string_view export_dir, std::string_view typed,
                           std::string_view default_name, bool add_tix);

}  // namespace tomo::exports
