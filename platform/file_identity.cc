#include "platform/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace tomo::platform {
namespace {

constexpr int kMaxLinkSteps = 40;  // as the kernel's own bound on a chain of links

bool StatOf(const std::string& path, struct stat* st) {
  return !path.empty() && ::stat(Files().Resolve(path).c_str(), st) == 0;
}

// The directory part made absolute and free of links; a missing part is kept as written.
std::string CanonicalDirectory(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  return ec ? dir : canonical.string();
}

// The path absolute and lexically normal, without a final "/", in capitals.
std::string ComparisonSpelling(const std::string& path) {
  std::error_code ec;
  std::string s = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) s = path;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool SamePlace(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return SameFile(a, b) || ComparisonSpelling(a) == ComparisonSpelling(b);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return StatOf(a, &sa) && StatOf(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string FinalTarget(const std::string& path) {
  std::string at = Files().Resolve(path);
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  for (int step = 0; step < kMaxLinkSteps; ++step) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(at, ec)) break;
    const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    at = Files().Resolve(target.is_absolute() ? target.string()
                                              : JoinPath(DirName(at), target.string()));
  }
  return JoinPath(CanonicalDirectory(DirName(at)), BaseName(at));
}

}  // namespace tomo::platform
