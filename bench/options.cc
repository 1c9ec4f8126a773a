#include "bench/options.h"

#include <charconv>
#include <sstream>

namespace tomo::bench {
namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

bool ParseInt(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= lo && value <= hi;
}

// "W3" or "3" -> 3.
bool ParseWorkload(std::string text, int& number) {
  if (!text.empty() && (text[0] == 'W' || text[0] == 'w')) text.erase(0, 1);
  std::int64_t value = 0;
  if (!ParseInt(text, 1, kWorkloadCount, value)) return false;
  number = static_cast<int>(value);
  return true;
}

}  // namespace

const char* const kUsage =
    "usage: bench [--n LIST] [--csv FILE] [--dir DIR] [--workloads W1,W3,...]\n"
    "             [--readers K] [--seed S] [--help]\n"
    "  --n LIST        record counts, comma separated (default 10000,100000)\n"
    "  --csv FILE      also write the figures as CSV to FILE\n"
    "  --dir DIR       work directory (kept); default a fresh temporary one, removed after\n"
    "  --workloads L   which of W1..W12 to run (default all)\n"
    "  --readers K     reader processes of W8 (default 3)\n"
    "  --seed S        seed of the generated records and queries (default 1)\n";

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a != "--n" && a != "--csv" && a != "--dir" && a != "--workloads" && a != "--readers" &&
        a != "--seed") {
      error = "unknown option " + a;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return std::nullopt;
    }
    const std::string& v = args[++i];
    if (a == "--n") {
      o.sizes.clear();
      for (const std::string& part : SplitCommas(v)) {
        std::int64_t n = 0;
        if (!ParseInt(part, 1, 10'000'000, n)) {
          error = "--n: not a record count from 1 to 10000000: " + part;
          return std::nullopt;
        }
        o.sizes.push_back(n);
      }
      if (o.sizes.empty()) {
        error = "--n: empty list";
        return std::nullopt;
      }
    } else if (a == "--csv") {
      o.csv_path = v;
    } else if (a == "--dir") {
      o.dir = v;
    } else if (a == "--workloads") {
      o.workloads.clear();
      for (const std::string& part : SplitCommas(v)) {
        int w = 0;
        if (!ParseWorkload(part, w)) {
          error = "--workloads: not one of W1..W12: " + part;
          return std::nullopt;
        }
        o.workloads.insert(w);
      }
      if (o.workloads.empty()) {
        error = "--workloads: empty list";
        return std::nullopt;
      }
    } else if (a == "--readers") {
      std::int64_t k = 0;
      if (!ParseInt(v, 1, 64, k)) {
        error = "--readers: not a count from 1 to 64: " + v;
        return std::nullopt;
      }
      o.readers = static_cast<int>(k);
    } else {
      std::int64_t s = 0;
      if (!ParseInt(v, 0, INT64_MAX, s)) {
        error = "--seed: not a non-negative number: " + v;
        return std::nullopt;
      }
      o.seed = static_cast<std::uint64_t>(s);
    }
  }
  return o;
}

}  // namespace tomo::bench
