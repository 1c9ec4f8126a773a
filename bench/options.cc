/*
 * Turns the command line into an Options value. cli::Parse splits the words by the kOptions table,
 * Take stores each argument, and the list and number helpers check the values strictly. Options
 * that are not given keep the defaults of the struct. The first refused value ends the parse with
 * its explanation, and the caller gets no partly filled result.
 */
#include "bench/options.h"

#include <charconv>
#include <sstream>
#include <string_view>

#include "cli/arguments.h"

namespace tomo::bench {
namespace {

// The table feeds both the parser and the help text. A new entry also needs a branch in Take,
// which accepts a name it does not handle without a word.
constexpr cli::Option kOptions[] = {
    {"--n", cli::Takes::kValue, "LIST", "record counts, comma separated (default 10000,100000)"},
    {"--csv", cli::Takes::kValue, "FILE", "also write the figures as CSV to FILE"},
    {"--dir", cli::Takes::kValue, "DIR",
     "work directory (kept); default a fresh temporary one, removed after"},
    {"--workloads", cli::Takes::kValue, "L", "which of W1..W12 to run (default all)"},
    {"--readers", cli::Takes::kValue, "K", "reader processes of W8 (default 3)"},
    {"--seed", cli::Takes::kValue, "S", "seed of the generated records and queries (default 1)"},
    {"--help", cli::Takes::kNothing, "", ""},
    {"-h", cli::Takes::kNothing, "", ""},
};
constexpr std::size_t kHelpColumn = 18;

// An empty part in the middle is kept and a trailing comma adds none: "1,,2" gives "1", "", "2",
// while "1," gives just "1". Empty text gives no parts.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

// The whole text must be the number: "12x", " 5", "+5" and an empty text are refused. A number
// outside lo..hi is still written to value, so callers use value only after true.
bool ParseInt(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= lo && value <= hi;
}

// "W3" or "3" -> 3.
bool ParseWorkload(std::string text, int& number) {
  // Only one letter is removed, so "WW3" is refused.
  if (!text.empty() && (text[0] == 'W' || text[0] == 'w')) text.erase(0, 1);
  std::int64_t value = 0;
  if (!ParseInt(text, 1, kWorkloadCount, value)) return false;
  number = static_cast<int>(value);
  return true;
}

// Each comma-separated part of v through take; a part it refuses is told as "OPTION: WHAT
// PART", and an empty list as "OPTION: empty list".
template <typename Take>
bool TakeList(const std::string& v, std::string_view option, std::string_view what, Take take,
              std::string& error) {
  const std::vector<std::string> parts = SplitCommas(v);
  for (const std::string& part : parts) {
    if (!take(part)) {
      error = std::string(option) + ": " + std::string(what) + ": " + part;
      return false;
    }
  }
  // Reached when no part was refused, so what remains to report is a list without parts.
  if (parts.empty()) error = std::string(option) + ": empty list";
  return !parts.empty();
}

bool TakeSizes(const std::string& v, Options& o, std::string& error) {
  // The given list replaces the default sizes, and a repeated --n replaces the earlier one. Order
  // and duplicates are kept.
  o.sizes.clear();
  return TakeList(
      v, "--n", "not a record count from 1 to 10000000",
      [&](const std::string& part) {
        std::int64_t n = 0;
        if (!ParseInt(part, 1, 10'000'000, n)) return false;
        o.sizes.push_back(n);
        return true;
      },
      error);
}

bool TakeWorkloads(const std::string& v, Options& o, std::string& error) {
  o.workloads.clear();
  return TakeList(
      v, "--workloads", "not one of W1..W12",
      [&](const std::string& part) {
        int w = 0;
        if (!ParseWorkload(part, w)) return false;
        // A set, so "W3,3" selects the workload once and the order given is lost.
        o.workloads.insert(w);
        return true;
      },
      error);
}

// One option of the line into o; false with the explanation in error.
bool Take(const cli::Argument& a, Options& o, std::string& error) {
  const std::string& v = a.value;
  if (a.Is("--help") || a.Is("-h")) {
    // Help does not end the parse: a bad option elsewhere on the line still makes it fail.
    o.help = true;
  } else if (a.Is("--n")) {
    return TakeSizes(v, o, error);
  } else if (a.Is("--csv")) {
    o.csv_path = v;
  } else if (a.Is("--dir")) {
    o.dir = v;
  } else if (a.Is("--workloads")) {
    return TakeWorkloads(v, o, error);
  } else if (a.Is("--readers")) {
    std::int64_t k = 0;
    // The upper bound equals Board::kMaxReaders in bench/harness.cc; ReaderGroup::Start refuses
    // more, so the two have to change together.
    if (!ParseInt(v, 1, 64, k)) {
      error = "--readers: not a count from 1 to 64: " + v;
      return false;
    }
    o.readers = static_cast<int>(k);
  } else if (a.Is("--seed")) {
    std::int64_t s = 0;
    // Parsed as a signed number, so seeds above INT64_MAX are refused although the field is
    // unsigned.
    if (!ParseInt(v, 0, INT64_MAX, s)) {
      error = "--seed: not a non-negative number: " + v;
      return false;
    }
    o.seed = static_cast<std::uint64_t>(s);
  }
  return true;
}

}  // namespace

const std::string kUsage =
    "usage: bench [--n LIST] [--csv FILE] [--dir DIR] [--workloads W1,W3,...]\n"
    "             [--readers K] [--seed S] [--help]\n" +
    cli::HelpLines(kOptions, kHelpColumn);

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  const cli::Parsed parsed = cli::Parse(args, kOptions, cli::PlainWords::kRefused);
  Options o;
  for (const cli::Argument& a : parsed.arguments) {
    // Values are checked before the parser's own verdict, so a bad value among the parsed
    // arguments is reported ahead of a parse error.
    if (!Take(a, o, error)) return std::nullopt;
  }
  if (!parsed.ok()) {
    error = parsed.Message();
    return std::nullopt;
  }
  return o;
}

}  // namespace tomo::bench
