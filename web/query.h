// The catalogue's queries: a search read from the fields of a web form (or the same fields of
// an API request), in the Search menu's kinds, and the form fields that ask for it again.
//
// Form fields (all optional, UTF-8 as browsers send them):
//   kind   author | title | keyword            index entries that begin with q
//          publisher | location | subject      records whose field(s) hold q anywhere
//          text                                q in any of the twenty text fields
//          and | or | not                      t1..t4 (not: t1 FIND, t2 NOT), the whole record
//                                              or, with target=keywords, the Keywords field
//   q, t1, t2, t3, t4, target, page
// Texts are turned into code page 437 (characters it lacks folded as the importers fold them)
// and then made queries exactly as tomonet and tomotool search make them (IndexedQuery,
// ScanQuery, BooleanTerm), so one query finds the same records everywhere.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/boolean.h"
#include "search/record_test.h"

namespace tomo::web {

// The first value of each field of a request (query string or form body).
using FormFields = std::map<std::string, std::string, std::less<>>;

// The longest value a field may have, in bytes; a longer one is refused, never cut silently.
inline constexpr std::size_t kMaxFieldBytes = 256;
// Matches shown on one page of a result list.
inline constexpr std::size_t kPageSize = 20;

enum class QueryKind {
  kAuthor,
  kTitle,
  kKeyword,
  kPublisher,
  kLocation,
  kSubject,
  kText,
  kAnd,
  kOr,
  kNot
};

// The kinds in the order the form offers them: the field value, the label the form shows.
struct KindInfo {
  QueryKind kind;
  std::string_view name;
  std::string_view label;
};
extern const std::vector<KindInfo> kQueryKinds;
const KindInfo& InfoOf(QueryKind kind);

struct WebQuery {
  QueryKind kind = QueryKind::kAuthor;
  int key_no = 0;                            // indexed kinds: 1, 2 or 3
  std::optional<search::ScanTarget> target;  // scan kinds (kBoolean for and / or / not)
  std::string query;                         // indexed or single-field scan, code page 437
  search::BooleanQuery boolean;              // and / or / not
  std::size_t page = 1;                      // 1-based page of the result list

  bool indexed() const { return key_no != 0; }
};

// What reading a form gave: no search asked for (the bare form), a query, or a refusal with
// its reason (shown to the reader, in English, as plain text).
struct ParsedQuery {
  enum class State { kEmpty, kQuery, kRefused };
  State state = State::kEmpty;
  WebQuery query;
  std::string problem;
};
ParsedQuery ParseQuery(const FormFields& fields);

// The form fields that ask for q again (kind, q or t1..t4, target), without the page: in the
// order of the form, empty values left out. Texts are UTF-8.
std::vector<std::pair<std::string, std::string>> QueryFields(const WebQuery& q);

// A URL query string of fields ("kind=author&q=SMITH"), percent-encoded.
std::string QueryString(const std::vector<std::pair<std::string, std::string>>& fields);
// Percent-encoding of one value: letters, digits and "-._~" as they are, every other byte %XX.
std::string UrlEncode(std::string_view text);

// A short description of the search for titles and headings, UTF-8: "Author begins with
// SMITH", "Text contains OXFORD", "CAT and DOG (whole record)".
std::string DescribeQuery(const WebQuery& q);

// A page number field: digits only, 1 .. 1,000,000; nullopt otherwise.
std::optional<std::size_t> ParsePage(std::string_view text);

}  // namespace tomo::web
