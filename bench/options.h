// The command line of the benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tomo::bench {

inline constexpr int kWorkloadCount = 12;  // W1 .. W12

struct Options {
  std::vector<std::int64_t> sizes{10'000, 100'000};
  std::string csv_path;  // empty: no CSV
  std::string dir;       // empty: a fresh temporary directory, removed afterwards
  std::set<int> workloads{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  int readers = 3;
  std::uint64_t seed = 1;
  bool help = false;
};

// Parses the arguments after "bench". Gives nullopt and an explanation in error for an
// unknown option, a missing value or a value out of range.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

extern const std::string kUsage;

}  // namespace tomo::bench
