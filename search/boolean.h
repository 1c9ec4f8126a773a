// The boolean search: a connector over up to four terms, looked for in the whole record or in
// the Keywords field only, and what the search shows and writes about itself.
//
// Per record each non-empty term gives a flag, 1 when it occurs and 0 when not; an empty term
// counts as 1 for and, as 0 for or and not. A record matches
//   and: all four flags are 1;   or: at least one flag is 1;   not: flag 1 is 1 and flag 2 is 0.
// So a not-search with only its Find term finds every record holding that term, and one with
// only its NOT term finds nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/bibrecord.h"
#include "search/record_test.h"

namespace tomo::search {

enum class Connector : char { kAnd = 'A', kOr = 'O', kNot = 'N', kQuit = 'Q' };

inline constexpr std::size_t kBooleanTermLength = 25;
inline constexpr std::size_t kBooleanTerms = 4;
inline constexpr std::size_t kDisplayQueryLength = 70;

struct BooleanQuery {
  Connector connector = Connector::kQuit;
  std::array<std::string, kBooleanTerms> terms;  // upper case, at most 25 characters each
  bool full_record = true;                       // false: the Keywords field only
};

// " and ", " or ", " not " (empty for quit).
std::string_view ConnectorText(Connector c);
// A typed term as the search uses it: blanks at both ends removed, KeyUpperCase, at most 25.
std::string BooleanTerm(std::string_view typed);

// Whether the search runs: not for quit, not when every term is empty, and for and / or not
// when terms 2 to 4 are all empty.
bool BooleanRuns(const BooleanQuery& q);

// "Boolean [Full Record]" or "Boolean [Keyword]".
std::string BooleanTitle(const BooleanQuery& q);
// The terms joined by the connector text when the filled terms are 1-2, 1-2-3 or 1-2-3-4;
// empty for any other pattern; at most 70 characters.
std::string BooleanDisplayQuery(const BooleanQuery& q);
// The search line of a text output file: "Search: " + term 1 and, for not, " not " + term 2;
// for and / or, the connector text and each further non-empty term.
std::string BooleanSearchLine(const BooleanQuery& q);
// The head lines of a text output file (without line ends): 76 hyphens, "Database: " + the
// database path, the target line, the search line, 76 hyphens.
std::vector<std::string> BooleanTextHead(const BooleanQuery& q, std::string_view database_path);

// The per-record test, prepared once for a scan.
class BooleanMatcher {
 public:
  explicit BooleanMatcher(const BooleanQuery& q);
  // Pre: record is a whole 1403-byte record.
  bool Matches(const std::uint8_t* record) const;
  bool Matches(const records::BibRecord& r) const { return Matches(r.data()); }

 private:
  bool Occurs(std::size_t i, const std::uint8_t* record) const;
  Connector connector_;
  bool full_record_;
  std::array<std::optional<TextFinder>, kBooleanTerms> finders_;
};

// The output file of a boolean search written to disk: the export directory followed by the
// typed name reduced to a bare name (any directory part dropped), its extension replaced by
// TIX or TXT, upper-cased. The whole path is kept, never cut. Empty when the typed text holds
// no usable name; problem then says why.
std::string BooleanOutputPath(std::string_view export_dir, std::string_view typed, bool tix,
                              std::string* problem);

}  // namespace tomo::search
