#include "export/file_names.h"

#include "records/bibrecord.h"

namespace tomo::exports {
namespace {

constexpr std::string_view kNotInNames = "\"*+,/:;<=>?[\\]| ";

// The typed text after its drive and directory parts, with unsafe characters dropped.
std::string Cleaned(std::string_view typed) {
  const std::size_t slash = typed.find_last_of("\\/");
  if (slash != std::string_view::npos) typed.remove_prefix(slash + 1);
  const std::size_t colon = typed.find_last_of(':');
  if (colon != std::string_view::npos) typed.remove_prefix(colon + 1);
  std::string out;
  for (char ch : typed) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 33 || c >= 127 || kNotInNames.find(ch) != std::string_view::npos) continue;
    out.push_back(ch);
  }
  return out;
}

}  // namespace

std::string BareName(std::string_view typed) {
  std::string name = Cleaned(typed);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string NameWithExtension(std::string_view typed) {
  const std::string name = Cleaned(typed);
  if (name.find_first_not_of('.') == std::string::npos) return {};  // "", ".", "..", ...
  return name;
}

std::string ListExportPath(std::string_view export_dir, std::string_view typed,
                           std::string_view default_name, bool add_tix) {
  // Upper-cased as a DOS directory entry holds it, so the file is the one the screen names.
  std::string name = records::KeyUpperCase(BareName(typed));
  if (name.empty()) return std::string(export_dir) + std::string(default_name);
  if (add_tix) name += ".TIX";
  return std::string(export_dir) + name;
}

}  // namespace tomo::exports
