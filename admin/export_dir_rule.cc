/*
 * Answers with the reason a directory is refused as an export directory, or with an empty view;
 * the program directory is tested first, so its reason wins when both would apply.
 */
#include "admin/export_dir_rule.h"

#include "platform/file_identity.h"
#include "platform/file_system.h"

namespace tomo::admin {
namespace {

constexpr std::string_view kIsProgramDir = "Refused: that is the program directory";
constexpr std::string_view kHoldsSecurity = "Refused: it holds the security database";
constexpr const char* kSecurityFiles[] = {"TOMOSEC.DAT", "TOMOSEC.IX"};

bool HoldsSecurityDatabase(const std::string& dir) {
  for (const char* file : kSecurityFiles) {
    if (platform::Files().Exists(platform::JoinPath(dir, file))) return true;
  }
  return false;
}

}  // namespace

std::string_view ExportDirRefusal(const std::string& dir, const std::string& program_dir) {
  // An empty dir is judged as "/", so both tests see the root.
  const std::string place = dir.empty() ? "/" : dir;
  if (platform::SamePlace(place, program_dir)) return kIsProgramDir;
  if (HoldsSecurityDatabase(place)) return kHoldsSecurity;
  return {};
}

}  // namespace tomo::admin
