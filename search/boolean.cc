/*
 * Turns a connector and up to four terms into a yes or no per record, and into the title, query
 * text, head lines and output path that go with the search. BooleanMatcher builds one TextFinder
 * per filled term when it is constructed, and Matches then combines their answers for each record.
 * Terms are expected to have gone through BooleanTerm first, since the finders compare them with
 * upper-cased record bytes. A not-search reads just terms 1 and 2, both in the matcher and in the
 * search line.
 */
#include "search/boolean.h"

#include <algorithm>

namespace tomo::search {
namespace {

constexpr std::string_view kTitleFull = "Boolean [Full Record]";
constexpr std::string_view kTitleKeyword = "Boolean [Keyword]";
constexpr std::string_view kTargetFull = "Full record search";
constexpr std::string_view kTargetKeyword = "Descriptor field search";
constexpr std::size_t kRuleLength = 76;

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

bool IsAndOr(Connector c) {
  return c == Connector::kAnd || c == Connector::kOr;
}

}  // namespace

std::string_view ConnectorText(Connector c) {
  switch (c) {
    case Connector::kAnd:
      return " and ";
    case Connector::kOr:
      return " or ";
    case Connector::kNot:
      return " not ";
    case Connector::kQuit:
      break;
  }
  return {};
}

std::string BooleanTerm(std::string_view typed) {
  // Trimming comes before the cut, so leading blanks use up none of the 25 places.
  std::string t = records::KeyUpperCase(TrimBlanks(typed));
  if (t.size() > kBooleanTermLength) t.resize(kBooleanTermLength);
  return t;
}

bool BooleanRuns(const BooleanQuery& q) {
  if (q.connector == Connector::kQuit) return false;
  const auto& t = q.terms;
  if (std::all_of(t.begin(), t.end(), [](const std::string& s) { return s.empty(); })) {
    return false;
  }
  // Term 1 may be empty here: an and-search with just term 3 filled runs, while one with just term
  // 1 filled does not.
  if (IsAndOr(q.connector) && t[1].empty() && t[2].empty() && t[3].empty()) return false;
  return true;
}

std::string BooleanTitle(const BooleanQuery& q) {
  return std::string(q.full_record ? kTitleFull : kTitleKeyword);
}

std::string BooleanDisplayQuery(const BooleanQuery& q) {
  if (q.connector == Connector::kQuit) return {};
  const auto& t = q.terms;
  std::size_t run = 0;  // filled terms from term 1 on, with every later term empty
  while (run < t.size() && !t[run].empty()) ++run;
  // A gap gives no text: with terms 1, 2 and 4 filled, run stops at 2 and term 4 then makes the
  // result empty.
  for (std::size_t i = run; i < t.size(); ++i) {
    if (!t[i].empty()) return {};
  }
  if (run < 2) return {};
  std::string s = t[0];
  for (std::size_t i = 1; i < run; ++i) {
    s += ConnectorText(q.connector);
    s += t[i];
  }
  // Four terms of 25 characters joined by " and " come to 4 * 25 + 3 * 5 = 115, so the cut can
  // fall inside a term.
  if (s.size() > kDisplayQueryLength) s.resize(kDisplayQueryLength);
  return s;
}

std::string BooleanSearchLine(const BooleanQuery& q) {
  std::string s = "Search: " + q.terms[0];
  if (q.connector == Connector::kNot)
    return s + std::string(ConnectorText(q.connector)) + q.terms[1];
  for (std::size_t i = 1; i < q.terms.size(); ++i) {
    if (q.terms[i].empty()) continue;
    s += ConnectorText(q.connector);
    s += q.terms[i];
  }
  return s;
}

std::vector<std::string> BooleanTextHead(const BooleanQuery& q, std::string_view database_path) {
  const std::string rule(kRuleLength, '-');
  return {rule, "Database: " + std::string(database_path),
          std::string(q.full_record ? kTargetFull : kTargetKeyword), BooleanSearchLine(q), rule};
}

BooleanMatcher::BooleanMatcher(const BooleanQuery& q)
    : connector_(q.connector), full_record_(q.full_record) {
  // A not-search takes only its first two terms.
  const std::size_t used = q.connector == Connector::kNot ? 2 : kBooleanTerms;
  for (std::size_t i = 0; i < used; ++i) {
    // An unset finder is how Matches recognises an empty term. A TextFinder made from an empty
    // term finds nothing and would fail every and-search.
    if (!q.terms[i].empty()) finders_[i].emplace(q.terms[i]);
  }
}

bool BooleanMatcher::Occurs(std::size_t i, const std::uint8_t* record) const {
  // Callers test finders_[i] first, because dereferencing an unset optional is undefined.
  const TextFinder& f = *finders_[i];
  return full_record_ ? RecordHasText(f, record) : f.InField(record, records::Field::kKeywords);
}

bool BooleanMatcher::Matches(const std::uint8_t* record) const {
  switch (connector_) {
    case Connector::kAnd:
      for (std::size_t i = 0; i < kBooleanTerms; ++i) {
        if (finders_[i] && !Occurs(i, record)) return false;
      }
      // Also reached when no finder is set, so a query of empty terms matches every record here;
      // BooleanRuns returns false for such a query.
      return true;
    case Connector::kOr:
      for (std::size_t i = 0; i < kBooleanTerms; ++i) {
        if (finders_[i] && Occurs(i, record)) return true;
      }
      return false;
    case Connector::kNot:
      return finders_[0] && Occurs(0, record) && !(finders_[1] && Occurs(1, record));
    case Connector::kQuit:
      break;
  }
  return false;
}

std::string BooleanOutputPath(std::string_view export_dir, std::string_view typed, bool tix,
                              std::string* problem) {
  // Every refusal returns an empty path; problem may be null when the caller wants no reason.
  auto refuse = [&](std::string why) {
    if (problem) *problem = std::move(why);
    return std::string();
  };
  if (export_dir.empty()) return refuse("no export directory");
  std::string_view name = TrimBlanks(typed);
  // A directory or drive part never steers the file out of the export directory.
  const std::size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  // The extension is replaced: everything from the first dot on.
  name = TrimBlanks(name.substr(0, name.find('.')));
  // ".txt" and ".." end here, as the cut at the first dot leaves nothing. "C:\OUT\refs.old" has
  // become "refs" by now and ends up as REFS.TXT or REFS.TIX.
  if (name.empty()) return refuse("no file name");
  for (unsigned char c : name) {
    if (c < 32 || c == 127 || c == '*' || c == '?') return refuse("not a file name");
  }
  std::string path(export_dir);
  // back() needs a non-empty string, which the export_dir test at the top ensures.
  if (path.back() != '/') path += '/';
  path += records::KeyUpperCase(name);
  path += tix ? ".TIX" : ".TXT";
  return path;
}

}  // namespace tomo::search
