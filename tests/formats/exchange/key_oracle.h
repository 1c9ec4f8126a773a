// The plain rule of the citation keys, for tests to hold the export's keys against: a key
// tried with the suffixes a, b, ... z, aa, ... from the start against every key given so far
// (compared in lower case).
#pragma once

#include <cctype>
#include <set>
#include <string>

namespace tomo::exchange::testing {

inline std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first of key, key + "a", key + "b", ... whose lower case is not in taken.
inline std::string FirstFreeKey(const std::set<std::string>& taken, const std::string& key) {
  std::string unique = key;
  for (std::size_t n = 0; taken.count(LowerAscii(unique)); ++n) {
    std::string suffix;
    std::size_t k = n;
    do {
      suffix.insert(suffix.begin(), static_cast<char>('a' + k % 26));
      k = k / 26;
    } while (k-- > 0);
    unique = key + suffix;
  }
  return unique;
}

}  // namespace tomo::exchange::testing
