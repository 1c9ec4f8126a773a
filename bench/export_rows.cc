/*
 * Measures how long it takes to export the records from SQLite and from the store in five kinds of
 * output, the W10 rows of the benchmark. ExportFigures runs a tool process for each kind, adding
 * the kind and the output file as the last two arguments, the places where SqliteExportJob and
 * StoreExportJob read them. Both jobs do their work inside TimedJob, so opening and closing the
 * database count as well, and a record count of -1 stands for failure, with the reason in error.
 */
#include "bench/export_rows.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "bench/harness.h"
#include "export/citation/citation.h"
#include "export/exchange_export.h"
#include "export/export_run.h"
#include "export/record_source.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"

namespace tomo::bench {
namespace {

constexpr std::size_t kFlushBytes = 256 * 1024;
constexpr const char* kKinds[] = {"tix", "delimited", "bib", "ris", "json"};

// The exchange format of a kind ("bib", "ris", "json"); none for TIX and the delimited file.
std::optional<exchange::Format> ExchangeKind(const std::string& kind) {
  // FormatByName knows "tix" too, so it is sorted out first; otherwise TIX would go to an exchange
  // writer. A kind that is not known here either is exported as the delimited file.
  if (kind == "tix") return std::nullopt;
  return exchange::FormatByName(kind);
}

// An exchange format as tomotool export writes it: each record's entry, its citation key made
// unique over the export, laid out by the format's writer; the records made from the same
// texts either side.
class ExchangeOut {
 public:
  ExchangeOut(exchange::Format format, std::ostream& out)
      : out_(out), writer_(exchange::MakeWriter(format, out)) {
    writer_->Begin();
  }
  void Write(const records::BibRecord& r) {
    // The order matters: the key is assigned to the entry just filled, and the writer needs both.
    exchange::RecordToEntry(r, &entry_);
    keys_.AssignTo(r, &entry_);
    writer_->Write(entry_);
  }
  bool End() { return writer_->End() && static_cast<bool>(out_); }

 private:
  std::ostream& out_;
  std::unique_ptr<exchange::EntryWriter> writer_;
  exchange::CitationKeys keys_;
  exchange::Entry entry_;  // reused record by record
};

// Runs work between a started stopwatch and its stop; the outcome's time is the watch's.
template <class Work>
bool TimedJob(JobOutcome& out, Work&& work) {
  Stopwatch watch;
  watch.Start();
  const std::int64_t records = work();
  watch.Stop();
  out = {watch.Seconds(), records};
  return records >= 0;
}

// The rec table's rows in the given order, each laid out as TIX or a delimited line, into file
// (or in an exchange format, in author-title order, into bib when it is given).
std::int64_t SqliteExport(sqlite3* db, bool tix, std::FILE* file, ExchangeOut* bib,
                          std::string& error) {
  std::string columns;
  // The columns are selected in the order of kComparedTextFields, so column c below belongs to
  // field c.
  for (records::Field f : records::kComparedTextFields) {
    std::string name(records::Describe(f).name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    columns += (columns.empty() ? "" : ", ") + name;
  }
  const std::string sql =
      "SELECT " + columns + " FROM rec ORDER BY " + (tix || bib ? "author1, title1" : "id");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    error = std::string("prepare: ") + sqlite3_errmsg(db);
    return -1;
  }
  // Stays empty for the exchange formats, whose ExchangeOut writes to its own stream.
  std::string text = tix ? "**\r\n" : "";
  std::int64_t records = 0;
  bool ok = true;
  records::BibRecord r;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (std::size_t c = 0; c < records::kComparedTextFields.size(); ++c) {
      const int column = static_cast<int>(c);
      // The text is fetched before its length, since the first call may convert the value and
      // change the byte count. A NULL column gives a null pointer and is set as an empty text, so
      // r keeps nothing from the row before.
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      r.SetText(records::kComparedTextFields[c], std::string_view(t ? t : "", t ? n : 0));
    }
    if (bib) {
      bib->Write(r);
    } else if (tix) {
      citation::AppendTixRecord(text, r);
    } else {
      exports::AppendDelimitedRecord(text, r);
    }
    ++records;
    if (text.size() >= kFlushBytes) {
      // After a failed write nothing more is written, but text is still cleared and the loop runs
      // on; the failure is reported at the end.
      ok = ok && (!file || std::fwrite(text.data(), 1, text.size(), file) == text.size());
      text.clear();
    }
  }
  ok = ok && (!file || std::fwrite(text.data(), 1, text.size(), file) == text.size());
  // SQLite refuses to close a connection while a statement is open, so this comes before both
  // returns.
  sqlite3_finalize(stmt);
  if (!ok) {
    error = "write error";
    return -1;
  }
  return records;
}

// The store's exchange export as tomotool export runs it (the export core); the records, or -1.
std::int64_t StoreExchange(store::Fileblock* fb, exchange::Format format, const std::string& path,
                           std::string& error) {
  store::LockRetry retry;
  const exports::ExchangeExportResult r = exports::ExportExchangeToFile(fb, format, path, retry);
  if (r.ok()) return r.records;
  error = "export: store error " + std::to_string(r.error_number);
  // A failure of the output file replaces the message about the store.
  if (r.file_failure.failed()) error = "write error: " + r.file_failure.Text();
  return -1;
}

}  // namespace

bool SqliteExportJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error) {
  if (args.size() != 3) {
    error = "usage: sqlite-export DB KIND FILE";
    return false;
  }
  return TimedJob(out, [&]() -> std::int64_t {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(args[0].c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error = "open " + args[0];
      // SQLite can hand out a connection even when the open fails, and it has to be closed.
      sqlite3_close(db);
      return -1;
    }
    std::int64_t records = -1;
    if (const std::optional<exchange::Format> format = ExchangeKind(args[1])) {
      std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
      ExchangeOut bib(*format, out);
      records = SqliteExport(db, false, nullptr, &bib, error);
      if (!bib.End() && records >= 0) {
        error = "write error";
        records = -1;
      }
    } else if (std::FILE* file = std::fopen(args[2].c_str(), "wb")) {
      records = SqliteExport(db, args[1] == "tix", file, nullptr, error);
      // Closing writes out what stdio still holds, so a failure here means an incomplete file. An
      // error from the export itself is kept.
      if (std::fclose(file) != 0 && records >= 0) {
        error = "close " + args[2];
        records = -1;
      }
    } else {
      error = "cannot create " + args[2];
    }
    sqlite3_close(db);
    return records;
  });
}

bool StoreExportJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error) {
  std::int64_t pool = 0;
  // POOL_BYTES is read only when four arguments are there; text that is no number gives 0 and is
  // refused.
  if (args.size() != 4 || (pool = std::atoll(args[1].c_str())) <= 0) {
    error = "usage: store-export NAME POOL_BYTES KIND FILE";
    return false;
  }
  return TimedJob(out, [&]() -> std::int64_t {
    store::BTInitIsam(1, platform::FreeMemory() - pool, false);
    if (!store::IsamSucceeded()) store::BTInitIsam(0, platform::FreeMemory() - pool, false);
    if (!store::IsamSucceeded()) {
      error = "BTInitIsam: " + std::to_string(store::IsamError());
      return -1;
    }
    std::int64_t records = -1;
    store::Fileblock* fb = nullptr;
    // The branches below test the status this open leaves, so no store call may come between.
    store::FileblockOpen(fb, args[0], false, false, false, true);
    const std::optional<exchange::Format> format = ExchangeKind(args[2]);
    if (store::IsamSucceeded() && format) {
      records = StoreExchange(fb, *format, args[3], error);
      store::FileblockClose(fb);
    } else if (store::IsamSucceeded()) {
      exports::ExportRequest request;
      request.kind = args[2] == "tix" ? exports::ExportKind::kTix : exports::ExportKind::kDelimited;
      const exports::ExportOutcome o = exports::ExportToFile(fb, request, args[3]);
      if (o.ok()) records = o.result.records;
      if (!o.ok()) error = "export: store error " + std::to_string(o.error_number);
      store::FileblockClose(fb);
    } else {
      error = "open " + args[0] + ": " + std::to_string(store::IsamError());
    }
    store::IsamShutdown();
    return records;
  });
}

void ExportFigures(const Plan& plan, const std::vector<std::string>& job, const std::string& dir,
                   SideResults& out) {
  for (const char* kind : kKinds) {
    const std::string key = std::string("W10 ") + kind;
    // job must not be empty; its first word in the file name keeps the outputs of different jobs
    // apart.
    const std::string file = dir + "/" + job[0] + "." + kind;
    std::vector<std::string> args = job;
    args.push_back(kind);
    args.push_back(file);
    std::string error;
    if (std::optional<ToolRun> run = RunToolProcess(plan, args, error)) {
      // 100,000 records in 0.5 seconds give 200,000 per second; without a measured time there is
      // no rate.
      out.figures[key] = {
          run->seconds > 0 ? std::optional<double>(run->count / run->seconds) : std::nullopt,
          run->count};
      out.figures[key + " peak"] = {run->peak_mb, -1};
    } else if (out.error.empty()) {
      out.error = "W10: " + error;
    }
    std::error_code ec;
    // Removed before the next kind starts, so one export at a time takes up disk space; a file
    // that was never made is no error.
    std::filesystem::remove(file, ec);
  }
}

}  // namespace tomo::bench
