/*
 * Runs one kind of list export from a bibliographic database into a byte sink or a file. RunExport
 * takes the fileblock lock for the whole walk when the kind's table row asks for it, then Write
 * pairs a source with the list writer for that kind. ExportToFile puts an output file around the
 * same run and decides whether the file stays. Failures are gathered in the outcome, where a store
 * error outranks an output failure.
 */
#include "export/export_run.h"

#include <array>
#include <memory>

#include "records/bib_fileblock.h"
#include "store/errors.h"

namespace tomo::exports {
namespace {

// InfoOf indexes this table by the kind's numeric value, so the rows must stand in the order of
// the enum. The flag at the end of a row decides whether RunExport locks for the whole walk.
constexpr std::array<ExportKindInfo, 10> kKinds = {{
    {ExportKind::kAuthorTitle, "author", "AUTHLIST.TXT", true},
    {ExportKind::kTitle, "title", "TITLLIST.TXT", false},
    {ExportKind::kBibliography, "bibliography", "", false},
    {ExportKind::kTitleList, "titlelist", "TIBRIEF.TXT", true},
    {ExportKind::kAuthorList, "authorlist", "AUBRIEF.TXT", true},
    {ExportKind::kKeywords, "keywords", "KEYWORD.TXT", true},
    {ExportKind::kDelimited, "delimited", "TOMODLM.TXT", false},
    {ExportKind::kTix, "tix", "ALLRECS.TIX", true},
    {ExportKind::kAtl, "atl", "ATLBRIEF.TXT", true},
    {ExportKind::kUserFields, "user", "USERLIST.TXT", false},
}};

// Holds the fileblock lock for a walk; released when the walk ends, however it ends.
class WalkLock {
 public:
  // Construction can end without the lock, so held() has to be checked before walking; error()
  // then gives the store's number.
  WalkLock(store::Fileblock* fb, const store::LockRetry::Ask& ask,
           const store::LockRetry::WaitNotice& notice)
      : fb_(fb) {
    store::LockRetry retry(ask);
    if (notice) retry.SetWaitNotice(notice);
    held_ = store::WithLockRetry(retry, [&] { store::FileblockLock(fb_); });
    if (!held_) error_ = store::IsamError();
  }
  ~WalkLock() {
    if (held_) store::FileblockUnlock(fb_);
  }
  WalkLock(const WalkLock&) = delete;
  WalkLock& operator=(const WalkLock&) = delete;
  bool held() const { return held_; }
  int error() const { return error_; }
  // Releases the lock now; its failure is the run's.
  int Release() {
    if (!held_) return 0;
    // Cleared before the unlock, so the destructor does not unlock a second time even if this one
    // fails.
    held_ = false;
    store::FileblockUnlock(fb_);
    return store::IsamSucceeded() ? 0 : store::IsamError();
  }

 private:
  store::Fileblock* fb_;
  bool held_ = false;
  int error_ = 0;
};

int WalkKey(const ExportRequest& r) {
  switch (r.kind) {
    case ExportKind::kTitle:
    case ExportKind::kTitleList:
      return records::kTitleKeyNo;
    case ExportKind::kUserFields:
      // A sort for which UserSortKey gives 0 falls back to author-title order.
      return UserSortKey(r.sort) != 0 ? UserSortKey(r.sort) : records::kAuthorTitleKeyNo;
    default:
      return records::kAuthorTitleKeyNo;
  }
}

ExportResult Write(store::Fileblock* fb, const ExportRequest& r, tix::ByteSink& sink) {
  if (r.kind == ExportKind::kKeywords) {
    // Keywords are walked by key steps, not records, so this kind returns before a RecordSource is
    // made and does not reach the switch below.
    KeyStepSource keys(fb, records::kKeywordKeyNo);
    return KeywordList(keys, r.db_path, sink);
  }
  std::unique_ptr<RecordSource> source;
  if (r.kind == ExportKind::kDelimited) {
    // The one kind walked in slot order; the other record walks follow a key.
    source = std::make_unique<SlotOrderSource>(fb);
  } else {
    source = std::make_unique<KeyOrderSource>(fb, WalkKey(r));
  }
  source->SetRetry(r.ask, r.wait_notice);
  switch (r.kind) {
    case ExportKind::kAuthorTitle:
    case ExportKind::kTitle:
      return WriteAllRecords(*source, citation::CitationStyle::kPlain, sink);
    case ExportKind::kTix:
      return WriteAllRecords(*source, citation::CitationStyle::kLabelled, sink);
    case ExportKind::kTitleList:
      return BriefList(BriefKind::kTitle, *source, sink);
    case ExportKind::kAuthorList:
      return BriefList(BriefKind::kAuthor, *source, sink);
    case ExportKind::kAtl:
      return BriefList(BriefKind::kAuthorTitleLocation, *source, sink);
    case ExportKind::kDelimited:
      return DelimitedExport(*source, sink);
    case ExportKind::kUserFields:
      return UserFieldsExport(*source, r.selection, r.layout, sink);
    case ExportKind::kBibliography:
      return Bibliography(*source, r.bibliography, sink);
    case ExportKind::kKeywords:
      break;
  }
  return {};
}

}  // namespace

const ExportKindInfo& InfoOf(ExportKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// The match is exact, letter case included: "tix" gives kTix, "TIX" gives nullopt.
std::optional<ExportKind> KindFromToolName(std::string_view name) {
  for (const ExportKindInfo& k : kKinds) {
    if (k.tool_name == name) return k.kind;
  }
  return std::nullopt;
}

std::string ToolKindNames() {
  std::string s;
  for (const ExportKindInfo& k : kKinds) {
    if (!s.empty()) s += ", ";
    s += k.tool_name;
  }
  return s;
}

ExportOutcome RunExport(store::Fileblock* fileblock, const ExportRequest& request,
                        tix::ByteSink& sink) {
  ExportOutcome out;
  // Empty for kinds that do not lock here. As a local it also gives the lock back if Write throws.
  std::optional<WalkLock> lock;
  if (InfoOf(request.kind).holds_lock) {
    lock.emplace(fileblock, request.ask, request.wait_notice);
    if (!lock->held()) {
      out.error_number = lock->error();
      out.result.store_error = lock->error();
      return out;
    }
  }
  out.result = Write(fileblock, request, sink);
  if (lock) {
    // Released by hand because the destructor would drop an unlock failure. That failure counts
    // only when the walk had no store error of its own.
    const int e = lock->Release();
    if (e != 0 && out.result.store_error == 0) out.result.store_error = e;
  }
  out.error_number = out.result.store_error;
  // With a store error of 5 and a failed sink the number stays 5; kWriteError is used only when
  // the store reported nothing.
  if (out.error_number == 0 && out.result.sink_failed) out.error_number = store::err::kWriteError;
  return out;
}

ExportOutcome ExportToFile(store::Fileblock* fileblock, const ExportRequest& request,
                           const std::string& path, bool create_new) {
  citation::OutputFile file;
  const bool opened = create_new ? file.CreateNew(path) : file.Create(path);
  if (!opened) {
    ExportOutcome out;
    out.error_number = file.failure().Number();
    out.file_failure = file.failure();
    out.file_left = false;
    return out;
  }
  ExportOutcome out = RunExport(fileblock, request, file);
  // Closed before the outcome is judged, since a write failure that shows only at the close must
  // still fail a run that looked complete.
  if (!file.Close()) {
    out.result.sink_failed = true;
    out.file_failure = file.failure();
    // The file's own number replaces the general kWriteError that RunExport may have set, but not
    // a store error.
    if (out.result.store_error == 0) out.error_number = file.failure().Number();
  }
  // A run that failed (a file that could not be written, a store error, a walk given up on
  // another station's lock) is not the export: no file cut short stays behind.
  if (!out.ok()) {
    file.Abandon();
    out.file_left = false;
  }
  // A bibliography that succeeded with no records leaves no file; other kinds keep theirs even
  // when it holds no records.
  if (out.ok() && request.kind == ExportKind::kBibliography && out.result.records == 0) {
    file.Discard();
    out.file_left = false;
  }
  return out;
}

}  // namespace tomo::exports
