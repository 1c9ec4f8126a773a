// tomotool import and export: the exchange formats and TIX in and out of a database.
#include "apps/tomotool/tool_parts.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "cli/arguments.h"
#include "export/citation/output_file.h"
#include "export/exchange_export.h"
#include "export/export_run.h"
#include "formats/exchange/formats.h"
#include "formats/tix/tix.h"
#include "import/exchange_source.h"
#include "import/import_driver.h"
#include "platform/file_system.h"

namespace tomo::tomotool {
namespace {

// The file argument and the options of import and export.
struct ExchangeArgs {
  std::string name;
  std::string path;
  ex::Format format = ex::Format::kTix;
  bool skip_duplicates = false;
  int batch = imp::kBulkBatchRecords;  // records under one lock (--batch)
};

// The options of import and of export.
constexpr cli::Option kImportOptions[] = {
    {"--format", cli::Takes::kValue, "F", ""},
    {"--skip-duplicates", cli::Takes::kNothing, "", ""},
    {"--batch", cli::Takes::kValue, "N", ""},
};
constexpr cli::Option kExportOptions[] = {
    {"--format", cli::Takes::kValue, "F", ""},
};

// One option into out (format: --format's, when given); false with a message (a usage error).
bool TakeExchangeOption(const cli::Argument& a, ExchangeArgs* out,
                        std::optional<ex::Format>& format, Io& io) {
  if (a.Is("--format")) {
    format = ex::FormatByName(a.value);
    if (!format) {
      io.err << "tomotool: unknown format " << a.value << " (tix, bib, ris or json)\n";
      return false;
    }
  } else if (a.Is("--skip-duplicates")) {
    out->skip_duplicates = true;
  } else if (a.Is("--batch")) {
    char* end = nullptr;
    const long v = std::strtol(a.value.c_str(), &end, 10);
    if (a.value.empty() || *end != '\0' || v < 1 || v > kMaxImportBatch) {
      io.err << "tomotool: --batch needs a number from 1 to " << kMaxImportBatch << "\n";
      return false;
    }
    out->batch = static_cast<int>(v);
  }
  return true;
}

// false with a message (a usage error) when the arguments do not fit.
bool ParseExchangeArgs(const std::vector<std::string>& a, bool importing, ExchangeArgs* out,
                       Io& io) {
  const cli::Parsed parsed =
      importing ? cli::Parse(a, kImportOptions) : cli::Parse(a, kExportOptions);
  std::vector<std::string> positional;
  std::optional<ex::Format> format;
  for (const cli::Argument& arg : parsed.arguments) {
    if (arg.option == nullptr) {
      positional.push_back(arg.value);
    } else if (!TakeExchangeOption(arg, out, format, io)) {
      return false;
    }
  }
  // A known option without its value is told as an unknown one, as it always was.
  if (!parsed.ok()) {
    io.err << "tomotool: unknown option " << parsed.word << "\n";
    return false;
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

}  // namespace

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

namespace {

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

}  // namespace

// What a failed exchange export says, after "tomotool: ".
std::string ExchangeFailureText(const exports::ExchangeExportResult& r, const std::string& name,
                                const std::string& path) {
  using F = exports::ExchangeFailure;
  const std::string store = ": " + StoreErrorText(r.error_number);
  switch (r.failure) {
    case F::kNone:
      return {};
    case F::kCreate:
      return "cannot create " + path + ": " + r.file_failure.Text();
    case F::kLock:
      return "locking " + name + store;
    case F::kIndex:
      return "reading the index of " + name + store;
    case F::kRecords:
      return "reading the records of " + name + store;
    case F::kUnlock:
      return "unlocking " + name + store;
    case F::kWrite:
      return path == "-"
                 ? std::string("write error on standard output")
                 : "write error on " + path + ": " + r.file_failure.Text() + " (no file was left)";
  }
  return {};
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
  ToolRetry retry;
  const exports::ExchangeExportResult out =
      std_out ? exports::ExportExchange(db->get(), x.format, io.out, retry)
              : exports::ExportExchangeToFile(db->get(), x.format, x.path, retry);
  if (!out.ok()) return Fail(io, ExchangeFailureText(out, x.name, x.path));
  if (CloseOrReport(*db, x.name, io) != kExitOk) return kExitFailed;
  said << out.records << " records exported";
  if (out.generated > 0) {
    said << ", " << out.generated << " citation keys made from author and year";
  }
  if (out.renamed > 0) said << ", " << out.renamed << " keys given a suffix to stay unique";
  said << "\n";
  if (out.stale > 0) {
    io.err << "tomotool: " << out.stale
           << " author-title entries name no live record (run tomotool check)\n";
  }
  return kExitOk;
}

}  // namespace tomo::tomotool
