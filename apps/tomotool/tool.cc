#include "apps/tomotool/tool.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

#include "admin/user_commands.h"
#include "apps/tomotool/bib_rules.h"
#include "bench/bench.h"
#include "export/tix/tix.h"
#include "import/import_driver.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/record_ops.h"
#include "store/check/checker.h"
#include "store/isam.h"
#include "store/key_range.h"
#include "store/lock_retry.h"

namespace tomo::tomotool {
namespace {

namespace rec = tomo::records;
namespace st = tomo::store;
namespace pf = tomo::platform;
namespace imp = tomo::import;

constexpr std::int64_t kPoolBytes = 4 * 1024 * 1024;  // page pool: generous for a batch tool
constexpr std::size_t kExportFlushBytes = 64 * 1024;  // TIX text collected before one write
constexpr int kNotFoundAfterLast = st::err::kStepPastEnd;
constexpr int kShortRead = st::err::kReadError;  // RecordRead beyond the end of the file
constexpr int kNeedsRebuild = st::err::kFileDefect;

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// A lock held elsewhere is waited for this many times (about six seconds each) before the
// command gives up: the lock-retry rule with nobody to ask.
constexpr int kLockAttempts = 10;
// Records of an import under one lock at most (the lock is let go after 50 ms anyway).
constexpr int kMaxImportBatch = 1000;
class ToolRetry : public st::LockRetry {
 public:
  ToolRetry() : st::LockRetry(nullptr, kLockAttempts - 1) {}
};

struct Command {
  std::string_view name;
  std::string_view args;
  int minArgs;
  int maxArgs;
  std::string_view help;
  int (*run)(const std::vector<std::string>& args, Io& io);
};

int Create(const std::vector<std::string>& a, Io& io);
int Import(const std::vector<std::string>& a, Io& io);
int Export(const std::vector<std::string>& a, Io& io);
int Check(const std::vector<std::string>& a, Io& io);
int Rebuild(const std::vector<std::string>& a, Io& io);
int Dump(const std::vector<std::string>& a, Io& io);
int Keys(const std::vector<std::string>& a, Io& io);
int AddUser(const std::vector<std::string>& a, Io& io);
int Users(const std::vector<std::string>& a, Io& io);
int Bench(const std::vector<std::string>& a, Io& io);

constexpr std::array<Command, 10> kCommands = {{
    {"create", "NAME", 1, 1, "make an empty bibliographic database NAME.DAT / NAME.IX", Create},
    {"import", "NAME FILE.TIX [BATCH]", 2, 3,
     "add every record of a TIX file, with its index entries, BATCH (default 100, 1..1000) "
     "records or 50 ms under one lock",
     Import},
    {"export", "NAME FILE.TIX", 2, 2, "write all live records to a TIX file in author-title order",
     Export},
    {"check", "NAME", 1, 1, "verify data file, index and their agreement (never writes)", Check},
    {"rebuild", "NAME", 1, 1, "empty the four indexes and rebuild them from the records", Rebuild},
    {"dump", "NAME RECNO", 2, 2, "show one record slot field by field, with its keys", Dump},
    {"keys", "NAME KEYNO [PREFIX]", 2, 3, "list the entries of key 1..4 (from PREFIX on)", Keys},
    {"adduser", "DIR NAME STAMP LEVEL [EXPORTDIR]", 4, 5,
     "add a user to DIR/TOMOSEC.DAT (password: one line of standard input)", AddUser},
    {"users", "DIR", 1, 1, "list the users of DIR/TOMOSEC.DAT (without passwords)", Users},
    {"bench", "[OPTIONS]", 0, 64, "run the benchmark against SQLite (bench --help)", Bench},
}};

std::string UsageText() {
  std::string s =
      "usage: tomotool COMMAND ARGUMENTS\n"
      "NAME is a database path without extension (books for books.DAT and books.IX).\n"
      "commands:\n";
  for (const Command& c : kCommands) {
    std::string left = "  tomotool " + std::string(c.name) + " " + std::string(c.args);
    left.resize(std::max<std::size_t>(left.size() + 2, 38), ' ');
    s += left + std::string(c.help) + "\n";
  }
  s += "exit codes: 0 ok, 1 damage found or operation failed (import: nothing came in), "
       "2 usage error, 3 import: only part came in\n";
  return s;
}

// "store error 9903: File not found" for error number e (the store's last result).
std::string StoreErrorText(int e = st::IsamError()) {
  std::string s = "store error " + std::to_string(e);
  const std::string text = st::IsamErrorText(e);
  if (!text.empty()) s += ": " + text;
  return s;
}

int Fail(Io& io, const std::string& what) {
  io.err << "tomotool: " << what << "\n";
  return kExitFailed;
}
int FailStore(Io& io, const std::string& what) {
  return Fail(io, what + ": " + StoreErrorText());
}

// Key bytes as readable text: printable ASCII as is, the rest as \xNN.
std::string Escaped(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool ParseInt(const std::string& s, std::int64_t* v) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, *v);
  return ec == std::errc() && p == end;
}

// The store started for one command and ended with it, in network mode: databases are opened
// shared, so tomotool works beside running stations.
class StoreSession {
 public:
  StoreSession() {
    st::BTInitIsam(1, pf::FreeMemory() - kPoolBytes, false);
    ok_ = st::IsamSucceeded();
  }
  ~StoreSession() {
    if (ok_) st::IsamShutdown();
  }
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// One fileblock opened shared; closed by Close() (whose result counts) or, on early ways out,
// by the destructor. An open that meets a lock held elsewhere is tried again.
class OpenDatabase {
 public:
  explicit OpenDatabase(const std::string& name) {
    ToolRetry retry;
    if (!st::WithLockRetry(retry,
                           [&] { st::FileblockOpen(handle_, name, false, false, false, true); }))
      handle_ = nullptr;
  }
  ~OpenDatabase() {
    if (handle_) st::FileblockClose(handle_);
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  st::Fileblock* get() const { return handle_; }
  bool Close() {
    st::FileblockClose(handle_);
    const bool ok = st::IsamSucceeded();
    if (ok) handle_ = nullptr;
    return ok;
  }

 private:
  st::Fileblock* handle_ = nullptr;
};

// Starts the store and opens NAME; on failure reports it and leaves db empty.
bool OpenOrReport(const std::string& name, StoreSession& session, std::unique_ptr<OpenDatabase>& db,
                  Io& io) {
  if (!session.ok()) {
    FailStore(io, "cannot start the store");
    return false;
  }
  db = std::make_unique<OpenDatabase>(name);
  if (!db->get()) {
    FailStore(io, "cannot open " + name);
    if (st::IsamError() == kNeedsRebuild) {
      io.err << "tomotool: the data file was not closed cleanly; reorganise it with tfix, then "
                "run tomotool rebuild\n";
    }
    db.reset();
    return false;
  }
  return true;
}

// Takes the fileblock lock, waiting for other stations a while; false with the store's error.
bool Lock(st::Fileblock* fb) {
  ToolRetry retry;
  return st::WithLockRetry(retry, [fb] { st::FileblockLock(fb); });
}

int CloseOrReport(OpenDatabase& db, const std::string& name, Io& io) {
  if (!db.Close()) return FailStore(io, "closing " + name);
  return kExitOk;
}

// ---- commands --------------------------------------------------------------------------------

int Create(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  // Making a fileblock erases files of that name: never over an existing database.
  const std::string data = store::check::FilesOfFileblock(name).data;
  if (pf::Files().Exists(data)) {
    return Fail(io, "create " + name + ": " + pf::Files().Resolve(data) +
                        " already exists (erase it first to make a new database there)");
  }
  StoreSession session;
  if (!session.ok()) return FailStore(io, "cannot start the store");
  const rec::BibFileblockParameters& p = rec::kBibFileblock;
  st::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  if (!st::IsamSucceeded()) return FailStore(io, "create " + name);
  io.out << "created " << name << "\n";
  return kExitOk;
}

// The source of one import, by format; nullptr with *why set when the file cannot be read.
std::unique_ptr<imp::RecordSource> OpenSource(const std::string& path, Io& io,
                                              std::unique_ptr<pf::File>* file,
                                              std::unique_ptr<tix::ByteSource>* bytes,
                                              std::string* why) {
  (void)io;
  const pf::DosError e = pf::Files().Open(path, pf::OpenMode::kReadOnly, file);
  if (e != pf::DosError::kNone) {
    *why = "cannot open " + path + " (DOS error " + std::to_string(static_cast<int>(e)) + ")";
    return nullptr;
  }
  *bytes = std::make_unique<tix::FileSource>(**file);
  return std::make_unique<imp::TixRecordSource>(**bytes);
}

// One line per entry that was not brought in whole: "FILE: WHERE: what became of it".
void ReportEntry(const std::string& file, const imp::EntryReport& r, Io& io) {
  const std::string head = "tomotool: " + file + ": " + r.where + ": ";
  switch (r.outcome) {
    case imp::EntryOutcome::kAdded:
      break;
    case imp::EntryOutcome::kRejected:
      io.err << head << "not imported: " << r.reason << "\n";
      break;
    case imp::EntryOutcome::kSkippedDuplicate:
      io.err << head << "left out: duplicate of record " << r.number << "\n";
      break;
    case imp::EntryOutcome::kNotStored:
    case imp::EntryOutcome::kNotReached:
      io.err << head << "not stored: store error " << r.error << ": " << st::IsamErrorText(r.error)
             << "\n";
      break;
  }
  for (const std::string& note : r.notes) io.err << head << note << "\n";
}

int Import(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  const std::string& path = a[1];
  int batch = imp::kBulkBatchRecords;
  if (a.size() > 2) {
    char* end = nullptr;
    const long v = std::strtol(a[2].c_str(), &end, 10);
    if (a[2].empty() || *end != '\0' || v < 1 || v > kMaxImportBatch) {
      io.err << "tomotool: BATCH must be a number from 1 to " << kMaxImportBatch << "\n";
      return kExitUsage;
    }
    batch = static_cast<int>(v);
  }
  std::unique_ptr<pf::File> file;
  std::unique_ptr<tix::ByteSource> bytes;
  std::string why;
  std::unique_ptr<imp::RecordSource> source = OpenSource(path, io, &file, &bytes, &why);
  if (!source) return Fail(io, why);
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;

  imp::ImportOptions options;
  options.report = [&](const imp::EntryReport& r) { ReportEntry(path, r, io); };
  options.batch_records = batch;
  st::LockRetry retry(nullptr, kLockAttempts);
  const imp::ImportSummary sum = imp::ImportRecords(db->get(), *source, retry, options);
  if (sum.source_failed) Fail(io, path + ": " + sum.source_error);
  if (sum.lock_given_up) {
    Fail(io, "locking " + name + ": store error " + std::to_string(sum.lock_error) + ": " +
                 st::IsamErrorText(sum.lock_error) + " (the rest of " + path + " was not read)");
  }
  const bool closed = CloseOrReport(*db, name, io) == kExitOk;
  io.out << sum.added << " records added";
  if (sum.rejected > 0) io.out << ", " << sum.rejected << " entries not readable";
  if (sum.duplicates > 0) io.out << ", " << sum.duplicates << " duplicates left out";
  if (sum.not_stored > 0) io.out << ", " << sum.not_stored << " not stored";
  if (sum.with_notes > 0) io.out << ", " << sum.with_notes << " changed or shortened";
  io.out << "\n";
  if (!closed || sum.Nothing()) return kExitFailed;
  return sum.Complete() ? kExitOk : kExitPartly;
}

int Export(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  const std::string& tixPath = a[1];
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  std::unique_ptr<pf::File> file;
  const pf::DosError e = pf::Files().Create(tixPath, &file);
  if (e != pf::DosError::kNone) {
    return Fail(io, "cannot create " + tixPath + " (DOS error " +
                        std::to_string(static_cast<int>(e)) + ")");
  }
  tix::FileAppendSink sink(*file);
  std::string text;
  tix::StringSink buffer(text);
  tix::WriteTixHead(buffer);
  auto flush = [&]() {
    tix::WriteStatus w = sink.Write(text);
    text.clear();
    return w.ok();
  };

  // The whole walk runs under the fileblock lock: one consistent state, however busy the
  // other stations are.
  if (!Lock(db->get())) return FailStore(io, "locking " + name);
  std::int64_t written = 0, stale = 0;
  std::vector<std::uint8_t> bytes(rec::kRecordLength);
  st::RecNo recno = 0;
  std::string key;
  st::KeyRewind(db->get(), rec::kAuthorTitleKeyNo);
  if (!st::IsamSucceeded()) return FailStore(io, "reading the index of " + name);
  for (;;) {
    st::KeyStepNext(db->get(), rec::kAuthorTitleKeyNo, recno, key);
    if (!st::IsamSucceeded()) {
      if (st::IsamError() == kNotFoundAfterLast) break;
      return FailStore(io, "reading the index of " + name);
    }
    st::RecordRead(db->get(), recno, bytes.data(), false);
    if (st::IsamError() == kShortRead) {  // a stale entry past the last record
      ++stale;
      continue;
    }
    if (!st::IsamSucceeded()) return FailStore(io, "reading record " + std::to_string(recno));
    const rec::BibRecord r = rec::BibRecord::FromBytes(bytes);
    if (!rec::RecordIsLive(r)) {  // a stale entry: the slot was erased
      ++stale;
      continue;
    }
    tix::WriteTixRecord(buffer, r);
    ++written;
    if (text.size() >= kExportFlushBytes && !flush()) {
      return Fail(io, "write error on " + tixPath);
    }
  }
  if (!flush() || file->Close() != pf::DosError::kNone) {
    return Fail(io, "write error on " + tixPath);
  }
  st::FileblockUnlock(db->get());
  if (!st::IsamSucceeded()) return FailStore(io, "unlocking " + name);
  if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  io.out << written << " records exported\n";
  if (stale > 0) {
    io.err << "tomotool: " << stale
           << " author-title entries name no live record (run tomotool check)\n";
  }
  return kExitOk;
}

int Check(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  store::check::CheckOptions options;
  options.layout = BibLayout();
  // A database the store can open is checked under its fileblock lock, so the files hold one
  // consistent state while other stations work; one it cannot open (damaged, or left by a
  // station that died while changing it) is in use by nobody and is checked as it lies.
  // Without either file there is nothing to check: that is not damage.
  const store::check::FileblockFiles files = store::check::FilesOfFileblock(name);
  if (!pf::Files().Exists(files.data) && !pf::Files().Exists(files.index)) {
    io.err << "tomotool: " << name << ": no such database (" << files.data << " and " << files.index
           << " do not exist)\n";
    return kExitUsage;
  }
  StoreSession session;
  if (!session.ok()) return FailStore(io, "cannot start the store");
  std::unique_ptr<OpenDatabase> db;
  if (pf::Files().Exists(files.data)) {
    db = std::make_unique<OpenDatabase>(name);
    if (!db->get()) {
      if (st::IsamLockConflict()) return FailStore(io, "cannot open " + name);
      db.reset();
    } else if (!Lock(db->get())) {
      return FailStore(io, "locking " + name);
    }
  }
  const store::check::Report report = store::check::CheckFileblock(name, BibExpectedKeys, options);
  if (db) {
    st::FileblockUnlock(db->get());
    if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  }
  const std::string text = store::check::FormatReport(report);
  if (!report.Sound()) {
    io.out << text;
    io.out << name << ": damaged: " << report.Total() << " faults found\n";
    return kExitFailed;
  }
  io.out << text;  // notes only
  io.out << name << ": sound: " << report.stats.liveRecords << " records, "
         << report.stats.erasedRecords << " erased";
  for (std::size_t k = 0; k < report.stats.keys.size(); ++k) {
    io.out << "; key " << k + 1 << ": " << report.stats.keys[k].entries << " entries";
  }
  io.out << "\n";
  return kExitOk;
}

// The index rebuild (records::RebuildIndex): under the fileblock lock the four keys are
// emptied, the fileblock is written out, closed and opened again, and every live record's keys
// are inserted.
int Rebuild(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  st::Fileblock* fb = db->get();
  ToolRetry retry;
  const rec::RebuildResult result =
      rec::RebuildIndex(fb, retry, nullptr, [&](st::Fileblock*& reopened) {
        if (CloseOrReport(*db, name, io) != kExitOk) return false;
        if (!OpenOrReport(name, session, db, io)) return false;
        reopened = db->get();
        return true;
      });
  if (result.reopen_failed) return kExitFailed;  // reported by the close or the open
  if (!result.ok()) {
    std::string what = "writing out " + name;
    if (result.outcome == rec::RecordOutcome::kLockNotObtained) what = "locking " + name;
    if (result.failed_key != 0) what = "emptying key " + std::to_string(result.failed_key);
    return Fail(io, what + ": " + StoreErrorText(result.error));
  }
  if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  io.out << result.indexed << " records indexed\n";
  if (result.unreadable > 0) {
    return Fail(io, std::to_string(result.unreadable) + " record slots could not be read");
  }
  return kExitOk;
}

int Dump(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  std::int64_t n = 0;
  if (!ParseInt(a[1], &n)) {
    io.err << "tomotool: RECNO must be a number: " << a[1] << "\n" << UsageText();
    return kExitUsage;
  }
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  const std::int32_t slots = st::RecordSlots(db->get());
  if (n < 1 || n >= slots) {
    return Fail(
        io, "record " + a[1] + " does not exist (records 1.." + std::to_string(slots - 1) + ")");
  }
  std::vector<std::uint8_t> bytes(rec::kRecordLength);
  st::RecordRead(db->get(), static_cast<st::RecNo>(n), bytes.data(), false);
  if (!st::IsamSucceeded()) return FailStore(io, "reading record " + a[1]);
  const rec::BibRecord r = rec::BibRecord::FromBytes(bytes);
  if (rec::RecordIsLive(r)) {
    io.out << "record " << n << ": live\n";
  } else {
    io.out << "record " << n << ": erased (next erased record " << r.DeleteMark() << ")\n";
  }
  for (const rec::FieldDescriptor& f : rec::FieldTable()) {
    std::string label(f.name);
    label.resize(std::max<std::size_t>(label.size() + 1, 12), ' ');
    std::string value;
    if (f.field == rec::Field::kDeleteMark) {
      value = std::to_string(r.DeleteMark());
    } else if (f.field == rec::Field::kOwnerStamp) {
      const rec::OwnerStampBytes s = r.OwnerStamp();
      value = Escaped(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
    } else if (f.field == rec::Field::kLiCode) {
      value = rec::Unpack6(r.Text(f.field));
      value.erase(value.find_last_not_of(' ') + 1);
    } else {
      value = r.Text(f.field);  // code page 437 bytes as stored
    }
    if (value.empty()) label.erase(label.find_last_not_of(' ') + 1);  // no trailing blanks
    io.out << label << value << "\n";
  }
  io.out << "key 1       " << Escaped(rec::MakeAuthorKey(r)) << "\n";
  io.out << "key 2       " << Escaped(rec::MakeTitleKey(r)) << "\n";
  for (const std::string& w : rec::SplitKeywords(r.Text(rec::Field::kKeywords))) {
    if (rec::IsIndexedKeyword(w)) io.out << "key 3       " << Escaped(w) << "\n";
  }
  io.out << "key 4       " << Escaped(rec::MakeAuthorTitleKey(r)) << "\n";
  return CloseOrReport(*db, name, io);
}

int Keys(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  std::int64_t k = 0;
  if (!ParseInt(a[1], &k) || k < 1 || k > rec::kBibKeyCount) {
    io.err << "tomotool: KEYNO must be 1, 2, 3 or 4: " << a[1] << "\n" << UsageText();
    return kExitUsage;
  }
  const int keyNo = static_cast<int>(k);
  // Keys are stored upper-cased; key 4 is packed, so a prefix of it is packed too and only
  // the bytes filled entirely by the prefix's six-bit codes are compared.
  std::string prefix = a.size() > 2 ? rec::KeyUpperCase(a[2]) : std::string();
  if (keyNo == rec::kAuthorTitleKeyNo && !prefix.empty()) {
    const std::size_t chars = std::min(prefix.size(), std::size_t{20});
    prefix = rec::Pack6(prefix, rec::kAuthorTitleKeyLength).substr(0, chars * 6 / 8);
  }
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  // The range is read in batches, each under one refresh, and ends at the prefix's end.
  st::KeyRangeReader reader(db->get(), keyNo, prefix);
  st::IndexEntry entry;
  std::string line;
  while (reader.Next(&entry)) {
    line = std::to_string(entry.Number) + "\t" + Escaped(entry.Key);
    if (keyNo == rec::kAuthorTitleKeyNo) {
      std::string plain = rec::Unpack6(entry.Key);
      plain.erase(plain.find_last_not_of(' ') + 1);
      line += "\t" + plain;
    }
    line += '\n';
    io.out << line;
  }
  if (reader.failed()) return FailStore(io, "reading key " + a[1] + " of " + name);
  return CloseOrReport(*db, name, io);
}

int AddUser(const std::vector<std::string>& a, Io& io) {
  const bool terminal = &io.in == &std::cin && ::isatty(STDIN_FILENO) == 1;
  return admin::RunAddUser(a, io.in, io.out, io.err, admin::SystemIdentity(),
                           terminal ? STDIN_FILENO : -1);
}

int Users(const std::vector<std::string>& a, Io& io) {
  return admin::RunListUsers(a, io.out, io.err);
}

int Bench(const std::vector<std::string>& a, Io& io) {
  return bench::RunBench(a, io.out, io.err, {"/proc/self/exe", "bench"});
}

}  // namespace

int RunTomotool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
  Io io{in, out, err};
  if (args.empty()) {
    err << UsageText();
    return kExitUsage;
  }
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    out << UsageText();
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (args[0] != c.name) continue;
    const int n = static_cast<int>(args.size()) - 1;
    if (n < c.minArgs || n > c.maxArgs) {
      err << "tomotool: " << c.name << " takes " << c.args << "\n" << UsageText();
      return kExitUsage;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    return c.run(rest, io);
  }
  err << "tomotool: unknown command: " << args[0] << "\n" << UsageText();
  return kExitUsage;
}

}  // namespace tomo::tomotool
