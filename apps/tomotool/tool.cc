#include "apps/tomotool/tool.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string_view>

#include "apps/tomoadm/user_commands.h"
#include "apps/tomotool/query_lines.h"
#include "apps/tomotool/search_command.h"
#include "bench/bench.h"
#include "bench/exchange_bench.h"
#include "export/citation/output_file.h"
#include "export/export_run.h"
#include "export/record_source.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "formats/exchange/text_codec.h"
#include "formats/tix/tix.h"
#include "import/exchange_source.h"
#include "import/import_driver.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/user_output.h"
#include "records/bib_fileblock.h"
#include "records/bib_open.h"
#include "records/bib_rules.h"
#include "records/bibrecord.h"
#include "records/record_ops.h"
#include "records/text_index.h"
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
namespace ex = tomo::exchange;

constexpr std::int64_t kPoolBytes = 4 * 1024 * 1024;  // page pool: generous for a batch tool
constexpr std::size_t kExportFlushBytes = 64 * 1024;  // TIX text collected before one write
constexpr int kNeedsRebuild = st::err::kFileDefect;   // also: a header not to be trusted
// NAME.DIA without the coordination file's marker, which the store never cuts back.
constexpr int kCoordinationDamaged = 10180;

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// A lock held elsewhere is waited for this many times (about six seconds each) before the
// command gives up: the lock-retry rule with nobody to ask.
constexpr int kLockAttempts = 10;
// Records of an import under one lock at most (the lock is let go after 200 ms anyway).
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
int Report(const std::vector<std::string>& a, Io& io);
int Check(const std::vector<std::string>& a, Io& io);
int Rebuild(const std::vector<std::string>& a, Io& io);
int Dump(const std::vector<std::string>& a, Io& io);
int Keys(const std::vector<std::string>& a, Io& io);
int AddUser(const std::vector<std::string>& a, Io& io);
int Users(const std::vector<std::string>& a, Io& io);
int Bench(const std::vector<std::string>& a, Io& io);

constexpr std::array<Command, 12> kCommands = {{
    {"create", "NAME", 1, 1, "make an empty bibliographic database NAME.DAT / NAME.IX", Create},
    {"import", "NAME FILE [--format F] [--skip-duplicates] [--batch N]", 2, 7,
     "add the records of a .tix/.bib/.ris/.json file, with their index entries", Import},
    {"export", "NAME FILE [--format F]", 2, 4,
     "write the live records in author-title order as .tix/.bib/.ris/.json", Export},
    {"report", "NAME KIND FILE [OPTIONS]", 1, 13,
     "write an Export menu output (KIND: report --help); FILE - is standard output", Report},
    {"check", "NAME", 1, 1, "verify data file, index and their agreement (never writes)", Check},
    {"rebuild", "NAME", 1, 1, "rebuild the four indexes and the text index from the records",
     Rebuild},
    {"dump", "NAME RECNO", 2, 2, "show one record slot field by field, with its keys", Dump},
    {"keys", "NAME KEYNO [PREFIX | --queries FILE]", 2, 4,
     "list the entries of key 1..4 (from PREFIX on; one PREFIX a line of FILE)", Keys},
    {"search", "NAME QUERY [OPTIONS]", 1, 64,
     "find records as the Search menu does (search --help)",
     [](const std::vector<std::string>& a, Io& io) { return RunSearch(a, io.in, io.out, io.err); }},
    {"adduser", "DIR NAME STAMP LEVEL [EXPORTDIR]", 4, 5,
     "add a user to DIR/TOMOSEC.DAT (password: one line of standard input)", AddUser},
    {"users", "DIR", 1, 1, "list the users of DIR/TOMOSEC.DAT (without passwords)", Users},
    {"bench", "[OPTIONS]", 0, 64,
     "run the benchmark against SQLite (bench --help); bench exchange: the formats", Bench},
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
  s += "FILE's extension names its format (others: tix) unless --format tix|bib|ris|json "
       "says it;\n- as FILE is standard input or output and needs --format.\n";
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
// A key with bytes outside printable ASCII (and the backslash) as \xNN, added to out.
void AppendEscaped(std::string& out, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : key) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string Escaped(std::string_view key) {
  std::string out;
  AppendEscaped(out, key);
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

// One bibliographic database opened shared (records::OpenBibDatabase: 1403-byte records pinned,
// never the security database); closed by Close() (whose result counts) or, on early ways out,
// by the destructor. An open that meets a lock held elsewhere is tried again.
class OpenDatabase {
 public:
  explicit OpenDatabase(const std::string& name) {
    ToolRetry retry;
    // The security database is refused without a store call: handle_ stays empty.
    st::WithLockRetry(retry, [&] { result_ = rec::OpenBibDatabase(handle_, name); });
  }
  ~OpenDatabase() {
    if (handle_) st::FileblockClose(handle_);
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  st::Fileblock* get() const { return handle_; }
  bool RefusedAsSecurityDatabase() const {
    return result_ == rec::BibOpenResult::kSecurityDatabase;
  }
  bool Close() {
    st::FileblockClose(handle_);
    const bool ok = st::IsamSucceeded();
    if (ok) handle_ = nullptr;
    return ok;
  }

 private:
  st::Fileblock* handle_ = nullptr;
  rec::BibOpenResult result_ = rec::BibOpenResult::kStoreError;
};

int RefuseSecurityDatabase(Io& io, const std::string& name) {
  return Fail(io, name +
                      " is the security database (TOMOSEC): it is not a bibliographic "
                      "database; users are changed with tomoadm or tomotool adduser");
}

// The RecordLength field of a data file's header, read directly (0 when it cannot be read).
std::int32_t HeaderRecordLength(const std::string& name) {
  std::unique_ptr<pf::File> file;
  std::uint8_t b[4] = {};
  if (pf::Files().Open(store::check::FilesOfFileblock(name).data, pf::OpenMode::kReadOnly, &file) !=
          pf::DosError::kNone ||
      file->ReadAt(12, b, 4).transferred != 4) {
    return 0;
  }
  return static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
}

// Why an open failed, in words, where the store's number alone would mislead.
void ExplainOpenFailure(const std::string& name, Io& io) {
  if (st::IsamError() == st::err::kInvalidAccessCode) {
    const store::check::FileblockFiles files = store::check::FilesOfFileblock(name);
    const std::string dia = files.data.substr(0, files.data.size() - 3) + "DIA";
    for (const std::string& path : {files.data, files.index, dia}) {
      std::error_code ec;
      if (std::filesystem::is_symlink(pf::Files().Resolve(path), ec)) {
        io.err << "tomotool: " << pf::Files().Resolve(path)
               << " is a symbolic link: the files of a database must be plain files\n";
      }
    }
    return;
  }
  if (st::IsamError() == kCoordinationDamaged) {
    const std::string data = store::check::FilesOfFileblock(name).data;
    io.err << "tomotool: " << pf::Files().Resolve(data.substr(0, data.size() - 3) + "DIA")
           << ", the coordination file, is damaged; with no station working on the database, "
              "delete it (the next open makes it anew)\n";
    return;
  }
  if (st::IsamError() != kNeedsRebuild) return;
  // The store gives 10010 for a missing index file too: then the data file is not to blame.
  const std::string index = store::check::FilesOfFileblock(name).index;
  if (pf::Files().Exists(store::check::FilesOfFileblock(name).data) && !pf::Files().Exists(index)) {
    io.err << "tomotool: the index file " << pf::Files().Resolve(index)
           << " does not exist; tfix makes an empty one (reorganising the data file), then run "
              "tomotool rebuild\n";
    return;
  }
  const std::int32_t length = HeaderRecordLength(name);
  if (length != 0 && length != rec::kBibFileblock.record_length) {
    io.err << "tomotool: " << name << " holds records of " << length
           << " bytes, not 1403-byte bibliographic records\n";
    return;
  }
  io.err << "tomotool: the data file was not closed cleanly or its header is damaged; "
            "reorganise it with tfix, then run tomotool rebuild\n";
}

// Starts the store and opens NAME; on failure reports it and leaves db empty.
bool OpenOrReport(const std::string& name, StoreSession& session, std::unique_ptr<OpenDatabase>& db,
                  Io& io) {
  if (!session.ok()) {
    FailStore(io, "cannot start the store");
    return false;
  }
  db = std::make_unique<OpenDatabase>(name);
  if (!db->get()) {
    if (db->RefusedAsSecurityDatabase()) {
      RefuseSecurityDatabase(io, name);
    } else {
      FailStore(io, "cannot open " + name);
      ExplainOpenFailure(name, io);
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
  StoreSession session;
  if (!session.ok()) return FailStore(io, "cannot start the store");
  // The store never makes a fileblock over an existing NAME.DAT: of two creators one wins.
  const rec::BibFileblockParameters& p = rec::kBibFileblock;
  st::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  const std::string data = store::check::FilesOfFileblock(name).data;
  if (st::IsamError() == st::err::kUndefinedDos && pf::Files().Exists(data)) {
    return Fail(io, "create " + name + ": " + pf::Files().Resolve(data) +
                        " already exists (erase it first to make a new database there)");
  }
  if (!st::IsamSucceeded()) return FailStore(io, "create " + name);
  if (const int e = rec::MakeTextIndex(name); e != 0) {
    io.err << "tomotool: the text index of " << name << " could not be made: " << StoreErrorText(e)
           << " (searches read every record until tomotool rebuild " << name << " makes it)\n";
  }
  io.out << "created " << name << "\n";
  return kExitOk;
}

// The file argument and the options of import and export.
struct ExchangeArgs {
  std::string name;
  std::string path;
  ex::Format format = ex::Format::kTix;
  bool skip_duplicates = false;
  int batch = imp::kBulkBatchRecords;  // records under one lock (--batch)
};

// false with a message (a usage error) when the arguments do not fit.
bool ParseExchangeArgs(const std::vector<std::string>& a, bool importing, ExchangeArgs* out,
                       Io& io) {
  std::vector<std::string> positional;
  std::optional<ex::Format> format;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--format" && i + 1 < a.size()) {
      format = ex::FormatByName(a[++i]);
      if (!format) {
        io.err << "tomotool: unknown format " << a[i] << " (tix, bib, ris or json)\n";
        return false;
      }
    } else if (a[i] == "--skip-duplicates" && importing) {
      out->skip_duplicates = true;
    } else if (a[i] == "--batch" && importing && i + 1 < a.size()) {
      char* end = nullptr;
      const long v = std::strtol(a[++i].c_str(), &end, 10);
      if (a[i].empty() || *end != '\0' || v < 1 || v > kMaxImportBatch) {
        io.err << "tomotool: --batch needs a number from 1 to " << kMaxImportBatch << "\n";
        return false;
      }
      out->batch = static_cast<int>(v);
    } else if (a[i].starts_with("--")) {
      io.err << "tomotool: unknown option " << a[i] << "\n";
      return false;
    } else {
      positional.push_back(a[i]);
    }
  }
  if (positional.size() != 2) {
    io.err << "tomotool: NAME and FILE are needed\n";
    return false;
  }
  out->name = positional[0];
  out->path = positional[1];
  if (!format && out->path == "-") {
    io.err << "tomotool: - needs --format tix|bib|ris|json\n";
    return false;
  }
  out->format = format ? *format : ex::FormatOfPath(out->path).value_or(ex::Format::kTix);
  return true;
}

// The open input of one import: the file (or standard input) and the record source over it.
struct ImportInput {
  std::unique_ptr<pf::File> tix_file;
  std::string tix_text;  // TIX from standard input
  std::unique_ptr<tix::ByteSource> bytes;
  std::ifstream stream;
  std::unique_ptr<imp::RecordSource> source;
};

// Opens the input of an import; false with *why set when it cannot be read.
bool OpenInput(const ExchangeArgs& x, Io& io, ImportInput* in, std::string* why) {
  const bool std_in = x.path == "-";
  if (x.format == ex::Format::kTix) {
    if (std_in) {
      std::ostringstream all;
      all << io.in.rdbuf();
      in->tix_text = all.str();
      in->bytes = std::make_unique<tix::StringSource>(in->tix_text);
    } else {
      const pf::DosError e = pf::Files().Open(x.path, pf::OpenMode::kReadOnly, &in->tix_file);
      if (e != pf::DosError::kNone) {
        *why = "cannot open " + x.path + " (DOS error " + std::to_string(static_cast<int>(e)) + ")";
        return false;
      }
      in->bytes = std::make_unique<tix::FileSource>(*in->tix_file);
    }
    in->source = std::make_unique<imp::TixRecordSource>(*in->bytes);
    return true;
  }
  std::istream* stream = &io.in;
  if (!std_in) {
    in->stream.open(x.path, std::ios::binary);
    if (!in->stream) {
      *why = "cannot open " + x.path;
      return false;
    }
    stream = &in->stream;
  }
  in->source =
      std::make_unique<imp::ExchangeRecordSource>(ex::MakeReader(x.format, *stream, x.path));
  return true;
}

// What a file of the format holds that the import found none of.
std::string_view NoRecordHint(ex::Format f) {
  switch (f) {
    case ex::Format::kTix:
      return "a TIX file: a head line, then tag lines such as \"A1: \", each record closed by a "
             "line \"**\"";
    case ex::Format::kBibtex:
      return "no entry such as @book{key, ...}";
    case ex::Format::kRis:
      return "no record starting with a TY line";
    case ex::Format::kCslJson:
      return "an empty array of items";
  }
  return "";
}

// One line per entry that was not brought in whole: "FILE: WHERE: what became of it".
void ReportEntry(const std::string& file, const imp::EntryReport& r, Io& io) {
  if (r.outcome == imp::EntryOutcome::kAdded && r.notes.empty()) return;  // nothing to say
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
  ExchangeArgs x;
  if (!ParseExchangeArgs(a, true, &x, io)) {
    io.err << UsageText();
    return kExitUsage;
  }
  ImportInput input;
  std::string why;
  if (!OpenInput(x, io, &input, &why)) return Fail(io, why);
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(x.name, session, db, io)) return kExitFailed;

  const std::string shown = x.path == "-" ? "standard input" : x.path;
  imp::ImportOptions options;
  options.skip_duplicates = x.skip_duplicates;
  options.report = [&](const imp::EntryReport& r) { ReportEntry(shown, r, io); };
  options.batch_records = x.batch;
  ToolRetry retry;
  const imp::ImportSummary sum = imp::ImportRecords(db->get(), *input.source, retry, options);
  if (sum.source_failed) Fail(io, shown + ": " + sum.source_error);
  if (sum.lock_given_up) {
    Fail(io, "locking " + x.name + ": store error " + std::to_string(sum.lock_error) + ": " +
                 st::IsamErrorText(sum.lock_error) + " (the rest of " + shown + " was not read)");
  }
  if (sum.entries == 0 && !sum.source_failed && !sum.lock_given_up) {
    Fail(io, shown + ": no record in it (" + std::string(NoRecordHint(x.format)) + ")");
  }
  const bool closed = CloseOrReport(*db, x.name, io) == kExitOk;
  io.out << sum.added << " records added";
  if (sum.rejected > 0) io.out << ", " << sum.rejected << " entries not readable";
  if (sum.duplicates > 0) io.out << ", " << sum.duplicates << " duplicates left out";
  if (sum.not_stored > 0) io.out << ", " << sum.not_stored << " not stored";
  if (sum.with_notes > 0) io.out << ", " << sum.with_notes << " changed or shortened";
  if (sum.AllDuplicates() && sum.Complete()) io.out << ": every entry is in the database already";
  io.out << "\n";
  if (!closed || sum.Nothing()) return kExitFailed;
  return sum.Complete() ? kExitOk : kExitPartly;
}

// An output stream's buffer that hands everything to a byte sink (an OutputFile, which
// buffers and keeps the first failure); a failed write fails the stream.
class SinkStreamBuf final : public std::streambuf {
 public:
  explicit SinkStreamBuf(tix::ByteSink& sink) : sink_(sink) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return sink_.Write(std::string_view(s, static_cast<std::size_t>(n))).ok() ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return sink_.Write(std::string_view(&ch, 1)).ok() ? c : traits_type::eof();
  }

 private:
  tix::ByteSink& sink_;
};

// "store error N: text", and for a file that failed, why ("; the disk is full").
std::string ExportFailureText(const exports::ExportOutcome& out) {
  std::string s = StoreErrorText(out.error_number);
  if (out.file_failure.failed()) s += "; " + out.file_failure.Text();
  // A refused FILE was never touched; any other failure removed what it had written.
  if (out.file_failure.refusal == pf::OutputRefusal::kNone) s += " (no file was left)";
  return s;
}

// A TIX file through the export writers, as the Export menu's TIX choice writes it.
int ExportTixFile(OpenDatabase& db, const std::string& name, const std::string& tixPath, Io& io) {
  exports::ExportRequest request;
  request.kind = exports::ExportKind::kTix;
  request.db_path = name;
  // The whole walk runs under the fileblock lock: one consistent state, however busy the
  // other stations are.
  const exports::ExportOutcome out = exports::ExportToFile(db.get(), request, tixPath);
  if (!out.ok()) {
    return Fail(io, "export of " + name + " to " + tixPath + " failed: " + ExportFailureText(out));
  }
  if (CloseOrReport(db, name, io) != kExitOk) return kExitFailed;
  io.out << out.result.records << " records exported\n";
  if (out.result.stale > 0) {
    io.err << "tomotool: " << out.result.stale
           << " author-title entries name no live record (run tomotool check)\n";
  }
  return kExitOk;
}

int Export(const std::vector<std::string>& a, Io& io) {
  ExchangeArgs x;
  if (!ParseExchangeArgs(a, false, &x, io)) {
    io.err << UsageText();
    return kExitUsage;
  }
  const bool std_out = x.path == "-";
  // With the records on standard output, what is said about them goes to the error stream.
  std::ostream& said = std_out ? io.err : io.out;
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(x.name, session, db, io)) return kExitFailed;
  if (x.format == ex::Format::kTix && !std_out) return ExportTixFile(*db, x.name, x.path, io);

  // FILE is a user output: no final link followed, no file with other names, no file of a
  // database; a failed export leaves none of it behind.
  citation::OutputFile file;
  SinkStreamBuf file_buffer(file);
  std::ostream file_stream(&file_buffer);
  std::ostream* out = &io.out;
  if (!std_out) {
    if (!file.Create(x.path)) {
      return Fail(io, "cannot create " + x.path + ": " + file.failure().Text());
    }
    out = &file_stream;
  }
  // TIX (here only to standard output) is collected and written in blocks.
  std::string text;
  tix::StringSink buffer(text);
  auto flush = [&]() {
    *out << text;
    text.clear();
    return static_cast<bool>(*out);
  };
  std::unique_ptr<ex::EntryWriter> writer;
  ex::CitationKeys keys;
  if (x.format == ex::Format::kTix) {
    tix::WriteTixHead(buffer);
  } else {
    writer = ex::MakeWriter(x.format, *out);
    writer->Begin();
  }
  ex::Entry e;  // one entry for the walk: its strings are reused record by record
  auto write = [&](const rec::BibRecord& r) {
    if (writer) {
      ex::RecordToEntry(r, &e);
      e.key = keys.Assign(r, e);
      writer->Write(e);
      return static_cast<bool>(*out);
    }
    tix::WriteTixRecord(buffer, r);
    return text.size() < kExportFlushBytes || flush();
  };
  // The exporters' author-title walk under the fileblock lock, as the Export menu holds it:
  // one consistent state, however busy the other stations are.
  std::int64_t written = 0;
  exports::KeyOrderSource source(db->get(), rec::kAuthorTitleKeyNo);
  bool walked = Lock(db->get());
  if (!walked) {
    FailStore(io, "locking " + x.name);
  } else {
    while (const rec::BibRecord* r = source.Next()) {
      ++written;
      if (!write(*r)) {
        walked = false;
        break;
      }
    }
    if (walked && source.error() != 0) {
      // The key's entries are collected first: a failure with none collected is the index's.
      FailStore(io, source.entries() == 0 ? "reading the index of " + x.name
                                          : "reading the records of " + x.name);
      walked = false;
    }
    st::FileblockUnlock(db->get());
    if (walked && !st::IsamSucceeded()) {
      FailStore(io, "unlocking " + x.name);
      walked = false;
    }
  }
  const std::int64_t stale = source.stale();
  bool wrote = writer ? writer->End() : flush();
  wrote = wrote && static_cast<bool>(*out);
  if (!std_out) {
    wrote = file.Close() && wrote;
    if (!wrote || !walked) file.Abandon();
  }
  if (!wrote) {
    return Fail(io, std_out ? std::string("write error on standard output")
                            : "write error on " + x.path + ": " + file.failure().Text() +
                                  " (no file was left)");
  }
  if (!walked) return kExitFailed;
  if (CloseOrReport(*db, x.name, io) != kExitOk) return kExitFailed;
  said << written << " records exported";
  if (keys.generated() > 0) {
    said << ", " << keys.generated() << " citation keys made from author and year";
  }
  if (keys.renamed() > 0) said << ", " << keys.renamed() << " keys given a suffix to stay unique";
  said << "\n";
  if (stale > 0) {
    io.err << "tomotool: " << stale
           << " author-title entries name no live record (run tomotool check)\n";
  }
  return kExitOk;
}

// ---- report -------------------------------------------------------------------------------

constexpr std::string_view kReportHelp =
    "tomotool report NAME KIND FILE [OPTIONS]: one of the Export menu's outputs, the same bytes\n"
    "tomonet writes (CR LF line ends, code page 437). FILE - writes to standard output.\n"
    "KIND: author (all records as citations, author-title order), title (title order),\n"
    "  authorlist, titlelist (the brief lists), atl (author-title-location lines),\n"
    "  keywords (with counts), delimited (twenty quoted fields, record-number order),\n"
    "  tix (TIX, author-title order), user (selected fields), bibliography.\n"
    "user:         --fields DIGITS (1..8, default 12)  --sort 1|2  --layout A..E\n"
    "bibliography: --field author|title|publisher|location|subject|keywords|note|full (or 1..8)\n"
    "              --text TEXT (any case, anywhere; empty: every record)\n"
    "              --type full|annotated|brief|labelled  --style ascii|wp\n"
    "              --tab | --no-tab (WP: a TAB before the author and note 1; default none)\n";

// Writes to an output stream (FILE "-"); a failed stream is a failed write.
class StreamSink final : public tix::ByteSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  tix::WriteStatus Write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return {pf::DosError::kGeneralFailure, false};
    return {};
  }

 private:
  std::ostream& out_;
};

std::optional<char> BibliographyField(std::string_view v) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "author", "title", "publisher", "location", "subject", "keywords", "note", "full"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (v == kNames[i] || (v.size() == 1 && v[0] == static_cast<char>('1' + i))) {
      return static_cast<char>('1' + i);
    }
  }
  return std::nullopt;
}

std::optional<exports::BibRecordType> BibliographyType(std::string_view v) {
  if (v == "full" || v == "F") return exports::BibRecordType::kFull;
  if (v == "annotated" || v == "A") return exports::BibRecordType::kAnnotated;
  if (v == "brief" || v == "B") return exports::BibRecordType::kBrief;
  if (v == "labelled" || v == "L") return exports::BibRecordType::kLabelled;
  return std::nullopt;
}

// Reads the options after NAME KIND FILE into the request; false with the reason in why.
bool ReportOptions(const std::vector<std::string>& a, exports::ExportRequest& r, std::string& why) {
  bool wp = false;
  // The WP style's TAB before the author (and note line 1), the generator's "TAB before the
  // author?": off unless --tab asks for it; the last of --tab and --no-tab counts.
  std::optional<bool> tab;
  for (std::size_t i = 3; i < a.size(); ++i) {
    const std::string& o = a[i];
    if (o == "--tab" || o == "--no-tab") {
      tab = o == "--tab";
      continue;
    }
    if (i + 1 >= a.size()) {
      why = o + " needs a value";
      return false;
    }
    const std::string& v = a[++i];
    if (o == "--fields") {
      r.selection = v;
    } else if (o == "--sort" && (v == "1" || v == "2")) {
      r.sort = v[0];
    } else if (o == "--layout" && v.size() == 1 && exports::LayoutFromLetter(v[0])) {
      r.layout = *exports::LayoutFromLetter(v[0]);
    } else if (o == "--field" && BibliographyField(v)) {
      r.bibliography.field = *BibliographyField(v);
    } else if (o == "--text") {
      // Record text: typed in UTF-8, searched in code page 437.
      char32_t missing = 0;
      if (!ex::ArgumentToCp437(v, &r.bibliography.text, &missing)) {
        why = "--text " + v + ": " + ex::NoCp437FormText(missing);
        return false;
      }
    } else if (o == "--type" && BibliographyType(v)) {
      r.bibliography.type = *BibliographyType(v);
    } else if (o == "--style" && (v == "ascii" || v == "wp")) {
      wp = v == "wp";
    } else {
      why = "bad option " + o + " " + v;
      return false;
    }
  }
  r.bibliography.style = exports::BibliographyStyle(r.bibliography.type, wp);
  if (tab.value_or(false) && r.bibliography.style != "WP") {
    why = "--tab belongs to --style wp";
    return false;
  }
  if (wp) citation::Settings().tab = tab.value_or(false);
  return true;
}

int Report(const std::vector<std::string>& a, Io& io) {
  // "report --help" and "report NAME --help" list the kinds; anything else needs three words.
  const auto is_help = [](const std::string& w) { return w == "--help" || w == "help"; };
  if ((a.size() == 1 && is_help(a[0])) || (a.size() > 1 && is_help(a[1]))) {
    io.out << kReportHelp;
    return kExitOk;
  }
  if (a.size() < 3) {
    io.err << "tomotool: report takes NAME KIND FILE [OPTIONS]\n" << UsageText();
    return kExitUsage;
  }
  const std::string& name = a[0];
  const std::optional<exports::ExportKind> kind = exports::KindFromToolName(a[1]);
  exports::ExportRequest request;
  std::string why;
  if (!kind) why = "unknown KIND " + a[1] + " (one of " + exports::ToolKindNames() + ")";
  if (kind) request.kind = *kind;
  if (why.empty() && !ReportOptions(a, request, why)) why = "report: " + why;
  if (!why.empty()) {
    io.err << "tomotool: " << why << "\n" << kReportHelp;
    return kExitUsage;
  }
  request.db_path = name;
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  const std::string& file = a[2];
  exports::ExportOutcome out;
  if (file == "-") {
    StreamSink sink(io.out);
    out = exports::RunExport(db->get(), request, sink);
    io.out.flush();
    if (out.ok() && !io.out) out.error_number = st::err::kWriteError;
  } else {
    out = exports::ExportToFile(db->get(), request, file);
  }
  if (!out.ok()) {
    if (file == "-")
      return Fail(io, "report " + a[1] + " of " + name +
                          " to standard output "
                          "failed: " +
                          StoreErrorText(out.error_number));
    return Fail(io, "report " + a[1] + " of " + name + " to " + file +
                        " failed: " + ExportFailureText(out));
  }
  if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  std::ostream& note = file == "-" ? io.err : io.out;
  note << out.result.records
       << (request.kind == exports::ExportKind::kKeywords ? " keywords" : " records") << " written";
  if (!out.file_left) note << " (no match: no file left)";
  note << "\n";
  return kExitOk;
}

// What the check says of the text index beside the data file (empty without one).
std::string TextIndexLine(const std::string& name, const rec::TextIndexReport& r) {
  using State = rec::TextIndexReport::State;
  const std::string remedy = " (tomotool rebuild " + name + " makes it again)\n";
  switch (r.state) {
    case State::kNone:
      return {};
    case State::kNotValid:
      return "note: the text index is not known to match the records and is not used; searches"
             " read every record" +
             remedy;
    case State::kAgrees:
      return "text index: agrees with every record\n";
    case State::kDiffers:
      return "fault: the text index differs from " + std::to_string(r.wrong_slots) +
             " records (the first: record " + std::to_string(r.first_wrong) + ")" + remedy;
    case State::kUnread:
      return "fault: the records could not be read to check the text index: " +
             StoreErrorText(r.error) + "\n";
  }
  return {};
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
      if (db->RefusedAsSecurityDatabase()) return RefuseSecurityDatabase(io, name);
      if (st::IsamLockConflict()) return FailStore(io, "cannot open " + name);
      db.reset();
    } else if (!Lock(db->get())) {
      return FailStore(io, "locking " + name);
    }
  }
  const store::check::Report report = store::check::CheckFileblock(name, BibExpectedKeys, options);
  const rec::TextIndexReport text = db ? rec::CheckTextIndex(db->get()) : rec::TextIndexReport{};
  if (db) {
    st::FileblockUnlock(db->get());
    if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  }
  const std::string found = store::check::FormatReport(report) + TextIndexLine(name, text);
  const bool text_fault = text.state == rec::TextIndexReport::State::kDiffers ||
                          text.state == rec::TextIndexReport::State::kUnread;
  if (!report.Sound() || text_fault) {
    io.out << found;
    io.out << name << ": damaged: " << report.Total() + (text_fault ? 1 : 0) << " faults found\n";
    return kExitFailed;
  }
  io.out << found;  // notes only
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
    if (result.failed_record != 0) {
      return Fail(io, "indexing record " + std::to_string(result.failed_record) + " of " + name +
                          ": " + StoreErrorText(result.error) +
                          " (the index is incomplete until a rebuild succeeds)");
    }
    return Fail(io, what + ": " + StoreErrorText(result.error));
  }
  if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  io.out << result.indexed << " records indexed\n";
  if (result.text_index_error != 0) {
    io.err << "tomotool: the text index of " << name
           << " could not be made: " << StoreErrorText(result.text_index_error)
           << " (searches read every record)\n";
  }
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

// The prefix typed (record text in UTF-8) as the index holds it: code page 437, upper-cased;
// key 4 is packed, so a prefix of it is packed too and only the bytes filled entirely by the
// prefix's six-bit codes are compared. False with the reason in why when the text holds a
// character code page 437 has no form for.
bool KeyPrefix(int keyNo, const std::string& typed, std::string* prefix, std::string* why) {
  char32_t missing = 0;
  if (!ex::ArgumentToCp437(typed, prefix, &missing)) {
    *why = "PREFIX " + typed + ": " + ex::NoCp437FormText(missing);
    return false;
  }
  *prefix = rec::KeyUpperCase(*prefix);
  if (keyNo == rec::kAuthorTitleKeyNo && !prefix->empty()) {
    const std::size_t chars = std::min(prefix->size(), std::size_t{20});
    *prefix = rec::Pack6(*prefix, rec::kAuthorTitleKeyLength).substr(0, chars * 6 / 8);
  }
  return true;
}

// The entries of keyNo that begin with prefix, one line each; false when the index could not
// be read. The range is read in batches, each under one refresh, and ends at the prefix's end;
// a batch that meets another station's lock waits for it as the other commands do.
bool ListKeys(st::Fileblock* fb, int keyNo, const std::string& prefix, std::ostream& out) {
  ToolRetry retry;
  st::KeyRangeReader reader(fb, keyNo, prefix);
  reader.SetRetry(&retry);
  st::IndexEntry entry;
  // The lines go out a block at a time: a listing can run to millions of them.
  std::string text;
  char number[16];
  while (reader.Next(&entry)) {
    text.append(number, std::to_chars(number, number + sizeof number, entry.Number).ptr);
    text += '\t';
    AppendEscaped(text, entry.Key);
    if (keyNo == rec::kAuthorTitleKeyNo) {
      std::string plain = rec::Unpack6(entry.Key);
      plain.erase(plain.find_last_not_of(' ') + 1);
      text += '\t';
      text += plain;
    }
    text += '\n';
    if (text.size() >= kExportFlushBytes) {
      out << text;
      text.clear();
    }
  }
  out << text;
  return !reader.failed();
}

int Keys(const std::vector<std::string>& args, Io& io) {
  std::vector<std::string> a;
  std::optional<std::string> queries;
  std::string why;
  if (!TakeQueriesOption(args, a, queries, why) || a.size() < 2 || a.size() > (queries ? 2 : 3)) {
    if (why.empty()) why = "keys takes NAME KEYNO [PREFIX | --queries FILE]";
    io.err << "tomotool: " << why << "\n" << UsageText();
    return kExitUsage;
  }
  const std::string& name = a[0];
  std::int64_t k = 0;
  if (!ParseInt(a[1], &k) || k < 1 || k > rec::kBibKeyCount) {
    io.err << "tomotool: KEYNO must be 1, 2, 3 or 4: " << a[1] << "\n" << UsageText();
    return kExitUsage;
  }
  const int keyNo = static_cast<int>(k);
  std::string prefix;
  if (!queries && !KeyPrefix(keyNo, a.size() > 2 ? a[2] : "", &prefix, &why)) {
    io.err << "tomotool: " << why << "\n" << UsageText();
    return kExitUsage;
  }
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  const std::string what = "reading key " + a[1] + " of " + name;
  if (!queries) {
    if (!ListKeys(db->get(), keyNo, prefix, io.out)) return FailStore(io, what);
    return CloseOrReport(*db, name, io);
  }
  // Many prefixes, one a line: a block each, and the first that cannot be read ends the run; a
  // line that is no prefix is told and the run goes on (exit code 2 at the end).
  bool listed = true;
  bool unusable_line = false;
  const bool read = ForEachQueryLine(
      *queries, io.in, io.out,
      [&](std::size_t number, const std::string& line) {
        std::string bad;
        if (!KeyPrefix(keyNo, line, &prefix, &bad)) {
          io.err << "tomotool: keys: line " << number << ": " << bad << "\n";
          unusable_line = true;
          return;
        }
        if (listed && !ListKeys(db->get(), keyNo, prefix, io.out)) {
          FailStore(io, what + " (line " + std::to_string(number) + ")");
          listed = false;
        }
      },
      why);
  if (!read) {
    io.err << "tomotool: keys: " << why << "\n";
    CloseOrReport(*db, name, io);
    return kExitFailed;
  }
  const int closed = CloseOrReport(*db, name, io);
  if (!listed) return kExitFailed;
  return closed == kExitOk && unusable_line ? kExitUsage : closed;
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
  if (!a.empty() && a[0] == "exchange") {
    return bench::RunExchangeBench(std::vector<std::string>(a.begin() + 1, a.end()), io.out,
                                   io.err);
  }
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
    // Whatever a command does with its database, it never reaches the security database.
    if (c.args.starts_with("NAME") && rec::IsSecurityDatabaseName(rest[0]))
      return RefuseSecurityDatabase(io, rest[0]);
    // Memory running out (an input far larger than memory, or one without end) ends the
    // command, not the program: the store's files were closed on the way out.
    try {
      return c.run(rest, io);
    } catch (const std::bad_alloc&) {
      err << "tomotool: " << c.name << ": out of memory; the command was stopped\n";
      return kExitFailed;
    }
  }
  err << "tomotool: unknown command: " << args[0] << "\n" << UsageText();
  return kExitUsage;
}

}  // namespace tomo::tomotool
