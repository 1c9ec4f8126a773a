// Where the tests find the shared sample data (the .bib, .ris and .tix files people wrote):
// TOMO_SHARED_DATA, else the shared data beside the source tree. Tests skip themselves when
// it holds no files of theirs.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace tomo::testing {

inline std::filesystem::path SharedDataDir() {
  if (const char* env = std::getenv("TOMO_SHARED_DATA"); env != nullptr && *env != '\0') {
    return env;
  }
  return std::filesystem::path(TOMO_SOURCE_DIR) / ".." / "shared" / "data";
}

}  // namespace tomo::testing
