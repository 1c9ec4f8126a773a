#include "bench/export_rows.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bench/harness.h"
#include "export/citation/citation.h"
#include "export/export_run.h"

namespace tomo::bench {
namespace {

constexpr std::size_t kFlushBytes = 256 * 1024;

// Resets the peak-memory mark of this process to its present size (Linux clear_refs 5).
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The peak resident size since the last ResetPeak, in MB; absent when unreadable.
std::optional<double> PeakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

// Times one export, its records counted by run; the figures go under key and key + " peak".
void Timed(const std::string& key, SideResults& out, const std::function<std::int64_t()>& run) {
  ResetPeak();
  Stopwatch watch;
  watch.Start();
  const std::int64_t records = run();
  watch.Stop();
  if (records < 0) return;  // failed: the remark is set
  out.figures[key] = Measured(records, watch, records);
  out.figures[key + " peak"] = {PeakMb(), -1};
}

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

void StoreExportRows(store::Fileblock* fileblock, const std::string& dir, SideResults& out) {
  for (const auto& [key, kind, file] :
       {std::tuple{"W10 tix", exports::ExportKind::kTix, "/export.tix"},
        std::tuple{"W10 delimited", exports::ExportKind::kDelimited, "/export.dlm"}}) {
    const std::string path = dir + file;
    Timed(key, out, [&]() -> std::int64_t {
      exports::ExportRequest request;
      request.kind = kind;
      const exports::ExportOutcome o = exports::ExportToFile(fileblock, request, path);
      if (!o.ok()) {
        out.figures[key] = {std::nullopt, -1, "store error " + std::to_string(o.error_number)};
        return -1;
      }
      return o.result.records;
    });
    Remove(path);
  }
}

void SqliteExportRows(sqlite3* db, const std::string& dir, SideResults& out) {
  std::string columns;
  for (records::Field f : records::kComparedTextFields) {
    std::string name(records::Describe(f).name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    columns += (columns.empty() ? "" : ", ") + name;
  }
  struct Export {
    const char* key;
    const char* order;
    const char* file;
    bool tix;
  };
  for (const Export& e : {Export{"W10 tix", "author1, title1", "/sqexport.tix", true},
                          Export{"W10 delimited", "id", "/sqexport.dlm", false}}) {
    const std::string path = dir + e.file;
    Timed(e.key, out, [&]() -> std::int64_t {
      const std::string sql = "SELECT " + columns + " FROM rec ORDER BY " + e.order;
      sqlite3_stmt* stmt = nullptr;
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (!file || sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        out.figures[e.key] = {std::nullopt, -1, "cannot start the export"};
        if (file) std::fclose(file);
        return -1;
      }
      std::string text = e.tix ? "**\r\n" : "";
      std::int64_t records = 0;
      bool ok = true;
      records::BibRecord r;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < static_cast<int>(records::kComparedTextFields.size()); ++c) {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          r.SetText(records::kComparedTextFields[static_cast<std::size_t>(c)],
                    std::string_view(t ? t : "",
                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
        if (e.tix) {
          citation::AppendTixRecord(text, r);
        } else {
          exports::AppendDelimitedRecord(text, r);
        }
        ++records;
        if (text.size() >= kFlushBytes) {
          ok = ok && std::fwrite(text.data(), 1, text.size(), file) == text.size();
          text.clear();
        }
      }
      ok = ok && std::fwrite(text.data(), 1, text.size(), file) == text.size();
      sqlite3_finalize(stmt);
      ok = std::fclose(file) == 0 && ok;
      if (!ok) {
        out.figures[e.key] = {std::nullopt, -1, "write error"};
        return -1;
      }
      return records;
    });
    Remove(path);
  }
}

}  // namespace tomo::bench
