/*
 * Turns the fields of a search form or address into a query the catalogue can run, and back again.
 * ParseQuery checks the fields, looks up the kind's rule and lets the search core normalise the
 * text, ending in a query or in a refusal with its reason. QueryFields and QueryString go the
 * other way for links, and DescribeQuery words the query for people. Typed text is UTF-8 outside
 * and code page 437 inside a WebQuery, so it is converted at both borders.
 */
#include "web/query.h"

#include <charconv>

#include "formats/exchange/text_codec.h"
#include "records/bib_fileblock.h"
#include "search/search_core.h"

namespace tomo::web {
namespace {

namespace se = tomo::search;

// Upper bound for ParsePage, far below what would overflow when a page number is multiplied into a
// match number.
constexpr std::size_t kMaxPage = 1'000'000;
// Entry i names the field of boolean term i, and loops run to kBooleanTerms, so the table must
// have at least that many names.
constexpr std::string_view kTermFields[] = {"t1", "t2", "t3", "t4"};

std::string Field(const FormFields& f, std::string_view name) {
  const auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

std::string ToCp437(std::string_view utf8) {
  return exchange::Utf8ToCp437(utf8, nullptr);
}

// How a kind is run: through an index when key_no names a key, or as a scan when target is set.
// The connector matters only for the three term searches; ParseQuery does not copy it for the
// others.
struct KindRule {
  QueryKind kind;
  int key_no;
  std::optional<se::ScanTarget> target;
  se::Connector connector;
};
constexpr KindRule kRules[] = {
    {QueryKind::kAuthor, records::kAuthorKeyNo, std::nullopt, se::Connector::kQuit},
    {QueryKind::kTitle, records::kTitleKeyNo, std::nullopt, se::Connector::kQuit},
    {QueryKind::kKeyword, records::kKeywordKeyNo, std::nullopt, se::Connector::kQuit},
    {QueryKind::kPublisher, 0, se::ScanTarget::kPublisher, se::Connector::kQuit},
    {QueryKind::kLocation, 0, se::ScanTarget::kLocation, se::Connector::kQuit},
    {QueryKind::kSubject, 0, se::ScanTarget::kSubject, se::Connector::kQuit},
    {QueryKind::kText, 0, se::ScanTarget::kFull, se::Connector::kQuit},
    {QueryKind::kAnd, 0, se::ScanTarget::kBoolean, se::Connector::kAnd},
    {QueryKind::kOr, 0, se::ScanTarget::kBoolean, se::Connector::kOr},
    {QueryKind::kNot, 0, se::ScanTarget::kBoolean, se::Connector::kNot},
};

// The first row is a fallback for a kind without a rule, so a new kind needs a row here as well as
// in kQueryKinds.
const KindRule& RuleOf(QueryKind kind) {
  for (const KindRule& r : kRules)
    if (r.kind == kind) return r;
  return kRules[0];
}

bool IsBoolean(QueryKind k) {
  return k == QueryKind::kAnd || k == QueryKind::kOr || k == QueryKind::kNot;
}

ParsedQuery Refuse(std::string why) {
  ParsedQuery p;
  p.state = ParsedQuery::State::kRefused;
  p.problem = std::move(why);
  return p;
}

// Looks at every field sent, also those no search reads, and counts bytes, not characters. A value
// of exactly kMaxFieldBytes passes.
bool AnyTooLong(const FormFields& f) {
  for (const auto& [name, value] : f)
    if (value.size() > kMaxFieldBytes) return true;
  return false;
}

}  // namespace

// The form lists its options in this order. The names are part of search addresses, so renaming
// one makes saved links be refused.
const std::vector<KindInfo> kQueryKinds = {
    {QueryKind::kAuthor, "author", "Author begins with"},
    {QueryKind::kTitle, "title", "Title begins with"},
    {QueryKind::kKeyword, "keyword", "Keyword begins with"},
    {QueryKind::kPublisher, "publisher", "Publisher contains"},
    {QueryKind::kLocation, "location", "Location contains"},
    {QueryKind::kSubject, "subject", "Subject contains"},
    {QueryKind::kText, "text", "Any field contains"},
    {QueryKind::kAnd, "and", "All of the terms"},
    {QueryKind::kOr, "or", "Any of the terms"},
    {QueryKind::kNot, "not", "First term without the second"},
};

const KindInfo& InfoOf(QueryKind kind) {
  for (const KindInfo& k : kQueryKinds)
    if (k.kind == kind) return k;
  return kQueryKinds.front();
}

std::optional<std::size_t> ParsePage(std::string_view text) {
  std::size_t n = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars takes no blank or plus sign and stops at the first non-digit, so the end must be
  // reached: "12" gives 12, while "12a", "+1", "0" and a number too large for the type give
  // nullopt.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || n < 1 || n > kMaxPage)
    return std::nullopt;
  return n;
}

ParsedQuery ParseQuery(const FormFields& f) {
  const std::string kind_name = Field(f, "kind");
  // No kind means that no search was asked for, which is not a refusal; this is decided before the
  // other fields are checked.
  if (kind_name.empty()) return {};
  // Comes before the kind lookup, whose refusal quotes the name typed, so the length of that
  // message stays bounded.
  if (AnyTooLong(f))
    return Refuse("A field of the search is longer than " + std::to_string(kMaxFieldBytes) +
                  " bytes.");
  const KindInfo* info = nullptr;
  for (const KindInfo& k : kQueryKinds)
    if (k.name == kind_name) info = &k;
  if (!info) return Refuse("There is no search of the kind \"" + kind_name + "\".");
  ParsedQuery p;
  p.state = ParsedQuery::State::kQuery;
  WebQuery& q = p.query;
  const KindRule& rule = RuleOf(info->kind);
  q.kind = info->kind;
  q.key_no = rule.key_no;
  q.target = rule.target;
  // An absent page leaves the query's default page; one that is present but malformed refuses the
  // whole search.
  if (const std::string page = Field(f, "page"); !page.empty()) {
    const std::optional<std::size_t> n = ParsePage(page);
    if (!n) return Refuse("The page number \"" + page + "\" is not a number from 1 on.");
    q.page = *n;
  }
  if (!IsBoolean(q.kind)) {
    const std::string typed = ToCp437(Field(f, "q"));
    q.query = q.indexed() ? se::IndexedQuery(typed) : se::ScanQuery(typed);
    // Tested after normalising, so input that the search core reduces to nothing is refused too.
    if (q.query.empty()) return Refuse("Type something to search for.");
    return p;
  }
  q.boolean.connector = rule.connector;
  const std::size_t most = q.kind == QueryKind::kNot ? 2 : se::kBooleanTerms;
  for (std::size_t i = 0; i < se::kBooleanTerms; ++i) {
    const std::string term = se::BooleanTerm(ToCp437(Field(f, kTermFields[i])));
    // A not-search has only two terms. Text in t3 or t4 is refused rather than dropped, so the
    // user is not shown a result that ignored it.
    if (i >= most && !term.empty()) return Refuse("A not-search takes two terms: find and not.");
    q.boolean.terms[i] = term;
  }
  const std::string target = Field(f, "target");
  if (!target.empty() && target != "full" && target != "keywords")
    return Refuse("The target of a term search is \"full\" or \"keywords\".");
  q.boolean.full_record = target != "keywords";
  if (!se::BooleanRuns(q.boolean)) {
    return Refuse(q.kind == QueryKind::kNot ? "A not-search needs its first term."
                                            : "This search needs the first term and at least "
                                              "one more.");
  }
  return p;
}

// Gives the normalised text, not the typed one, and leaves the page out for callers to add. Terms
// keep their positions: with terms 1 and 3 filled it gives t1 and t3. The whole-record target is
// omitted because ParseQuery takes it as the default.
std::vector<std::pair<std::string, std::string>> QueryFields(const WebQuery& q) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("kind", std::string(InfoOf(q.kind).name));
  if (!IsBoolean(q.kind)) {
    out.emplace_back("q", exchange::Cp437ToUtf8(q.query));
    return out;
  }
  for (std::size_t i = 0; i < se::kBooleanTerms; ++i) {
    if (!q.boolean.terms[i].empty())
      out.emplace_back(std::string(kTermFields[i]), exchange::Cp437ToUtf8(q.boolean.terms[i]));
  }
  if (!q.boolean.full_record) out.emplace_back("target", "keywords");
  return out;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // char may be signed, and a negative value would index outside kHex. The two bytes of an e
    // with acute accent, C3 A9, give %C3%A9; a blank gives %20, not '+'.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Joins with a bare '&', so a caller that writes the result into HTML has to escape it.
std::string QueryString(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return out;
}

// The result is plain UTF-8 text with the user's words in it, to be escaped by the page.
std::string DescribeQuery(const WebQuery& q) {
  if (!IsBoolean(q.kind))
    return std::string(InfoOf(q.kind).label) + " " + exchange::Cp437ToUtf8(q.query);
  std::string text;
  const std::size_t most = q.kind == QueryKind::kNot ? 2 : se::kBooleanTerms;
  for (std::size_t i = 0; i < most; ++i) {
    const std::string& t = q.boolean.terms[i];
    if (t.empty()) continue;
    // The connector goes in only once some text stands before it, so skipped empty terms leave no
    // stray connector.
    if (!text.empty()) text += se::ConnectorText(q.boolean.connector);
    text += exchange::Cp437ToUtf8(t);
  }
  text += q.boolean.full_record ? " (whole record)" : " (keywords only)";
  return text;
}

}  // namespace tomo::web
