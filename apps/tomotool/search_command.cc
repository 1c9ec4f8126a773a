#include "apps/tomotool/search_command.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "apps/tomotool/query_lines.h"
#include "cli/arguments.h"
#include "export/citation/citation.h"
#include "formats/exchange/text_codec.h"
#include "formats/tix/tix.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bib_open.h"
#include "records/bibrecord.h"
#include "search/boolean.h"
#include "search/record_test.h"
#include "search/search_core.h"
#include "search/text_need.h"
#include "store/isam.h"

namespace tomo::tomotool {
namespace {

namespace rec = tomo::records;
namespace st = tomo::store;
namespace se = tomo::search;

constexpr int kOk = 0;
constexpr int kNone = 1;  // no match, or the search failed
constexpr int kUsage = 2;
constexpr std::int64_t kPoolBytes = 4 * 1024 * 1024;
constexpr int kLockAttempts = 10;         // each a wait of the store's own (a few seconds)
constexpr std::size_t kReadBatch = 1000;  // records read under one lock for printing

constexpr std::string_view kUsageText =
    "usage: tomotool search NAME QUERY [--tix | --count] [--limit N]\n"
    "QUERY: --author P | --title P | --keyword P       (index entries beginning with P)\n"
    "     | --publisher W | --location W | --subject W | --text W   (W anywhere in the field)\n"
    "     | --and T1 T2 [T3 T4] | --or T1 T2 [T3 T4] | --not FIND [NOTTERM]\n"
    "       [--keywords-only]   (boolean terms in Keywords only, not the whole record)\n"
    "       tomotool search NAME --queries FILE [--tix | --count] [--limit N]\n"
    "       (one QUERY a line of FILE, - for standard input; a block \"> LINE\" each)\n"
    "exit codes: 0 matches found, 1 none (or failure), 2 usage error\n"
    "  (--queries: 0 every query answered, 1 one failed, 2 a line was not a query)\n";

enum class Output { kLines, kTix, kCount };

// After a successful Parse exactly one kind of search is set: either key_no is not 0, or target
// has a value. The default limit is the largest number --limit accepts.
struct Request {
  std::string name;
  int key_no = 0;                        // indexed search
  std::optional<se::ScanTarget> target;  // scan (kBoolean for the boolean form)
  std::string query;                     // indexed or single-field scan
  se::BooleanQuery boolean;
  Output output = Output::kLines;
  std::int64_t limit = std::numeric_limits<std::int32_t>::max();
};

// ---- parsing --------------------------------------------------------------------------------

// What an option of the command line does to the request.
enum class Role { kIndexed, kScan, kBoolean, kKeywordsOnly, kTix, kCount, kLimit };

// The usage text spells the grammar out, so the options carry no help lines of their own.
struct SearchOption {
  cli::Option option;
  Role role;
  int key_no = 0;                                 // kIndexed
  se::ScanTarget target = se::ScanTarget::kFull;  // kScan
  se::Connector connector = se::Connector::kAnd;  // kBoolean
  std::size_t most_terms = 0;                     // kBoolean
};

constexpr SearchOption kSearchOptions[] = {
    {{"--author", cli::Takes::kValue, "P", ""}, Role::kIndexed, rec::kAuthorKeyNo},
    {{"--title", cli::Takes::kValue, "P", ""}, Role::kIndexed, rec::kTitleKeyNo},
    {{"--keyword", cli::Takes::kValue, "P", ""}, Role::kIndexed, rec::kKeywordKeyNo},
    {{"--publisher", cli::Takes::kValue, "W", ""}, Role::kScan, 0, se::ScanTarget::kPublisher},
    {{"--location", cli::Takes::kValue, "W", ""}, Role::kScan, 0, se::ScanTarget::kLocation},
    {{"--subject", cli::Takes::kValue, "W", ""}, Role::kScan, 0, se::ScanTarget::kSubject},
    {{"--text", cli::Takes::kValue, "W", ""}, Role::kScan, 0, se::ScanTarget::kFull},
    {{"--and", cli::Takes::kWords, "T...", ""}, Role::kBoolean, 0, {}, se::Connector::kAnd, 4},
    {{"--or", cli::Takes::kWords, "T...", ""}, Role::kBoolean, 0, {}, se::Connector::kOr, 4},
    {{"--not", cli::Takes::kWords, "FIND [NOTTERM]", ""},
     Role::kBoolean,
     0,
     {},
     se::Connector::kNot,
     2},
    {{"--keywords-only", cli::Takes::kNothing, "", ""}, Role::kKeywordsOnly},
    {{"--tix", cli::Takes::kNothing, "", ""}, Role::kTix},
    {{"--count", cli::Takes::kNothing, "", ""}, Role::kCount},
    {{"--limit", cli::Takes::kValue, "N", ""}, Role::kLimit},
};

// The options as the parser reads them, in kSearchOptions' order.
const std::vector<cli::Option>& OptionTable() {
  static const std::vector<cli::Option> table = [] {
    std::vector<cli::Option> t;
    for (const SearchOption& o : kSearchOptions) t.push_back(o.option);
    return t;
  }();
  return table;
}

const SearchOption& SearchOptionOf(const cli::Argument& a) {
  return kSearchOptions[static_cast<std::size_t>(a.option - OptionTable().data())];
}

// The request being read from the command line, and what only the whole line can tell.
struct Reading {
  Request& r;
  std::string& why;
  int queries = 0;
  bool keywords_only = false;
};

// The value of a query option makes the query; a blank one is refused.
bool TakeQuery(const cli::Argument& a, Reading& in, std::string (*make)(std::string_view),
               const char* blank) {
  in.r.query = make(a.value);
  if (!in.r.query.empty()) return true;
  in.why = std::string(a.option->name) + blank;
  return false;
}

bool TakeBoolean(const cli::Argument& a, const SearchOption& o, Reading& in) {
  const std::string name(o.option.name);
  in.r.target = se::ScanTarget::kBoolean;
  in.r.boolean.connector = o.connector;
  if (a.words.size() > o.most_terms) {
    in.why = name + " takes at most " + std::to_string(o.most_terms) + " terms";
    return false;
  }
  for (std::size_t n = 0; n < a.words.size(); ++n)
    in.r.boolean.terms[n] = se::BooleanTerm(a.words[n]);
  if (se::BooleanRuns(in.r.boolean)) return true;
  in.why = o.connector == se::Connector::kNot
               ? name + " needs a FIND term"
               : name + " needs at least two terms that are not blank";
  return false;
}

bool TakeLimit(const std::string& v, Reading& in) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 1 ||
      n > std::numeric_limits<std::int32_t>::max()) {
    in.why = "--limit needs a count of at least 1: " + v;
    return false;
  }
  in.r.limit = n;
  return true;
}

// One option of the line into the request; false with the reason in in.why.
bool Take(const cli::Argument& a, Reading& in) {
  const SearchOption& o = SearchOptionOf(a);
  switch (o.role) {
    case Role::kIndexed:
      ++in.queries;
      in.r.key_no = o.key_no;
      return TakeQuery(a, in, se::IndexedQuery, " needs a prefix that is not blank");
    case Role::kScan:
      ++in.queries;
      in.r.target = o.target;
      return TakeQuery(a, in, se::ScanQuery, " needs a word that is not blank");
    case Role::kBoolean:
      ++in.queries;
      return TakeBoolean(a, o, in);
    case Role::kKeywordsOnly:
      in.keywords_only = true;
      return true;
    case Role::kTix:
    case Role::kCount:
      if (in.r.output != Output::kLines) {
        in.why = "--tix and --count exclude each other";
        return false;
      }
      in.r.output = o.role == Role::kTix ? Output::kTix : Output::kCount;
      return true;
    case Role::kLimit:
      return TakeLimit(a.value, in);
  }
  return true;
}

// Parses args into r; false with the reason in why.
bool Parse(const std::vector<std::string>& args, Request& r, std::string& why) {
  if (args.empty() || cli::IsOptionWord(args[0])) {
    why = "NAME comes first";
    return false;
  }
  r.name = args[0];
  const cli::Parsed parsed =
      cli::Parse(std::span(args).subspan(1), OptionTable(), cli::PlainWords::kRefused);
  Reading in{r, why};
  for (const cli::Argument& a : parsed.arguments) {
    if (!Take(a, in)) return false;
  }
  if (!parsed.ok()) {
    why = parsed.Message();
    return false;
  }
  if (in.queries != 1) {
    why = in.queries == 0 ? "one query option is needed" : "only one query option at a time";
    return false;
  }
  if (in.keywords_only && r.target != se::ScanTarget::kBoolean) {
    why = "--keywords-only belongs to --and, --or and --not";
    return false;
  }
  r.boolean.full_record = !in.keywords_only;
  return true;
}

// ---- the store ------------------------------------------------------------------------------

class StoreSession {
 public:
  StoreSession() {
    st::BTInitIsam(1, platform::FreeMemory() - kPoolBytes, false);
    // Kept in a member because IsamSucceeded reports on the latest store call, and the destructor
    // needs to know how the start went.
    ok_ = st::IsamSucceeded();
  }
  // The fileblock is closed before the store is shut down, and a store that did not start is not
  // shut down. Copying is disabled because two sessions would close the same fileblock.
  ~StoreSession() {
    if (fb_) st::FileblockClose(fb_);
    if (ok_) st::IsamShutdown();
  }
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;
  bool ok() const { return ok_; }
  // Opens the database shared, beside running stations.
  // Through the one open path of bibliographic databases: the record length pinned, the
  // security database refused.
  rec::BibOpenResult Open(const std::string& name, const se::LockRetry& retry) {
    for (;;) {
      const rec::BibOpenResult result = rec::OpenBibDatabase(fb_, name);
      if (result != rec::BibOpenResult::kStoreError) return result;
      // Cleared after a failed open so that the destructor does not close it. Only a lock conflict
      // is tried again, and it is tested before retry() so that other errors use up no attempt.
      fb_ = nullptr;
      if (!st::IsamLockConflict() || !retry()) return result;
    }
  }
  st::Fileblock* fb() const { return fb_; }

 private:
  bool ok_ = false;
  st::Fileblock* fb_ = nullptr;
};

std::string StoreError(int e) {
  std::string s = "store error " + std::to_string(e);
  if (const std::string text = st::IsamErrorText(e); !text.empty()) s += ": " + text;
  return s;
}

// Prints matches as they come.
class Printer {
 public:
  Printer(const Request& r, std::ostream& out) : r_(r), out_(out) {}
  ~Printer() { Flush(); }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  void Begin() {
    if (r_.output == Output::kTix) out_ << tix::kTixEndLine << tix::kLineEnd;
  }
  void Print(st::RecNo n, const rec::BibRecord& record) {
    ++count_;
    if (r_.output == Output::kLines) {
      char number[16];
      text_.append(number, std::to_chars(number, number + sizeof number, n).ptr);
      text_ += '\t';
      citation::AppendBriefCitationLine(text_, record);
      text_ += '\n';
    } else if (r_.output == Output::kTix) {
      text_ += tix::TixRecordText(record);
    }
    if (text_.size() >= kFlushBytes) Flush();
  }
  void End() {
    Flush();
    if (r_.output == Output::kCount) out_ << count_ << '\n';
  }
  std::int64_t count() const { return count_; }
  // Whether Print uses the record (not for --count).
  bool PrintsRecords() const { return r_.output != Output::kCount; }

 private:
  // Matches go out a block at a time: a search can print millions of lines.
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  void Flush() {
    out_ << text_;
    text_.clear();
  }

  const Request& r_;
  std::ostream& out_;
  std::string text_;
  std::int64_t count_ = 0;
};

// The indexed search: the matching entries read a batch at a time, and each batch's records
// read in one store call (a record another station deleted in between is left out).
int Indexed(const Request& r, st::Fileblock* fb, const se::LockRetry& retry, Printer& printer,
            std::string& failure) {
  std::vector<st::RecNo> numbers;
  std::vector<rec::BibRecord> records;
  // A failed record read stops the batches by returning false from the callback. Its error is
  // carried out here, apart from e, which reports on reading the index.
  int read_error = 0;
  const int e =
      se::ReadPrefixBatches(fb, r.key_no, r.query, r.limit, static_cast<std::int32_t>(kReadBatch),
                            retry, [&](const std::vector<st::IndexEntry>& batch) {
                              numbers.clear();
                              for (const st::IndexEntry& entry : batch)
                                numbers.push_back(entry.Number);
                              // Sized to match numbers, so that element i of both belongs to the
                              // same entry.
                              records.resize(numbers.size());
                              // Ends on success, on an error other than a lock conflict, or when
                              // the attempts are used up. The test after the loop still sees the
                              // result of the last read, because retry() only counts and makes no
                              // store call.
                              for (;;) {
                                st::RecordReadList(fb, numbers, records.data());
                                if (st::IsamSucceeded() || !st::IsamLockConflict() || !retry())
                                  break;
                              }
                              if (!st::IsamSucceeded()) {
                                read_error = st::IsamError();
                                return false;
                              }
                              for (std::size_t i = 0; i < numbers.size(); ++i) {
                                if (rec::RecordIsLive(records[i]))
                                  printer.Print(numbers[i], records[i]);
                              }
                              return true;
                            });
  if (e != 0) {
    failure = "reading key " + std::to_string(r.key_no) + ": " + StoreError(e);
    return kNone;
  }
  if (read_error != 0) {
    failure = "reading the matching records: " + StoreError(read_error);
    return kNone;
  }
  return kOk;
}

class ScanPrinter : public se::ScanObserver {
 public:
  ScanPrinter(Printer& p, std::int64_t limit) : p_(p), limit_(limit) {}
  bool Passed(st::RecNo, st::RecNo, st::RecNo) override { return true; }
  bool WantsRecords() const override { return p_.PrintsRecords(); }
  bool Match(st::RecNo j, const rec::BibRecord& r) override {
    p_.Print(j, r);
    return p_.count() < limit_;
  }

 private:
  Printer& p_;
  std::int64_t limit_;
};

// What a run has told on stderr beside the failures: the text index hint comes once a run,
// however many of its queries were scanned.
struct RunNotes {
  bool index_hint_given = false;
};

int Scan(const Request& r, st::Fileblock* fb, const se::LockRetry& retry, Printer& printer,
         std::string& failure, std::ostream& err, RunNotes& notes) {
  se::RecordTest test;
  std::optional<se::BooleanMatcher> boolean;
  std::optional<se::TextFinder> finder;
  if (*r.target == se::ScanTarget::kBoolean) {
    boolean.emplace(r.boolean);
    test = [&](const std::uint8_t* record) { return boolean->Matches(record); };
  } else {
    finder.emplace(r.query);
    test = [&](const std::uint8_t* record) {
      return se::TargetHasText(*r.target, *finder, record);
    };
  }
  ScanPrinter observer(printer, r.limit);
  const rec::TextNeed need =
      boolean ? se::NeedOf(r.boolean) : se::NeedOf(*r.target, finder->term());
  const se::ScanOutcome out = se::ScanRecords(fb, test, need, observer, retry);
  if (!notes.index_hint_given && se::TextIndexWanted(fb, need, out)) {
    notes.index_hint_given = true;
    err << "tomotool: " << r.name << " has no text index that fits its records: every record"
        << " was read (tomotool rebuild " << r.name << " makes one)\n";
  }
  if (out.end == se::ScanOutcome::End::kFailed) {
    failure = "reading the records: " + StoreError(out.error);
    return kNone;
  }
  return kOk;
}

// Opens NAME for the searches; false with the failure written to err.
bool OpenForSearch(const std::string& name, StoreSession& session, const se::LockRetry& retry,
                   std::ostream& err) {
  if (!session.ok()) {
    err << "tomotool: cannot start the store: " << StoreError(st::IsamError()) << "\n";
    return false;
  }
  const rec::BibOpenResult opened = session.Open(name, retry);
  if (opened == rec::BibOpenResult::kSecurityDatabase) {
    err << "tomotool: " << name << " is the security database, not a bibliographic one\n";
    return false;
  }
  if (opened != rec::BibOpenResult::kOpened) {
    err << "tomotool: cannot open " << name << ": " << StoreError(st::IsamError()) << "\n";
    return false;
  }
  if (st::FileblockRecordLength(session.fb()) != static_cast<std::int32_t>(rec::kRecordLength)) {
    err << "tomotool: " << name << " is not a bibliographic database\n";
    return false;
  }
  return true;
}

// One query on the open database, its matches printed to out: kOk with matches, kNone
// without, kFailed on a failure (written to err, after where).
constexpr int kFailed = -1;
int RunOne(const Request& r, st::Fileblock* fb, std::ostream& out, std::ostream& err,
           RunNotes& notes, std::string_view where = {}) {
  int attempts = 0;
  const se::LockRetry retry = [&attempts] { return ++attempts < kLockAttempts; };
  Printer printer(r, out);
  printer.Begin();
  std::string failure;
  const int code = r.key_no != 0 ? Indexed(r, fb, retry, printer, failure)
                                 : Scan(r, fb, retry, printer, failure, err, notes);
  printer.End();
  if (code != kOk) {
    err << "tomotool: search " << r.name << ": " << where << failure << "\n";
    return kFailed;
  }
  return printer.count() > 0 ? kOk : kNone;
}

bool WroteAll(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return true;
  err << "tomotool: write error on the standard output\n";
  return false;
}

// The words of a query from index from on are record text: typed in UTF-8, searched in code
// page 437. False with the reason in why when one holds a character code page 437 has no form
// for.
bool WordsToCp437(std::vector<std::string>& words, std::size_t from, std::string& why) {
  for (std::size_t i = from; i < words.size(); ++i) {
    std::string converted;
    char32_t missing = 0;
    if (!exchange::ArgumentToCp437(words[i], &converted, &missing)) {
      why = words[i] + ": " + exchange::NoCp437FormText(missing);
      return false;
    }
    words[i] = std::move(converted);
  }
  return true;
}

// The many-queries mode: base holds NAME and the options every line shares; each line's
// words are added to them and parsed as one command line would be.
int RunQueries(const std::vector<std::string>& base, const std::string& file, std::istream& in,
               std::ostream& out, std::ostream& err) {
  if (base.empty() || cli::IsOptionWord(base[0])) {
    err << "tomotool search: NAME comes first\n" << kUsageText;
    return kUsage;
  }
  int attempts = 0;
  const se::LockRetry retry = [&attempts] { return ++attempts < kLockAttempts; };
  StoreSession session;
  if (!OpenForSearch(base[0], session, retry, err)) return kNone;
  int worst = kOk;
  std::string why;
  RunNotes notes;
  const bool read = ForEachQueryLine(
      file, in, out,
      [&](std::size_t number, const std::string& line) {
        std::vector<std::string> args = base;
        for (std::string& w : QueryLineWords(line)) args.push_back(std::move(w));
        Request r;
        std::string bad;
        if (!WordsToCp437(args, base.size(), bad) || !Parse(args, r, bad)) {
          err << "tomotool search: line " << number << ": " << bad << "\n";
          worst = kUsage;
          return;
        }
        // A query without matches is an answer like any other; a failed one is not.
        const std::string where = "line " + std::to_string(number) + ": ";
        if (RunOne(r, session.fb(), out, err, notes, where) == kFailed)
          worst = std::max(worst, kNone);
      },
      why);
  if (!read) {
    err << "tomotool: search: " << why << "\n";
    return kNone;
  }
  if (!WroteAll(out, err)) return kNone;
  return worst;
}

}  // namespace

int RunSearch(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsageText;
    return kOk;
  }
  std::vector<std::string> rest;
  std::optional<std::string> queries;
  std::string why;
  if (!TakeQueriesOption(args, rest, queries, why)) {
    err << "tomotool search: " << why << "\n" << kUsageText;
    return kUsage;
  }
  // NAME (the first word) and the queries' FILE are paths and stay as given.
  if (!WordsToCp437(rest, 1, why)) {
    err << "tomotool search: " << why << "\n" << kUsageText;
    return kUsage;
  }
  if (queries) return RunQueries(rest, *queries, in, out, err);
  Request r;
  if (!Parse(rest, r, why)) {
    err << "tomotool search: " << why << "\n" << kUsageText;
    return kUsage;
  }
  int attempts = 0;
  const se::LockRetry retry = [&attempts] { return ++attempts < kLockAttempts; };
  StoreSession session;
  if (!OpenForSearch(r.name, session, retry, err)) return kNone;
  RunNotes notes;
  const int code = RunOne(r, session.fb(), out, err, notes);
  if (!WroteAll(out, err)) return kNone;
  return code == kOk ? kOk : kNone;
}

}  // namespace tomo::tomotool
